// Publishes a directory as a client package for the demo and for trying the launcher
// by hand: the package (and asset) configuration with its chunks goes to
// <output>/<directory>/, and <output>/launcher.json lists the package, replacing an
// earlier entry of the same directory, so several runs build one launcher configuration.
// Serve <output> and point URLS/launcherConfiguration at its launcher.json.

#include "publish/launcherconfigurationdocument.h"
#include "publish/publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

using korva::publish::EChunkStorage;
using korva::publish::TLauncherConfigurationDocument;
using korva::publish::TPublication;
using korva::publish::TPublisher;
using korva::publish::TPublishOptions;

namespace {

// Written at the root of the output directory, next to the package directories it lists.
const QString LAUNCHER_CONFIGURATION_NAME = QStringLiteral("launcher.json");

// A mistyped path would otherwise read as a directory without a client.
void requireDirectory(const QString& path, const char* what)
{
    // A missing path and a path that is a file get different messages.
    const QFileInfo info(path);
    if (!info.exists())
        throw std::invalid_argument(std::string("the ") + what + " directory " + path.toStdString() + " does not exist");
    if (!info.isDir())
        throw std::invalid_argument(std::string("the ") + what + " " + path.toStdString() + " is not a directory");
}

// Without --executable the client is the first file, by path, that may be executed.
QString firstExecutable(const QString& source)
{
    QStringList candidates;
    // Absolute, so that the paths come out relative to the source directory.
    const QDir directory(QDir(source).absolutePath());
    // Regular files only, hidden ones included and symbolic links skipped, through every
    // subdirectory.
    QDirIterator iterator(directory.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        // Only the owner's execute permission is tested; group and other bits do not count.
        if (QFileInfo(path).permissions().testFlag(QFileDevice::ExeOwner))
            candidates.append(directory.relativeFilePath(path));
    }
    // Sorting the relative paths makes the choice independent of iteration order; "bin/client"
    // comes before "client", because "b" sorts before "c".
    candidates.sort();
    if (candidates.isEmpty())
        throw std::invalid_argument("no executable file in the source; name one with --executable");
    return candidates.first();
}

// Two paths that differ only in case or in the Unicode form of their characters are one
// file on a data folder that folds them (exFAT, and the product's own platform by
// default), where the launcher then refuses to install the package.
void warnOfNameTwins(const QStringList& sources)
{
    // Maps each folded path to the first real path seen with that folded form.
    QHash<QString, QString> firstOfGroup;
    for (const QString& source : sources) {
        // Every source shares one map and paths are relative, so twins across the package and
        // asset sources are found too. The same relative path in both sources is one string and
        // raises no warning.
        const QDir directory(QDir(source).absolutePath());
        QDirIterator iterator(directory.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (iterator.hasNext()) {
            const QString path = directory.relativeFilePath(iterator.next());
            // NFC, then case folding, then NFC again, because folding can leave characters that
            // are no longer composed; a decomposed "é" and a composed "É" end up the same.
            const QString folded =
                path.normalized(QString::NormalizationForm_C).toCaseFolded().normalized(QString::NormalizationForm_C);
            const auto first = firstOfGroup.constFind(folded);
            if (first == firstOfGroup.constEnd())
                firstOfGroup.insert(folded, path);
            else if (*first != path)
                std::fprintf(stderr,
                    "quillon-publish: warning: %s and %s differ only in case or normalisation; a data folder that takes "
                    "them for one file cannot install the package\n",
                    qUtf8Printable(*first), qUtf8Printable(path));
        }
    }
}

// The existing launcher configuration with this package's entry put in place of the old one.
QByteArray mergedLauncherConfiguration(const QString& path, const QJsonObject& entry)
{
    QJsonObject document;
    QFile existing(path);
    // An existing file must open and parse. Without one, the default document is the starting
    // point, so its default keys appear in the new file too.
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString());
        QJsonParseError error;
        document = QJsonDocument::fromJson(existing.readAll(), &error).object();
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(path.toStdString() + " is not JSON: " + error.errorString().toStdString());
    } else {
        document = QJsonDocument::fromJson(TLauncherConfigurationDocument().toJson()).object();
    }
    QJsonArray packages = document.value(QStringLiteral("packages")).toArray();
    const QJsonValue directory = entry.value(QStringLiteral("directoryname"));
    // The first entry whose directoryname equals the new one is replaced, and any later duplicates
    // stay. With no match the entry is appended, so repeated runs for other directories collect
    // entries.
    int position = 0;
    while (position < packages.size() && packages.at(position).toObject().value(QStringLiteral("directoryname")) != directory)
        ++position;
    if (position < packages.size())
        packages.replace(position, entry);
    else
        packages.append(entry);
    // Only "packages" is replaced; every other key of an existing file is kept as it was.
    document.insert(QStringLiteral("packages"), packages);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Unlike writeTo, a plain QFile truncates and rewrites the file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Publishes a directory as a client package. A chunk keeps its LZMA frame where the frame is smaller than the "
        "chunk and is stored unframed otherwise (--raw stores every chunk unframed).\n"
        "Chunk files are named by the bytes they unpack to, so publishing into an output that holds chunk files "
        "stored otherwise (by an earlier build of this tool, with another --preset or --raw) fails with \"already "
        "holds other bytes\": publish into a new output directory, or remove the package's chunks directory first."));
    parser.addHelpOption();
    const QCommandLineOption source(QStringLiteral("source"), QStringLiteral("Package files."), QStringLiteral("dir"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Directory to serve."), QStringLiteral("cdn-dir"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Package name."), QStringLiteral("name"));
    const QCommandLineOption directory(
        QStringLiteral("directory"), QStringLiteral("Package directory name (without .app)."), QStringLiteral("dirname"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Package version."), QStringLiteral("v"));
    const QCommandLineOption executable(QStringLiteral("executable"),
        QStringLiteral("Client executable inside the package (default: the first executable file)."), QStringLiteral("path"));
    const QCommandLineOption assetSource(QStringLiteral("asset-source"), QStringLiteral("Asset files."), QStringLiteral("dir"));
    const QCommandLineOption assetVersion(
        QStringLiteral("asset-version"), QStringLiteral("Asset version (default: the package version)."), QStringLiteral("v"));
    const QCommandLineOption average(
        QStringLiteral("average"),
        QStringLiteral("Average chunk size (default 8 MiB), for tests: an update of a complete installation keeps the "
                       "chunks that stand at their listed places whatever the average, but where the launcher must cut "
                       "files (an interrupted update, a file whose size changed) it cuts them at 8 MiB, so of a package "
                       "cut at another average only the files of one chunk are kept then."),
        QStringLiteral("bytes"));
    const QCommandLineOption preset(
        QStringLiteral("preset"), QStringLiteral("LZMA preset, 0 (fast) to 9 (default 6)."), QStringLiteral("level"));
    const QCommandLineOption raw(QStringLiteral("raw"), QStringLiteral("Store every chunk unframed."));
    const QCommandLineOption baseUrl(QStringLiteral("base-url"),
        QStringLiteral("Address of the served output directory; the configuration links are relative without it."),
        QStringLiteral("url"));
    const QCommandLineOption parameter(QStringLiteral("parameter"),
        QStringLiteral("A parameter the launcher passes to the client; repeat it for several, in order."), QStringLiteral("text"));
    const QCommandLineOption installAutomatically(QStringLiteral("install-automatically"),
        QStringLiteral("The launcher installs the package by itself at a first launch."));
    // Only the options added here are recognised by the parser.
    parser.addOptions({source, output, name, directory, version, executable, assetSource, assetVersion, average, preset, raw, baseUrl});
    parser.addOptions({parameter, installAutomatically});
    parser.process(application);

    // Missing required options end the run with exit code 2, before anything is read or written;
    // failures later on give 1.
    for (const QCommandLineOption& required : {source, output, name, directory, version}) {
        if (!parser.isSet(required)) {
            std::fprintf(stderr, "quillon-publish: --%s is required\n", qPrintable(required.names().first()));
            return 2;
        }
    }

    try {
        TPublishOptions options;
        // Without --average the default in TPublishOptions stays; text that does not parse as an
        // unsigned number is refused.
        if (parser.isSet(average)) {
            bool valid = false;
            options.averageChunkSize = parser.value(average).toULong(&valid);
            if (!valid)
                throw std::invalid_argument("--average needs a number of bytes");
        }
        if (parser.isSet(preset)) {
            bool valid = false;
            // A negative or non-numeric level fails toUInt, and values above 9 are refused as
            // well, so only plain levels 0 to 9 get through.
            options.lzmaPreset = parser.value(preset).toUInt(&valid);
            if (!valid || options.lzmaPreset > 9)
                throw std::invalid_argument("--preset needs a level from 0 to 9");
        }
        // --raw stores every chunk unframed; otherwise a chunk keeps its LZMA frame only where
        // that is smaller.
        options.storage = parser.isSet(raw) ? EChunkStorage::Raw : EChunkStorage::LzmaWhereSmaller;

        TPublication publication;
        publication.source = parser.value(source);
        publication.assetSource = parser.value(assetSource);
        requireDirectory(publication.source, "source");
        // The asset source is only checked when it is given; without it the value is an empty
        // string.
        if (parser.isSet(assetSource))
            requireDirectory(publication.assetSource, "asset source");
        warnOfNameTwins(parser.isSet(assetSource) ? QStringList {publication.source, publication.assetSource}
                                                  : QStringList {publication.source});
        publication.version = parser.value(version);
        // Package and asset versions match unless --asset-version is given.
        publication.assetVersion = parser.isSet(assetVersion) ? parser.value(assetVersion) : parser.value(version);
        // Runs only after the source has been checked, so a mistyped source is reported as such
        // rather than as "no executable".
        publication.executable = parser.isSet(executable) ? parser.value(executable) : firstExecutable(publication.source);
        // Repeated --parameter values keep the order they were given in.
        publication.parameters = parser.values(parameter);

        // Made absolute so the output paths below do not depend on how the argument was written.
        const QString outputDirectory = QDir(parser.value(output)).absolutePath();
        const QString packageDirectory = parser.value(directory);
        QString prefix = parser.value(baseUrl);
        if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        prefix += packageDirectory + QLatin1Char('/');
        TLauncherConfigurationDocument::TPackageEntry entry;
        entry.name = parser.value(name);
        entry.directoryName = packageDirectory;
        entry.installAutomatically = parser.isSet(installAutomatically);
        TLauncherConfigurationDocument::TBuild build;
        build.url = prefix + publication.packageConfigurationName;
        // Without assets the build gets no assetsurl, and the key is left out of the JSON.
        if (publication.hasAssets())
            build.assetsUrl = prefix + publication.assetConfigurationName;
        entry.builds.push_back(build);
        // Checks the directory name before anything is written below it.
        const QJsonObject entryJson = entry.toJson();

        // Chunks and configurations go into a subdirectory named after the package directory.
        TPublisher(options).publish(publication, outputDirectory + QLatin1Char('/') + packageDirectory);
        const QString configurationPath = outputDirectory + QLatin1Char('/') + LAUNCHER_CONFIGURATION_NAME;
        // Merged only after publishing succeeded, so a failed publish leaves launcher.json
        // unchanged.
        writeFile(configurationPath, mergedLauncherConfiguration(configurationPath, entryJson));
        // On success the path of the launcher configuration is printed on standard output.
        std::printf("%s\n", qPrintable(configurationPath));
    } catch (const std::exception& error) {
        // Any std::exception from the checks, the publisher or the file steps ends the run here
        // with exit code 1.
        std::fprintf(stderr, "quillon-publish: %s\n", error.what());
        return 1;
    }
    return 0;
}
