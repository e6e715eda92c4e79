#pragma once

#include <QSharedMemory>
#include <QString>

#include <boost/noncopyable.hpp>

namespace shared {

// The one-byte System V segment by which earlier builds exclude one another: Qt's
// QSharedMemory with its native key on a file in the data directory, made, inspected
// and recovered under a flock on "<key file>.lock", as they do. The first instance of
// this build still makes it, so that earlier builds see it running, and marks it as
// made by a build that locks; detaching on destruction removes it with its key file.
class TEarlierBuildSegment : private boost::noncopyable
{
public:
    explicit TEarlierBuildSegment(const QString& keyFilePath);
    ~TEarlierBuildSegment();

    // Makes the segment unless a live one of this user under the key refuses the start
    // (false then): one that an earlier build made, or, where `decidesAlone` since the
    // file system cannot lock, any live one whatever its mark. A segment of another
    // user never decides. Throws TSingleInstanceError for a shared-memory error other
    // than an existing segment, with the text "QSharedMemory::SharedMemoryError(<number>)".
    bool create(bool decidesAlone);

private:
    void removeAbandonedSegment();
    // Whether a live segment of this user stands under the key, and whether an earlier
    // build made it.
    bool liveSegmentOfThisUser(bool& ofAnEarlierBuild) const;

    QSharedMemory m_sharedMemory;
    bool m_owns = false;
};

}
