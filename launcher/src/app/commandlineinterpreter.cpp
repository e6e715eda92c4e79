/*
 * Declares the launcher's four options on a private QCommandLineParser in the constructor, so a
 * single parse call can answer every later query. Each query asks the parser whether that option
 * was set, and the patch option also carries a value.
 */
#include "app/commandlineinterpreter.h"

namespace korva::launcher {

const QString TCommandLineInterpreter::SKIP_SELFUPDATE_LONG = QStringLiteral("skip-selfupdate");

TCommandLineInterpreter::TCommandLineInterpreter()
    : m_firstLaunch(QStringList { "l", "first-launch" }, "Automatically download default packages when starting up.")
    , m_skipSelfUpdate(QStringList { "s", SKIP_SELFUPDATE_LONG }, "Do not perform self-update check on launch.")
    , m_showPackageList(QStringList { "u", "show-ui" }, "Show list of available packages after intial checks.")
    , m_patchPackage(QStringList { "p", "patch" }, "Start update of <patchexecutable> without user interaction.", "patchexecutable")
{
    // Options have to be registered before parsing, or the parser rejects them as unknown.
    m_parser.addOption(m_firstLaunch);
    m_parser.addOption(m_skipSelfUpdate);
    m_parser.addOption(m_showPackageList);
    m_parser.addOption(m_patchPackage);
}

bool TCommandLineInterpreter::parseCommandLineArguments(const QStringList& arguments)
{
    // The parser treats the first entry as the program name. It returns false on an unknown option
    // or on "-p" without a value.
    return m_parser.parse(arguments);
}

bool TCommandLineInterpreter::isFirstLaunchSet() const
{
    return m_parser.isSet(m_firstLaunch);
}

bool TCommandLineInterpreter::isSkipSelfUpdateSet() const
{
    return m_parser.isSet(m_skipSelfUpdate);
}

bool TCommandLineInterpreter::isShowPackageListSet() const
{
    return m_parser.isSet(m_showPackageList);
}

bool TCommandLineInterpreter::isPatchPackageSet() const
{
    // "-p" given with an empty value, as in -p "", counts as not set.
    return m_parser.isSet(m_patchPackage) && !getPathToExecutableToPatch().isEmpty();
}

QString TCommandLineInterpreter::getPathToExecutableToPatch() const
{
    const QStringList values = m_parser.values(m_patchPackage);
    // When the option repeats, the last value wins: "-p a -p b" gives "b".
    return values.isEmpty() ? QString() : values.last();
}

}
