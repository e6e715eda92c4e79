/*
 * Checks that THistogramData counts each pixel once into a 256-bin red, green, blue and luma
 * histogram. Alpha plays no part, and a null image leaves every bin at zero.
 */
#include "shared/graphics/histogramdata.h"

#include <QImage>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

struct TCount
{
    int index;
    quint32 count;
};

// Builds the expected 256 bins by adding each listed count at its index, so repeated indices add
// up. Every bin not listed must be zero.
void expectOnly(const shared::THistogramData::TChannel& channel, const std::vector<TCount>& counts)
{
    shared::THistogramData::TChannel expected{};
    for (const TCount& c : counts)
        expected[c.index] += c.count;
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(channel[i], expected[i]) << "index " << i;
}

TEST(HistogramDataTest, CountsEveryPixelPerChannelAndLuma)
{
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    const shared::THistogramData redHistogram(red);
    expectOnly(redHistogram.red(), {{255, 4}});
    expectOnly(redHistogram.green(), {{0, 4}});
    expectOnly(redHistogram.blue(), {{0, 4}});
    // Luma weighs red, green and blue by 11, 16 and 5 over 32 and truncates: pure red gives 11 *
    // 255 / 32 = 87.65, counted in bin 87.
    expectOnly(redHistogram.luma(), {{87, 4}});

    // Alpha is ignored: a transparent pixel counts with its colour.
    QImage mixed(3, 1, QImage::Format_ARGB32);
    mixed.setPixel(0, 0, qRgba(10, 20, 30, 0));
    mixed.setPixel(1, 0, qRgba(255, 255, 255, 255));
    mixed.setPixel(2, 0, qRgba(10, 20, 30, 128));
    const shared::THistogramData mixedHistogram(mixed);
    expectOnly(mixedHistogram.red(), {{10, 2}, {255, 1}});
    expectOnly(mixedHistogram.green(), {{20, 2}, {255, 1}});
    expectOnly(mixedHistogram.blue(), {{30, 2}, {255, 1}});
    // (11 * 10 + 16 * 20 + 5 * 30) / 32 = 18.
    expectOnly(mixedHistogram.luma(), {{18, 2}, {255, 1}});

    // A null QImage has no pixels, so even bin 0 stays empty.
    const shared::THistogramData empty{QImage()};
    expectOnly(empty.luma(), {});
}

}
