#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace korva::launcher {

// Bounds for a picture named by the network: the body kept in memory, and the pixels
// of the picture and of its scaled copy.
constexpr qint64 MAXIMUM_HINT_PICTURE_BYTES = 8 * 1024 * 1024;
constexpr int MAXIMUM_HINT_PICTURE_SIDE = 4096;
// The whole answer of a picture must come within this time from its request; the
// transfer time-out alone restarts with every byte, so a trickling server could hold
// the banner row for as long as it likes.
constexpr int HINT_PICTURE_DEADLINE_MS = 60000;
// Set to a shorter time in milliseconds, it shortens the deadline (for tests).
constexpr char HINT_PICTURE_DEADLINE_VARIABLE[] = "QUILLON_LAUNCHER_TEST_HINT_PICTURE_DEADLINE_MS";

// Fetches a hint's picture over http or https with a network access manager of its
// own, in a nested event loop, and scales it to cover the given size (smoothly,
// keeping its aspect ratio). Empty when the address is of another scheme, the
// request fails, times out or misses its deadline, the body is too large, the picture
// is not a raster picture or cannot be decoded, or it or its scaled copy is too large.
QPixmap fetchHintPicture(const QString& address, const QSize& coverSize);

}
