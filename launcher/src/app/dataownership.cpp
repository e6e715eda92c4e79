/*
 * Refuses to let the machine's root write into directories owned by another uid. isTheMachinesRoot
 * reads the effective uid together with /proc/self/uid_map to tell the real root from a
 * user-namespace root. owningDirectory climbs to the nearest existing directory to find its owner.
 * The foreign* functions join the two, and the test* functions call them with the process's own
 * values. On a foreign directory, the data directory check shows a critical box and the bundle
 * check only logs a warning; both then return false.
 */
#include "app/dataownership.h"

#include "app/messageboxes.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korva::launcher {

namespace {

const QString FOREIGN_DATA_DIRECTORY_TITLE = QStringLiteral("Quillon Online cannot start");
const QString FOREIGN_DATA_DIRECTORY_TEXT = QStringLiteral("The folder %1 belongs to %2. Start Quillon Online as that user.");
const QString FOREIGN_BUNDLE_TEXT
    = QStringLiteral("self-update: the bundle %1 belongs to %2, and the machine's root changes nothing in it - passing over the "
                     "self-update and the clean-up");
const QString USER_WITH_ACCOUNT = QStringLiteral("%1 (user %2)");
const QString USER_WITHOUT_ACCOUNT = QStringLiteral("user %1");

// The account's name with the number, else the number alone.
QString describeUser(uid_t uid)
{
    // sysconf can return -1 when there is no fixed limit, and 16384 bytes is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd account {};
    passwd* found = nullptr;
    // A uid with an entry gives "<name> (user 1000)". A missing entry or a failed lookup, for
    // example a buffer that is too small, gives "user 1000".
    if (::getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return USER_WITH_ACCOUNT.arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return USER_WITHOUT_ACCOUNT.arg(uid);
}

std::optional<QByteArray> readUidMap()
{
    QFile file(QStringLiteral("/proc/self/uid_map"));
    // An unreadable map becomes nullopt, which isTheMachinesRoot treats as the machine's root when
    // the euid is 0.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

}

bool isTheMachinesRoot(uid_t effectiveUid, const std::optional<QByteArray>& uidMap)
{
    if (effectiveUid != 0)
        return false;
    if (!uidMap)
        return true;
    // Only a line that starts at inside-uid 0 can hold it. A namespace nested in a
    // rootless one shows only its own step and counts as the machine's root: refused
    // rather than let loose.
    for (const QByteArray& line : uidMap->split('\n')) {
        // simplified() collapses the padding between columns, so a well-formed line splits into
        // exactly three fields. The trailing empty line gives one field and is skipped.
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool insideRead = false;
        bool outsideRead = false;
        bool countRead = false;
        // The ok flags matter because toULongLong also returns 0 for text that is not a number. "0
        // 0 4294967295" on the host matches; "0 1000 1" in a rootless container does not.
        if (fields.size() == 3 && fields[0].toULongLong(&insideRead) == 0 && fields[1].toULongLong(&outsideRead) == 0
            && fields[2].toULongLong(&countRead) > 0 && insideRead && outsideRead && countRead)
            return true;
    }
    return false;
}

std::optional<TOwnedDirectory> owningDirectory(const QString& directory)
{
    if (directory.isEmpty())
        return std::nullopt;
    // A relative path resolves against the working directory, and cleanPath drops "..", "." and
    // trailing slashes.
    QString path = QDir::cleanPath(QDir(directory).absolutePath());
    for (;;) {
        struct stat status {};
        // stat follows symlinks, so a link to a directory is judged by its target's owner but
        // keeps the link's path.
        if (::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode))
            return TOwnedDirectory {path, status.st_uid};
        // For "/" the parent is "/" again, which ends the climb. Otherwise
        // "/home/u/.local/share/x", if it is missing, is tried again as "/home/u/.local/share".
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
}

std::optional<TOwnedDirectory> foreignDirectoryOfRoot(
    uid_t effectiveUid, const std::optional<QByteArray>& uidMap, const QStringList& directories)
{
    if (!isTheMachinesRoot(effectiveUid, uidMap))
        return std::nullopt;
    for (const QString& directory : directories) {
        const std::optional<TOwnedDirectory> owning = owningDirectory(directory);
        // Directories that cannot be resolved are skipped, and the list's order decides which
        // foreign directory gets reported.
        if (owning && owning->owner != effectiveUid)
            return owning;
    }
    return std::nullopt;
}

std::optional<TOwnedDirectory> foreignBundleOfRoot(
    uid_t effectiveUid, const std::optional<QByteArray>& uidMap, const QString& bundleDirectory)
{
    if (!isTheMachinesRoot(effectiveUid, uidMap))
        return std::nullopt;
    // canonicalFilePath resolves links and comes back empty for a path that does not exist.
    const QString canonical = QFileInfo(bundleDirectory).canonicalFilePath();
    struct stat status {};
    // A bundle that cannot be seen cannot be written either.
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    // A bundle that root owns is allowed even if files inside it belong to others.
    if (status.st_uid == effectiveUid)
        return std::nullopt;
    return TOwnedDirectory {canonical, status.st_uid};
}

bool testBundleOwnership(const QString& bundleDirectory)
{
    // The effective uid is checked because it decides which owner new files receive.
    const std::optional<TOwnedDirectory> foreign = foreignBundleOfRoot(::geteuid(), readUidMap(), bundleDirectory);
    if (!foreign)
        return true;
    qWarning().noquote() << FOREIGN_BUNDLE_TEXT.arg(foreign->path, describeUser(foreign->owner));
    return false;
}

bool testDataDirectoryOwnership()
{
    // QSettings writes nothing until a value is set.
    const QString settingsDirectory = QFileInfo(QSettings().fileName()).path();
    // The data location is listed first, so when both folders are foreign it is the one named.
    const std::optional<TOwnedDirectory> foreign = foreignDirectoryOfRoot(::geteuid(), readUidMap(),
        {QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), settingsDirectory});
    if (!foreign)
        return true;
    const QString text = FOREIGN_DATA_DIRECTORY_TEXT.arg(foreign->path, describeUser(foreign->owner));
    logMessageBox(FOREIGN_DATA_DIRECTORY_TITLE, text);
    QMessageBox box(QMessageBox::Critical, FOREIGN_DATA_DIRECTORY_TITLE, text, QMessageBox::Ok);
    // Plain text keeps a path containing '<' or '&' from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::NoButton);
    execMessageBox(box, QMessageBox::Ok);
    // The result is false whatever the box returns.
    return false;
}

}
