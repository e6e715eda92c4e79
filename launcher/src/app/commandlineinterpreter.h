/*
 * Declares the command-line wrapper. Construct it, call parseCommandLineArguments, then use the
 * getters, which read the parse result.
 */
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace korva::launcher {

// The launcher's four options over QCommandLineParser; never prints and never exits.
class TCommandLineInterpreter
{
public:
    static const QString SKIP_SELFUPDATE_LONG;

    TCommandLineInterpreter();

    bool parseCommandLineArguments(const QStringList& arguments);

    bool isFirstLaunchSet() const;
    bool isSkipSelfUpdateSet() const;
    bool isShowPackageListSet() const;
    // True only when the patch option has a non-empty path.
    bool isPatchPackageSet() const;
    QString getPathToExecutableToPatch() const;

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_firstLaunch;
    QCommandLineOption m_skipSelfUpdate;
    QCommandLineOption m_showPackageList;
    QCommandLineOption m_patchPackage;
};

}
