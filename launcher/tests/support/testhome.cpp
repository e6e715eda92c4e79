#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace korva::testing {

namespace {

// The homes in use, the present one last.
std::vector<QString>& roots()
{
    static std::vector<QString> paths;
    return paths;
}

// Where new homes go: the temporary directory that the process was started with.
const std::string& parentDirectory()
{
    static const std::string parent = [] {
        const char* variable = std::getenv("TMPDIR");
        return std::string(variable && *variable ? variable : "/tmp");
    }();
    return parent;
}

void setVariable(const char* name, const QString& value)
{
    QDir().mkpath(value);
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

// Points the environment, and the settings store that Qt caches, at the home below root.
void enter(const QString& root)
{
    setVariable("HOME", root + "/home");
    setVariable("XDG_DATA_HOME", root + "/home/.local/share");
    setVariable("XDG_CONFIG_HOME", root + "/home/.config");
    setVariable("XDG_CACHE_HOME", root + "/home/.cache");
    setVariable("XDG_RUNTIME_DIR", root + "/runtime");
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setVariable("TMPDIR", root + "/tmp");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/home/.config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + "/home/.config");
}

}

void TTestHome::setUp()
{
    std::string pattern = parentDirectory() + "/launcher-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the test home");
    roots().push_back(QFile::decodeName(pattern.c_str()));
    enter(roots().back());
}

void TTestHome::tearDown()
{
    if (roots().empty())
        return;
    if (!std::getenv("LAUNCHER_KEEP_TEST_HOME"))
        QDir(roots().back()).removeRecursively();
    roots().pop_back();
    if (!roots().empty())
        enter(roots().back());
}

QString TTestHome::root()
{
    return roots().empty() ? QString() : roots().back();
}

QString TTestHome::home()
{
    return root() + "/home";
}

QString TTestHome::temporaryDirectory()
{
    return root() + "/tmp";
}

QString TTestHome::applicationDataDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QProcessEnvironment TTestHome::environment()
{
    return QProcessEnvironment::systemEnvironment();
}

QString TTestHome::makeDirectory(const QString& name)
{
    const QString path = root() + "/" + name;
    QDir(path).removeRecursively();
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create a test directory");
    return path;
}

}
