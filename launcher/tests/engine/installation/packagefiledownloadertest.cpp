/*
 * Tests TPackageFileDownloader against a local HTTP test server that serves a per-test directory.
 * The fixture publishes a small package into root/cdn and returns a configuration reader pointing
 * at the server. It then builds downloaders whose end signals go into `ends` and whose last
 * written progress goes into `lastProgress`. The tests script server answers per chunk to cover
 * retries, faults, non-HTTP addresses, shared chunks, pool slots and writing order. Others call
 * the downloader's slots directly with a pool limit of zero, to check destruction with tasks in
 * flight, speed averaging and progress totals.
 */
#include "engine/installation/chunkedfileinpackage.h"
#include "engine/installation/filetodownload.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/packagefiledownloader.h"
#include "engine/installation/packageinstallation.h"
#include "shared/net/downloadpool.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "shared/net/replylimits.h"
#include "support/httptestserver.h"
#include "publish/lzmaframe.h"
#include "support/messagecapture.h"
#include "publish/publisher.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

// Upper bound for every wait on the downloader; reaching it fails the test instead of hanging it.
constexpr int GENEROUS_WAIT_MS = 60000;
const QString CDN = QStringLiteral("/cdn");

// The server serves root, so a chunk URL's path is both the request target and, appended to root,
// the file holding its stored bytes.
QString hexPath(const TChunkInPackage& chunk)
{
    return chunk.fileUrl().path();
}

// Keeps every thread of the global pool busy until released, so that the stage tasks
// the downloader starts stay queued.
class TBlockedGlobalPool
{
public:
    // One blocking task per thread the global pool allows.
    TBlockedGlobalPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int index = 0; index < m_threads; ++index) {
            // The lambda uses this object's semaphores, so release() must have let every task go
            // before the object is gone; the destructor sees to that.
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_release.acquire();
            });
        }
        // Waits until every blocking task has started, so none is still queued when the
        // constructor returns and later tasks must queue behind them.
        m_started.acquire(m_threads);
    }
    ~TBlockedGlobalPool() { release(); }

    // The flag makes release idempotent, so an explicit call followed by the destructor releases
    // the threads only once. waitForDone then waits for the blocking tasks and for anything queued
    // behind them.
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_release.release(m_threads);
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    const int m_threads;
    QSemaphore m_started;
    QSemaphore m_release;
    bool m_released = false;
};

// Shortens the window of the transfer rate rule while it lives; zero leaves it.
class TShortRateWindow
{
public:
    // Copying is deleted so that only one destructor resets the window to zero.
    explicit TShortRateWindow(std::chrono::milliseconds window) { ::shared::setTransferRateWindow(window); }
    ~TShortRateWindow() { ::shared::setTransferRateWindow(std::chrono::milliseconds(0)); }
    TShortRateWindow(const TShortRateWindow&) = delete;
    TShortRateWindow& operator=(const TShortRateWindow&) = delete;
};

class PackageFileDownloaderTest : public ::testing::Test
{
protected:
    // Directories are named after the running test, so tests never share files; the server serves
    // root, so "/cdn" maps to root/cdn.
    void SetUp() override
    {
        const QString name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        root = TTestHome::makeDirectory("downloader-" + name);
        directory = root + "/Quillon.app";
        server.serveDirectory(root);
        applicationDirectory = TTestHome::makeDirectory("downloader-executable-" + name);
        // The helper reads launchersettings.ini from applicationDirectory, which SetUp leaves
        // without one.
        helper = std::make_shared<TLauncherFilesystemHelper>(applicationDirectory);
    }

    void setSettings(const QByteArray& ini)
    {
        writeFile(applicationDirectory + "/launchersettings.ini", ini);
        // Rebuilt after writing, so downloaders made afterwards see the new settings; readers made
        // before keep what they were built with.
        helper = std::make_shared<TLauncherFilesystemHelper>(applicationDirectory);
    }

    // Small chunks by default, so that a few files of tens of KiB have several each.
    TPackageConfigurationReader publish(const QMap<QString, QByteArray>& files, unsigned long averageChunkSize = 16384)
    {
        // Kept for complete(), which compares each written file with these bytes.
        sources = files;
        const QString source = root + "/source";
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(source + "/" + file.key(), file.value());
        TPublishOptions options;
        options.averageChunkSize = averageChunkSize;
        options.lzmaPreset = 0;
        TPublication publication;
        publication.source = source;
        publication.version = "1";
        // QMap orders its keys, so the executable is the alphabetically first path, e.g. "a.bin".
        publication.executable = files.firstKey();
        const TPublishResult result = TPublisher(options).publish(publication, root + CDN);
        // Chunk URLs resolve against server.url(CDN), so every chunk is fetched from the test
        // server.
        return TPackageConfigurationReader(
            result.packageJson, QByteArray(), server.url(CDN), QUrl(), *helper->launcherSettings());
    }

    // A fresh installation: every position of every file.
    static TFileToDownloadVector everything(const TPackageConfigurationReader& configuration)
    {
        // For a file of three chunks this adds positions 0, 1 and 2, as a fresh installation needs
        // all of them.
        TFileToDownloadVector files;
        for (const TFileInPackage& file : configuration.containedFiles()) {
            TFileToDownload entry(TChunkedFileInPackage(file, configuration.containedChunks()));
            for (int position = 0; position < int(entry.fileData().chunks().size()); ++position)
                entry.addChunk(position);
            files.push_back(entry);
        }
        return files;
    }

    const TChunkInPackage& firstChunkOf(const TPackageConfigurationReader& configuration, const QString& path) const
    {
        const auto file = configuration.findFileByRelativePath(path);
        // The chunk index at position 0 is looked up in the package's chunk list; the path must
        // exist in the package.
        return configuration.containedChunks().at(size_t(file->chunks().at(0)));
    }

    std::unique_ptr<TPackageFileDownloader> makeDownloader(int limit)
    {
        // The pool is kept in the fixture, so tests can read its active downloads and set its
        // transfer time-out. A limit of zero is used where tests feed the downloader's slots by
        // hand.
        auto manager = std::make_shared<shared::TNetworkAccessManager>();
        pool = std::make_shared<::shared::TDownloadPool>(
            limit, std::make_shared<::shared::QNetworkAccessManagerWrapper>(manager), nullptr, false);
        auto downloader = std::make_unique<TPackageFileDownloader>(pool, helper);
        downloader->setDownloadDirectory(QDir(directory));
        // Success is recorded as NoError, so `ends` holds one entry per end signal of either kind,
        // and a test can check there was exactly one.
        QObject::connect(downloader.get(), &TPackageFileDownloader::downloadCompleted, [this] { ends.push_back(EPackageDownloaderError::NoError); });
        QObject::connect(downloader.get(), &TPackageFileDownloader::downloadFailed,
            [this](EPackageDownloaderError reason) { ends.push_back(reason); });
        QObject::connect(downloader.get(), &TPackageFileDownloader::progress,
            [this](TFileSize, TFileSize, TFileSize written, TFileSize totalToWrite) { lastProgress = {written, totalToWrite}; });
        return downloader;
    }

    bool waitForTheEnd() const
    {
        // Returns false when no end signal arrived within GENEROUS_WAIT_MS.
        return QTest::qWaitFor([this] { return !ends.empty(); }, GENEROUS_WAIT_MS);
    }

    bool complete(const QString& path) const { return readFile(directory + "/" + path) == sources.value(path); }

    // Hidden entries below the package directory: the package has none, so any would
    // have been left by the chunk cache.
    QStringList hiddenEntries() const
    {
        QStringList found;
        // Recurses into subfolders, so a hidden entry at any depth is found.
        QDirIterator iterator(directory, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (iterator.hasNext()) {
            const QString path = iterator.next();
            if (QFileInfo(path).fileName().startsWith('.'))
                found << path;
        }
        return found;
    }

    QString root;
    QString directory;
    QString applicationDirectory;
    THttpTestServer server;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
    std::shared_ptr<::shared::TDownloadPool> pool;
    QMap<QString, QByteArray> sources;
    std::vector<EPackageDownloaderError> ends;
    std::pair<TFileSize, TFileSize> lastProgress;
};

TEST_F(PackageFileDownloaderTest, FailedChunksAreFetchedAgainAtMostThreeTimes)
{
    // sub/c.bin lies in a folder, so a file named "sub" can make its save fail while a.bin and
    // b.bin are still saved.
    const QMap<QString, QByteArray> files {{"a.bin", pseudoRandomBytes(80000, 1)}, {"b.bin", pseudoRandomBytes(20000, 2)},
        {"sub/c.bin", pseudoRandomBytes(50000, 3)}};
    const TPackageConfigurationReader configuration = publish(files);
    // Only this chunk's answers are scripted; every other chunk is served as stored.
    const TChunkInPackage& faulty = firstChunkOf(configuration, "a.bin");
    const QByteArray stored = readFile(root + hexPath(faulty));
    // The unpacked bytes of that chunk, the first fileSize bytes of a.bin.
    const QByteArray content = files.value("a.bin").left(int(faulty.unpackedFileMetadata().fileSize()));
    // Decodes well, to other bytes.
    const THttpAnswer corrupt = THttpAnswer::ok(frameAsLzma(QByteArray(content.size(), 'x'), 0));
    const THttpAnswer good = THttpAnswer::ok(stored);
    const THttpAnswer missing = THttpAnswer::withStatus(404);
    // Within the chunk's packed size, so that only the frame's declaration is wrong.
    const QByteArray payload = lzmaPayload(content.left(content.size() / 2), 0);
    // The frame declares 1 MiB more unpacked bytes than the chunk holds.
    const THttpAnswer oversized = THttpAnswer::ok(frameHeader(5, quint64(content.size()) + 1024 * 1024, quint64(payload.size())) + payload);

    // `requests` counts requests for the faulty chunk only; a missing `failure` means the download
    // must succeed.
    struct Case {
        const char* name;
        QList<THttpAnswer> answers;
        int requests;
        std::optional<EPackageDownloaderError> failure;
        // A file where the folder of sub/c.bin is needed.
        bool blockSubFolder = false;
        bool shortTransferTimeout = false;
        bool shortRateWindow = false;
    };
    // One byte every two seconds: the transfer time-out never fires.
    const THttpAnswer trickle = THttpAnswer(good).trickled(1, 2000);
    // The counts show one budget of three refetches after the first request. "missing three times,
    // then there" takes 4 requests and succeeds, while "missing twice, then corrupt twice" uses
    // the same 4 and fails. A one-answer list serves every request, so "always missing" stops at
    // 4. Undecodable or oversized frames stop after 1 request. When a save fails and a chunk is
    // also given up, DownloadFailed is the one reported.
    const std::vector<Case> cases {
        {"corrupt twice, then good", {corrupt, corrupt, good}, 3, std::nullopt},
        {"missing three times, then there", {missing, missing, missing, good}, 4, std::nullopt},
        {"always missing", {missing}, 4, EPackageDownloaderError::DownloadFailed},
        {"missing twice, then corrupt twice", {missing, missing, corrupt, corrupt, good}, 4, EPackageDownloaderError::DownloadFailed},
        {"a stalled transfer, then good", {THttpAnswer(good).withFault(EHttpFault::Stall, 100), good}, 2, std::nullopt, false, true},
        {"a trickle, then good", {trickle, good}, 2, std::nullopt, false, false, true},
        {"always a trickle", {trickle}, 4, EPackageDownloaderError::DownloadFailed, false, false, true},
        {"a dropped connection, then good", {THttpAnswer(good).withFault(EHttpFault::DropConnection), good}, 2, std::nullopt},
        {"a cut body, then good", {THttpAnswer(good).withFault(EHttpFault::CutBody, 100), good}, 2, std::nullopt},
        {"undecodable data is given up at once", {THttpAnswer::ok(frameHeader(5, 10, 20) + QByteArray(20, 'u'))}, 1,
            EPackageDownloaderError::DownloadFailed},
        {"a frame that declares more than the chunk is given up at once", {oversized}, 1, EPackageDownloaderError::DownloadFailed},
        {"a failed save", {good}, 1, EPackageDownloaderError::SavingFailed, true},
        {"a failed save and a given-up chunk", {missing}, 4, EPackageDownloaderError::DownloadFailed, true},
    };
    // Fetched in writing order, a chunk that waits for a failed one holds its slot, and a
    // retry goes out in the slot it holds; the outcomes are the same.
    for (const EChunkFetching fetching : {EChunkFetching::AheadOfWriting, EChunkFetching::InWritingOrder})
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + (fetching == EChunkFetching::InWritingOrder ? ", in writing order" : ""));
        // Each case starts with no files left from the previous one.
        QDir(directory).removeRecursively();
        if (test.blockSubFolder)
            writeFile(directory + "/sub", "in the way");
        ends.clear();
        server.setAnswers(hexPath(faulty), test.answers);
        // The server counts across cases, so only the difference from these counts is checked.
        const int requestsBefore = server.requests().size();
        const int faultyRequestsBefore = server.requestCount(hexPath(faulty));
        // Lives until the end of the iteration; zero leaves the rate rule as it is for the other
        // cases.
        const TShortRateWindow window(test.shortRateWindow ? std::chrono::milliseconds(300) : std::chrono::milliseconds(0));
        auto downloader = makeDownloader(2);
        downloader->setChunkFetching(fetching);
        if (test.shortTransferTimeout)
            pool->SetTransferTimeout(std::chrono::milliseconds(500));
        bool othersDoneAtTheEnd = false;
        // Connected after the fixture's handler, and records at failure time whether the other
        // files were already written.
        QObject::connect(downloader.get(), &TPackageFileDownloader::downloadFailed,
            [&] { othersDoneAtTheEnd = complete("b.bin") && (test.blockSubFolder || complete("sub/c.bin")); });

        downloader->submitFiles(everything(configuration));
        downloader->startDownload();
        ASSERT_TRUE(waitForTheEnd());
        // Delivers any signal queued after the first end, so a second end signal would show in the
        // size check.
        QCoreApplication::processEvents();

        ASSERT_EQ(ends.size(), 1u) << "exactly one end signal";
        EXPECT_EQ(ends[0], test.failure.value_or(EPackageDownloaderError::NoError));
        EXPECT_EQ(server.requestCount(hexPath(faulty)) - faultyRequestsBefore, test.requests);
        // With, say, 12 chunks and 4 requests for the faulty one, 11 + 4 = 15 requests are
        // expected.
        EXPECT_EQ(server.requests().size() - requestsBefore, int(configuration.containedChunks().size()) - 1 + test.requests)
            << "every other chunk once";
        // The pool limit of 2 bounds the transfers at the server.
        EXPECT_LE(server.peakInFlight(), 2);
        // A failed save only blocks sub/c.bin, so a.bin is still whole in that case.
        EXPECT_EQ(complete("a.bin"), !test.failure || *test.failure == EPackageDownloaderError::SavingFailed);
        if (test.failure) {
            EXPECT_TRUE(othersDoneAtTheEnd) << "the failure is reported once every other chunk is done";
        } else {
            for (auto file = files.begin(); file != files.end(); ++file)
                EXPECT_TRUE(complete(file.key())) << file.key().toStdString();
            EXPECT_EQ(lastProgress.first, lastProgress.second) << "every byte is written at the end";
        }
        EXPECT_EQ(hiddenEntries(), QStringList {});
        // Once the download has ended, the speed reads zero and no download is running.
        EXPECT_EQ(downloader->downloadedBytesPerSecond(), 0u);
        EXPECT_FALSE(downloader->downloadRunning());
    }
}

TEST_F(PackageFileDownloaderTest, AChunkAddressThatIsNotHttpIsNeverOpened)
{
    const TPackageConfigurationReader published = publish({{"a.bin", pseudoRandomBytes(3000, 8)}});
    const TChunkInPackage& chunk = firstChunkOf(published, "a.bin");
    const QByteArray stored = readFile(root + hexPath(chunk));
    // Addresses that would serve the chunk as it is, but for the last two.
    const QStringList addresses {QUrl::fromLocalFile(root + hexPath(chunk)).toString(),
        "data:application/octet-stream;base64," + QString::fromLatin1(stored.toBase64()), "qrc:/settings/launchersettings.ini",
        QStringLiteral("ftp://127.0.0.1:%1%2").arg(server.port()).arg(hexPath(chunk))};
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.left(40).toStdString());
        QDir(directory).removeRecursively();
        ends.clear();
        // The first chunk's "url" is replaced in the published package.json, and the result is
        // read anew for each address.
        QJsonObject document = QJsonDocument::fromJson(readFile(root + CDN + "/package.json")).object();
        QJsonArray chunks = document.value("chunks").toArray();
        QJsonObject first = chunks.at(0).toObject();
        first.insert("url", address);
        chunks.replace(0, first);
        document.insert("chunks", chunks);
        const TPackageConfigurationReader configuration(
            QJsonDocument(document).toJson(), QByteArray(), server.url(CDN), QUrl(), *helper->launcherSettings());
        // The reader must accept the document, so the refusal checked below comes from the
        // downloader.
        ASSERT_TRUE(configuration.initializedSuccessfully());
        const int requestsBefore = server.requests().size();
        TMessageCapture capture;
        auto downloader = makeDownloader(2);

        downloader->submitFiles(everything(configuration));
        downloader->startDownload();
        ASSERT_TRUE(waitForTheEnd());

        EXPECT_EQ(ends, std::vector<EPackageDownloaderError> {EPackageDownloaderError::DownloadFailed});
        EXPECT_FALSE(complete("a.bin"));
        // No request reaches the server, not even the ftp address aimed at its port.
        EXPECT_EQ(server.requests().size(), requestsBefore);
        // The refusal is logged exactly once; all captured messages are printed on failure.
        EXPECT_EQ(capture.matching("the address is not http or https").size(), 1) << capture.messages().join('\n').toStdString();
    }
}

TEST_F(PackageFileDownloaderTest, OneDownloadServesEveryFileAndPositionOfAChunk)
{
    const TPackageConfigurationReader configuration = publish({{"a.bin", pseudoRandomBytes(60000, 4)}, {"b.bin", "small"}});
    // A file of b.bin's chunk at three positions, and a copy of a.bin.
    const int shared = configuration.findFileByRelativePath("b.bin")->chunks().at(0);
    const QByteArray small = sources.value("b.bin");
    const TFileInPackage repeated(QJsonObject {{"localfile", "repeated.bin"}, {"chunks", QJsonArray {shared, shared, shared}},
                                      {"unpackedsize", 3 * small.size()}},
        server.url(CDN));
    // copy.bin lists a.bin's chunk indices in the same order; the lambda converts them into a
    // QVariantList for QJsonArray.
    const TFileInPackage copy(QJsonObject {{"localfile", "copy.bin"}, {"chunks", QJsonArray::fromVariantList([&] {
                                                QVariantList indices;
                                                for (int index : configuration.findFileByRelativePath("a.bin")->chunks())
                                                    indices << index;
                                                return indices;
                                            }())},
                                  {"unpackedsize", sources.value("a.bin").size()}},
        server.url(CDN));
    TFileToDownloadVector files = everything(configuration);
    for (const TFileInPackage& file : {repeated, copy}) {
        TFileToDownload entry(TChunkedFileInPackage(file, configuration.containedChunks()));
        for (int position = 0; position < int(entry.fileData().chunks().size()); ++position)
            entry.addChunk(position);
        files.push_back(entry);
    }
    // A limit of 3 lets several chunks be fetched at once.
    auto downloader = makeDownloader(3);

    downloader->submitFiles(files);
    downloader->startDownload();
    ASSERT_TRUE(waitForTheEnd());

    EXPECT_EQ(ends.at(0), EPackageDownloaderError::NoError);
    // Chunks listed by several files and positions are still requested once each.
    EXPECT_EQ(server.requests().size(), int(configuration.containedChunks().size())) << "one request per chunk";
    EXPECT_TRUE(readFile(directory + "/repeated.bin") == small + small + small);
    EXPECT_TRUE(readFile(directory + "/copy.bin") == sources.value("a.bin"));
    TFileSize unpacked = 0;
    for (const TChunkInPackage& chunk : configuration.containedChunks())
        unpacked += chunk.unpackedFileMetadata().fileSize();
    EXPECT_EQ(lastProgress, std::make_pair(unpacked, unpacked)) << "each chunk counts once, however many positions it fills";
}

TEST_F(PackageFileDownloaderTest, TheSameContentUnderTwoUrlsIsWrittenWithoutAFailure)
{
    // Files that begin with one shared chunk and end with one shared content, which
    // every file lists under a URL of its own. The first chunk comes last, so every
    // save task of the second content has to keep it waiting, all at the same time.
    const QByteArray common = pseudoRandomBytes(6000, 5);
    const TPackageConfigurationReader configuration = publish({{"common.bin", common}, {"head.bin", pseudoRandomBytes(3000, 6)}});
    // Written before makeDownloader, so the downloader reads this limit on cached chunks.
    setSettings("[OPTIONS]\nmaxCachedChunks=1\n");
    const TChunkInPackage& commonChunk = firstChunkOf(configuration, "common.bin");
    const TChunkInPackage& headChunk = firstChunkOf(configuration, "head.bin");
    // The delay lets every alias arrive before the head chunk.
    server.setAnswer(hexPath(headChunk), THttpAnswer::ok(readFile(root + hexPath(headChunk))).delayedBy(300));

    const int count = 16;
    TFileToDownloadVector files;
    for (int index = 0; index < count; ++index) {
        const QString alias = QStringLiteral("/alias/%1").arg(index);
        server.setAnswer(alias, THttpAnswer::ok(readFile(root + hexPath(commonChunk))));
        // Same sizes and packing as the common chunk, but under its own URL, so each file's second
        // chunk is fetched separately.
        const TChunkInPackage aliasChunk(server.url(alias), commonChunk.packedFileMetadata(), commonChunk.unpackedFileMetadata(),
            commonChunk.unpackAfterDownload());
        // Indices 0 and 1 refer to the two-chunk list passed to TChunkedFileInPackage just below.
        const TFileInPackage file(QJsonObject {{"localfile", QStringLiteral("joined%1.bin").arg(index)}, {"chunks", QJsonArray {0, 1}},
                                      {"unpackedsize", 1}},
            server.url(CDN));
        TFileToDownload entry(TChunkedFileInPackage(file, {headChunk, aliasChunk}));
        entry.addChunk(0);
        entry.addChunk(1);
        files.push_back(entry);
    }
    // One slot for each alias plus one for the head chunk, so all 17 can be in flight together.
    auto downloader = makeDownloader(count + 1);

    downloader->submitFiles(files);
    downloader->startDownload();
    ASSERT_TRUE(waitForTheEnd());

    EXPECT_EQ(ends.at(0), EPackageDownloaderError::NoError);
    for (int index = 0; index < count; ++index) {
        // Each joined file is the head chunk's bytes followed by the common bytes.
        EXPECT_TRUE(readFile(directory + QStringLiteral("/joined%1.bin").arg(index)) == sources.value("head.bin") + common) << index;
    }
    EXPECT_EQ(hiddenEntries(), QStringList {});
}

TEST_F(PackageFileDownloaderTest, AChunkKeepsItsPoolSlotUntilItIsSaved)
{
    const TPackageConfigurationReader configuration = publish({{"a.bin", pseudoRandomBytes(90000, 6)}});
    // At least three chunks, so one stays unrequested while two hold both slots.
    ASSERT_GE(configuration.containedChunks().size(), 3u);
    auto downloader = makeDownloader(2);
    // Counts downloads the pool finished, whether or not they have been saved.
    QSignalSpy downloaded(pool.get(), &::shared::TDownloadPool::success);
    // Blocked before the download starts, so the stage tasks of arriving chunks stay queued.
    TBlockedGlobalPool blocked;

    downloader->submitFiles(everything(configuration));
    downloader->startDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloaded.count() == 2; }, GENEROUS_WAIT_MS));
    QCoreApplication::processEvents();

    // Both are downloaded, neither can be unpacked and saved yet.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(pool->GetActiveDownloads(), 2);

    // Once saving can run, the slots come free and the remaining chunks are requested.
    blocked.release();
    ASSERT_TRUE(waitForTheEnd());
    EXPECT_EQ(ends.at(0), EPackageDownloaderError::NoError);
    EXPECT_EQ(server.requests().size(), int(configuration.containedChunks().size()));
}

// In writing order a chunk that arrives before an earlier one of its file keeps its slot
// until it is written, and a chunk that failed is fetched again in the slot it holds: the
// next chunk is requested only once the first two are written.
TEST_F(PackageFileDownloaderTest, InWritingOrderNothingOvertakesAChunkThatIsNotWrittenYet)
{
    const TPackageConfigurationReader configuration = publish({{"a.bin", pseudoRandomBytes(90000, 9)}});
    const auto file = configuration.findFileByRelativePath("a.bin");
    ASSERT_GE(file->chunks().size(), 3u);
    // Request targets in the order the chunks are written into a.bin.
    QStringList inFileOrder;
    for (int index : file->chunks())
        inFileOrder << hexPath(configuration.containedChunks().at(size_t(index)));
    // The first one fails late, once the second has long arrived.
    server.setAnswers(inFileOrder[0], {THttpAnswer::withStatus(500).delayedBy(500), THttpAnswer::ok(readFile(root + inFileOrder[0]))});
    auto downloader = makeDownloader(2);
    downloader->setChunkFetching(EChunkFetching::InWritingOrder);
    QSignalSpy fetchStarted(downloader.get(), &TPackageFileDownloader::fetchStarted);

    downloader->submitFiles(everything(configuration));
    downloader->startDownload();
    // Counted right after startDownload returns, before any event has been processed.
    EXPECT_EQ(fetchStarted.count(), 1);
    ASSERT_TRUE(waitForTheEnd());

    EXPECT_EQ(ends.at(0), EPackageDownloaderError::NoError);
    // The first chunk is retried in its own slot, and the third is requested only after the first
    // two are written.
    EXPECT_EQ(server.requestTargets().mid(0, 4), (QStringList {inFileOrder[0], inFileOrder[1], inFileOrder[0], inFileOrder[2]}));
    EXPECT_TRUE(complete("a.bin"));
    EXPECT_EQ(downloader->receivedBytes(), downloader->totalSizeToDownloadInBytes()) << "a failure brings no body";
    EXPECT_EQ(pool->GetActiveDownloads(), 0);
}

TEST_F(PackageFileDownloaderTest, ADownloaderOrRunDestroyedWithTasksInFlightLeavesNoTaskBehind)
{
    const TPackageConfigurationReader configuration = publish({{"a.bin", pseudoRandomBytes(60000, 7)}, {"b.bin", "b"}});
    // Nothing is requested: the downloads are handed in directly below.
    setSettings("[OPTIONS]\nmaxConcurrentDownloads=0\n");
    const auto package = std::make_shared<TPackage>(1, QJsonObject {{"name", "Quillon"}}, QUrl("https://cdn.example/"));

    // Once through a TPackageInstallation that owns its downloader, and once with a downloader
    // held directly.
    for (const bool destroyTheRun : {false, true}) {
        SCOPED_TRACE(destroyTheRun ? "the run" : "the downloader");
        QDir(directory).removeRecursively();
        std::unique_ptr<TPackageInstallation> run;
        std::unique_ptr<TPackageFileDownloader> ownDownloader;
        TPackageFileDownloader* downloader = nullptr;
        if (destroyTheRun) {
            run = std::make_unique<TPackageInstallation>(package, helper);
            run->setInstallationBaseDirectory(QDir(directory));
            run->setFilesToDownload(everything(configuration));
            run->startDownloadOfRequiredFiles();
            downloader = run->downloader();
        } else {
            // A limit of zero, as no chunk is fetched; completions are delivered by hand below.
            ownDownloader = makeDownloader(0);
            ownDownloader->submitFiles(everything(configuration));
            ownDownloader->startDownload();
            downloader = ownDownloader.get();
        }
        // Made after the start, so the stage tasks the completions start can only queue.
        TBlockedGlobalPool blocked;
        // Every chunk arrives, and its stage tasks wait for a thread.
        for (const TChunkInPackage& chunk : configuration.containedChunks())
            downloader->onDownloadCompleted(chunk.fileUrl(), readFile(root + hexPath(chunk)));
        // Delivers what the completions posted while every pool thread is still blocked.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();

        // Only the one of the two that was made is non-null.
        run.reset();
        ownDownloader.reset();
        // Runs any pending deleteLater before the pool threads are freed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Queued tasks now run; the checks below expect them to write nothing.
        blocked.release();
        QCoreApplication::processEvents();

        EXPECT_FALSE(QFileInfo::exists(directory + "/a.bin")) << "nothing is written once the downloader is gone";
        EXPECT_FALSE(QFileInfo::exists(directory + "/b.bin"));
        EXPECT_EQ(hiddenEntries(), QStringList {});
    }
}

TEST_F(PackageFileDownloaderTest, SpeedsAreRunningAveragesOfTheBytesReceivedPerTick)
{
    // One chunk of more bytes than the steps report.
    const TPackageConfigurationReader configuration = publish({{"a.bin", pseudoRandomBytes(4 * 1024 * 1024, 8)}}, 8 * 1024 * 1024);
    ASSERT_EQ(configuration.containedChunks().size(), 1u);
    const QUrl url = configuration.containedChunks().at(0).fileUrl();

    // Progress reports the chunk's cumulative count. Tick first raises a running total and reports
    // it, unless it is a single tick of no bytes, then calls onProgressTick. Refetch fails the
    // chunk so that it is fetched again.
    struct Step {
        enum { Progress, Tick, Refetch } kind;
        TFileSize bytes = 0;
        int times = 1;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        TFileSize bytesPerSecond;
    };
    // The expected rates are ten times the average bytes per tick: "steady" receives 1,000,000 per
    // tick and reads 10,000,000. In "a refetch", the count after the refetch starts from zero, so
    // the ticks see 1000 and 200, an average of 600, giving 6000.
    const std::vector<Case> cases {
        {"before the first tick", {{Step::Progress, 5000}}, 0},
        {"steady", {{Step::Progress, 1000000}, {Step::Tick}, {Step::Progress, 2000000}, {Step::Tick}, {Step::Progress, 3000000}, {Step::Tick}},
            10000000},
        // 30 ticks of 100 bytes and one of 131 average 101, which then counts as one
        // sample: a following tick of 0 bytes gives 50.5.
        {"truncated after 31 samples", {{Step::Tick, 100, 30}, {Step::Tick, 131}}, 1010},
        {"the truncated average weighs as one sample", {{Step::Tick, 100, 30}, {Step::Tick, 131}, {Step::Tick, 0}}, 500},
        // The refetch starts its count afresh: 1000 bytes, then 200 more.
        {"a refetch", {{Step::Progress, 1000}, {Step::Tick}, {Step::Refetch}, {Step::Progress, 200}, {Step::Tick}}, 6000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets a fresh downloader, so no samples carry over.
        auto downloader = makeDownloader(0);
        downloader->submitFiles(everything(configuration));
        downloader->startDownload();
        TFileSize received = 0;
        for (const Step& step : test.steps) {
            for (int time = 0; time < step.times; ++time) {
                switch (step.kind) {
                case Step::Progress:
                    downloader->onDownloadProgress(url, step.bytes);
                    break;
                case Step::Tick:
                    // A plain tick adds nothing and reports no count, so the Progress steps alone
                    // set what it sees.
                    if (step.bytes > 0 || step.times > 1) {
                        received += step.bytes;
                        downloader->onDownloadProgress(url, received);
                    }
                    downloader->onProgressTick();
                    break;
                case Step::Refetch:
                    downloader->onDownloadFailed(url, QNetworkReply::RemoteHostClosedError, "closed");
                    break;
                }
            }
        }
        EXPECT_EQ(downloader->downloadedBytesPerSecond(), test.bytesPerSecond);
    }
}

}

namespace {

TEST_F(PackageFileDownloaderTest, ProgressTotalsAreTheSumsOfEachChunksLatestCount)
{
    // Two small files, one chunk each, as the assertion below requires.
    const TPackageConfigurationReader configuration = publish({{"a.bin", pseudoRandomBytes(5000, 11)}, {"b.bin", pseudoRandomBytes(7000, 12)}});
    ASSERT_EQ(configuration.containedChunks().size(), 2u);
    const TChunkInPackage& a = firstChunkOf(configuration, "a.bin");
    const TChunkInPackage& b = firstChunkOf(configuration, "b.bin");
    const TFileSize aSize = a.unpackedFileMetadata().fileSize();
    const TFileSize bSize = b.unpackedFileMetadata().fileSize();

    // Download reports a chunk's cumulative count, Write its written count, and Fail a failure
    // that leads to a refetch or to giving up.
    struct Step {
        enum { Download, Write, Fail } kind;
        const TChunkInPackage* chunk;
        TFileSize bytes = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        TFileSize downloaded;
        TFileSize written;
    };
    // Latest counts replace earlier ones: 1500 + 300 = 1800. After a refetch, a's 1000 gives way
    // to 200, so 200 + 300 = 500. After a's fourth failure the chunk is given up, its later 4000
    // is ignored, and 900 + 300 = 1200 remain. A second write of a adds nothing.
    const std::vector<Case> cases {
        {"counts replace each other", {{Step::Download, &a, 1000}, {Step::Download, &b, 300}, {Step::Download, &a, 1500}}, 1800, 0},
        {"a refetch takes the earlier count off", {{Step::Download, &a, 1000}, {Step::Download, &b, 300}, {Step::Fail, &a},
            {Step::Download, &a, 200}}, 500, 0},
        {"a chunk given up keeps its last count", {{Step::Download, &b, 300}, {Step::Download, &a, 900}, {Step::Fail, &a},
            {Step::Fail, &a}, {Step::Fail, &a}, {Step::Fail, &a}, {Step::Download, &a, 4000}}, 1200, 0},
        {"the first write of each chunk counts, once", {{Step::Write, &a, aSize}, {Step::Write, &a, aSize}, {Step::Write, &b, bSize}},
            0, aSize + bSize},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Nothing starts: every count is the test's own.
        auto downloader = makeDownloader(0);
        std::vector<std::vector<TFileSize>> emitted;
        QObject::connect(downloader.get(), &TPackageFileDownloader::progress,
            [&](TFileSize downloaded, TFileSize toDownload, TFileSize written, TFileSize toWrite) {
                emitted.push_back({downloaded, toDownload, written, toWrite});
            });
        // A second run of the same downloader starts from nothing.
        for (int run = 0; run < 2; ++run) {
            downloader->submitFiles(everything(configuration));
            downloader->startDownload();
            for (const Step& step : test.steps) {
                if (step.kind == Step::Download)
                    downloader->onDownloadProgress(step.chunk->fileUrl(), step.bytes);
                else if (step.kind == Step::Write)
                    downloader->onWriteProgress(step.chunk->fileUrl(), step.bytes);
                else
                    downloader->onDownloadFailed(step.chunk->fileUrl(), QNetworkReply::RemoteHostClosedError, "closed");
            }
        }
        // Only the emission of this tick is checked.
        emitted.clear();
        downloader->onProgressTick();
        // The total to download is the sum of packed sizes, and the total to write is the sum of
        // unpacked sizes.
        const std::vector<TFileSize> expected {test.downloaded, a.packedFileMetadata().fileSize() + b.packedFileMetadata().fileSize(),
            test.written, aSize + bSize};
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0], expected);
        EXPECT_EQ(downloader->downloadSizeInBytes(), test.downloaded);
        EXPECT_EQ(downloader->writtenSizeInBytes(), test.written);
    }
}

}
