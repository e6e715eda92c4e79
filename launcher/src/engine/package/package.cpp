/*
 * Reads a package entry of the launcher configuration into a QObject that also carries local state
 * set later: the default flag, the patched-this-run flag and the install status. Each entry of the
 * builds array becomes an owned TPackageBuild. The first build that matches the local machine
 * supplies the configuration that callers use. Status changes are announced through
 * localPackageStatusChanged.
 */
#include "engine/package/package.h"

#include "engine/configuration/packageconfigurationreader.h"

#include <QJsonArray>
#include <QJsonValue>

namespace korva::launcher {

TPackage::TPackage(int identifier, const QJsonObject& package, const QUrl& base)
    : m_identifier(identifier)
    , m_name(package.value(QLatin1String("name")).toString())
    , m_directoryName(package.value(QLatin1String("directoryname")).toString())
    , m_logoLinkTarget(package.value(QLatin1String("logolinktarget")).toString(), QUrl::TolerantMode)
    , m_installAutomatically(package.value(QLatin1String("installautomatically")).toBool(false))
{
    const QJsonValue builds = package.value(QLatin1String("builds"));
    // Array order is kept, which decides which build matches first. An entry that is not an object
    // yields a build read from an empty object.
    if (builds.isArray()) {
        for (const QJsonValue& build : builds.toArray())
            m_builds.push_back(std::make_unique<TPackageBuild>(build.toObject(), base));
    }
    // The suffix is appended after reading, so an empty directoryname becomes ".app".
    m_directoryName.append(QLatin1String(".app"));
}

TPackage::~TPackage() = default;

int TPackage::packageIdentifier() const
{
    return m_identifier;
}

const QString& TPackage::packageName() const
{
    return m_name;
}

const QString& TPackage::directoryName() const
{
    return m_directoryName;
}

const QUrl& TPackage::logoLinkTarget() const
{
    return m_logoLinkTarget;
}

bool TPackage::isInstallAutomatically() const
{
    return m_installAutomatically;
}

const std::vector<std::unique_ptr<TPackageBuild>>& TPackage::builds() const
{
    return m_builds;
}

bool TPackage::isLauncherPackage() const
{
    // The launcher package is recognised by its identifier alone.
    return m_identifier == LAUNCHER_PACKAGE_IDENTIFIER;
}

bool TPackage::isDefaultPackage() const
{
    return m_defaultPackage;
}

void TPackage::setIsDefaultPackage(bool isDefault)
{
    m_defaultPackage = isDefault;
}

bool TPackage::isPatchedDuringThisLauncherExecution() const
{
    return m_patchedDuringThisLauncherExecution;
}

void TPackage::setIsPatchedDuringThisLauncherExecution(bool patched)
{
    m_patchedDuringThisLauncherExecution = patched;
}

EPackageStatus TPackage::localPackageStatus() const
{
    return m_localStatus;
}

void TPackage::setLocalPackageStatus(EPackageStatus status)
{
    // Setting an equal status returns early, so listeners only hear of real changes.
    if (status == m_localStatus)
        return;
    m_localStatus = status;
    emit localPackageStatusChanged();
}

TPackageBuild* TPackage::findBuildMatchingLocalArchitectureAndOS() const
{
    for (const auto& build : m_builds) {
        // Builds are tried in configuration order, and the first match wins.
        if (build->matchesLocalArchitectureAndOS())
            return build.get();
    }
    return nullptr;
}

const TPackageConfigurationReader* TPackage::matchingPackageConfiguration() const
{
    const TPackageBuild* build = findBuildMatchingLocalArchitectureAndOS();
    if (!build)
        return nullptr;
    const TPackageConfigurationReader* configuration = build->packageConfiguration();
    // A configuration that is attached but failed to initialise is treated as if there were none.
    if (!configuration || !configuration->initializedSuccessfully())
        return nullptr;
    return configuration;
}

bool TPackage::operator==(const TPackage& other) const
{
    // The identifier and all other fields are ignored, so two entries with the same name compare
    // equal.
    return m_name == other.m_name;
}

bool TPackage::operator!=(const TPackage& other) const
{
    return !(*this == other);
}

}
