#include "engine/selfupdate/selfupdatecheck.h"

#include "engine/configuration/launchersettings.h"

#include "shared/system/nofollowfile.h"
#include "shared/system/processtimelimit.h"

#include <QDebug>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

namespace korva::launcher {

const char* const TSelfUpdateCheck::CHECK_VARIABLE = "QUILLON_LAUNCHER_SELF_CHECK";
const QString TSelfUpdateCheck::CHECK_FILE_NAME = QStringLiteral(".selfupdate-check");

namespace {

// Shortens the time a check may take, for tests of a build that hangs.
const char* const TIMEOUT_VARIABLE = "QUILLON_LAUNCHER_TEST_SELF_CHECK_TIMEOUT_MS";
// The test hooks are this launcher's own: the staged one is checked as a user starts it.
const QString TEST_HOOK_PREFIX = QStringLiteral("QUILLON_LAUNCHER_TEST_");
// A version text is far shorter; a longer answer is wrong whatever follows.
constexpr qint64 MAXIMUM_VERSION_BYTES = 256;
constexpr int SHOWN_VERSION_CHARACTERS = 64;

// A text from the staged build or the network, fit for one log line.
QString printable(const QByteArray& text)
{
    const QString decoded = QString::fromUtf8(text);
    QString shown;
    for (const QChar character : decoded.left(SHOWN_VERSION_CHARACTERS)) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(character.unicode(), 2, 16, QLatin1Char('0'));
        else if (character == QLatin1Char('"') || character == QLatin1Char('\\'))
            shown += QLatin1Char('\\') + character;
        else
            shown += character;
    }
    if (decoded.size() > SHOWN_VERSION_CHARACTERS)
        shown += QStringLiteral("...");
    return shown;
}

}

// A build that hangs would run on for good after the launcher that checks it was killed.
class TSelfUpdateCheck::TProcess : public QProcess
{
public:
    TProcess()
        : m_launcher(::getpid())
    {
    }

protected:
    // In the child, before the exec.
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The launcher may have died before the signal was asked for.
        if (::getppid() != m_launcher)
            ::_exit(1);
    }

private:
    const pid_t m_launcher;
};

bool TSelfUpdateCheck::isAsked()
{
    return qEnvironmentVariableIsSet(CHECK_VARIABLE);
}

int TSelfUpdateCheck::answer()
{
    const QString path = qEnvironmentVariable(CHECK_VARIABLE);
    // The launcher that checks has removed the name: whatever stands there now, a link
    // too, was put there by someone else and fails the check rather than be written
    // through.
    return !path.isEmpty() && ::shared::createNewFile(path, LAUNCHER_VERSION.toUtf8(), 0600) ? 0 : 1;
}

TSelfUpdateCheck::TSelfUpdateCheck(const QDir& stagingDirectory, const QString& executable, const QString& expectedVersion)
    : m_stagingDirectory(stagingDirectory.absolutePath())
    , m_executable(executable)
    , m_expectedVersion(expectedVersion)
    , m_process(std::make_unique<TProcess>())
    , m_timeLimit(TIMEOUT_VARIABLE, TIMEOUT_MS)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
        [this] { conclude(QStringLiteral("it did not end within %1 s").arg(m_timeLimit.seconds())); });
    connect(m_process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &TSelfUpdateCheck::onProcessFinished);
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            conclude(QStringLiteral("it could not be started: %1").arg(m_process->errorString()));
    });
}

TSelfUpdateCheck::~TSelfUpdateCheck()
{
    m_concluded = true;
    endProcess();
}

QString TSelfUpdateCheck::checkFilePath() const
{
    return m_stagingDirectory.absoluteFilePath(CHECK_FILE_NAME);
}

void TSelfUpdateCheck::start()
{
    QMetaObject::invokeMethod(this, [this] { launch(); }, Qt::QueuedConnection);
}

void TSelfUpdateCheck::launch()
{
    if (m_concluded)
        return;
    // What an earlier check left is no answer of this one.
    QFile::remove(checkFilePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(TEST_HOOK_PREFIX))
            environment.remove(name);
    }
    environment.insert(QString::fromLatin1(CHECK_VARIABLE), checkFilePath());
    m_process->setProcessEnvironment(environment);
    const QString program = m_stagingDirectory.absoluteFilePath(m_executable);
    // Whether this user can run it, whatever its mode shows: a games partition shows
    // modes of its own, and a noexec mount runs nothing.
    if (::access(QFile::encodeName(program).constData(), X_OK) != 0) {
        const int error = errno;
        conclude(QStringLiteral("%1 cannot be run: %2").arg(program, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    m_process->setProgram(program);
    m_process->setArguments({});
    m_process->setWorkingDirectory(m_stagingDirectory.absolutePath());
    // Nobody reads its output, which must not fill a pipe and hold it.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    qInfo().noquote() << "self-update: checking" << m_process->program() << "for version" << printable(m_expectedVersion.toUtf8())
                      << " Thread: " << QThread::currentThreadId();
    m_deadline.start(m_timeLimit.milliseconds());
    m_process->start();
}

void TSelfUpdateCheck::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit)
        conclude(QStringLiteral("it was ended by signal %1").arg(exitCode));
    else if (exitCode != 0)
        conclude(QStringLiteral("it ended with exit code %1").arg(exitCode));
    else
        conclude(failureOfWrittenVersion());
}

QString TSelfUpdateCheck::failureOfWrittenVersion() const
{
    // Only a regular file of its own: a link would lead this reader to any file.
    const std::optional<QByteArray> answer = ::shared::readRegularFile(checkFilePath(), MAXIMUM_VERSION_BYTES + 1);
    if (!answer)
        return QStringLiteral("it wrote no version");
    const QByteArray& written = *answer;
    if (written == m_expectedVersion.toUtf8())
        return {};
    return QStringLiteral("it wrote the version text \"%1\" instead of \"%2\"")
        .arg(printable(written), printable(m_expectedVersion.toUtf8()));
}

void TSelfUpdateCheck::conclude(const QString& failure)
{
    if (m_concluded)
        return;
    m_concluded = true;
    m_deadline.stop();
    endProcess();
    // The answer is no file of the update.
    QFile::remove(checkFilePath());
    emit finished(failure);
}

void TSelfUpdateCheck::endProcess()
{
    ::shared::TProcessTimeLimit::kill(*m_process);
}

}
