/*
 * Answers, by experiment on the package directory's own file system, whether two relative paths
 * name one entry there. probe() splits both paths on slashes and passes each differing segment
 * pair to probeSegments(), which caches answers by pair. On a cache miss it lazily opens the
 * package directory and a randomly named scratch folder below it, makes a fresh numbered
 * subfolder, creates the first segment there and looks up the second. The destructor closes both
 * descriptors and removes the scratch folder.
 */
#include "engine/installation/nameprobe.h"

#include "shared/system/opendirectory.h"

#include <QDebug>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korva::launcher {

namespace {

// Builds the "path: system message" text used both for warnings and for a result's reason.
QString systemReason(const QString& path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

}

TNameProbe::TNameProbe(const QDir& packageDirectory)
    : m_packageDirectory(packageDirectory.absolutePath())
{
}

TNameProbe::~TNameProbe()
{
    if (m_scratch >= 0)
        ::close(m_scratch);
    // m_scratchName is set as soon as mkdirat succeeds, before the folder is opened, so a folder
    // that was made but could not be opened is still removed here, relative to the same package
    // descriptor it was made in.
    if (!m_scratchName.isEmpty() && !::shared::removeEntryAt(m_package, QFile::encodeName(m_scratchName))) {
        const int error = errno;
        qWarning().noquote() << "cannot remove" << systemReason(m_packageDirectory + QLatin1Char('/') + m_scratchName, error);
    }
    if (m_package >= 0)
        ::close(m_package);
}

// Example: "Data/Maps/a.bin" against "data/Maps/A.bin" probes segments 0 and 2 only; both OneName
// gives OneName, and either Apart gives Apart at once.
TNameProbeResult TNameProbe::probe(const QString& first, const QString& second)
{
    const QStringList firstSegments = first.split(QLatin1Char('/'));
    const QStringList secondSegments = second.split(QLatin1Char('/'));
    // Folding never makes or takes a slash, so paths that fold to one pair up by segment.
    if (firstSegments.size() != secondSegments.size())
        return {ENameProbeAnswer::Apart, {}};
    // Starts as OneName, so paths whose segments are all equal are one name without touching the
    // disk.
    TNameProbeResult result {ENameProbeAnswer::OneName, {}};
    for (int index = 0; index < firstSegments.size(); ++index) {
        if (firstSegments.at(index) == secondSegments.at(index))
            continue;
        const TNameProbeResult segments = probeSegments(firstSegments.at(index), secondSegments.at(index));
        // Two segments apart keep the paths apart, whatever the others are.
        if (segments.answer == ENameProbeAnswer::Apart)
            return segments;
        // A later Apart still overrides CannotTell, and only the first CannotTell's reason is
        // kept.
        if (segments.answer == ENameProbeAnswer::CannotTell && result.answer == ENameProbeAnswer::OneName)
            result = segments;
    }
    return result;
}

TNameProbeResult TNameProbe::probeSegments(const QString& first, const QString& second)
{
    // Segments come from splitting on '/', so they hold no slash and the joined key cannot confuse
    // two different pairs.
    const QString key = first + QLatin1Char('/') + second;
    const auto known = m_segmentAnswers.constFind(key);
    if (known != m_segmentAnswers.constEnd())
        return *known;

    // When the scratch folder cannot be made, makeScratchFolder fills the reason and the pair
    // stays CannotTell; that answer is cached too.
    TNameProbeResult result {ENameProbeAnswer::CannotTell, {}};
    if (makeScratchFolder(result.reason)) {
        // A folder of its own per pair, so that no earlier pair's names answer for it.
        const QByteArray folderName = QByteArray::number(m_nextFolder++);
        const QString folderPath = m_packageDirectory + QLatin1Char('/') + m_scratchName + QLatin1Char('/') + QString::fromLatin1(folderName);
        result = askInFolder(folderName, folderPath, first, second);
        // The subfolder is removed after each pair, whatever the answer.
        if (!::shared::removeEntryAt(m_scratch, folderName)) {
            const int error = errno;
            qWarning().noquote() << "cannot remove" << systemReason(folderPath, error);
        }
    }
    m_segmentAnswers.insert(key, result);
    return result;
}

TNameProbeResult TNameProbe::askInFolder(const QByteArray& folderName, const QString& folderPath, const QString& first,
    const QString& second) const
{
    if (::mkdirat(m_scratch, folderName.constData(), 0777) != 0) {
        const int error = errno;
        return {ENameProbeAnswer::CannotTell, systemReason(folderPath, error)};
    }
    const ::shared::TOpenDirectory folder = ::shared::TOpenDirectory::at(m_scratch, folderName);
    if (!folder.isOpen()) {
        const int error = errno;
        return {ENameProbeAnswer::CannotTell, systemReason(folderPath, error)};
    }
    // O_EXCL in a fresh, empty folder means this creates the only entry there; a name the file
    // system refuses ends in CannotTell.
    const int made = ::openat(folder.descriptor(), QFile::encodeName(first).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made < 0) {
        const int error = errno;
        return {ENameProbeAnswer::CannotTell, systemReason(folderPath + QLatin1Char('/') + first, error)};
    }
    ::close(made);
    struct stat status {};
    // The folder holds nothing but the entry just made, so a successful lookup of the second name
    // means the file system mapped it onto the first.
    if (::fstatat(folder.descriptor(), QFile::encodeName(second).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return {ENameProbeAnswer::OneName, {}};
    const int error = errno;
    // Only ENOENT proves the names apart; any other lookup error leaves the answer open.
    if (error == ENOENT)
        return {ENameProbeAnswer::Apart, {}};
    return {ENameProbeAnswer::CannotTell, systemReason(folderPath + QLatin1Char('/') + second, error)};
}

// Once opening fails, m_scratchFailure is non-empty and every later call returns false with that
// same reason without trying again.
bool TNameProbe::makeScratchFolder(QString& reason)
{
    if (m_scratch >= 0)
        return true;
    if (m_scratchFailure.isEmpty())
        m_scratchFailure = openScratchFolder();
    reason = m_scratchFailure;
    return m_scratchFailure.isEmpty();
}

QString TNameProbe::openScratchFolder()
{
    // The package directory itself may be a link.
    m_package = ::open(QFile::encodeName(m_packageDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_package < 0) {
        const int error = errno;
        return systemReason(m_packageDirectory, error);
    }
    // Not QTemporaryDir, which would also set the folder's mode: a games partition
    // refuses that to anyone but root.
    QString reason;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A random 32-bit value written as 8 hex digits with leading zeros.
        const QString name = QStringLiteral(".name-probe-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QByteArray encoded = QFile::encodeName(name);
        // Only a name that already exists is retried with a new one; any other error ends the
        // attempt at once, and after 16 collisions the last reason is returned.
        if (::mkdirat(m_package, encoded.constData(), 0777) != 0) {
            const int error = errno;
            reason = systemReason(m_packageDirectory + QLatin1Char('/') + name, error);
            if (error == EEXIST)
                continue;
            return reason;
        }
        m_scratchName = name;
        // O_NOFOLLOW keeps a symbolic link at that name from being opened in place of the folder
        // just made.
        m_scratch = ::openat(m_package, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_scratch >= 0)
            return {};
        const int error = errno;
        return systemReason(m_packageDirectory + QLatin1Char('/') + name, error);
    }
    return reason;
}

}
