#pragma once

#include <QJsonObject>
#include <QUrl>

#include <cstdint>
#include <memory>

namespace korva::launcher {

class TPackageConfigurationReader;

// The numbering of shared::TMachineIdentifier.
enum class EOperatingSystem : int32_t { Unknown = 0, Windows = 1, MacOS = 2, Linux = 3 };
enum class EBuildArchitecture : int32_t { Unknown = 0, I386 = 1, X86_64 = 2 };

// One build of a package for one operating system and architecture, with the
// addresses of its configurations and, once downloaded, the configuration itself.
class TPackageBuild
{
public:
    TPackageBuild(const QJsonObject& build, const QUrl& base);
    ~TPackageBuild();
    TPackageBuild(const TPackageBuild&) = delete;
    TPackageBuild& operator=(const TPackageBuild&) = delete;

    EOperatingSystem operatingSystem() const;
    EBuildArchitecture architecture() const;
    QUrl packageUrl() const;
    // Empty when the build names no asset configuration.
    QUrl assetsUrl() const;
    bool matchesLocalArchitectureAndOS() const;

    void setPackageConfiguration(std::unique_ptr<TPackageConfigurationReader>&& configuration);
    // The configuration as attached, also one that did not initialise; null before.
    const TPackageConfigurationReader* packageConfiguration() const;

private:
    EOperatingSystem m_operatingSystem = EOperatingSystem::Unknown;
    EBuildArchitecture m_architecture = EBuildArchitecture::Unknown;
    QUrl m_packageUrl;
    QUrl m_assetsUrl;
    std::unique_ptr<TPackageConfigurationReader> m_packageConfiguration;
};

}
