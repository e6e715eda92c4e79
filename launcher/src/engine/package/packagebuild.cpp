/*
 * Reads one build entry: its operating system and architecture from text, and its configuration
 * addresses resolved against a base. It then owns the package configuration attached for it.
 * Matching against the local machine compares the enum numbers with the values reported by
 * shared::TMachineIdentifier, so both numberings must stay aligned.
 */
#include "engine/package/packagebuild.h"

#include "engine/configuration/packageconfigurationreader.h"
#include "engine/configuration/resolverelativeurl.h"
#include "shared/system/machineidentifier.h"

#include <QJsonValue>

namespace korva::launcher {

namespace {

EOperatingSystem readOperatingSystem(const QString& text)
{
    // Case is ignored, so "MacOS" and "macos" both map to MacOS. Any other text, or a missing key,
    // gives Unknown.
    if (text.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0)
        return EOperatingSystem::Windows;
    if (text.compare(QLatin1String("macos"), Qt::CaseInsensitive) == 0)
        return EOperatingSystem::MacOS;
    if (text.compare(QLatin1String("linux"), Qt::CaseInsensitive) == 0)
        return EOperatingSystem::Linux;
    return EOperatingSystem::Unknown;
}

EBuildArchitecture readArchitecture(const QString& text)
{
    // Only these two spellings are recognised, in any case; any other text gives Unknown.
    if (text.compare(QLatin1String("i386"), Qt::CaseInsensitive) == 0)
        return EBuildArchitecture::I386;
    if (text.compare(QLatin1String("x86_64"), Qt::CaseInsensitive) == 0)
        return EBuildArchitecture::X86_64;
    return EBuildArchitecture::Unknown;
}

QUrl readJoinedUrl(const QJsonValue& value, const QUrl& base)
{
    return resolveRelativeUrl(base, QUrl(value.toString(), QUrl::TolerantMode));
}

}

TPackageBuild::TPackageBuild(const QJsonObject& build, const QUrl& base)
    : m_operatingSystem(readOperatingSystem(build.value(QLatin1String("os")).toString()))
    , m_architecture(readArchitecture(build.value(QLatin1String("architecture")).toString()))
    , m_packageUrl(readJoinedUrl(build.value(QLatin1String("url")), base))
{
    // Only a present key sets the assets address, so an absent one leaves it empty as assetsUrl
    // states. A present but empty value is still resolved.
    if (build.contains(QLatin1String("assetsurl")))
        m_assetsUrl = readJoinedUrl(build.value(QLatin1String("assetsurl")), base);
}

TPackageBuild::~TPackageBuild() = default;

EOperatingSystem TPackageBuild::operatingSystem() const
{
    return m_operatingSystem;
}

EBuildArchitecture TPackageBuild::architecture() const
{
    return m_architecture;
}

QUrl TPackageBuild::packageUrl() const
{
    return m_packageUrl;
}

QUrl TPackageBuild::assetsUrl() const
{
    return m_assetsUrl;
}

bool TPackageBuild::matchesLocalArchitectureAndOS() const
{
    // For example, an x86_64 Linux build matches only when the identifier reports 2 and 3. An
    // Unknown field matches only a reported 0.
    return static_cast<int>(m_architecture) == ::shared::TMachineIdentifier::getBuildArchitecture()
        && static_cast<int>(m_operatingSystem) == ::shared::TMachineIdentifier::getOperatingSystem();
}

void TPackageBuild::setPackageConfiguration(std::unique_ptr<TPackageConfigurationReader>&& configuration)
{
    // Any configuration attached earlier is destroyed and replaced.
    m_packageConfiguration = std::move(configuration);
}

const TPackageConfigurationReader* TPackageBuild::packageConfiguration() const
{
    return m_packageConfiguration.get();
}

}
