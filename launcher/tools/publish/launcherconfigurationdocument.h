#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace korva::publish {

// A remote launcher configuration document.
struct TLauncherConfigurationDocument
{
    struct TBuild
    {
        QString os = QStringLiteral("linux");
        QString architecture = QStringLiteral("x86_64");
        // Absolute, or relative to the document's address.
        QString url;
        // Left out when empty.
        QString assetsUrl;
    };

    struct TPackageEntry
    {
        QString name;
        // Without the ".app" that the launcher appends; one plain name.
        QString directoryName;
        QString logoLinkTarget;
        bool installAutomatically = false;
        std::vector<TBuild> builds;

        // Throws std::invalid_argument for a directory name that is not a plain name.
        QJsonObject toJson() const;
    };

    std::optional<TPackageEntry> launcher;
    std::vector<TPackageEntry> packages;
    // Each left out when empty.
    QString hardwareSurvey;
    QString hints;
    QString funnel;
    bool preventDefaultAutostart = false;
    bool showPackageNames = false;

    QByteArray toJson() const;
    // Throws std::runtime_error when the file cannot be written.
    void writeTo(const QString& path) const;
};

}
