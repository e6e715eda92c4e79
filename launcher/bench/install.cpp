// Throughput of an installation from the test server on loopback (scan, download,
// unpacking, hash check and writing) against raw liblzma decoding of the same chunks
// on every core: unpacking is the part of an installation that cannot be avoided, so
// the ratio says what the network, the hashing and the writing add on top of it. Both
// sides run the same number of rounds, in turn, each installation into an empty
// directory; the ratio of each round's pair is reported as the median and the spread.
// Then an update of about a tenth of the chunks: the bytes requested against the
// bytes of the chunks that the installation lacks, and the time of scan and download.
//
// Usage: bench_install [MiB [rounds [text|media|media-framed]]]   (64 MiB, 5 rounds
//        and text by default; the figures to report are at 256)
//
// "text" is 8 files of compressible text, every chunk framed. "media" is what a game
// mostly ships, many files of incompressible bytes (as pictures and sound are) and a
// tenth of text, published as the publish tool does by default: a chunk keeps its frame
// only where the frame is smaller. Its limit is the raw liblzma decoding of the framed
// chunks plus a copy of the others, on the same threads. "media-framed" is the same
// files with every chunk framed, for comparison.
//
// The package is published once per size and content, LZMA preset 0, into a cache
// directory below TMPDIR, and reused by later runs.

#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/chunkedfileinpackage.h"
#include "engine/installation/filetodownload.h"
#include "engine/installation/packagedifference.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"
#include "publish/publisher.h"
#include "shared/codec/chunker.h"
#include "shared/codec/compressionhelper.h"
#include "support/httptestserver.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

using namespace korva::bench;
using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

const int TEXT_FILES = 8;
// Media files between these sizes, each one chunk, as most of a game's pictures and sounds.
const qint64 SMALLEST_MEDIA_FILE = 16 * 1024;
const qint64 LARGEST_MEDIA_FILE = 1024 * 1024;
const int TEXT_PERCENT_OF_MEDIA = 10;
const unsigned long AVERAGE = 8 * 1024 * 1024;
// One chunk in this many is changed for the update.
const int CHANGED_CHUNK_EVERY = 10;
const QString CDN = QStringLiteral("cdn");
const QString FIRST = QStringLiteral("package-1.json");
const QString SECOND = QStringLiteral("package-2.json");

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

long peakResidentMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Text of pseudo-random words: compressible as game data roughly is, and varied
// enough for content-defined cuts.
QByteArray wordText(qint64 size, std::uint64_t seed)
{
    std::uint64_t state = seed;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return std::uint32_t(state >> 33);
    };
    std::vector<QByteArray> words;
    for (int index = 0; index < 8192; ++index) {
        QByteArray word;
        const int length = 2 + int(next() % 10);
        for (int letter = 0; letter < length; ++letter)
            word += char('a' + next() % 26);
        words.push_back(word);
    }
    QByteArray text;
    text.reserve(int(size) + 16);
    while (text.size() < size) {
        text += words[next() % words.size()];
        text += (next() % 11 == 0) ? '\n' : ' ';
    }
    text.resize(int(size));
    return text;
}

// Bytes that no codec makes smaller, as compressed pictures and sound are.
QByteArray noise(qint64 size, std::uint64_t seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (qint64 index = 0; index < size; ++index) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[int(index)] = char(state >> 24);
    }
    return bytes;
}

struct TSourceFile {
    QString name;
    QByteArray content;
};

std::vector<TSourceFile> textFiles(long mebibytes)
{
    std::vector<TSourceFile> files;
    const qint64 fileSize = qint64(mebibytes) * 1024 * 1024 / TEXT_FILES;
    for (int index = 0; index < TEXT_FILES; ++index)
        files.push_back({QStringLiteral("data/file-%1.pak").arg(index), wordText(fileSize, std::uint64_t(index) + 1)});
    return files;
}

std::vector<TSourceFile> mediaFiles(long mebibytes)
{
    std::vector<TSourceFile> files;
    const qint64 total = qint64(mebibytes) * 1024 * 1024;
    const qint64 textTotal = total * TEXT_PERCENT_OF_MEDIA / 100;
    for (int index = 0; index < 4; ++index)
        files.push_back({QStringLiteral("text/strings-%1.txt").arg(index), wordText(textTotal / 4, std::uint64_t(index) + 1)});
    std::uint64_t state = 12345;
    qint64 bytes = textTotal;
    for (int index = 0; bytes < total; ++index) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const qint64 size = std::min(total - bytes,
            SMALLEST_MEDIA_FILE + qint64((state >> 33) % quint64(LARGEST_MEDIA_FILE - SMALLEST_MEDIA_FILE)));
        const QString kind = index % 2 ? QStringLiteral("textures/%1.png") : QStringLiteral("sounds/%1.ogg");
        files.push_back({kind.arg(index, 5, 10, QLatin1Char('0')), noise(size, std::uint64_t(index) + 100)});
        bytes += size;
    }
    return files;
}

// Publishes both versions into the cache directory unless an earlier run did.
bool preparePackage(const QString& cache, long mebibytes, bool media, EChunkStorage storage)
{
    const QString stamp = cache + "/complete";
    if (QFileInfo::exists(stamp))
        return true;
    QDir(cache).removeRecursively();
    std::printf("publishing %ld MiB into %s (once)\n", mebibytes, qPrintable(cache));
    const shared::TChunkBoundaryFinder finder(AVERAGE);
    int piece = 0;
    for (const TSourceFile& file : media ? mediaFiles(mebibytes) : textFiles(mebibytes)) {
        const QString& name = file.name;
        const QByteArray& first = file.content;
        QByteArray second = first;
        for (qint64 offset = 0; offset < second.size(); ++piece) {
            const std::uint32_t length = finder.pieceLength(
                reinterpret_cast<const unsigned char*>(first.constData()) + offset, std::uint64_t(first.size() - offset));
            if (piece % CHANGED_CHUNK_EVERY == 0)
                second.replace(int(offset + length / 2), std::min(64, int(length / 2)), wordText(64, 1000 + std::uint64_t(piece)));
            offset += length;
        }
        if (!writeFile(cache + "/source-1/" + name, first) || !writeFile(cache + "/source-2/" + name, second))
            return false;
    }
    TPublishOptions options;
    options.lzmaPreset = 0;
    options.storage = storage;
    const TPublisher publisher(options);
    for (int version = 1; version <= 2; ++version) {
        if (!writeFile(QStringLiteral("%1/source-%2/bin/client").arg(cache).arg(version), "#!/bin/sh\n"))
            return false;
        TPublication publication;
        publication.source = QStringLiteral("%1/source-%2").arg(cache).arg(version);
        publication.version = QString::number(version);
        publication.executable = "bin/client";
        publication.packageConfigurationName = version == 1 ? FIRST : SECOND;
        publisher.publish(publication, cache + "/" + CDN);
        QDir(publication.source).removeRecursively();
    }
    return writeFile(stamp, "");
}

struct TPhase {
    double scanSeconds = 0;
    double downloadSeconds = 0;
    bool succeeded = false;
};

// Scan and download as the run does them, timed apart: the scan on this thread, then
// the hand-over to the downloader and the wait for its end.
TPhase install(TPackageInstallation& run, const QDir& directory, const std::shared_ptr<TLauncherFilesystemHelper>& helper,
    const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server)
{
    TPhase phase;
    const auto scanStart = std::chrono::steady_clock::now();
    const TPackageDifference difference
        = run.FindDifferencesBetweenLocalPackageAndServerPackage(directory, helper, server, installed, false);
    phase.scanSeconds = secondsSince(scanStart);

    QEventLoop loop;
    bool ended = false;
    QObject::connect(&run, &TPackageInstallation::downloadFinished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    const auto downloadStart = std::chrono::steady_clock::now();
    run.onRequiredChangesComputedForInstallation(difference);
    if (!ended)
        loop.exec();
    phase.downloadSeconds = secondsSince(downloadStart);
    phase.succeeded = run.isInstalledWithoutError();
    return phase;
}

TFileSize unpackedBytes(const TPackageConfigurationReader& configuration)
{
    TFileSize total = 0;
    for (const TFileInPackage& file : configuration.containedFiles())
        total += file.unpackedFileMetadata().fileSize();
    return total;
}

void quietLog(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg || qEnvironmentVariableIsSet("BENCH_LOG"))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    const long mebibytes = arguments.size() > 0 ? arguments[0].toLong() : 64;
    const int rounds = arguments.size() > 1 ? arguments[1].toInt() : 5;
    const QString content = arguments.size() > 2 ? arguments[2] : QStringLiteral("text");
    if (mebibytes < TEXT_FILES || rounds < 1 || (content != "text" && content != "media" && content != "media-framed")) {
        std::fprintf(stderr, "usage: %s [MiB, at least %d [rounds [text|media|media-framed]]]\n", argv[0], TEXT_FILES);
        return 2;
    }
    const bool media = content.startsWith("media");
    const EChunkStorage storage = content == "media" ? EChunkStorage::LzmaWhereSmaller : EChunkStorage::Lzma;
    qInstallMessageHandler(quietLog);

    const QString cache = QDir::tempPath() + QStringLiteral("/quillon-bench-install-%1-%2MiB").arg(content).arg(mebibytes);
    if (!preparePackage(cache, mebibytes, media, storage)) {
        std::fprintf(stderr, "cannot publish into %s\n", qPrintable(cache));
        return 1;
    }

    TServerThread serverThread(cache);
    serverThread.start();
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/%2").arg(serverThread.waitForPort()).arg(CDN));

    QTemporaryDir work;
    const QString executableDirectory = work.filePath("bin");
    writeFile(executableDirectory + "/launchersettings.ini", "[OPTIONS]\nmaxConcurrentDownloads=10\nmaxCachedChunks=100\n");
    const auto helper = std::make_shared<TLauncherFilesystemHelper>(executableDirectory);
    const QDir directory(work.filePath("Quillon.app"));
    const auto package = std::make_shared<TPackage>(1, QJsonObject {{"name", "Quillon"}}, base);
    const TPackageConfigurationReader first(
        readAll(cache + "/" + CDN + "/" + FIRST), QByteArray(), base, QUrl(), *helper->launcherSettings());
    const TPackageConfigurationReader second(
        readAll(cache + "/" + CDN + "/" + SECOND), QByteArray(), base, QUrl(), *helper->launcherSettings());
    if (!first.initializedSuccessfully() || !second.initializedSuccessfully()) {
        std::fprintf(stderr, "the published configurations were rejected\n");
        return 1;
    }

    // The chunks as the decoding rounds take them, read from the cache directory.
    struct TStored {
        QString path;
        bool framed;
    };
    std::vector<TStored> storedChunks;
    double chunkMegabytes = 0;
    double framedMegabytes = 0;
    int framedChunks = 0;
    QSet<QUrl> seen;
    for (const TChunkInPackage& chunk : first.containedChunks()) {
        if (seen.contains(chunk.fileUrl()))
            continue;
        seen.insert(chunk.fileUrl());
        storedChunks.push_back({cache + chunk.fileUrl().path(), chunk.unpackAfterDownload()});
        chunkMegabytes += double(chunk.unpackedFileMetadata().fileSize()) / 1e6;
        if (chunk.unpackAfterDownload()) {
            ++framedChunks;
            framedMegabytes += double(chunk.unpackedFileMetadata().fileSize()) / 1e6;
        }
    }
    const double unpackedMegabytes = double(unpackedBytes(first)) / 1e6;

    // Installations and raw decodings in turn, so that both meet the machine alike.
    std::vector<double> installRates;
    std::vector<double> decodeRates;
    std::vector<double> ratios;
    std::vector<double> scanSeconds;
    long peakAfterInstallation = 0;
    for (int round = 0; round < rounds; ++round) {
        QDir(directory.path()).removeRecursively();
        TPhase installation;
        {
            TPackageInstallation run(package, helper);
            run.setInstallationBaseDirectory(directory);
            installation = install(run, directory, helper, TPackageConfigurationReader(), first);
        }
        if (round == 0)
            peakAfterInstallation = peakResidentMiB();
        if (!installation.succeeded) {
            std::fprintf(stderr, "the installation failed\n");
            return 1;
        }

        struct TPacked {
            QByteArray data;
            bool framed;
        };
        std::vector<TPacked> packed;
        for (const TStored& chunk : storedChunks)
            packed.push_back({readAll(chunk.path), chunk.framed});
        std::atomic<bool> decoded {true};
        const auto decodeStart = std::chrono::steady_clock::now();
        QtConcurrent::blockingMap(packed, [&decoded](const TPacked& chunk) {
            try {
                if (chunk.framed) {
                    ::shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(chunk.data);
                } else {
                    // A deep copy, as the unframed chunk's bytes reach the writer.
                    const QByteArray copy(chunk.data.constData(), chunk.data.size());
                    if (copy.size() != chunk.data.size())
                        decoded = false;
                }
            } catch (...) {
                decoded = false;
            }
        });
        const double decodeSeconds = secondsSince(decodeStart);
        if (!decoded) {
            std::fprintf(stderr, "a chunk could not be decoded\n");
            return 1;
        }

        installRates.push_back(unpackedMegabytes / installation.downloadSeconds);
        decodeRates.push_back(chunkMegabytes / decodeSeconds);
        ratios.push_back(installRates.back() / decodeRates.back());
        scanSeconds.push_back(installation.scanSeconds);
    }

    // Update of about a tenth of the chunks.
    QSet<QByteArray> installedHashes;
    for (const TChunkInPackage& chunk : first.containedChunks())
        installedHashes.insert(chunk.unpackedFileMetadata().fileHash());
    QSet<QString> missing;
    TFileSize missingBytes = 0;
    for (const TChunkInPackage& chunk : second.containedChunks()) {
        if (!installedHashes.contains(chunk.unpackedFileMetadata().fileHash()) && !missing.contains(chunk.fileUrl().path())) {
            missing.insert(chunk.fileUrl().path());
            missingBytes += chunk.packedFileMetadata().fileSize();
        }
    }
    const int requestsBefore = serverThread.requestTargets().size();
    TPhase update;
    {
        TPackageInstallation run(package, helper);
        run.setInstallationBaseDirectory(directory);
        update = install(run, directory, helper, first, second);
    }
    if (!update.succeeded) {
        std::fprintf(stderr, "the update failed\n");
        return 1;
    }
    TFileSize requestedBytes = 0;
    const QStringList requested = serverThread.requestTargets().mid(requestsBefore);
    for (const QString& target : requested)
        requestedBytes += TFileSize(QFileInfo(cache + "/" + target).size());

    serverThread.quit();
    serverThread.wait();

    std::printf("package (%s): %d files, %.0f MB unpacked in %zu chunks, %d framed (%.0f MB, LZMA preset 0), %d threads, "
                "loopback server\n",
        qPrintable(content), int(first.containedFiles().size()), unpackedMegabytes, std::size_t(seen.size()), framedChunks,
        framedMegabytes, QThreadPool::globalInstance()->maxThreadCount());
    std::printf("installation:                      %9.1f MB/s unpacked  (median of %d rounds, scan %.2f s)\n",
        median(installRates), rounds, median(scanSeconds));
    std::printf("%s%9.1f MB/s unpacked  (median of %d rounds)\n",
        storage == EChunkStorage::LzmaWhereSmaller ? "raw decoding + copy, all cores:    " : "raw liblzma decoding, all cores:   ",
        median(decodeRates), rounds);
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("installation / raw limit:          %9.2f  median, spread %.2f to %.2f%s\n", median(ratios), *lowest,
        *highest, media ? "" : "  (target at least 0.60)");
    std::printf("  rounds:");
    for (const double ratio : ratios)
        std::printf(" %.2f", ratio);
    std::printf("\n");
    std::printf("peak resident memory:              %9ld MiB after the installation, %ld MiB at the end\n",
        peakAfterInstallation, peakResidentMiB());
    std::printf("update: %d of %zu chunks missing\n", int(missing.size()), second.containedChunks().size());
    std::printf("update, bytes requested:           %9llu  (%d requests)\n", static_cast<unsigned long long>(requestedBytes),
        requested.size());
    std::printf("update, bytes of missing chunks:   %9llu  ratio %.3f (target 1)\n", static_cast<unsigned long long>(missingBytes),
        missingBytes ? double(requestedBytes) / double(missingBytes) : 0.0);
    std::printf("update, wall time:                 %9.2f s  (scan %.2f s, download %.2f s)\n",
        update.scanSeconds + update.downloadSeconds, update.scanSeconds, update.downloadSeconds);
    return 0;
}
