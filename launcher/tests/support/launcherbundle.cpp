#include "support/launcherbundle.h"

#include "support/testhome.h"

#include "shared/instance/firstinstancetester.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <stdexcept>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace korva::testing {

namespace {

// Whether a process holds the flock of a launcher on the test home's data directory.
// Read from the kernel's list of locks rather than by trying the lock, which would
// refuse a launcher that tests it at that moment.
bool launcherRunning()
{
    struct stat status {};
    const QByteArray lockFile = QFile::encodeName(
        shared::FirstInstanceTester::lockFilePath(shared::FirstInstanceTester::UNIQUE_KEY, TTestHome::applicationDataDirectory()));
    if (::lstat(lockFile.constData(), &status) != 0)
        return false;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF", the device's numbers in hexadecimal.
    const QString device = QStringLiteral("%1:%2:%3")
                               .arg(major(status.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(minor(status.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(status.st_ino);
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return true;
    const QStringList lines = QString::fromLatin1(locks.readAll()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == QLatin1String("FLOCK") && fields[5] == device)
            return true;
    }
    return false;
}

// A tester takes over a segment that a killed launcher left and removes it when it goes,
// so that none stays in the system after the test. A launcher never touches another
// user's segment, so one that a killed launcher of the tests' other user left is removed
// here: its key may come back with a recycled inode in a later test's home, where it
// would stand in the way of that test's launchers.
void removeLeftSegment()
{
    const QString keyFile = shared::FirstInstanceTester::keyFilePath(
        shared::FirstInstanceTester::UNIQUE_KEY, TTestHome::applicationDataDirectory());
    const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    shmid_ds status {};
    if (id != -1 && ::shmctl(id, IPC_STAT, &status) == 0 && status.shm_nattch == 0 && status.shm_perm.uid != ::geteuid())
        ::shmctl(id, IPC_RMID, nullptr);
    try {
        shared::FirstInstanceTester(shared::FirstInstanceTester::UNIQUE_KEY, TTestHome::applicationDataDirectory());
    } catch (const std::exception&) {
    }
}

// The processes whose executable lies below the directory, also one deleted since:
// what a test started there, and what a launcher it started started in turn (the
// restart after a self-update, detached, so not a child of the test).
std::vector<pid_t> processesRunningFrom(const QString& directory)
{
    // /proc names the executable by its canonical path.
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    const QString prefix = (canonical.isEmpty() ? QDir(directory).absolutePath() : canonical) + "/";
    std::vector<pid_t> found;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isProcess = false;
        const pid_t pid = entry.toInt(&isProcess);
        if (isProcess && pid != ::getpid() && QFile::symLinkTarget("/proc/" + entry + "/exe").startsWith(prefix))
            found.push_back(pid);
    }
    return found;
}

// Kills them and waits until they are gone (a zombie of another parent counts as gone).
void endProcessesRunningFrom(const QString& directory)
{
    const std::vector<pid_t> processes = processesRunningFrom(directory);
    for (const pid_t pid : processes)
        ::kill(pid, SIGKILL);
    const auto gone = [&] {
        for (const pid_t pid : processes) {
            QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
            if (status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z "))
                return false;
        }
        return true;
    };
    // No events on the way: the test's other objects may be gone already.
    const QDeadlineTimer deadline(30000);
    while (!gone() && !deadline.hasExpired())
        ::usleep(10000);
}

}

TLauncherBundle::TLauncherBundle(const QString& root, const QString& executable, const QString& catalogue)
    : m_root(root)
    , m_executablePath(root + "/bin/" + QFileInfo(executable).fileName())
    , m_sourceExecutable(executable)
    , m_catalogue(catalogue)
{
    // Every bundle starts like a first run: no log, no backup, no packages.
    QDir(TTestHome::applicationDataDirectory()).removeRecursively();
    layOut();
}

void TLauncherBundle::layOut() const
{
    QDir().mkpath(m_root + "/bin");
    QDir().mkpath(m_root + "/Resources");
    QFile::remove(m_executablePath);
    if (!QFile::copy(m_sourceExecutable, m_executablePath))
        throw std::runtime_error("cannot copy the launcher executable");
    if (!m_catalogue.isEmpty())
        QFile::copy(m_catalogue, m_root + "/Resources/" + QFileInfo(m_catalogue).fileName());
}

TLauncherBundle::~TLauncherBundle()
{
    // No launcher of this bundle outlives the test, the restarted one neither.
    endProcessesRunningFrom(m_root);
    removeLeftSegment();
}

QString TLauncherBundle::root() const
{
    return m_root;
}

QString TLauncherBundle::executablePath() const
{
    return m_executablePath;
}

QString TLauncherBundle::executableDirectory() const
{
    return QFileInfo(m_executablePath).absolutePath();
}

QString TLauncherBundle::logFilePath() const
{
    return TTestHome::applicationDataDirectory() + "/" + QFileInfo(m_executablePath).fileName() + ".log";
}

QByteArray TLauncherBundle::settings(const QUrl& configuration, int downloadErrorTimeout, int waitNotificationTimeout)
{
    return QStringLiteral("[URLS]\nlauncherConfiguration=%1\n\n[DIRECTORIES]\npackages=packages\n\n"
                          "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\nassetFile=assets.json\n\n"
                          "[TIMING]\nwaitNotificationTimeout=%2\ndownloadErrorTimeout=%3\nclientStartTimeout=30000\n")
        .arg(configuration.toString())
        .arg(waitNotificationTimeout)
        .arg(downloadErrorTimeout)
        .toUtf8();
}

void TLauncherBundle::setLauncherPrefix(const QStringList& prefix)
{
    m_prefix = prefix;
}

void TLauncherBundle::writeSettings(const QByteArray& iniText) const
{
    QFile file(executableDirectory() + "/launchersettings.ini");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(iniText) != iniText.size())
        throw std::runtime_error("cannot write the settings file");
}

std::unique_ptr<QProcess> TLauncherBundle::start(const QStringList& arguments, const QProcessEnvironment& extra, const QString& program) const
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = TTestHome::environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUILLON_LAUNCHER_TEST_CLOSE_MESSAGE_BOXES", "1");
    environment.insert(extra);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setWorkingDirectory(m_root);
    const QString launcher = program.isEmpty() ? m_executablePath : program;
    if (m_prefix.isEmpty()) {
        process->start(launcher, arguments);
    } else {
        const QStringList line = m_prefix.mid(1) + QStringList {launcher} + arguments;
        process->start(m_prefix.first(), line);
    }
    if (!process->waitForStarted(120000))
        throw std::runtime_error("cannot start the launcher");
    return process;
}

int TLauncherBundle::run(const QStringList& arguments, QByteArray* output, const QProcessEnvironment& extra, int timeoutMs) const
{
    auto process = start(arguments, extra);
    // The event loop keeps running meanwhile, so that a test server in this process answers.
    QEventLoop loop;
    QObject::connect(process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (process->state() != QProcess::NotRunning)
        loop.exec();
    const bool finished = process->state() == QProcess::NotRunning;
    if (!finished) {
        process->kill();
        process->waitForFinished();
    }
    if (output)
        *output = process->readAll();
    if (!finished)
        return -1;
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

std::optional<int> TLauncherBundle::runUntil(
    const QStringList& arguments, const std::function<bool()>& until, const QProcessEnvironment& extra, int timeoutMs) const
{
    auto process = start(arguments, extra);
    QEventLoop loop;
    QObject::connect(process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (until())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (process->state() != QProcess::NotRunning)
        loop.exec();
    if (process->state() == QProcess::NotRunning)
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    process->kill();
    process->waitForFinished();
    return std::nullopt;
}

bool TLauncherBundle::waitForNoRunningLauncher(int timeoutMs)
{
    return QTest::qWaitFor([] { return !launcherRunning(); }, timeoutMs);
}

QString TLauncherBundle::readLog() const
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool TLauncherBundle::waitForLog(const QString& text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (readLog().contains(text))
            return true;
        QTest::qWait(20);
    }
    return readLog().contains(text);
}

}
