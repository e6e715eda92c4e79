#pragma once

#include <QtGlobal>

#include <array>

class QImage;

namespace shared {

// Per-channel counts of the pixels of an image; alpha is ignored.
class THistogramData
{
public:
    using TChannel = std::array<quint32, 256>;

    explicit THistogramData(const QImage& image);

    const TChannel& red() const { return m_red; }
    const TChannel& green() const { return m_green; }
    const TChannel& blue() const { return m_blue; }
    // Indexed by (11 r + 16 g + 5 b) / 32.
    const TChannel& luma() const { return m_luma; }

private:
    TChannel m_red;
    TChannel m_green;
    TChannel m_blue;
    TChannel m_luma;
};

}
