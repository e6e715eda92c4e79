#include "shared/system/saveleftovers.h"

#include "shared/system/filemode.h"
#include "shared/system/opendirectory.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared {

namespace {

// Qt's template for the temporary file of a QSaveFile.
constexpr int SAVE_FILE_LETTERS = 6;
// A 64-bit number, written without leading zeros.
constexpr int MAXIMUM_HEX_DIGITS = 16;

bool isAsciiLetter(char character)
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

bool isLowercaseHexDigit(char character)
{
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f');
}

// A predicate that cannot tell (a listing that cannot be read) keeps the file.
bool keeps(const TKeepLeftover& keep, const QString& leftover)
{
    try {
        return keep(leftover);
    } catch (const std::exception& error) {
        qWarning().noquote() << "the temporary file of an interrupted save stays:" << leftover << "-" << error.what();
        return true;
    }
}

}

bool isTemporaryNameOf(const QByteArray& name, const QByteArray& fileName, ESaveKind kind)
{
    if (fileName.isEmpty() || name.size() <= fileName.size() + 1 || !name.startsWith(fileName) || name.at(fileName.size()) != '.')
        return false;
    const QByteArray suffix = name.mid(fileName.size() + 1);
    switch (kind) {
    case ESaveKind::WholeFileWrite:
        return suffix.size() == SAVE_FILE_LETTERS && std::all_of(suffix.begin(), suffix.end(), isAsciiLetter);
    case ESaveKind::FileBeside:
        return suffix.size() <= MAXIMUM_HEX_DIGITS && std::all_of(suffix.begin(), suffix.end(), isLowercaseHexDigit);
    }
    return false;
}

void removeLeftoversOfEarlierSaves(const QString& path, const std::vector<ESaveKind>& kinds, const TKeepLeftover& keep)
{
    const QFileInfo target(path);
    const QString directoryPath = target.absolutePath();
    const QByteArray fileName = QFile::encodeName(target.fileName());
    const QByteArray encodedDirectory = QFile::encodeName(directoryPath);
    // Through a link on the way, as the save itself goes.
    const TOpenDirectory directory(::open(encodedDirectory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isOpen())
        return;
    std::vector<QByteArray> candidates;
    for (const QByteArray& name : directory.entryNames()) {
        if (std::any_of(kinds.begin(), kinds.end(), [&](ESaveKind kind) { return isTemporaryNameOf(name, fileName, kind); }))
            candidates.push_back(name);
    }
    if (candidates.empty())
        return;

    // Only now: the probe makes a file of its own.
    const std::optional<uid_t> owner = ownerOfNewFilesIn(encodedDirectory.constData());
    if (!owner) {
        qInfo().noquote() << "the temporary files of interrupted saves of" << path
                          << "stay: no new file can be made there to tell whose they would be";
        return;
    }
    for (const QByteArray& name : candidates) {
        struct stat status {};
        if (::fstatat(directory.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
            || status.st_uid != *owner)
            continue;
        const QString leftover = directoryPath + QLatin1Char('/') + QFile::decodeName(name);
        if (keep && keeps(keep, leftover))
            continue;
        qInfo().noquote() << "removing the temporary file of an interrupted save:" << leftover;
        if (::unlinkat(directory.descriptor(), name.constData(), 0) != 0 && errno != ENOENT) {
            const int error = errno;
            qWarning().noquote() << "the temporary file of an interrupted save stays:" << leftover << "-" << qt_error_string(error);
        }
    }
}

}
