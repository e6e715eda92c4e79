#include "app/dataownership.h"

#include "app/messageboxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korva::launcher {

namespace {

const QString FOREIGN_DATA_DIRECTORY_TITLE = QStringLiteral("Quillon Online cannot start");
const QString FOREIGN_DATA_DIRECTORY_TEXT =
    QStringLiteral("The folder %1 belongs to %2 (user %3). Start Quillon Online as that user.");

// The account's name, else the number itself.
QString userName(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd account {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

}

std::optional<uid_t> dataDirectoryOwner(const QString& dataDirectory)
{
    if (dataDirectory.isEmpty())
        return std::nullopt;
    QString path = QDir::cleanPath(QDir(dataDirectory).absolutePath());
    for (;;) {
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode))
            return status.st_uid;
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
}

bool testDataDirectoryOwnership()
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const std::optional<uid_t> owner = dataDirectoryOwner(directory);
    if (!owner || *owner == ::geteuid())
        return true;
    const QString text = FOREIGN_DATA_DIRECTORY_TEXT.arg(directory, userName(*owner), QString::number(*owner));
    logMessageBox(FOREIGN_DATA_DIRECTORY_TITLE, text);
    QMessageBox box(QMessageBox::Critical, FOREIGN_DATA_DIRECTORY_TITLE, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::NoButton);
    execMessageBox(box, QMessageBox::Ok);
    return false;
}

}
