// A first installation of many small files (one chunk each) through the installation
// manager, as the launcher makes it: the scan task, the submission of every chunk,
// the downloads from the test server on loopback, the writes and the markers, with the
// launcher's own log handler writing every line into a file. Per size it prints the
// time per chunk, and at the end the ratio of the largest to the smallest (a run that
// costs more than log n per chunk shows here), and the longest hold of the event loop
// (the largest gap between two turns of a zero-interval timer) with the step that held
// it, named by the first log line that the GUI thread wrote in the gap, against one
// parse of the same package document, which the run cannot avoid: parsed as the partial
// marker is, from the package directory, the least of three before the run.
//
// Usage: bench_manyfiles [files ...]   (10000 50000 90000 by default)
//
// Each size is published once, unframed, into a cache directory below TMPDIR, and
// reused by later runs.

#include "app/logging.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/installationmanager.h"
#include "engine/package/package.h"
#include "engine/package/packagebuild.h"
#include "publish/publisher.h"
#include "support/httptestserver.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

using namespace korva::bench;
using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

const double TIME_PER_CHUNK_LIMIT = 1.5;
const double HOLD_LIMIT = 2;
const int FILES_PER_DIRECTORY = 1000;
const int RELEASE_WAIT_MS = 1000;
const QString CDN = QStringLiteral("cdn");
const QString CONFIGURATION = QStringLiteral("package.json");

// A few hundred bytes of its own per file, so that every file is a chunk of its own.
QByteArray smallFile(int index)
{
    std::uint64_t state = std::uint64_t(index) * 2654435761ULL + 1;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return std::uint32_t(state >> 33);
    };
    QByteArray data = QByteArray::number(index) + '\n';
    const int size = 200 + int(next() % 800);
    while (data.size() < size)
        data += char('a' + next() % 26);
    return data;
}

bool preparePackage(const QString& cache, int files)
{
    const QString stamp = cache + "/complete";
    if (QFileInfo::exists(stamp))
        return true;
    QDir(cache).removeRecursively();
    std::printf("publishing %d files into %s (once)\n", files, qPrintable(cache));
    std::fflush(stdout);
    const QString source = cache + "/source";
    for (int index = 0; index < files; ++index) {
        const QString name = QStringLiteral("data/%1/file-%2.txt").arg(index / FILES_PER_DIRECTORY, 3, 10, QChar('0')).arg(index);
        if (!writeFile(source + "/" + name, smallFile(index)))
            return false;
    }
    if (!writeFile(source + "/bin/client", "#!/bin/sh\n"))
        return false;
    TPublishOptions options;
    options.storage = EChunkStorage::Raw;
    TPublication publication;
    publication.source = source;
    publication.version = "1";
    publication.executable = "bin/client";
    publication.packageConfigurationName = CONFIGURATION;
    TPublisher(options).publish(publication, cache + "/" + CDN);
    QDir(source).removeRecursively();
    return writeFile(stamp, "");
}

// The line without its URLs, object addresses and thread, so that it names the step.
QString stepName(const QString& message)
{
    static const QRegularExpression url(QStringLiteral("QUrl\\([^)]*\\)|\\S+://\\S+"));
    static const QRegularExpression thread(QStringLiteral("\\s*Thread:.*$"));
    static const QRegularExpression address(QStringLiteral("0x[0-9a-f]+"));
    QString name = message;
    name.replace(url, QStringLiteral("<url>")).replace(thread, QString()).replace(address, QStringLiteral("<address>"));
    return name.simplified().left(90);
}

// The event loop's turns, and the first line that the GUI thread logged since the last
// one: it names the step that runs when a turn is late.
class THoldMeter
{
public:
    void start()
    {
        m_longest = 0;
        m_longestLine.clear();
        m_next = 0;
        m_nextLine.clear();
        m_firstLineSinceTurn.clear();
        m_clock.start();
        m_lastTurn = 0;
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
        m_timer.start();
    }

    void stop()
    {
        turn();
        m_timer.stop();
        m_timer.disconnect();
    }

    // Only the first line since a turn is kept, and named only when its gap is the
    // longest: the meter must not add to the hold it measures.
    bool wantsLine() const { return m_firstLineSinceTurn.isEmpty(); }
    void logged(const QString& message) { m_firstLineSinceTurn = message; }

    double longestSeconds() const { return m_longest; }
    QString step() const { return named(m_longestLine); }
    // The next longest gap, which is mostly another step.
    double nextSeconds() const { return m_next; }
    QString nextStep() const { return named(m_nextLine); }

private:
    void turn()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double gap = double(now - m_lastTurn) / 1e9;
        if (gap > m_longest) {
            m_next = m_longest;
            m_nextLine = m_longestLine;
            m_longest = gap;
            m_longestLine = m_firstLineSinceTurn;
        } else if (gap > m_next) {
            m_next = gap;
            m_nextLine = m_firstLineSinceTurn;
        }
        m_lastTurn = now;
        m_firstLineSinceTurn.clear();
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTurn = 0;
    static QString named(const QString& line) { return line.isEmpty() ? QStringLiteral("(no log line)") : stepName(line); }

    double m_longest = 0;
    QString m_longestLine;
    double m_next = 0;
    QString m_nextLine;
    QString m_firstLineSinceTurn;
};

THoldMeter* holdMeter = nullptr;
QThread* guiThread = nullptr;

void benchLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (holdMeter && QThread::currentThread() == guiThread) {
        if (holdMeter->wantsLine())
            holdMeter->logged(message);
    }
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    messageHandler(type, context, message);
}

struct TResult {
    int files = 0;
    int chunks = 0;
    double seconds = 0;
    double longestHold = 0;
    QString step;
    double nextHold = 0;
    QString nextStep;
    double parseSeconds = 0;
    bool succeeded = false;
};

TResult installOnce(int files, const QString& cache, const QUrl& cdn, const QString& work)
{
    TResult result;
    result.files = files;
    const QString executableDirectory = work + "/executable";
    writeFile(executableDirectory + "/launchersettings.ini", "[DIRECTORIES]\npackages=packages\n");
    const auto helper = std::make_shared<TLauncherFilesystemHelper>(executableDirectory);
    QDir(helper->getOrCreatePackagesDirectory().absolutePath()).removeRecursively();
    const QByteArray document = readAll(cache + "/" + CDN + "/" + CONFIGURATION);

    const QJsonObject build {{"os", "linux"}, {"architecture", "x86_64"}};
    const auto package = std::make_shared<TPackage>(
        1, QJsonObject {{"name", "Quillon"}, {"directoryname", "Quillon"}, {"builds", QJsonArray {build}}}, cdn);
    package->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
        std::make_unique<TPackageConfigurationReader>(document, QByteArray(), cdn, QUrl(), *helper->launcherSettings()));
    TInstallationManager manager(nullptr, helper);
    // One parse of the package document as the partial marker's is parsed, from the
    // package directory: the least of three.
    const QUrl markerBase = QUrl::fromLocalFile(manager.getPackageDirectory(package).absolutePath());
    result.parseSeconds = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        const TPackageConfigurationReader reader(document, QByteArray(), markerBase, markerBase, *helper->launcherSettings());
        result.parseSeconds = std::min(result.parseSeconds, double(clock.nsecsElapsed()) / 1e9);
        if (!reader.initializedSuccessfully())
            return result;
        result.chunks = int(reader.containedChunks().size());
    }

    QEventLoop loop;
    bool ended = false;
    QElapsedTimer clock;
    QObject::connect(&manager, &TInstallationManager::allStartedUpdatesFinished, &loop, [&] {
        ended = true;
        result.seconds = double(clock.nsecsElapsed()) / 1e9;
        // The run is let go in the turns after its end, with everything its downloader
        // holds: those turns count too.
        QTimer::singleShot(RELEASE_WAIT_MS, &loop, &QEventLoop::quit);
    });
    QObject::connect(&manager, &TInstallationManager::diskAccessFailed, [](const QString& message) {
        std::fprintf(stderr, "disk access failed: %s\n", qPrintable(message));
    });

    THoldMeter meter;
    holdMeter = &meter;
    clock.start();
    meter.start();
    // Inside the loop, so that the meter sees the submission as the window would.
    QTimer::singleShot(0, &manager, [&] { manager.installOrUpdatePackage(package); });
    loop.exec();
    meter.stop();
    holdMeter = nullptr;
    result.longestHold = meter.longestSeconds();
    result.step = meter.step();
    result.nextHold = meter.nextSeconds();
    result.nextStep = meter.nextStep();
    result.succeeded = ended && QFileInfo::exists(manager.getPackageDirectory(package).filePath("package.json"));
    return result;
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    guiThread = QThread::currentThread();
    std::vector<int> sizes;
    for (const QString& argument : application.arguments().mid(1)) {
        bool number = false;
        const int files = argument.toInt(&number);
        if (!number || files < 1) {
            std::fprintf(stderr, "usage: %s [files ...]   (10000 50000 90000 by default)\n", argv[0]);
            return 2;
        }
        sizes.push_back(files);
    }
    if (sizes.empty())
        sizes = {10000, 50000, 90000};

    QTemporaryDir work;
    // The packages go below the launcher's data directory: inside the work directory,
    // never into the home of whoever runs this, where another run may be installing.
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath("data")));
    auto* log = new QFile(work.filePath("launcher.log"));
    if (!log->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "cannot open the log file\n");
        return 1;
    }
    logFile = log;
    qInstallMessageHandler(benchLog);

    std::vector<TResult> results;
    for (const int files : sizes) {
        const QString cache = QDir::tempPath() + QStringLiteral("/quillon-bench-manyfiles-%1").arg(files);
        if (!preparePackage(cache, files)) {
            std::fprintf(stderr, "cannot publish into %s\n", qPrintable(cache));
            return 1;
        }
        TServerThread server(cache);
        server.start();
        const QUrl cdn(QStringLiteral("http://127.0.0.1:%1/%2").arg(server.waitForPort()).arg(CDN));
        log->resize(0);
        log->seek(0);
        const TResult result = installOnce(files, cache, cdn, work.filePath(QString::number(files)));
        server.quit();
        server.wait();
        QDir(work.filePath(QString::number(files))).removeRecursively();
        if (!result.succeeded) {
            std::fprintf(stderr, "the installation of %d files failed\n", files);
            return 1;
        }
        std::printf("%6d files, %6d chunks: %7.2f s, %7.1f us a chunk; longest hold %.3f s (%.1f parses) in \"%s\"\n"
                    "%21snext %.3f s (%.1f parses) in \"%s\"\n",
            result.files, result.chunks, result.seconds, result.seconds / result.chunks * 1e6, result.longestHold,
            result.longestHold / result.parseSeconds, qPrintable(result.step), "", result.nextHold,
            result.nextHold / result.parseSeconds, qPrintable(result.nextStep));
        std::fflush(stdout);
        results.push_back(result);
    }

    const auto perChunk = [](const TResult& result) { return result.seconds / result.chunks; };
    const auto [fastest, slowest] = std::minmax_element(
        results.begin(), results.end(), [&](const TResult& a, const TResult& b) { return perChunk(a) < perChunk(b); });
    std::printf("time a chunk, largest / smallest:   %6.2f  (limit %.1f)\n", perChunk(*slowest) / perChunk(*fastest),
        TIME_PER_CHUNK_LIMIT);
    const auto held = std::max_element(results.begin(), results.end(),
        [](const TResult& a, const TResult& b) { return a.longestHold / a.parseSeconds < b.longestHold / b.parseSeconds; });
    std::printf("longest hold / one parse:           %6.2f  (limit %.0f) at %d files: %.3f s against %.3f s, in \"%s\"\n",
        held->longestHold / held->parseSeconds, HOLD_LIMIT, held->files, held->longestHold, held->parseSeconds,
        qPrintable(held->step));
    return 0;
}
