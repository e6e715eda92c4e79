/*
 * Finds the files that interrupted saves or runs left beside a file about to be saved, under names
 * derived from its name, and unlinks them. The directory is listed once and each name is matched
 * against the given kinds. Only when some name matches is the owner of new files probed. Each
 * candidate is then stat'ed without following links, checked for being a regular file of that
 * owner, offered to the keep predicate, and removed. Every stat and unlink goes through the one
 * open directory descriptor, so they name entries of the directory that was listed.
 */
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
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared {

namespace {

// The X's of Qt's templates for temporary files, QSaveFile's among them.
constexpr int TEMPLATE_LETTERS = 6;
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

bool areTemplateLetters(const QByteArray& suffix)
{
    return suffix.size() == TEMPLATE_LETTERS && std::all_of(suffix.begin(), suffix.end(), isAsciiLetter);
}

// A temporary file lives for a whole run, a save's only for the save.
const char* leftoverOf(ESaveKind kind)
{
    return kind == ESaveKind::TemporaryFile ? "the temporary file of an interrupted run" : "the temporary file of an interrupted save";
}

// A predicate that cannot tell (a listing that cannot be read) keeps the file.
bool keeps(const TKeepLeftover& keep, const QString& leftover, ESaveKind kind)
{
    // A predicate that throws is caught here, so one failing lookup cannot stop the loop over the
    // other leftovers.
    try {
        return keep(leftover);
    } catch (const std::exception& error) {
        qWarning().noquote() << leftoverOf(kind) << "stays:" << leftover << "-" << error.what();
        return true;
    }
}

}

// For fileName "data.bin": WholeFileWrite matches "data.bin.QwErTy", FileBeside matches
// "data.bin.1f", and TemporaryFile matches "data.binQwErTy". An empty fileName matches nothing.
bool isTemporaryNameOf(const QByteArray& name, const QByteArray& fileName, ESaveKind kind)
{
    if (fileName.isEmpty() || !name.startsWith(fileName))
        return false;
    const QByteArray suffix = name.mid(fileName.size());
    // What a save adds after the dot.
    const QByteArray own = suffix.mid(1);
    switch (kind) {
    case ESaveKind::WholeFileWrite:
        return suffix.startsWith('.') && areTemplateLetters(own);
    case ESaveKind::FileBeside:
        return suffix.startsWith('.') && !own.isEmpty() && own.size() <= MAXIMUM_HEX_DIGITS
            && std::all_of(own.begin(), own.end(), isLowercaseHexDigit);
    case ESaveKind::TemporaryFile:
        return areTemplateLetters(suffix);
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
    std::vector<std::pair<QByteArray, ESaveKind>> candidates;
    for (const QByteArray& name : directory.entryNames()) {
        // The first kind in `kinds` that fits wins: "data.bin.abcdef" fits both WholeFileWrite and
        // FileBeside, and is treated and logged as whichever of the two is listed first.
        const auto kind
            = std::find_if(kinds.begin(), kinds.end(), [&](ESaveKind each) { return isTemporaryNameOf(name, fileName, each); });
        if (kind != kinds.end())
            candidates.emplace_back(name, *kind);
    }
    if (candidates.empty())
        return;

    // Only now: the probe makes a file of its own.
    const std::optional<uid_t> owner = ownerOfNewFilesIn(encodedDirectory.constData());
    if (!owner) {
        // The wording follows the first candidate's kind only. When the owner cannot be told,
        // nothing is removed.
        const bool ofRuns = candidates.front().second == ESaveKind::TemporaryFile;
        qInfo().noquote() << (ofRuns ? "the temporary files of interrupted runs of" : "the temporary files of interrupted saves of")
                          << path << "stay: no new file can be made there to tell whose they would be";
        return;
    }
    for (const auto& [name, kind] : candidates) {
        struct stat status {};
        // With AT_SYMLINK_NOFOLLOW a link stats as a link rather than as its target, so it fails
        // S_ISREG and stays.
        if (::fstatat(directory.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
            || status.st_uid != *owner)
            continue;
        const QString leftover = directoryPath + QLatin1Char('/') + QFile::decodeName(name);
        if (keep && keeps(keep, leftover, kind))
            continue;
        qInfo().noquote() << QStringLiteral("removing %1:").arg(QLatin1String(leftoverOf(kind))) << leftover;
        // ENOENT means the entry is already gone, which is what the removal wanted, so no warning
        // is given for it.
        if (::unlinkat(directory.descriptor(), name.constData(), 0) != 0 && errno != ENOENT) {
            // Saved before logging, which may itself change errno.
            const int error = errno;
            qWarning().noquote() << leftoverOf(kind) << "stays:" << leftover << "-" << qt_error_string(error);
        }
    }
}

}
