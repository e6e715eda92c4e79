#pragma once

#include "app/window/draggablemainwindow.h"
#include "shared/hints/randomhints.h"

#include <QPointer>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <vector>

class ClickableLabel;
class QEvent;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QSpacerItem;
class QVBoxLayout;

namespace shared {
class TDownloadPool;
class QTextBrowserWithNetwork;
}

namespace korva::launcher {

class TClientPackageLayoutItem;
class TCloudflareCdnTrace;
class TInstallationManager;
class TLauncherConfigurationReader;
class TPackage;
class TPackageInstallation;

// The launcher's one main window: a tile per client package, the hint frame with the
// maker's logo, the about link, the version and the social links. It passes the
// tiles' requests on as its own signals, keeps at most one tile checked as the
// default client, hands every run to the tile of its package and reports failed runs
// in message boxes. GUI thread only.
class TLauncherMainWindow : public TDraggableMainWindow
{
    Q_OBJECT
public:
    // The packages are those with a configuration for this machine, in the order of
    // the launcher configuration. Building the window sends the funnel event
    // "launcher_started" through the application, when there is one.
    TLauncherMainWindow(const std::vector<std::shared_ptr<TPackage>>& packages, const TInstallationManager& installationManager,
        bool showPackageNames, std::shared_ptr<::shared::TDownloadPool> pool, std::shared_ptr<TCloudflareCdnTrace> cdnTrace,
        std::shared_ptr<TLauncherConfigurationReader> configuration);
    ~TLauncherMainWindow() override;

    // The masks of the three banner slots, slanted so that they fit into each other.
    static void clipWidgetRight(QWidget* widget);
    static void clipWidgetLeftAndRight(QWidget* widget);
    static void clipWidgetLeft(QWidget* widget);

    // The "Connection problem" box.
    void showPackageDownloadErrorMessage();
    // The "Download failed" box, with the diagnostic line of the trace.
    void showDownloadErrorMessage(const QString& packageName);
    // For right after the window's show(): a box shown while the window was built is
    // mapped before it, and a window manager that stacks and focuses the newest window
    // would bury it.
    void raiseVisibleMessageBox();

signals:
    void defaultChanged(const std::shared_ptr<TPackage>& pPackage, bool IsDefault);
    void clientPackageButtonClicked(const std::shared_ptr<TPackage>& pPackage);
    void clientPackageVerifyButtonClicked(const std::shared_ptr<TPackage>& pPackage);

public slots:
    // A single banner in the first slot; nothing connects it.
    void setHint(const ::shared::THint& Hint);
    // Fills the banner row, one banner per category; shown only when all three came.
    void setHints(std::vector<::shared::THint> Hints);
    void onDefaultClientPackageCheckboxChanged(const std::shared_ptr<TPackage>& pPackage, bool IsDefault);
    // Sets the default tile without emitting anything.
    void setDefault(const std::shared_ptr<TPackage>& pPackage, bool IsDefault);
    void onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress);
    void onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);
    void onAboutDialogRequested(const QString&);

protected:
    void changeEvent(QEvent* event) override;

private:
    // Raises and activates the shared box when it is on screen; whether it is.
    bool raiseMessageBox();

    QLabel* createLauncherVersion();
    QLabel* createLinkedLabel(QString image, QString link, QString toolTip);
    QLabel* createBrennikLabel();
    QLabel* createAboutDialogLabel();
    QGroupBox* createHintArea();
    ::shared::QTextBrowserWithNetwork* createHint(QString category);
    QWidget* createHintWrapper(QWidget* hint);
    void createHintInParent(const ::shared::THint& hint, QWidget* wrapper);
    struct THintBanner
    {
        ClickableLabel* picture = nullptr;
        ClickableLabel* caption = nullptr;
    };
    // The picture and the caption of a banner in a slot, both opening the hint's link;
    // the caller gives the caption its text and place. Empty when the slot was destroyed
    // while its picture was fetched in a nested event loop.
    THintBanner createHintBanner(const ::shared::THint& hint, QWidget* wrapper, const QSize& pictureSize);

    void checkDefaultTile(int identifier, bool IsDefault);
    TClientPackageLayoutItem* tileOf(const TPackageInstallation& run) const;
    QMessageBox* sharedMessageBox();
    void showSharedMessage(const QString& title, const QString& text);
    void onDiagnosticsTraceReceived();
    void showInstallationFailedMessage(const QString& text);

    std::shared_ptr<TLauncherConfigurationReader> m_configuration;
    std::map<int, TClientPackageLayoutItem*> m_tiles;
    QSpacerItem* m_hintSpacer = nullptr;
    QVBoxLayout* m_mainLayout = nullptr;
    QWidget* m_hintRowWidget = nullptr;
    QHBoxLayout* m_hintRowLayout = nullptr;
    // Per slot, in the order "cat1", "cat2", "cat3". A placeholder is deleted when its
    // slot gets its banner; a slot takes one banner only.
    static constexpr int HINT_SLOTS = 3;
    std::array<QPointer<::shared::QTextBrowserWithNetwork>, HINT_SLOTS> m_hintBrowsers;
    std::array<QWidget*, HINT_SLOTS> m_hintWrappers {};
    std::array<bool, HINT_SLOTS> m_hintSlotFilled {};
    QGroupBox* m_hintGroupBox = nullptr;
    QMessageBox* m_messageBox = nullptr;
    int defaultPackageId = -1;
    std::shared_ptr<::shared::TDownloadPool> m_pool;
    std::shared_ptr<TCloudflareCdnTrace> m_cdnTrace;
    // The package of the "Download failed" box on display, when the shared box shows
    // that box: a trace that arrives later refreshes the latest failure.
    QString m_downloadFailurePackageName;
    bool m_messageBoxShowsDownloadFailure = false;
    bool m_raiseMessageBoxOnActivation = false;
};

}
