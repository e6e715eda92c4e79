#pragma once

#include "engine/package/chunkinpackage.h"
#include "engine/package/fileinpackage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

namespace korva::launcher {

class TLauncherSettings;

enum class EClientGeneration : int32_t { Unknown = 0, First = 1, Second = 2 };

enum class EClientVariant : int32_t { Unknown = 0, Regular = 1, Preview = 2, Beta = 3, Test = 4 };

// A package configuration and its optional asset configuration, read as one
// description of the package. A reader that did not initialise holds no files, no
// chunks and no executable, and must not drive an update, a removal or a start.
class TPackageConfigurationReader
{
public:
    TPackageConfigurationReader() = default;
    // No entry may name a marker file at the package root: here the markers of the
    // built-in settings.
    TPackageConfigurationReader(QByteArray packageJson, QByteArray assetJson, const QUrl& packageBase, const QUrl& assetBase);
    // The same with the marker names that these settings give.
    TPackageConfigurationReader(QByteArray packageJson, QByteArray assetJson, const QUrl& packageBase, const QUrl& assetBase,
        const TLauncherSettings& settings);

    // False for a document that is not valid JSON or that names a path, chunk or
    // size that cannot be installed safely, or a file that it offers no data for.
    bool initializedSuccessfully() const;

    // "?" when empty.
    QString packageVersion() const;
    QString assetVersion() const;
    // "P<package version> A<asset version>", the text that tells whether a package is current.
    QString combinedPackageAndAssetVersion() const;

    // Empty when the package names no executable.
    const QString& relativeExecutablePath() const;
    const QStringList& executableParameters() const;
    EClientGeneration clientGeneration() const;
    EClientVariant clientVariant() const;

    // The package document's chunks followed by the asset document's.
    const TChunkInPackageVector& containedChunks() const;
    // The files of both documents, sorted by relative path.
    const TFileInPackageVector& containedFiles() const;
    TFileInPackageVector::const_iterator findFileByRelativePath(const QString& path) const;

    const QByteArray& rawPackageJsonData() const;
    const QByteArray& rawAssetJsonData() const;

private:
    TPackageConfigurationReader(QByteArray packageJson, QByteArray assetJson, const QUrl& packageBase, const QUrl& assetBase,
        const QStringList& rootMarkers);

    QUrl m_packageBase;
    QUrl m_assetBase;
    QString m_packageVersion;
    QString m_assetVersion;
    EClientGeneration m_clientGeneration = EClientGeneration::Unknown;
    EClientVariant m_clientVariant = EClientVariant::Unknown;
    QString m_relativeExecutablePath;
    QStringList m_executableParameters;
    TChunkInPackageVector m_chunks;
    TFileInPackageVector m_files;
    QByteArray m_rawPackageJson;
    QByteArray m_rawAssetJson;
    bool m_initializedSuccessfully = false;
};

}
