#include "shared/instance/firstinstancetester.h"

#include "shared/instance/earlierbuildsegment.h"
#include "shared/instance/singleinstancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace shared {

namespace {

// Makes the directory with every missing parent; the errno of the step that failed, 0
// once it is there. QDir::mkpath tells only that it failed, and the box must say why.
int makeDirectoryPath(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QString parent = QFileInfo(path).path();
    if (parent != path) {
        if (const int error = makeDirectoryPath(parent))
            return error;
    }
    if (::mkdir(name.constData(), 0777) == 0)
        return 0;
    const int error = errno;
    // Made meanwhile by a launcher that starts beside this one.
    if (error == EEXIST && ::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return 0;
    return error;
}

}

const char* const FirstInstanceTester::UNIQUE_KEY = "5d0c8a1e-3f47-4b6a-9e2d-7c18b4f0a963";
const char* const TWindowsApplicationIsRunningIndicator::UNIQUE_KEY_LAUNCHER = "Quillon-0b7e4d2a-91c3-4f58-a6e0-2d9b73c15f84";
const char* const TWindowsApplicationIsRunningIndicator::UNIQUE_KEY_CLIENT = "Quillon-e62f19b7-5a0d-43c8-8b4e-f17a0c6d2935";

FirstInstanceTester::FirstInstanceTester(QObject* parent)
    : FirstInstanceTester(UNIQUE_KEY, parent)
{
}

FirstInstanceTester::FirstInstanceTester(const char* key, QObject* parent)
    : FirstInstanceTester(key, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), parent)
{
}

FirstInstanceTester::FirstInstanceTester(const char* key, const QString& directory, QObject* parent)
    : QObject(parent)
{
    // Clean, so that a box names the paths as a person writes them (HOME=/ gives "//.local/...").
    const QString clean = QDir::cleanPath(QDir(directory).absolutePath());
    if (const int error = makeDirectoryPath(clean))
        throw TSingleInstanceError(clean, QString::fromLocal8Bit(std::strerror(error)).toStdString(),
            TSingleInstanceError::EPathKind::MissingDirectory);
    m_lock = std::make_unique<TSingleInstanceLock>(lockFilePath(key, clean));
    if (m_lock->state() == TSingleInstanceLock::EState::Held) {
        m_lock.reset();
        return;
    }
    m_segment = std::make_unique<TEarlierBuildSegment>(keyFilePath(key, clean));
    try {
        m_isFirstInstance = m_segment->create(m_lock->state() == TSingleInstanceLock::EState::Unsupported);
    } catch (...) {
        release();
        throw;
    }
    if (!m_isFirstInstance)
        release();
}

FirstInstanceTester::~FirstInstanceTester()
{
    release();
}

// The flock goes last, so that the next launcher finds the segment gone.
void FirstInstanceTester::release()
{
    m_segment.reset();
    m_lock.reset();
}

QString FirstInstanceTester::lockFilePath(const char* key, const QString& directory)
{
    return keyFilePath(key, directory) + QStringLiteral(".flock");
}

QString FirstInstanceTester::keyFilePath(const char* key, const QString& directory)
{
    QString name = QString::fromLatin1(key);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(directory).filePath(QStringLiteral(".single-instance-") + name);
}

bool FirstInstanceTester::isFirstInstance() const
{
    return m_isFirstInstance;
}

TWindowsApplicationIsRunningIndicator::TWindowsApplicationIsRunningIndicator(const char*, bool)
{
}

void TWindowsApplicationIsRunningIndicator::lockHandle()
{
}

bool TWindowsApplicationIsRunningIndicator::checkIfHandleIsLocked() const
{
    return true;
}

}
