/*
 * Builds four 256-bin histograms of an image in one pass: each pixel adds one to its red, green
 * and blue bins and to one bin of a weighted luma.
 */
#include "shared/graphics/histogramdata.h"

#include <QColor>
#include <QImage>

namespace shared {

THistogramData::THistogramData(const QImage& image)
{
    // std::array members start uninitialised, so each channel is zeroed before counting.
    m_red.fill(0);
    m_green.fill(0);
    m_blue.fill(0);
    m_luma.fill(0);
    // Unpremultiplied, so that every pixel counts with its own colour whatever its alpha.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const int r = qRed(line[x]);
            const int g = qGreen(line[x]);
            const int b = qBlue(line[x]);
            ++m_red[r];
            ++m_green[g];
            ++m_blue[b];
            // The weights sum to 32, so the index stays within 0..255; pure red (255, 0, 0) lands
            // in bin 2805 / 32 = 87.
            ++m_luma[(11 * r + 16 * g + 5 * b) / 32];
        }
    }
}

}
