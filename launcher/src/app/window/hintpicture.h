#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace korva::launcher {

// Bounds for a picture named by the network: the body kept in memory, and the pixels
// of the picture and of its scaled copy.
constexpr qint64 MAXIMUM_HINT_PICTURE_BYTES = 8 * 1024 * 1024;
constexpr int MAXIMUM_HINT_PICTURE_SIDE = 4096;

// Fetches a hint's picture over http or https with a network access manager of its
// own, in a nested event loop, and scales it to cover the given size (smoothly,
// keeping its aspect ratio). Empty when the address is of another scheme, the
// request fails or times out, the body is too large, the picture is not a raster
// picture, or it or its scaled copy is too large.
QPixmap fetchHintPicture(const QString& address, const QSize& coverSize);

}
