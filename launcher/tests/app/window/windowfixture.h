#pragma once

#include "engine/installation/packagedownloadererror.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLayout;
class QMessageBox;
class QProgressBar;
class QWidget;

namespace shared {
class TDownloadPool;
}

namespace korva::launcher {
class TCloudflareCdnTrace;
class TInstallationManager;
class TLauncherConfigurationReader;
class TLauncherFilesystemHelper;
class TLauncherMainWindow;
class TPackage;
class TPackageInstallation;
}

namespace korva::testing {

class THttpTestServer;

// One client package of a window test: its entry in the launcher configuration and
// the package configuration attached to its build.
struct TTilePackage
{
    TTilePackage(QString name = QString(), QString version = QStringLiteral("1.0"))
        : name(std::move(name))
        , version(std::move(version))
    {
    }

    QString name;
    QString version;
    // Left out when empty ("first", "second"; "regular", "preview", "beta", "test").
    QString generation;
    QString variant;
    QString logoLinkTarget;
    // The package configuration itself; a minimal one from the fields above when empty.
    QByteArray packageJson;
    // Where the configuration came from; its chunk addresses resolve against it.
    QUrl packageUrl = QUrl(QStringLiteral("https://cdn.quillon.example/package.json"));
};

// The engine objects that the main window is built from, as the application holds
// them: a file-system helper over a settings file of its own, a launcher configuration
// whose packages carry their package configurations, an installation manager over it
// (its runs are real: install and verify through it), the shared download pool and
// the CDN trace.
class TWindowEnvironment
{
public:
    // The settings file's content; the packages go below the test home.
    explicit TWindowEnvironment(const QByteArray& settings = QByteArray());
    // Releases the manager with any run still in flight, as the application does.
    ~TWindowEnvironment();

    // Replaces the configuration and the manager; package identifiers follow the order.
    void load(const std::vector<TTilePackage>& packages);
    std::vector<std::shared_ptr<launcher::TPackage>> packages() const;
    std::shared_ptr<launcher::TPackage> package(int index) const;
    // A trace of the given address over the shared pool, for the next window.
    void setTraceUrl(const QUrl& url);
    std::unique_ptr<launcher::TLauncherMainWindow> makeWindow(bool showPackageNames = false) const;
    // Ends the manager's runs with it; a window built on it must be gone before.
    void releaseManager();

    QString root;
    std::shared_ptr<launcher::TLauncherFilesystemHelper> helper;
    std::shared_ptr<launcher::TLauncherConfigurationReader> configuration;
    std::unique_ptr<launcher::TInstallationManager> manager;
    std::shared_ptr<::shared::TDownloadPool> pool;
    std::shared_ptr<launcher::TCloudflareCdnTrace> trace;
};

// Publishes a directory of files with the publisher below a served directory of
// the test server; the package's configuration is then at packageUrl().
class TServedPackage
{
public:
    // The directory is a plain name below the served directory.
    TServedPackage(THttpTestServer& server, const QString& servedDirectory, const QString& directory);

    // Chunks of 64 KiB, stored raw, so that a few hundred KiB make several chunks.
    void publish(const QMap<QString, QByteArray>& files, const QString& version);
    TTilePackage tilePackage(const QString& name) const;
    QUrl packageUrl() const;
    // Server paths of the chunks, in the order of the package document.
    QStringList chunkPaths() const;
    const QMap<QString, QByteArray>& files() const { return m_files; }

private:
    THttpTestServer& m_server;
    QString m_directory;
    QString m_subdirectory;
    QByteArray m_packageJson;
    QStringList m_chunkPaths;
    QMap<QString, QByteArray> m_files;
};

// Follows the runs of an installation manager: how many have ended since the watcher
// was made, and the error reason of the last one.
class TRunWatcher
{
public:
    explicit TRunWatcher(const launcher::TInstallationManager& manager);
    ~TRunWatcher();

    // Waits generously until that many runs have ended; false when they did not.
    bool waitForEnds(int count);
    int ended() const { return m_ended; }
    launcher::EPackageDownloaderError lastReason() const { return m_lastReason; }

private:
    QMetaObject::Connection m_connection;
    int m_ended = 0;
    launcher::EPackageDownloaderError m_lastReason = launcher::EPackageDownloaderError::NoError;
};

// Closes every modal box that opens while it lives, as a user would, and remembers
// what each showed. The check runs while the box is open.
class TModalBoxCloser
{
public:
    struct TBox
    {
        QString title;
        QString text;
    };

    explicit TModalBoxCloser(std::function<void(QMessageBox&)> whileOpen = {});
    ~TModalBoxCloser();
    const std::vector<TBox>& boxes() const { return m_boxes; }

private:
    QTimer m_timer;
    std::function<void(QMessageBox&)> m_whileOpen;
    std::vector<TBox> m_boxes;
};

// Opened links land here instead of in a browser.
class TLinkCatcher : public QObject
{
    Q_OBJECT
public:
    TLinkCatcher();
    ~TLinkCatcher() override;
    const QList<QUrl>& urls() const { return m_urls; }

public slots:
    void open(const QUrl& url);

private:
    QList<QUrl> m_urls;
};

// The widgets of a tile, found through its layout.
struct TTileWidgets
{
    QAbstractButton* button = nullptr;
    QProgressBar* progressBar = nullptr;
    QCheckBox* checkBox = nullptr;
    QLabel* imageLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* nameLabel = nullptr;
};
TTileWidgets tileWidgets(QLayout* tile);
// The tile in the window's grid at the cell; null when the cell is empty.
QLayout* tileAt(const launcher::TLauncherMainWindow& window, int row, int column);

// A PNG picture of the size, in one colour.
QByteArray pngPicture(const QSize& size, const QColor& colour);

// Serves the hints document with a launcher configuration that names it, lets a real
// configuration handler over the environment's pool load both, and hands the hints to
// the window's setHints as the application connects them. True once setHints has
// returned.
bool deliverHints(const TWindowEnvironment& environment, THttpTestServer& server, const QByteArray& hintsDocument,
    launcher::TLauncherMainWindow& window);

// Saves a grab into the build tree's screenshot directory; returns the file's path.
QString saveScreenshot(const QImage& image, const QString& name);
// Of the images, the one whose mean colour is nearest to the mean colour of the area.
QString nearestImage(const QImage& image, const QRect& area, const QStringList& imagePaths);
// Of the four button colours, the one whose idle image is nearest to the area.
QString nearestButtonColour(const QImage& image, const QRect& area);

}
