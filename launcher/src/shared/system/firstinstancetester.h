#pragma once

#include <QObject>
#include <QSharedMemory>
#include <QString>

#include <boost/noncopyable.hpp>

namespace shared {

// Tells a starting process whether it is the only running launcher on its data
// directory: whoever creates the one-byte shared-memory segment first is the first
// instance and keeps it for as long as the tester lives.
//
// The segment's native key is a file in the given directory (the launcher's data
// directory, created when missing), so launchers that share a data directory exclude
// one another whatever their temporary directories are.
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

    // The file that stands for the key in the directory.
    static QString keyFilePath(const char* key, const QString& directory);

    bool isFirstInstance() const;

private:
    bool createSegment();
    void removeAbandonedSegment();

    QSharedMemory m_sharedMemory;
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
