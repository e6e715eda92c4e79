#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

extern char** environ;

namespace korva::testing {

namespace {

// A home in use, with the working directory and the environment that the process had
// before it: a test that changes either and does not change it back (or fails before it
// does) would leave it to every test after it, so they go back with the home.
struct THome
{
    QString root;
    QString workingDirectory;
    std::vector<std::string> environment;
};

// The homes in use, the present one last.
std::vector<THome>& homes()
{
    static std::vector<THome> list;
    return list;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    return variables;
}

// Changes only what differs, so that a variable that stays is never missing meanwhile.
void restoreEnvironment(const std::vector<std::string>& saved)
{
    std::map<std::string, std::string> wanted;
    for (const std::string& variable : saved) {
        const std::size_t equals = variable.find('=');
        wanted.emplace(variable.substr(0, equals), equals == std::string::npos ? std::string() : variable.substr(equals + 1));
    }
    for (const std::string& variable : currentEnvironment()) {
        const std::string name = variable.substr(0, variable.find('='));
        if (wanted.count(name) == 0)
            ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : wanted) {
        const char* present = std::getenv(name.c_str());
        if (!present || value != present)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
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
    homes().push_back({QFile::decodeName(pattern.c_str()), QDir::currentPath(), currentEnvironment()});
    enter(homes().back().root);
}

void TTestHome::tearDown()
{
    if (homes().empty())
        return;
    const THome home = homes().back();
    homes().pop_back();
    QDir::setCurrent(home.workingDirectory);
    if (!std::getenv("LAUNCHER_KEEP_TEST_HOME"))
        QDir(home.root).removeRecursively();
    restoreEnvironment(home.environment);
    if (!homes().empty())
        enter(homes().back().root);
}

QString TTestHome::root()
{
    return homes().empty() ? QString() : homes().back().root;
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
