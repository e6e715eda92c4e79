#pragma once

#include "engine/package/filemetadata.h"

#include <QString>
#include <QVBoxLayout>

#include <memory>

class QCheckBox;
class QContextPushButton;
class QLabel;
class QProgressBar;

namespace korva::launcher {

class TPackage;
class TPackageInstallation;

// The tile of one client package in the main window's grid: logo, action button (or
// progress bar while a run of the package goes on), name, version and the "Default
// Client" check box. A layout, held by the grid as a layout item; its widgets become
// children of the window when the window's layout is set. GUI thread only.
class TClientPackageLayoutItem : public QVBoxLayout
{
    Q_OBJECT
public:
    // The package has a configuration for this machine.
    TClientPackageLayoutItem(const std::shared_ptr<TPackage>& package, bool showPackageNames);
    ~TClientPackageLayoutItem() override;

    // Checks or unchecks the box when its state differs, which emits defaultChanged.
    void setDefaultClientPackage(bool on);
    QString formatDownloadSpeed(quint64 bytesPerSecond) const;

signals:
    void defaultChanged(const std::shared_ptr<TPackage>& pPackage, bool IsDefault);
    void buttonClicked(const std::shared_ptr<TPackage>& pPackage);
    void verifyButtonClicked(const std::shared_ptr<TPackage>& pPackage);

public slots:
    void onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress);
    void onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);
    void onLocalPackageStatusChanged();
    void updatePackageNameAndVersion();
    void updatePackageImageFromPackageStatus();
    void updateButtonFromPackageStatus();
    void updateDefaultClientCheckboxFromPackageStatus();

private:
    void stepProgressHandler(TFileSize done, TFileSize total, const QString& step);
    void downloadProgressHandler(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload, TFileSize BytesWritten,
        TFileSize BytesTotalToWrite, TFileSize downloadedBytesPerSecond);
    void showProgress(TFileSize done, TFileSize total, const QString& format);
    bool isUpToDate() const;

    std::shared_ptr<TPackage> m_package;
    QCheckBox* m_defaultCheckBox = nullptr;
    QLabel* m_imageLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QContextPushButton* m_button = nullptr;
    QProgressBar* m_progressBar = nullptr;
};

}
