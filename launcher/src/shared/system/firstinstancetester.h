#pragma once

#include <QObject>
#include <QSharedMemory>

#include <boost/noncopyable.hpp>

namespace shared {

// Tells a starting process whether it is the only running launcher on the machine:
// whoever creates the one-byte shared-memory segment first is the first instance and
// keeps it for as long as the tester lives.
class FirstInstanceTester : public QObject, private boost::noncopyable
{
    Q_OBJECT
public:
    static const char* const UNIQUE_KEY;

    explicit FirstInstanceTester(QObject* parent = nullptr);
    FirstInstanceTester(const char* key, QObject* parent);

    bool isFirstInstance() const;

private:
    bool createSegment();
    bool removeAbandonedSegment();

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
