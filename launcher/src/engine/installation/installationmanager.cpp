/*
 * Drives the installation runs of the configured packages and keeps each package directory's state
 * in marker files: a partial marker while a run works there, a full marker once verification
 * succeeds, an asset file beside them, and empty default and patch-request files. createRun reads
 * the installed configuration, clears leftovers and writes the partial marker before it makes a
 * TPackageInstallation. After a download, the partial marker is rewritten with the server's data,
 * read back on the thread pool and handed to verification; verifyPackage goes to verification
 * directly. verificationFinished writes the full marker, and finishRun drops the run, which is
 * released later from the event loop.
 */
#include "engine/installation/installationmanager.h"

#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/listedpath.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/chunkwriter.h"
#include "engine/installation/funnelsink.h"
#include "engine/installation/packageinstallation.h"

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace korva::launcher {

namespace {

// Name of the empty file that marks a package as the default; at startup the first installed
// package that has one becomes default.
const QString DEFAULT_PACKAGE_MARKER = QStringLiteral("default");
// Name of a file whose presence in a package directory asks for an update;
// consumePatchRequestMarkers deletes it and returns the package.
const QString PATCH_REQUEST_MARKER = QStringLiteral("FORCE_PATCH");
const QString SERVER_ASSET_VERSION_THAT_ALWAYS_UPDATES = QStringLiteral("1");

// currentPackages returns a reference, so the empty case needs a list that outlives the call.
const std::vector<std::shared_ptr<TPackage>> NO_PACKAGES;

// The downloaded pair is sent at every end of a download phase, whatever its outcome; the verified
// pair at every verificationFinished.
const QString STEP_DOWNLOADED = QStringLiteral("launcher_downloaded");
const QString STEP_DOWNLOADED_FIRST_KEY = QStringLiteral("FunnelFinishedDownloadingFirst");
const QString STEP_VERIFIED = QStringLiteral("launcher_verified");
const QString STEP_VERIFIED_FIRST_KEY = QStringLiteral("FunnelFinished_VerifyingFirst");

// Looked up again at the end of each phase; if the package has no matching configuration any more
// this throws, and the callers turn the error into diskAccessFailed and end the run.
const TPackageConfigurationReader& serverConfigurationOf(const TPackage& package)
{
    const TPackageConfigurationReader* configuration = package.matchingPackageConfiguration();
    if (!configuration)
        throw std::runtime_error("The configuration of " + package.packageName().toStdString() + " is gone.");
    return *configuration;
}

// Returns (full marker, partial marker) as full paths in the directory, with both names taken from
// the launcher settings.
std::pair<QString, QString> markerNamesIn(const TLauncherFilesystemHelper& helper, const QDir& directory)
{
    const TLauncherSettings& settings = *helper.launcherSettings();
    return {helper.getFullPath(directory, settings.installedPackageMarker()),
        helper.getFullPath(directory, settings.partiallyInstalledPackageMarker())};
}

QString assetFileIn(const TLauncherFilesystemHelper& helper, const QDir& directory)
{
    return helper.getFullPath(directory, helper.launcherSettings()->assetFileName());
}

// Reads through the helper and its settings only, which never change once made: it also
// runs on the thread pool.
TPackageConfigurationReader readInstalledConfiguration(const TLauncherFilesystemHelper& helper, const QDir& directory)
{
    const std::shared_ptr<TLauncherSettings>& settings = helper.launcherSettings();
    qInfo() << "readPackageConfigurationFromInstallationDirectory m_pLauncherFilesystemHelper: "
            << static_cast<const void*>(&helper) << " launcherSettings: " << static_cast<const void*>(settings.get())
            << " installedPackageMarker: " << settings->installedPackageMarker()
            << " partiallyInstalledPackageMarker: " << settings->partiallyInstalledPackageMarker()
            << " Thread: " << QThread::currentThreadId();

    const auto [fullMarker, partialMarker] = markerNamesIn(helper, directory);
    QString marker;
    // The full marker wins when both exist; with neither, a default-constructed reader is
    // returned.
    if (helper.fileExists(fullMarker)) {
        marker = fullMarker;
        qInfo() << "FullInstallationMarker " << fullMarker << assetFileIn(helper, directory) << " Thread:" << QThread::currentThreadId();
    } else if (helper.fileExists(partialMarker)) {
        marker = partialMarker;
        qInfo() << "PartialInstallationMarker " << partialMarker << assetFileIn(helper, directory) << " Thread:"
                << QThread::currentThreadId();
    } else {
        return TPackageConfigurationReader();
    }

    const QUrl base = QUrl::fromLocalFile(directory.absolutePath());
    return TPackageConfigurationReader(
        helper.loadBinaryFileIfExisting(marker), helper.loadBinaryFileIfExisting(assetFileIn(helper, directory)), base, base, *settings);
}

}

TInstallationManager::TInstallationManager(const std::shared_ptr<TLauncherConfigurationReader>& configuration,
    const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper)
    : QObject(nullptr)
    , m_configuration(configuration)
    , m_filesystemHelper(filesystemHelper)
{
    // Without a configuration there are no packages to inspect, and currentPackages yields the
    // empty list.
    if (m_configuration)
        determineUpdateAndDefaultStatusOfCurrentPackages();
}

TInstallationManager::~TInstallationManager() = default;

void TInstallationManager::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    // Read by createRun only, so a change applies to runs started afterwards, not to those in
    // progress.
    m_fileRemovalStrategy = strategy;
}

void TInstallationManager::setChunkFetching(EChunkFetching fetching)
{
    m_chunkFetching = fetching;
}

void TInstallationManager::setConcurrentDownloads(int downloads)
{
    m_concurrentDownloads = downloads;
}

void TInstallationManager::setLauncherPackageDirectory(const QDir& directory)
{
    // Stored as an absolute path; while empty, getPackageDirectory uses the application base
    // directory for the launcher package.
    m_launcherPackageDirectory = directory.absolutePath();
}

bool TInstallationManager::isInstallationInProgress(const std::shared_ptr<TPackage>& package) const
{
    // A null package counts as not in progress.
    return package && findRun(*package) != m_installationsInProgress.end();
}

void TInstallationManager::cancelInstallations()
{
    // The list is emptied and each run disconnected before it is cancelled, so nothing a cancelled
    // run emits reaches the manager's slots; these runs never pass through finishRun and get no
    // end signal.
    const TRuns runs = std::exchange(m_installationsInProgress, TRuns());
    for (const std::shared_ptr<TPackageInstallation>& run : runs) {
        disconnect(run.get(), nullptr, this, nullptr);
        run->cancel();
    }
}

TInstallationManager::TRuns::const_iterator TInstallationManager::findRun(const TPackage& package) const
{
    // Matches by package equality; createRun refuses a second run for a package, so at most one
    // entry can match.
    return std::find_if(m_installationsInProgress.begin(), m_installationsInProgress.end(),
        [&package](const std::shared_ptr<TPackageInstallation>& run) { return *run->packageBeingInstalled() == package; });
}

std::shared_ptr<TPackageInstallation> TInstallationManager::createRun(const std::shared_ptr<TPackage>& package,
    const char* operation, TPackageConfigurationReader& installed, bool& fastScan)
{
    qInfo().noquote() << operation << (package ? package->packageName() : QString()) << " Thread: " << QThread::currentThreadId();
    // Returns null, leaving the disk untouched, for a null package, a package that already has a
    // run, or one without a matching server configuration.
    if (!package || findRun(*package) != m_installationsInProgress.end())
        return nullptr;
    const TPackageConfigurationReader* server = package->matchingPackageConfiguration();
    if (!server)
        return nullptr;

    const QDir directory = getPackageDirectory(package);
    // Read before the start transition moves the full marker aside.
    installed = readPackageConfigurationFromInstallationDirectory(directory);
    // Computed while the full marker is still in place: after markPackageAsPartiallyInstalled
    // below the status would read as partially installed and a fast scan would never be chosen.
    fastScan = m_filesystemHelper->launcherSettings()->fastScan()
        && determineInstallationStatus(package) == EPackageStatus::UpdateRequired;
    // Before anything is written, so that the room they take is there for the run; never
    // under a run of another package that shares the directory, whose cache they may be.
    const bool directoryInUse = std::any_of(m_installationsInProgress.begin(), m_installationsInProgress.end(),
        [&](const std::shared_ptr<TPackageInstallation>& other) {
            return getPackageDirectory(other->packageBeingInstalled()) == directory;
        });
    if (directoryInUse)
        qInfo().noquote() << "the temporary files of interrupted runs in" << directory.absolutePath() << "stay: another run uses it";
    else
        TChunkWriter::removeLeftoversOfEarlierRuns(directory, keepListedFiles(package, &installed));
    // From here the directory carries the partial marker; an exception from here escapes createRun
    // before any run exists, so nothing is listed.
    markPackageAsPartiallyInstalled(package, server->rawPackageJsonData(), server->rawAssetJsonData(), &installed);

    auto run = std::make_shared<TPackageInstallation>(package, m_filesystemHelper);
    run->setInstallationBaseDirectory(directory);
    // With no marker on disk the installed side is the version of an empty reader.
    run->setInstallVersions(installed.combinedPackageAndAssetVersion(), server->combinedPackageAndAssetVersion());
    run->setFileRemovalStrategy(m_fileRemovalStrategy);
    run->setChunkFetching(m_chunkFetching);
    // Zero or less keeps the run's own setting.
    if (m_concurrentDownloads > 0)
        run->setConcurrentDownloads(m_concurrentDownloads);
    return run;
}

void TInstallationManager::installOrUpdatePackage(const std::shared_ptr<TPackage>& package)
{
    TPackageConfigurationReader installed;
    bool fastScan = false;
    const std::shared_ptr<TPackageInstallation> run = createRun(package, "installOrUpdatePackage: ", installed, fastScan);
    if (!run)
        return;
    // The end-of-phase slots are connected before startScan, and the run is listed first, so a
    // phase that ends at once still finds its run through findRun.
    connect(run.get(), &TPackageInstallation::downloadFinished, this, &TInstallationManager::onDownloadFinished);
    connect(run.get(), &TPackageInstallation::verificationFinished, this, &TInstallationManager::onVerificationFinished);
    m_installationsInProgress.push_back(run);
    connect(run.get(), &TPackageInstallation::diskAccessFailed, this, &TInstallationManager::onDiskAccessFailed);
    emit installationOrUpdateStarted(*run);
    // createRun has checked on this path that the matching configuration exists.
    run->startScan(installed, *package->matchingPackageConfiguration(), fastScan);
}

void TInstallationManager::verifyPackage(const std::shared_ptr<TPackage>& package)
{
    TPackageConfigurationReader installed;
    bool fastScan = false;
    const std::shared_ptr<TPackageInstallation> run = createRun(package, "verifyPackage: ", installed, fastScan);
    if (!run)
        return;
    // Only verificationFinished matters here: a standalone verification has no download phase.
    connect(run.get(), &TPackageInstallation::verificationFinished, this, &TInstallationManager::onVerificationFinished);
    connect(run.get(), &TPackageInstallation::diskAccessFailed, this, &TInstallationManager::onDiskAccessFailed);
    m_installationsInProgress.push_back(run);
    emit installationOrUpdateStarted(*run);
    run->verify(installed, true);
}

void TInstallationManager::installPackagesMarkedForAutoInstallation()
{
    // The first package marked for automatic installation becomes the default even when createRun
    // made no run for it; later ones only get a run.
    bool first = true;
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        if (!package->isInstallAutomatically())
            continue;
        installOrUpdatePackage(package);
        if (first)
            setDefaultPackage(package);
        first = false;
    }
}

void TInstallationManager::onDownloadFinished(std::shared_ptr<TPackage> PackageBeingInstalled)
{
    qInfo().noquote() << "onDownloadFinished: " << PackageBeingInstalled->packageName() << " Thread: " << QThread::currentThreadId();
    const auto found = findRun(*PackageBeingInstalled);
    // A package without a listed run still ends the phase: the funnel event goes out, and with no
    // run left allStartedUpdatesFinished is emitted.
    if (found == m_installationsInProgress.end()) {
        endDownloadPhase(nullptr, false, false);
        return;
    }
    const std::shared_ptr<TPackageInstallation> run = *found;
    qInfo().noquote() << "onDownloadFinished found: " << PackageBeingInstalled->packageName()
                      << " InstallationsInProgress: " << m_installationsInProgress.size() << " Thread: " << QThread::currentThreadId();
    // A download that failed ends the run here, with no verification and the patched flag cleared.
    if (!run->isInstalledWithoutError()) {
        endDownloadPhase(run, true, false);
        return;
    }
    try {
        const std::shared_ptr<TPackage>& package = run->packageBeingInstalled();
        const TPackageConfigurationReader& server = serverConfigurationOf(*package);
        // Rewriting the partial marker with the server's data before it is read back means the
        // configuration handed to verify describes the content just downloaded.
        updatePartiallyInstalledPackage(package, server.rawPackageJsonData(), server.rawAssetJsonData());
    } catch (const std::exception& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
        endDownloadPhase(run, true, false);
        return;
    }
    // On a client of many files the marker's read and parse take longer than anything
    // else at the end of a run: they go to the thread pool, and the window paints on.
    const QDir directory = getPackageDirectory(run->packageBeingInstalled());
    // The watcher is a child of the manager and the slot's context is the manager, so no result is
    // delivered once the manager is gone; the watcher deletes itself after delivering.
    auto* watcher = new QFutureWatcher<TMarkerRead>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, run, watcher] {
        const TMarkerRead read = watcher->result();
        watcher->deleteLater();
        onPartialMarkerRead(run, read);
    });
    // The task holds its own copy of the helper pointer and the directory and touches no member of
    // the manager; a thrown error becomes the error text and leaves the configuration null.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [helper = m_filesystemHelper, directory] {
        TMarkerRead read;
        try {
            read.configuration = std::make_shared<const TPackageConfigurationReader>(readInstalledConfiguration(*helper, directory));
        } catch (const std::exception& error) {
            read.error = QString::fromUtf8(error.what());
        }
        return read;
    }));
}

void TInstallationManager::onPartialMarkerRead(const std::shared_ptr<TPackageInstallation>& run, const TMarkerRead& read)
{
    // A run cancelled in the meantime is over, without an end signal.
    if (!isListed(run))
        return;
    // A failed read ends the run with its error message and no verification.
    if (!read.configuration) {
        emit diskAccessFailed(read.error);
        endDownloadPhase(run, true, false);
        return;
    }
    qInfo().noquote() << "onDownloadFinished LocalConfiguration: " << read.configuration->containedFiles().size()
                      << " Thread: " << QThread::currentThreadId();
    bool ended = false;
    try {
        // A verification that starts reports later through verificationFinished, so the run stays
        // listed and the phase counts as handed to verification.
        run->verify(*read.configuration, false);
    } catch (const std::exception& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
        // A verification that already ended has reported the run itself.
        ended = isListed(run);
    }
    // Three outcomes: verify started (handed on), verify threw with the run still listed (finished
    // here), or verify threw after the run was already finished (only the funnel event goes out).
    endDownloadPhase(run, ended, !ended);
}

bool TInstallationManager::isListed(const std::shared_ptr<TPackageInstallation>& run) const
{
    return std::find(m_installationsInProgress.begin(), m_installationsInProgress.end(), run) != m_installationsInProgress.end();
}

void TInstallationManager::endDownloadPhase(const std::shared_ptr<TPackageInstallation>& run, bool ended, bool handedToVerification)
{
    // run is null only on a call where ended is false, as from onDownloadFinished for an unlisted
    // package.
    if (ended) {
        // Only a run that ended without error may start its client as brought up to date.
        run->packageBeingInstalled()->setIsPatchedDuringThisLauncherExecution(false);
        finishRun(run);
    }
    TFunnelSink::send(STEP_DOWNLOADED, STEP_DOWNLOADED_FIRST_KEY);
    // A phase handed to verification leaves the final report to onVerificationFinished, which
    // emits it when the list runs empty.
    if (!handedToVerification && m_installationsInProgress.empty())
        emit allStartedUpdatesFinished();
}

void TInstallationManager::onVerificationFinished(std::shared_ptr<TPackage> PackageBeingInstalled)
{
    qInfo().noquote() << "onVerificationFinished: " << PackageBeingInstalled->packageName() << " Thread: " << QThread::currentThreadId();
    const auto found = findRun(*PackageBeingInstalled);
    if (found != m_installationsInProgress.end()) {
        const std::shared_ptr<TPackageInstallation> run = *found;
        // A run that verified without error still counts as failed if the full marker cannot be
        // written, so its client is not marked as patched.
        bool installed = run->isInstalledWithoutError();
        qInfo().noquote() << "onVerificationFinished found package: " << PackageBeingInstalled->packageName()
                          << " without error: " << (installed ? "true" : "false") << " Thread: " << QThread::currentThreadId();
        const std::shared_ptr<TPackage>& package = run->packageBeingInstalled();
        if (installed) {
            try {
                const TPackageConfigurationReader& server = serverConfigurationOf(*package);
                markPackageAsFullyInstalled(package, server.rawPackageJsonData(), server.rawAssetJsonData());
            } catch (const std::exception& error) {
                installed = false;
                emit diskAccessFailed(QString::fromUtf8(error.what()));
            }
        }
        // A failed verification leaves status 2: such a client never starts as up to date.
        package->setIsPatchedDuringThisLauncherExecution(installed);
        finishRun(run);
    }
    // Sent even when no listed run matched the package.
    TFunnelSink::send(STEP_VERIFIED, STEP_VERIFIED_FIRST_KEY);
    if (m_installationsInProgress.empty())
        emit allStartedUpdatesFinished();
}

void TInstallationManager::onDiskAccessFailed(QString ErrorMessage)
{
    qWarning().noquote() << "onDiskAccessFailed" << ErrorMessage << " Thread: " << QThread::currentThreadId();
    emit diskAccessFailed(ErrorMessage);
}

void TInstallationManager::finishRun(const std::shared_ptr<TPackageInstallation>& run)
{
    emit installationOrUpdateFinished(*run);
    // Only diskAccessFailed is disconnected, so later disk errors of a finished run are no longer
    // forwarded, while its other signals stay connected.
    disconnect(run.get(), &TPackageInstallation::diskAccessFailed, this, &TInstallationManager::onDiskAccessFailed);
    const auto position = std::find(m_installationsInProgress.begin(), m_installationsInProgress.end(), run);
    if (position == m_installationsInProgress.end())
        return;
    // Moved out before erase so that the last reference is dropped from the event loop, not inside
    // the run's own signal.
    std::shared_ptr<TPackageInstallation> released = std::move(*position);
    m_installationsInProgress.erase(position);
    releaseLater(std::move(released));
}

void TInstallationManager::releaseLater(std::shared_ptr<TPackageInstallation> run)
{
    // The run's own signal, and with the verification skipped its verify call, are
    // still on the stack: it goes once control is back in the event loop (or with the
    // manager, should that go first).
    QMetaObject::invokeMethod(this, [run = std::move(run)]() mutable { run.reset(); }, Qt::QueuedConnection);
}

const std::vector<std::shared_ptr<TPackage>>& TInstallationManager::currentPackages() const
{
    return m_configuration ? m_configuration->packages() : NO_PACKAGES;
}

QDir TInstallationManager::getPackageDirectory(const std::shared_ptr<TPackage>& package) const
{
    // The launcher package lives in the launcher directory; every other package in a subdirectory
    // named by directoryName under the packages directory.
    if (package->isLauncherPackage())
        return m_launcherPackageDirectory.isEmpty() ? m_filesystemHelper->getApplicationBaseDirectory() : QDir(m_launcherPackageDirectory);
    return QDir(m_filesystemHelper->getFullPath(m_filesystemHelper->getOrCreatePackagesDirectory(), package->directoryName()));
}

std::pair<QString, QString> TInstallationManager::packageInstallationMarkerNames(const QDir& directory) const
{
    return markerNamesIn(*m_filesystemHelper, directory);
}

bool TInstallationManager::HasFullInstallationMarker(const QDir& directory) const
{
    return m_filesystemHelper->fileExists(packageInstallationMarkerNames(directory).first);
}

QString TInstallationManager::assetFilePath(const QDir& directory) const
{
    return assetFileIn(*m_filesystemHelper, directory);
}

QString TInstallationManager::defaultMarkerPath(const std::shared_ptr<TPackage>& package) const
{
    return m_filesystemHelper->getFullPath(getPackageDirectory(package), DEFAULT_PACKAGE_MARKER);
}

TPackageConfigurationReader TInstallationManager::readPackageConfigurationFromInstallationDirectory(const QDir& directory) const
{
    return readInstalledConfiguration(*m_filesystemHelper, directory);
}

EPackageStatus TInstallationManager::determineInstallationStatus(const std::shared_ptr<TPackage>& package) const
{
    // Without a server configuration the package counts as not installed, whatever markers lie on
    // disk.
    const TPackageConfigurationReader* server = package ? package->matchingPackageConfiguration() : nullptr;
    if (!server)
        return EPackageStatus::NotInstalled;

    const QDir directory = getPackageDirectory(package);
    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    // Only the full marker leads to a version check; for example, an installed combined version
    // that differs from the server's gives UpdateRequired, and equal versions still do when the
    // server's asset version equals the constant.
    if (m_filesystemHelper->fileExists(fullMarker)) {
        const TPackageConfigurationReader installed = readPackageConfigurationFromInstallationDirectory(directory);
        if (installed.combinedPackageAndAssetVersion() != server->combinedPackageAndAssetVersion())
            return EPackageStatus::UpdateRequired;
        // The publisher's way of asking every installation to update at each start.
        if (server->assetVersion() == SERVER_ASSET_VERSION_THAT_ALWAYS_UPDATES)
            return EPackageStatus::UpdateRequired;
        return EPackageStatus::UpToDate;
    }
    // A partial marker alone, whatever it contains, means PartiallyInstalled.
    return m_filesystemHelper->fileExists(partialMarker) ? EPackageStatus::PartiallyInstalled : EPackageStatus::NotInstalled;
}

void TInstallationManager::writeMarker(const QString& path, const QByteArray& data, const ::shared::TKeepLeftover& listed) const
{
    // The atomic write follows a symbolic link to its target, which may lie anywhere:
    // a link in the marker's place is replaced by the marker itself.
    if (QFileInfo(path).isSymLink())
        m_filesystemHelper->removeFileOrDirectory(path);
    ::shared::removeLeftoversOfEarlierSaves(path, {::shared::ESaveKind::WholeFileWrite}, listed);
    m_filesystemHelper->writeBinaryFileWithPath(path, data);
}

::shared::TKeepLeftover TInstallationManager::keepListedFiles(
    const std::shared_ptr<TPackage>& package, const TPackageConfigurationReader* installed) const
{
    // The keep rule comes from the package directory, its server configuration and the installed
    // configuration when one is passed.
    return keepWhatIsListed(getPackageDirectory(package), {package->matchingPackageConfiguration(), installed});
}

void TInstallationManager::logTransition(const char* transition, const std::shared_ptr<TPackage>& package) const
{
    qInfo() << transition << package->packageName() << " Thread: " << QThread::currentThreadId();
}

void TInstallationManager::markPackageAsPartiallyInstalled(const std::shared_ptr<TPackage>& package, const QByteArray& packageJson,
    const QByteArray& assetJson, const TPackageConfigurationReader* installed)
{
    logTransition("markPackageAsPartiallyInstalled: ", package);
    const QDir directory = getPackageDirectory(package);
    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    const ::shared::TKeepLeftover listed = keepListedFiles(package, installed);
    // A full marker is renamed, not rewritten, so the partial marker keeps the installed content
    // until updatePartiallyInstalledPackage replaces it; an existing partial marker stays
    // unchanged.
    if (m_filesystemHelper->fileExists(fullMarker))
        m_filesystemHelper->moveFileOrDirectory(fullMarker, partialMarker);
    else if (!m_filesystemHelper->fileExists(partialMarker))
        writeMarker(partialMarker, packageJson, listed);
    // An empty asset payload leaves the asset file as it is.
    if (!assetJson.isEmpty())
        writeMarker(assetFilePath(directory), assetJson, listed);
    package->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
}

void TInstallationManager::updatePartiallyInstalledPackage(
    const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson)
{
    logTransition("updatePartiallyInstalledPackage: ", package);
    const QDir directory = getPackageDirectory(package);
    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    const ::shared::TKeepLeftover listed = keepListedFiles(package);
    // Any full marker is moved aside before the partial marker is overwritten with the server's
    // package data.
    m_filesystemHelper->moveFileOrDirectory(fullMarker, partialMarker);
    writeMarker(partialMarker, packageJson, listed);
    if (!assetJson.isEmpty())
        writeMarker(assetFilePath(directory), assetJson, listed);
    package->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
}

void TInstallationManager::markPackageAsFullyInstalled(
    const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson)
{
    logTransition("markPackageAsFullyInstalled: ", package);
    const QDir directory = getPackageDirectory(package);
    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    const ::shared::TKeepLeftover listed = keepListedFiles(package);
    // The partial marker is removed before the full one is written; if the write throws, the
    // directory holds neither marker and reads as not installed.
    m_filesystemHelper->removeFileOrDirectory(partialMarker);
    writeMarker(fullMarker, packageJson, listed);
    if (!assetJson.isEmpty())
        writeMarker(assetFilePath(directory), assetJson, listed);
    package->setLocalPackageStatus(EPackageStatus::UpToDate);
}

void TInstallationManager::determineUpdateAndDefaultStatusOfCurrentPackages()
{
    // Statuses are set for every package; only the first installed package in list order that has
    // a default file becomes default.
    bool defaultFound = false;
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        const EPackageStatus status = determineInstallationStatus(package);
        package->setLocalPackageStatus(status);
        // Later "default" files stay on disk until a default is chosen again.
        if (!defaultFound && status != EPackageStatus::NotInstalled
            && m_filesystemHelper->fileExists(defaultMarkerPath(package))) {
            package->setIsDefaultPackage(true);
            defaultFound = true;
        }
    }
}

void TInstallationManager::removeDefaultPackageMarkerFromCurrentPackages()
{
    // Refreshes each package's status from disk and clears every package's default file and flag,
    // not just the current default's.
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        package->setLocalPackageStatus(determineInstallationStatus(package));
        m_filesystemHelper->removeFileOrDirectory(defaultMarkerPath(package));
        package->setIsDefaultPackage(false);
    }
}

void TInstallationManager::setDefaultPackage(const std::shared_ptr<TPackage>& package)
{
    removeDefaultPackageMarkerFromCurrentPackages();
    // A null package clears the default without choosing a new one.
    if (!package)
        return;
    // The default marker is an empty file; only its existence counts.
    writeMarker(defaultMarkerPath(package), QByteArray(), keepListedFiles(package));
    package->setIsDefaultPackage(true);
}

std::shared_ptr<TPackage> TInstallationManager::getDefaultPackage() const
{
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        if (package->isDefaultPackage())
            return package;
    }
    return nullptr;
}

std::vector<std::shared_ptr<TPackage>> TInstallationManager::consumePatchRequestMarkers() const
{
    std::vector<std::shared_ptr<TPackage>> requested;
    if (!m_configuration)
        return requested;
    // Only packages that match the local architecture and OS are checked; deleting the marker
    // consumes it, so each request is returned once unless the deletion fails.
    for (const std::shared_ptr<TPackage>& package : m_configuration->packagesFilteredByLocalArchitectureAndOS()) {
        const QString marker = m_filesystemHelper->getFullPath(getPackageDirectory(package), PATCH_REQUEST_MARKER);
        if (!m_filesystemHelper->fileExists(marker))
            continue;
        // A marker that cannot be deleted asks again at the next start; the update
        // is wanted all the same.
        try {
            m_filesystemHelper->removeFileOrDirectory(marker);
        } catch (const std::runtime_error&) {
        }
        requested.push_back(package);
    }
    return requested;
}

QString TInstallationManager::getPackageExecutable(const std::shared_ptr<TPackage>& package) const
{
    const TPackageConfigurationReader* configuration = package ? package->matchingPackageConfiguration() : nullptr;
    // A missing configuration or an empty relative executable path gives an empty result.
    if (!configuration || configuration->relativeExecutablePath().isEmpty())
        return QString();
    return m_filesystemHelper->getFullPath(getPackageDirectory(package), configuration->relativeExecutablePath());
}

QStringList TInstallationManager::getPackageExecutableParameters(const std::shared_ptr<TPackage>& package) const
{
    const TPackageConfigurationReader* configuration = package ? package->matchingPackageConfiguration() : nullptr;
    return configuration ? configuration->executableParameters() : QStringList();
}

std::shared_ptr<TPackage> TInstallationManager::getPackageForExecutablePath(const QString& path) const
{
    // Both sides go through QDir::cleanPath, so for example a/./b/../game.exe matches a/game.exe;
    // there is no case folding and no symbolic link resolution.
    const QString wanted = QDir::cleanPath(path);
    // A package without a usable configuration has no executable and matches nothing.
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        const QString executable = getPackageExecutable(package);
        if (!executable.isEmpty() && QDir::cleanPath(executable) == wanted)
            return package;
    }
    return nullptr;
}

}
