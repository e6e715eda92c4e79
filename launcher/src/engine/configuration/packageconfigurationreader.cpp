/*
 * Parses a package JSON document and an optional asset JSON document into one description of a
 * package, with package entries ahead of asset entries. Files are then sorted by path, and every
 * entry is checked by findUnsafeEntry. A document that fails to parse or fails that check leaves
 * the reader in its default state, with initializedSuccessfully false. Only the base URLs and the
 * raw bytes are kept. The marker names that no entry may take come from the built-in list or from
 * the settings.
 */
#include "engine/configuration/packageconfigurationreader.h"

#include "engine/configuration/launchersettings.h"

#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <utility>

namespace korva::launcher {

namespace {

// Written by the installation manager into the package directory beside the three
// configuration markers whose names come from the settings.
const QString DEFAULT_PACKAGE_MARKER = QStringLiteral("default");
const QString PATCH_REQUEST_MARKER = QStringLiteral("FORCE_PATCH");

// The configuration markers as the built-in settings name them.
const QStringList BUILT_IN_ROOT_MARKERS {QStringLiteral("package.json"), QStringLiteral("partial-package.json"),
    QStringLiteral("assets.json"), DEFAULT_PACKAGE_MARKER, PATCH_REQUEST_MARKER};

// A document that parses but is not an object, such as "[]", gives an empty object and still
// counts as parsed.
bool parseDocument(const QByteArray& json, QJsonObject& object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    object = document.object();
    return true;
}

EClientGeneration readGeneration(const QString& text)
{
    // The match is exact and case-sensitive: "First" or a missing field gives Unknown.
    if (text == QLatin1String("first"))
        return EClientGeneration::First;
    if (text == QLatin1String("second"))
        return EClientGeneration::Second;
    return EClientGeneration::Unknown;
}

EClientVariant readVariant(const QString& text)
{
    // As with the generation, any other text gives Unknown.
    if (text == QLatin1String("regular"))
        return EClientVariant::Regular;
    if (text == QLatin1String("preview"))
        return EClientVariant::Preview;
    if (text == QLatin1String("test"))
        return EClientVariant::Test;
    if (text == QLatin1String("beta"))
        return EClientVariant::Beta;
    return EClientVariant::Unknown;
}

void appendChunks(const QJsonValue& chunks, const QUrl& base, TChunkInPackageVector& target)
{
    if (!chunks.isArray())
        return;
    // Each element is built with its document's base URL and keeps its position, which is what a
    // file's chunk indices count.
    for (const QJsonValue& chunk : chunks.toArray())
        target.emplace_back(chunk.toObject(), base);
}

void appendFiles(const QJsonValue& files, const QUrl& base, TFileInPackageVector& target)
{
    if (!files.isArray())
        return;
    for (const QJsonValue& file : files.toArray())
        target.emplace_back(file.toObject(), base);
}

// The paths come from the network and are joined to the package directory, where
// files are written, moved and deleted: only a plain relative path below the
// directory is accepted, never one that is rewritten into something else.
bool isSafeRelativePath(const QString& path, const QStringList& rootMarkers)
{
    // Backslashes and NUL characters are refused outright, so only "/" separates segments.
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return false;
    // QDir::isAbsolutePath also catches absolute forms that do not start with "/", such as a drive
    // letter.
    if (path.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(path))
        return false;
    // Empty segments are refused too, so that one file cannot be listed under two spellings.
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        // "a//b", "a/./b", "../x" and a trailing "a/" each contain a bad segment.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    // Only a whole-path match counts, and it is case-sensitive: "package.json" is refused, while
    // "data/package.json" is accepted.
    return !rootMarkers.contains(path);
}

QString findUnsafeEntry(const QString& executable, const TFileInPackageVector& files, const TChunkInPackageVector& chunks,
    const QStringList& rootMarkers)
{
    // An empty executable is a package that starts nothing.
    if (!executable.isEmpty() && !isSafeRelativePath(executable, rootMarkers))
        return QStringLiteral("executable path ") + executable;
    QSet<QString> seenPaths;
    for (const TFileInPackage& file : files) {
        const QString& path = file.relativeLocalPath();
        if (!isSafeRelativePath(path, rootMarkers))
            return QStringLiteral("file path ") + path;
        // The comparison is exact text over both documents' files, so a path listed in the package
        // and again in the assets is refused.
        if (seenPaths.contains(path))
            return QStringLiteral("file listed twice ") + path;
        seenPaths.insert(path);
        // A file without chunks is downloaded whole, so it needs the address of its
        // data unless it is empty; one made of chunks must be exactly their sum.
        const std::vector<int> indices = file.chunks();
        if (indices.empty()) {
            // A zero-size file needs no data and passes without a URL.
            if (file.unpackedFileMetadata().fileSize() > 0 && file.fullChunk().fileUrl().isEmpty())
                return QStringLiteral("no data offered for ") + path;
            continue;
        }
        TFileSize sum = 0;
        for (int index : indices) {
            // Indices point into the combined chunk vector, package chunks first.
            if (index < 0 || static_cast<size_t>(index) >= chunks.size())
                return QStringLiteral("chunk index %1 of ").arg(index) + path;
            const TFileSize size = chunks[static_cast<size_t>(index)].unpackedFileMetadata().fileSize();
            // Comparing against what remains keeps sum at most the file size. For a 100-byte file
            // with chunks of 60 and 50, the second one exceeds the 40 left and is refused.
            if (size > file.unpackedFileMetadata().fileSize() - sum)
                return QStringLiteral("chunk sizes exceed the size of ") + path;
            sum += size;
        }
        // Chunks of 60 and 30 for a 100-byte file sum to 90 and are refused here.
        if (sum != file.unpackedFileMetadata().fileSize())
            return QStringLiteral("chunk sizes do not add up to the size of ") + path;
    }
    // Empty text means every entry passed.
    return QString();
}

}

TPackageConfigurationReader::TPackageConfigurationReader(
    QByteArray packageJson, QByteArray assetJson, const QUrl& packageBase, const QUrl& assetBase)
    : TPackageConfigurationReader(std::move(packageJson), std::move(assetJson), packageBase, assetBase, BUILT_IN_ROOT_MARKERS)
{
}

// No entry may take the names these settings give the package, partial-package and asset files.
TPackageConfigurationReader::TPackageConfigurationReader(QByteArray packageJson, QByteArray assetJson, const QUrl& packageBase,
    const QUrl& assetBase, const TLauncherSettings& settings)
    : TPackageConfigurationReader(std::move(packageJson), std::move(assetJson), packageBase, assetBase,
        QStringList {settings.installedPackageMarker(), settings.partiallyInstalledPackageMarker(), settings.assetFileName(),
            DEFAULT_PACKAGE_MARKER, PATCH_REQUEST_MARKER})
{
}

TPackageConfigurationReader::TPackageConfigurationReader(QByteArray packageJson, QByteArray assetJson, const QUrl& packageBase,
    const QUrl& assetBase, const QStringList& rootMarkers)
    : m_packageBase(packageBase)
    , m_assetBase(assetBase)
    , m_rawPackageJson(std::move(packageJson))
    , m_rawAssetJson(std::move(assetJson))
{
    QJsonObject package;
    // On failure, every field except the two bases and the raw bytes keeps its default, and
    // initializedSuccessfully stays false.
    if (!parseDocument(m_rawPackageJson, package)) {
        qCritical() << "JSON package configuration file could not be parsed, using default package.";
        return;
    }
    // Empty asset bytes mean there is no asset document. Non-empty bytes that do not parse fail
    // the whole reader.
    const bool hasAssets = !m_rawAssetJson.isEmpty();
    QJsonObject assets;
    if (hasAssets && !parseDocument(m_rawAssetJson, assets)) {
        qCritical() << "JSON asset configuration file could not be parsed, using default package.";
        return;
    }

    // Missing fields give empty texts and Unknown enums rather than a failure.
    m_packageVersion = package.value(QLatin1String("version")).toString();
    m_relativeExecutablePath = package.value(QLatin1String("executable")).toString();
    m_clientGeneration = readGeneration(package.value(QLatin1String("generation")).toString());
    m_clientVariant = readVariant(package.value(QLatin1String("variant")).toString());
    appendChunks(package.value(QLatin1String("chunks")), m_packageBase, m_chunks);
    appendFiles(package.value(QLatin1String("files")), m_packageBase, m_files);
    const QJsonValue parameters = package.value(QLatin1String("parameters"));
    if (parameters.isArray()) {
        // A parameter that is not a string is appended as an empty string, so the positions of the
        // others are kept.
        for (const QJsonValue& parameter : parameters.toArray())
            m_executableParameters.append(parameter.toString());
    }

    if (hasAssets) {
        const QJsonValue version = assets.value(QLatin1String("version"));
        // A JSON number such as 12 becomes "12" and a string is taken as it is. Anything else is
        // empty and reads as "?".
        m_assetVersion = version.isDouble() ? QString::number(version.toInt()) : version.toString();
        appendChunks(assets.value(QLatin1String("chunks")), m_assetBase, m_chunks);
        appendFiles(assets.value(QLatin1String("files")), m_assetBase, m_files);
    }
    // findFileByRelativePath relies on this order, so the sort must follow the last append.
    m_files.sortByLocalFilename();

    const QString unsafeEntry = findUnsafeEntry(m_relativeExecutablePath, m_files, m_chunks, rootMarkers);
    if (!unsafeEntry.isEmpty()) {
        qCritical() << "Package configuration rejected:" << unsafeEntry;
        // Nothing of a rejected document stays usable, as if it had not parsed.
        QByteArray rawPackageJson = std::move(m_rawPackageJson);
        QByteArray rawAssetJson = std::move(m_rawAssetJson);
        *this = TPackageConfigurationReader();
        m_packageBase = packageBase;
        m_assetBase = assetBase;
        m_rawPackageJson = std::move(rawPackageJson);
        m_rawAssetJson = std::move(rawAssetJson);
        return;
    }
    // This is reached only when parsing and every check have passed.
    m_initializedSuccessfully = true;
}

bool TPackageConfigurationReader::initializedSuccessfully() const
{
    return m_initializedSuccessfully;
}

QString TPackageConfigurationReader::packageVersion() const
{
    return m_packageVersion.isEmpty() ? QStringLiteral("?") : m_packageVersion;
}

QString TPackageConfigurationReader::assetVersion() const
{
    return m_assetVersion.isEmpty() ? QStringLiteral("?") : m_assetVersion;
}

QString TPackageConfigurationReader::combinedPackageAndAssetVersion() const
{
    // A package version of "1.2" without an asset document gives "P1.2 A?".
    return QStringLiteral("P%1 A%2").arg(packageVersion(), assetVersion());
}

const QString& TPackageConfigurationReader::relativeExecutablePath() const
{
    return m_relativeExecutablePath;
}

const QStringList& TPackageConfigurationReader::executableParameters() const
{
    return m_executableParameters;
}

EClientGeneration TPackageConfigurationReader::clientGeneration() const
{
    return m_clientGeneration;
}

EClientVariant TPackageConfigurationReader::clientVariant() const
{
    return m_clientVariant;
}

const TChunkInPackageVector& TPackageConfigurationReader::containedChunks() const
{
    return m_chunks;
}

const TFileInPackageVector& TPackageConfigurationReader::containedFiles() const
{
    return m_files;
}

TFileInPackageVector::const_iterator TPackageConfigurationReader::findFileByRelativePath(const QString& path) const
{
    // This lookup works on the sorted vector and depends on the sort done in the constructor.
    return m_files.findByFilenameWhenSortedByFilename(path);
}

const QByteArray& TPackageConfigurationReader::rawPackageJsonData() const
{
    return m_rawPackageJson;
}

const QByteArray& TPackageConfigurationReader::rawAssetJsonData() const
{
    return m_rawAssetJson;
}

}
