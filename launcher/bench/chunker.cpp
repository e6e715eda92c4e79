// Throughput of the content-defined chunker against raw SHA-256 over the same bytes,
// one thread each. The installed-file scan runs both on every piece, so the ratio says
// how much the cutting adds to the hashing that has to happen anyway. The last figure
// is the scan's own path through a file: the piece cutter and SHA-256 of each piece.
//
// Usage: bench_chunker [MiB]   (pseudo-random input held in memory; 256 MiB by default)

#include "engine/installation/piececutter.h"
#include "shared/codec/chunker.h"
#include "shared/codec/sha256.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const unsigned long AVERAGE = 8 * 1024 * 1024;
const int ROUNDS = 3;

std::vector<unsigned char> pseudoRandomBytes(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    std::uint64_t state = 0x0123456789abcdefULL;
    for (std::size_t i = 0; i < size; i += 8) {
        // splitmix64
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<unsigned char>(z >> (8 * k));
    }
    return bytes;
}

// Best of a few rounds, in seconds.
template <typename F>
double bestTime(F&& work)
{
    double best = 1e30;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}

int main(int argc, char** argv)
{
    const long mebibytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
    if (mebibytes <= 0) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }
    const std::size_t size = static_cast<std::size_t>(mebibytes) * 1024 * 1024;
    const std::vector<unsigned char> data = pseudoRandomBytes(size);

    const shared::TChunkBoundaryFinder finder(AVERAGE);
    std::size_t pieces = 0;
    const double cutSeconds = bestTime([&] {
        pieces = 0;
        for (std::size_t offset = 0; offset < size; ++pieces)
            offset += finder.pieceLength(data.data() + offset, size - offset);
    });

    QByteArray digest;
    const double shaSeconds = bestTime([&] { digest = shared::TSha256::hash(data.data(), size); });

    // The whole path of one scan worker: the file mapped (it is in the page cache) and
    // cut by the piece cutter, and each piece hashed from there.
    QTemporaryDir directory;
    const QString path = directory.filePath("input");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(size))
                != static_cast<qint64>(size)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    std::size_t filePieces = 0;
    korva::launcher::TPieceCutter cutter(AVERAGE);
    const double fileSeconds = bestTime([&] {
        filePieces = 0;
        cutter.cut(path, [&](const unsigned char* piece, std::uint32_t length) {
            ++filePieces;
            digest = shared::TSha256::hash(piece, length);
        });
    });

    const double megabytes = static_cast<double>(size) / 1e6;
    const double cutRate = megabytes / cutSeconds;
    const double shaRate = megabytes / shaSeconds;
    const double fileRate = megabytes / fileSeconds;
    std::printf("input: %ld MiB of pseudo-random bytes, average piece %lu MiB, one thread\n",
                mebibytes, AVERAGE / (1024 * 1024));
    std::printf("chunker (memory):            %9.1f MB/s  (%zu pieces)\n", cutRate, pieces);
    std::printf("raw SHA-256 (TSha256):       %9.3f GB/s\n", shaRate / 1000);
    std::printf("chunker / SHA-256:           %9.2f\n", cutRate / shaRate);
    std::printf("piece cutter + SHA-256 of each piece, cached file:\n");
    std::printf("                             %9.1f MB/s  (%zu pieces), %.2f of raw SHA-256\n",
                fileRate, filePieces, fileRate / shaRate);
    return filePieces == pieces ? 0 : 1;
}
