#pragma once

#include "engine/package/packagebuild.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace korva::launcher {

class TPackageConfigurationReader;

enum class EPackageStatus : int32_t {
    Unknown = 0,
    NotInstalled = 1,
    PartiallyInstalled = 2,
    UpdateRequired = 3,
    UpToDate = 4,
};

// A client package of the launcher configuration, or the launcher itself: what the
// configuration says of it and the local state the installation manager works out.
class TPackage : public QObject
{
    Q_OBJECT
public:
    static constexpr int LAUNCHER_PACKAGE_IDENTIFIER = 0x7fffffff;

    TPackage(int identifier, const QJsonObject& package, const QUrl& base);
    ~TPackage() override;

    int packageIdentifier() const;
    const QString& packageName() const;
    // Always ends in ".app".
    const QString& directoryName() const;
    const QUrl& logoLinkTarget() const;
    bool isInstallAutomatically() const;
    const std::vector<std::unique_ptr<TPackageBuild>>& builds() const;
    bool isLauncherPackage() const;

    bool isDefaultPackage() const;
    void setIsDefaultPackage(bool isDefault);
    bool isPatchedDuringThisLauncherExecution() const;
    void setIsPatchedDuringThisLauncherExecution(bool patched);

    EPackageStatus localPackageStatus() const;
    // Signals only a real change.
    void setLocalPackageStatus(EPackageStatus status);

    // The first build for this machine, or null.
    TPackageBuild* findBuildMatchingLocalArchitectureAndOS() const;
    // The configuration of that first build; null when there is none or when it did
    // not initialise, so that no caller installs, updates or starts from a rejected
    // document. A later build for the same machine is not consulted.
    const TPackageConfigurationReader* matchingPackageConfiguration() const;

    // Packages are told apart by name alone.
    bool operator==(const TPackage& other) const;
    bool operator!=(const TPackage& other) const;

signals:
    void localPackageStatusChanged() const;

private:
    int m_identifier;
    QString m_name;
    QString m_directoryName;
    QUrl m_logoLinkTarget;
    bool m_installAutomatically = false;
    bool m_patchedDuringThisLauncherExecution = false;
    bool m_defaultPackage = false;
    std::vector<std::unique_ptr<TPackageBuild>> m_builds;
    EPackageStatus m_localStatus = EPackageStatus::Unknown;
};

}
