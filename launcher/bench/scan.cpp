// Throughput of the installed-file scan on a package in the page cache against raw
// SHA-256 over the same files on the same six threads: every byte that the scan reads
// has to be hashed anyway, so the ratio says what cutting, matching and moving add.
// Beside it the ratio against a raw pass that maps, cuts and hashes the same files on
// the same threads with the scan's piece cutter: the work the scan cannot avoid, so
// that ratio says what matching and moving add. Also prints the chunker alone on one
// thread and the peak resident memory of a scan.
//
// Usage: bench_scan [MiB [rounds]] [--unchanged]
//        (256 MiB and 5 rounds by default; the package is written below TMPDIR)
//
// A third of the files is unchanged, a third has 1 MiB inserted at the front (so every
// chunk behind it moves), a third has two small changes (two chunks are fetched); with
// --unchanged every file is. Each round puts the installed files back, hashes them raw
// and scans them; the figures are the medians of the rounds, as the machine may be busy
// with other work.

#include "engine/installation/filetodownload.h"
#include "engine/installation/installedfilescan.h"
#include "engine/installation/piececutter.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "shared/codec/chunker.h"
#include "shared/codec/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace korva::launcher;

namespace {

const unsigned long AVERAGE = TInstalledFileScan::PIECE_AVERAGE;
const int THREADS = TInstalledFileScan::WORKER_COUNT;
const int FILES = 12;
const qint64 BLOCK = 8 * 1024 * 1024;

QByteArray pseudoRandomBytes(qint64 size, std::uint64_t seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 8) {
        std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        for (qint64 k = 0; k < 8 && i + k < size; ++k)
            bytes[int(i + k)] = char(z >> (8 * k));
    }
    return bytes;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A line of /proc/self/status in MiB ("VmHWM", the peak, or "VmRSS"); -1 if unknown.
long residentMiB(const char* key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong() / 1024;
    }
    return -1;
}

// Starts the peak again from the present resident size.
void resetPeakResident()
{
    QFile clearRefs("/proc/self/clear_refs");
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Appends the file's chunks, cut as the publisher cuts them, to the document.
void describe(const QString& path, const QByteArray& content, QJsonArray& chunks, QJsonArray& files)
{
    const shared::TChunkBoundaryFinder finder(AVERAGE);
    const auto* data = reinterpret_cast<const unsigned char*>(content.constData());
    QJsonArray indices;
    for (qint64 offset = 0; offset < content.size();) {
        const std::uint32_t length = finder.pieceLength(data + offset, std::uint64_t(content.size() - offset));
        const QString hash = QString::fromLatin1(shared::TSha256::hash(data + offset, length).toHex());
        indices.append(chunks.size());
        chunks.append(QJsonObject {{"url", "chunks/" + hash}, {"unpackedsize", double(length)}, {"unpackedhash", hash},
            {"packedsize", double(length)}, {"unpack", false}});
        offset += length;
    }
    files.append(QJsonObject {{"localfile", path}, {"unpackedsize", double(content.size())},
        {"unpackedhash", QString::fromLatin1(shared::TSha256::hash(content).toHex())}, {"chunks", indices}});
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Puts an installed file back as it was before a scan moved chunks in it, and leaves
// no dirty pages behind whose write-back would run during the measurements.
bool restoreFile(const QString& from, const QString& to)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
        || !target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    QByteArray buffer(int(BLOCK), Qt::Uninitialized);
    for (qint64 length; (length = source.read(buffer.data(), BLOCK)) > 0;) {
        if (target.write(buffer.constData(), length) != length)
            return false;
    }
    return fdatasync(target.handle()) == 0;
}

// Six threads take the files in turn, read each in large blocks and hash it.
double hashFilesSeconds(const QStringList& paths, std::atomic<qint64>& hashedBytes)
{
    std::atomic<int> next {0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<QFuture<void>> workers;
    for (int thread = 0; thread < THREADS; ++thread) {
        workers.push_back(QtConcurrent::run([&] {
            QByteArray buffer(int(BLOCK), Qt::Uninitialized);
            for (int index = next++; index < paths.size(); index = next++) {
                QFile file(paths[index]);
                if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                    continue;
                shared::TSha256 sha;
                for (qint64 length; (length = file.read(buffer.data(), BLOCK)) > 0;) {
                    sha.update(buffer.constData(), std::size_t(length));
                    hashedBytes += length;
                }
                sha.final();
            }
        }));
    }
    for (QFuture<void>& worker : workers)
        worker.waitForFinished();
    return secondsSince(start);
}

// Six threads take the files in turn, cut each as the scan does (mapped) and hash every
// piece.
double cutAndHashFilesSeconds(const QStringList& paths)
{
    std::atomic<int> next {0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<QFuture<void>> workers;
    for (int thread = 0; thread < THREADS; ++thread) {
        workers.push_back(QtConcurrent::run([&] {
            TPieceCutter cutter(AVERAGE);
            for (int index = next++; index < paths.size(); index = next++) {
                cutter.cut(paths[index], [](const unsigned char* piece, std::uint32_t length) {
                    shared::TSha256::hash(piece, length);
                });
            }
        }));
    }
    for (QFuture<void>& worker : workers)
        worker.waitForFinished();
    return secondsSince(start);
}

// Six threads hash buffers that are already in memory.
double hashMemorySeconds(qint64 total)
{
    const qint64 perThread = total / THREADS;
    std::vector<QByteArray> buffers;
    for (int thread = 0; thread < THREADS; ++thread)
        buffers.push_back(pseudoRandomBytes(std::min(perThread, qint64(256) * 1024 * 1024), 100 + thread));
    const auto start = std::chrono::steady_clock::now();
    std::vector<QFuture<void>> workers;
    for (int thread = 0; thread < THREADS; ++thread) {
        workers.push_back(QtConcurrent::run([&, thread] {
            const QByteArray& buffer = buffers[size_t(thread)];
            shared::TSha256 sha;
            for (qint64 done = 0; done < perThread;) {
                const qint64 length = std::min<qint64>(buffer.size(), perThread - done);
                sha.update(buffer.constData(), std::size_t(length));
                done += length;
            }
            sha.final();
        }));
    }
    for (QFuture<void>& worker : workers)
        worker.waitForFinished();
    return secondsSince(start);
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const bool allUnchanged = arguments.removeAll("--unchanged") > 0;
    const long mebibytes = arguments.size() > 0 ? arguments[0].toLong() : 256;
    const int rounds = arguments.size() > 1 ? arguments[1].toInt() : 5;
    if (mebibytes < FILES || rounds < 1) {
        std::fprintf(stderr, "usage: %s [MiB, at least %d [rounds]] [--unchanged]\n", argv[0], FILES);
        return 2;
    }
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(QThreadPool::globalInstance()->maxThreadCount(), THREADS + 1));

    QTemporaryDir workDirectory;
    const QString installation = workDirectory.filePath("Quillon.app");
    const QString originals = workDirectory.filePath("installed");
    QDir().mkpath(installation);
    QDir().mkpath(originals);
    auto helper = std::make_shared<TLauncherFilesystemHelper>(workDirectory.filePath("bin"));

    // The package: the installed (old) files on disk, the new configuration in memory.
    const qint64 fileSize = qint64(mebibytes) * 1024 * 1024 / FILES;
    QJsonArray chunks;
    QJsonArray files;
    QStringList paths;
    QStringList originalPaths;
    qint64 installedBytes = 0;
    for (int index = 0; index < FILES; ++index) {
        const QByteArray old = pseudoRandomBytes(fileSize, std::uint64_t(index) + 1);
        QByteArray updated = old;
        if (!allUnchanged && index % 3 == 1) {
            updated.prepend(pseudoRandomBytes(1024 * 1024, 1000 + index));
        } else if (!allUnchanged && index % 3 == 2) {
            updated.replace(int(fileSize / 3), 4096, pseudoRandomBytes(4096, 2000 + index));
            updated.replace(int(2 * fileSize / 3), 4096, pseudoRandomBytes(4096, 3000 + index));
        }
        const QString relative = QStringLiteral("data/file-%1.bin").arg(index);
        paths << installation + "/" + relative;
        originalPaths << QStringLiteral("%1/file-%2.bin").arg(originals).arg(index);
        QDir().mkpath(QFileInfo(paths.back()).absolutePath());
        if (!writeFile(originalPaths.back(), old)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(originalPaths.back()));
            return 1;
        }
        installedBytes += old.size();
        describe(relative, updated, chunks, files);
    }
    const QByteArray document = QJsonDocument(QJsonObject {{"version", "2"}, {"executable", "bin/client"}, {"chunks", chunks},
                                                  {"files", files}})
                                    .toJson(QJsonDocument::Compact);
    const TPackageConfigurationReader server(
        document, QByteArray(), QUrl("https://cdn.example/p/"), QUrl(), *helper->launcherSettings());
    if (!server.initializedSuccessfully()) {
        std::fprintf(stderr, "the generated configuration was rejected\n");
        return 1;
    }

    const double megabytes = double(installedBytes) / 1e6;
    std::vector<double> scanRates;
    std::vector<double> rawFileRates;
    std::vector<double> ratios;
    std::vector<double> cutRates;
    std::vector<double> cutRatios;
    long peakDuringScan = 0;
    long residentAtScanStart = 0;
    std::size_t chunksToFetch = 0;
    std::size_t filesToFetch = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int index = 0; index < FILES; ++index) {
            if (!restoreFile(originalPaths[index], paths[index])) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(paths[index]));
                return 1;
            }
        }
        // Raw hashing first: the scan changes the files it moves chunks in.
        std::atomic<qint64> hashedBytes {0};
        const double rawFileSeconds = hashFilesSeconds(paths, hashedBytes);
        const double cutAndHashSeconds = cutAndHashFilesSeconds(paths);

        const auto scan = TInstalledFileScan::create(QDir(installation), helper, server.containedFiles(),
            server.containedChunks(), TFileInPackageVector(), TChunkInPackageVector(), false);
        resetPeakResident();
        residentAtScanStart = std::max(residentAtScanStart, residentMiB("VmRSS"));
        const auto scanStart = std::chrono::steady_clock::now();
        const TFileToDownloadVector toDownload = scan->run();
        const double scanSeconds = secondsSince(scanStart);
        peakDuringScan = std::max(peakDuringScan, residentMiB("VmHWM"));

        chunksToFetch = 0;
        for (const TFileToDownload& file : toDownload)
            chunksToFetch += file.chunksToDownload().size();
        filesToFetch = toDownload.size();
        scanRates.push_back(megabytes / scanSeconds);
        rawFileRates.push_back(double(hashedBytes) / 1e6 / rawFileSeconds);
        ratios.push_back(scanRates.back() / rawFileRates.back());
        cutRates.push_back(megabytes / cutAndHashSeconds);
        cutRatios.push_back(scanRates.back() / cutRates.back());
    }

    const double rawMemoryRate = megabytes / hashMemorySeconds(installedBytes);

    const QByteArray cutInput = pseudoRandomBytes(std::min<qint64>(fileSize, 256 * 1024 * 1024), 77);
    const shared::TChunkBoundaryFinder finder(AVERAGE);
    std::size_t pieces = 0;
    double cutSeconds = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto cutStart = std::chrono::steady_clock::now();
        pieces = 0;
        for (qint64 offset = 0; offset < cutInput.size(); ++pieces)
            offset += finder.pieceLength(reinterpret_cast<const unsigned char*>(cutInput.constData()) + offset,
                std::uint64_t(cutInput.size() - offset));
        cutSeconds = std::min(cutSeconds, secondsSince(cutStart));
    }

    const double scanRate = median(scanRates);
    std::printf("package: %d files, %.0f MiB in the page cache%s, %d threads, pieces of %lu MiB on average, "
                "median of %d rounds\n",
        FILES, double(installedBytes) / (1024 * 1024), allUnchanged ? " (all unchanged)" : "", THREADS,
        AVERAGE / (1024 * 1024), rounds);
    std::printf("scan:                               %9.1f MB/s  (%zu chunks of %zu files left to fetch)\n", scanRate,
        chunksToFetch, filesToFetch);
    std::printf("raw SHA-256, files read and hashed: %9.1f MB/s  scan ratio %.2f  (rounds:", median(rawFileRates),
        median(ratios));
    for (const double ratio : ratios)
        std::printf(" %.2f", ratio);
    std::printf(")\n");
    std::printf("raw mapping, cutting and hashing:   %9.1f MB/s  scan ratio %.2f  (rounds:",
        median(cutRates), median(cutRatios));
    for (const double ratio : cutRatios)
        std::printf(" %.2f", ratio);
    std::printf(")\n");
    std::printf("raw SHA-256, bytes in memory:       %9.1f MB/s  scan ratio %.2f\n", rawMemoryRate, scanRate / rawMemoryRate);
    std::printf("chunker alone, one thread:          %9.1f MB/s  (%zu pieces)\n", double(cutInput.size()) / 1e6 / cutSeconds,
        pieces);
    std::printf("peak resident memory during a scan: %ld MiB (%ld MiB resident when it started)\n", peakDuringScan,
        residentAtScanStart);
    return 0;
}
