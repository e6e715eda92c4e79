#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace korva::testing {

namespace {

QString& rootPath()
{
    static QString path;
    return path;
}

void setVariable(const char* name, const QString& value)
{
    QDir().mkpath(value);
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

}

void TTestHome::setUp()
{
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent && *parent ? parent : "/tmp") + "/launcher-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the test home");
    rootPath() = QFile::decodeName(pattern.c_str());

    setVariable("HOME", root() + "/home");
    setVariable("XDG_DATA_HOME", root() + "/home/.local/share");
    setVariable("XDG_CONFIG_HOME", root() + "/home/.config");
    setVariable("XDG_CACHE_HOME", root() + "/home/.cache");
    setVariable("XDG_RUNTIME_DIR", root() + "/runtime");
    QFile::setPermissions(root() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setVariable("TMPDIR", root() + "/tmp");
}

void TTestHome::tearDown()
{
    if (rootPath().isEmpty() || std::getenv("LAUNCHER_KEEP_TEST_HOME"))
        return;
    QDir(rootPath()).removeRecursively();
    rootPath().clear();
}

QString TTestHome::root()
{
    return rootPath();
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
