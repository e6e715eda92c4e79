#pragma once

#include "publish/publisher.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace korva::testing {

// The test client (see testclient.h) as the package "Quillon": bin/client and the other
// files, published into `cdn`/quillon, those of `assetPaths` as its asset configuration.
// Returns a launcher configuration that names it and installs it automatically; what was
// published goes to `published` when given.
QByteArray publishAutomaticallyInstalledClient(const QString& cdn, const QMap<QString, QByteArray>& otherFiles = {},
    publish::EChunkStorage storage = publish::EChunkStorage::Raw, const QStringList& assetPaths = {},
    publish::TPublishResult* published = nullptr);

}
