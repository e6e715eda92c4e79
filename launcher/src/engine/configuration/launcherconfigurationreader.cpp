/*
 * Parses the launcher configuration JSON into a reader. The packages array becomes TPackage
 * objects numbered by their position, and the launcher object becomes the launcher package. Three
 * addresses and two switches are also read, with the packages resolved against the given base. The
 * raw bytes are kept unchanged so the handler can save them as the backup copy. Invalid JSON
 * throws, while a package whose directory name is not a plain name leaves the reader empty with
 * initializedSuccessfully false.
 */
#include "engine/configuration/launcherconfigurationreader.h"

#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace korva::launcher {

namespace {

// The directory name is joined to the packages directory, where whole directories
// are created and removed: it must be one plain name, not a path.
bool isPlainDirectoryName(const QString& name)
{
    // Any slash, backslash or NUL character fails the check; for example "game/../x" is refused
    // for its slash.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QUrl readAddress(const QJsonObject& object, const char* key)
{
    // A missing or non-string value gives an empty string and so an invalid address, which is why
    // callers test isValid.
    return QUrl(object.value(QLatin1String(key)).toString(), QUrl::TolerantMode);
}

}

TLauncherConfigurationException::TLauncherConfigurationException(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

TLauncherConfigurationReader::TLauncherConfigurationReader(const QByteArray& json, const QUrl& base)
    : m_base(base)
    , m_rawJson(json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The exception carries the parser's own error text.
    if (error.error != QJsonParseError::NoError)
        throw TLauncherConfigurationException(error.errorString());
    // A top level that is an array or scalar yields an empty object here, so it reads as no
    // packages and no addresses yet still counts as initialized.
    const QJsonObject configuration = document.object();

    const QJsonValue packages = configuration.value(QLatin1String("packages"));
    if (packages.isArray()) {
        const QJsonArray elements = packages.toArray();
        for (int position = 0; position < elements.size(); ++position) {
            // The array position is the package's identifier; a non-object element becomes an
            // empty object instead of being skipped.
            auto package = std::make_shared<TPackage>(position, elements.at(position).toObject(), m_base);
            if (!isPlainDirectoryName(package->directoryName())) {
                qCritical() << "Launcher configuration rejected: directory name" << package->directoryName();
                // Packages already built are dropped and the return skips the rest, so the flag
                // stays false and the launcher package and addresses stay empty.
                m_packages.clear();
                return;
            }
            m_packages.push_back(std::move(package));
        }
    }
    const QJsonValue launcher = configuration.value(QLatin1String("launcher"));
    if (launcher.isObject())
        m_launcherPackage = std::make_shared<TPackage>(TPackage::LAUNCHER_PACKAGE_IDENTIFIER, launcher.toObject(), m_base);

    m_hardwareSurveyUrl = readAddress(configuration, "hardwaresurvey");
    m_hintsUrl = readAddress(configuration, "hints");
    m_funnelUrl = readAddress(configuration, "funnel");
    // A missing or non-boolean value reads as false.
    m_preventDefaultAutostart = configuration.value(QLatin1String("preventdefaultautostart")).toBool(false);
    m_showPackageNames = configuration.value(QLatin1String("showpackagenames")).toBool(false);
    m_initializedSuccessfully = true;
}

bool TLauncherConfigurationReader::initializedSuccessfully() const
{
    return m_initializedSuccessfully;
}

std::shared_ptr<TPackage> TLauncherConfigurationReader::launcherPackage() const
{
    return m_launcherPackage;
}

const std::vector<std::shared_ptr<TPackage>>& TLauncherConfigurationReader::packages() const
{
    return m_packages;
}

std::vector<std::shared_ptr<TPackage>> TLauncherConfigurationReader::packagesFilteredByLocalArchitectureAndOS() const
{
    std::vector<std::shared_ptr<TPackage>> filtered;
    // Keeps document order and leaves out packages without an attached configuration.
    for (const auto& package : m_packages) {
        if (package->matchingPackageConfiguration())
            filtered.push_back(package);
    }
    return filtered;
}

std::shared_ptr<TPackage> TLauncherConfigurationReader::packageMatchingLocalArchitectureOsAndVersion(
    QString packageVersion, QString assetVersion) const
{
    // Returns the first package in document order whose configuration matches both versions, or
    // null when none does.
    for (const auto& package : m_packages) {
        const TPackageConfigurationReader* configuration = package->matchingPackageConfiguration();
        if (configuration && configuration->packageVersion() == packageVersion && configuration->assetVersion() == assetVersion)
            return package;
    }
    return nullptr;
}

const QUrl& TLauncherConfigurationReader::hardwareSurveyUrl() const
{
    return m_hardwareSurveyUrl;
}

const QUrl& TLauncherConfigurationReader::hintsUrl() const
{
    return m_hintsUrl;
}

const QUrl& TLauncherConfigurationReader::funnelUrl() const
{
    return m_funnelUrl;
}

const QByteArray& TLauncherConfigurationReader::rawJsonData() const
{
    return m_rawJson;
}

bool TLauncherConfigurationReader::preventDefaultAutostart() const
{
    return m_preventDefaultAutostart;
}

bool TLauncherConfigurationReader::showPackageNames() const
{
    return m_showPackageNames;
}

}
