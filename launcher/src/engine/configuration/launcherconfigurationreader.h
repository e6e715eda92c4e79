#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <vector>

namespace korva::launcher {

class TPackage;

// The launcher configuration is not valid JSON; what() is the parser's text in UTF-8.
class TLauncherConfigurationException : public std::runtime_error
{
public:
    explicit TLauncherConfigurationException(const QString& message);
};

// The remote launcher configuration: the launcher's own package, the client
// packages with their builds, three service addresses and two switches.
class TLauncherConfigurationReader
{
public:
    // Raises TLauncherConfigurationException when the document is not valid JSON.
    TLauncherConfigurationReader(const QByteArray& json, const QUrl& base);

    // False for a document that parsed but names a package directory that is not a
    // single plain name; such a reader holds no packages and no addresses, so nothing
    // can be installed, removed or self-updated from it.
    bool initializedSuccessfully() const;

    std::shared_ptr<TPackage> launcherPackage() const;
    const std::vector<std::shared_ptr<TPackage>>& packages() const;
    // The packages with an attached, usable configuration for this machine.
    std::vector<std::shared_ptr<TPackage>> packagesFilteredByLocalArchitectureAndOS() const;
    std::shared_ptr<TPackage> packageMatchingLocalArchitectureOsAndVersion(QString packageVersion, QString assetVersion) const;

    const QUrl& hardwareSurveyUrl() const;
    const QUrl& hintsUrl() const;
    const QUrl& funnelUrl() const;
    const QByteArray& rawJsonData() const;
    bool preventDefaultAutostart() const;
    bool showPackageNames() const;

private:
    QUrl m_base;
    QByteArray m_rawJson;
    std::shared_ptr<TPackage> m_launcherPackage;
    std::vector<std::shared_ptr<TPackage>> m_packages;
    QUrl m_hardwareSurveyUrl;
    QUrl m_hintsUrl;
    QUrl m_funnelUrl;
    bool m_preventDefaultAutostart = false;
    bool m_showPackageNames = false;
    bool m_initializedSuccessfully = false;
};

}
