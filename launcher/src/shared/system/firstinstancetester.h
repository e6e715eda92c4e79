#pragma once

#include <QObject>
#include <QSharedMemory>
#include <QString>

#include <boost/noncopyable.hpp>

#include <stdexcept>
#include <string>

namespace shared {

// The single-instance test could not be made: the file it needs and why.
class TSingleInstanceError : public std::runtime_error
{
public:
    TSingleInstanceError(const QString& filePath, const std::string& reason);

    const QString& filePath() const;

private:
    QString m_filePath;
};

// Tells a starting process whether it is the only running launcher on its data
// directory (the given directory, created when missing).
//
// The first instance holds an exclusive flock on a lock file in that directory for as
// long as the tester lives; the kernel lets go of it whenever the process ends, so a
// killed launcher never blocks the next start, and the test depends on neither the
// temporary directory nor the IPC namespace. Earlier builds exclude one another with a
// one-byte shared-memory segment keyed on a file in the same directory: the first
// instance still makes that segment, so that they see it running, and refuses to start
// beside a live one that an earlier build of its own user made for this directory. A
// segment of another user never decides.
//
// A lock that cannot be taken for another reason than a live holder (a link in the
// way, a directory that cannot be written, a lock file of another user that cannot be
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
    // False when a live launcher holds the lock.
    bool takeLock(const QString& path);
    // Gives a lock file of another user, which this process holds, way to one of its own.
    bool replaceLockFileOfAnotherUser(const QString& path);
    // False when a live segment of an earlier build of this user stands under the key.
    bool createSegment();
    void removeAbandonedSegment();
    bool earlierBuildHoldsSegment() const;
    void releaseLock();

    QSharedMemory m_sharedMemory;
    int m_lockDescriptor = -1;
    bool m_ownsSegment = false;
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
