#pragma once

#include "shared/instance/singleinstanceerror.h"

#include <QObject>
#include <QString>

#include <boost/noncopyable.hpp>

#include <memory>

namespace shared {

class TEarlierBuildSegment;
class TSingleInstanceLock;

// Tells a starting process whether it is the only running launcher on its data
// directory (the given directory, created when missing).
//
// The first instance holds an exclusive flock on a lock file in that directory for as
// long as the tester lives (see TSingleInstanceLock); the test depends on neither the
// temporary directory nor the IPC namespace. Earlier builds exclude one another with a
// one-byte shared-memory segment keyed on a file in the same directory: the first
// instance still makes that segment, so that they see it running, and refuses to start
// beside a live one that an earlier build of its own user made for this directory (see
// TEarlierBuildSegment). A segment of another user never decides. Where the file system
// cannot lock at all, the segment decides alone: a live one of the own user refuses the
// start whatever build made it.
//
// A directory that cannot be made (a parent that cannot be written, a file on the way),
// a lock that cannot be taken for another reason than a live holder (a link in the way,
// a directory that cannot be written, a lock file of another user that cannot be
// replaced) and a shared-memory error other than an existing segment leave the
// constructor as TSingleInstanceError; a segment error's text is
// "QSharedMemory::SharedMemoryError(<number>)".
class FirstInstanceTester : public QObject, private boost::noncopyable
{
    Q_OBJECT
public:
    static const char* const UNIQUE_KEY;

    // The key in the application-data directory.
    explicit FirstInstanceTester(QObject* parent = nullptr);
    FirstInstanceTester(const char* key, QObject* parent);
    FirstInstanceTester(const char* key, const QString& directory, QObject* parent = nullptr);
    ~FirstInstanceTester() override;

    // The file whose flock the first instance holds.
    static QString lockFilePath(const char* key, const QString& directory);
    // The file that stands for the segment's key in the directory.
    static QString keyFilePath(const char* key, const QString& directory);

    bool isFirstInstance() const;

private:
    void release();

    std::unique_ptr<TSingleInstanceLock> m_lock;
    std::unique_ptr<TEarlierBuildSegment> m_segment;
    bool m_isFirstInstance = false;
};

// The running-instance indicator of another platform; does nothing here.
class TWindowsApplicationIsRunningIndicator
{
public:
    static const char* const UNIQUE_KEY_LAUNCHER;
    static const char* const UNIQUE_KEY_CLIENT;

    TWindowsApplicationIsRunningIndicator(const char* key, bool lock);
    void lockHandle();
    bool checkIfHandleIsLocked() const;
};

}
