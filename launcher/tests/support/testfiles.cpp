/*
 * Test helpers for writing and reading whole files, making repeatable content that does not
 * compress, and toggling the Linux immutable inode flag through ioctl. writeFile reports problems
 * with gtest's ADD_FAILURE instead of throwing, so the test goes on but is marked failed.
 */
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace korva::testing {

void writeFile(const QString& path, const QByteArray& data)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        ADD_FAILURE() << "cannot create the directory of " << path.toStdString();
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray pseudoRandomBytes(int size, std::uint64_t seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Each step advances the seed by a fixed constant and mixes it into 64 bits, stored low byte
    // first; the last step stores only what is left, e.g. size 10 takes two steps and keeps 2
    // bytes of the second.
    for (int index = 0; index < size; index += 8) {
        std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        for (int k = 0; k < 8 && index + k < size; ++k)
            bytes[index + k] = char(z >> (8 * k));
    }
    return bytes;
}

bool setImmutable(const QString& path, bool immutable)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (descriptor < 0)
        return false;
    int flags = 0;
    // The flags are read first and only the immutable bit is changed, so other inode flags stay as
    // they were. If either ioctl fails the result is false, and the descriptor is closed in every
    // case once open succeeded.
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return done;
}

}
