// The updating splash with its real picture: the self-update's progress must stand whole
// on the picture's plate, clear of the logo, the word mark and the status line, for
// figures of any size, on screens of any scale.

#include "app/selfupdatesplash.h"
#include "app/selfupdatesplashmessage.h"
#include "app/window/windowfixture.h"

#include <QCoreApplication>
#include <QFontInfo>
#include <QImage>
#include <QPixmap>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using korva::launcher::TSelfUpdateSplash;
using korva::launcher::TSelfUpdateSplashMessage;

namespace {

const QString PICTURE = QStringLiteral(":/images/launcher/LauncherLogo_UpdatingLauncher.png");
// The inside of the plate, as the artwork generator draws it.
const QRgb PLATE = qRgba(0x14, 0x0d, 0x09, 0xff);
constexpr quint64 MOST = std::numeric_limits<quint64>::max();

class TCatalogue
{
public:
    TCatalogue()
    {
        EXPECT_TRUE(m_translator.load(QStringLiteral(LAUNCHER_CATALOGUE)));
        QCoreApplication::installTranslator(&m_translator);
    }
    ~TCatalogue() { QCoreApplication::removeTranslator(&m_translator); }

private:
    QTranslator m_translator;
};

std::string described(const QRect& rect)
{
    return QStringLiteral("%1 x %2 at (%3, %4)").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y()).toStdString();
}

// The first pixel of the area that is not the plate's inside, described; empty when
// there is none.
std::string firstOffPlate(const QImage& picture, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!picture.rect().contains(x, y))
                return QStringLiteral("(%1, %2) outside the picture").arg(x).arg(y).toStdString();
            if (picture.pixel(x, y) != PLATE)
                return QStringLiteral("(%1, %2) of colour %3").arg(x).arg(y).arg(picture.pixel(x, y), 8, 16, QLatin1Char('0')).toStdString();
        }
    }
    return std::string();
}

// The smallest rectangle in logical pixels, those of the measures, that holds every
// pixel in which the two grabs differ. A grab is in device pixels, as many to a logical
// one as its ratio says; a device pixel counts for every logical one that it touches.
QRect changedArea(const QImage& before, const QImage& after)
{
    const qreal ratio = after.devicePixelRatio();
    QRect changed;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (before.pixel(x, y) != after.pixel(x, y)) {
                changed |= QRect(QPoint(static_cast<int>(std::floor(x / ratio)), static_cast<int>(std::floor(y / ratio))),
                    QPoint(static_cast<int>(std::ceil((x + 1) / ratio)) - 1, static_cast<int>(std::ceil((y + 1) / ratio)) - 1));
            }
        }
    }
    return changed;
}

// As QWidget::grab, at the ratio of device pixels to logical ones given.
QImage grab(QWidget& widget, qreal ratio)
{
    QPixmap pixmap(widget.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    widget.render(&pixmap);
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// This screen's ratio first, then those of other screens.
std::vector<qreal> screenRatios(const QWidget& widget)
{
    std::vector<qreal> ratios {widget.devicePixelRatioF()};
    for (const qreal other : {1.0, 1.5, 2.0}) {
        if (!qFuzzyCompare(other, ratios.front()))
            ratios.push_back(other);
    }
    return ratios;
}

TEST(SelfUpdateSplashTest, ProgressStandsWholeOnThePlateForFiguresOfAnySize)
{
    TCatalogue catalogue;
    const QImage bare = QImage(PICTURE).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(bare.size(), QSize(196, 152));
    struct TCase
    {
        quint64 received;
        quint64 total;
        // The size that the text keeps at least: it shrinks only as far as it must.
        int pixelSize;
        const char* screenshot;
    };
    const std::vector<TCase> cases {
        {0, 0, TSelfUpdateSplash::MESSAGE_PIXEL_SIZE, nullptr},
        {12'345'678, 48'000'000, TSelfUpdateSplash::MESSAGE_PIXEL_SIZE, "selfupdate-splash"},
        {1'048'576, 1'500'000'000, TSelfUpdateSplash::MESSAGE_PIXEL_SIZE, nullptr},
        {1'048'576, MOST, 12, nullptr},
        {MOST - 1, MOST, 10, "selfupdate-splash-widest"},
    };
    for (const TCase& test : cases) {
        TSelfUpdateSplash splash {QPixmap(PICTURE)};
        const std::vector<qreal> ratios = screenRatios(splash);
        std::vector<QImage> unwritten;
        for (const qreal ratio : ratios)
            unwritten.push_back(grab(splash, ratio));
        auto* message = new TSelfUpdateSplashMessage(&splash);
        message->setProgress(test.received, test.total);
        const QString text = splash.message();
        SCOPED_TRACE(text.toStdString());

        const QFont font = TSelfUpdateSplash::messageFont(text);
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
        EXPECT_GE(QFontInfo(font).pixelSize(), test.pixelSize);
        const QRect taken = TSelfUpdateSplash::messageRect(text);
        EXPECT_TRUE(bare.rect().contains(taken)) << described(taken);
        EXPECT_EQ(firstOffPlate(bare, taken), "") << described(taken);

        // What the splash draws lies inside the measured rectangle, so the measure is
        // that of the drawing, on this screen and on screens of other ratios.
        for (std::size_t index = 0; index < ratios.size(); ++index) {
            SCOPED_TRACE(QStringLiteral("%1 device pixels to a logical one").arg(ratios[index]).toStdString());
            const QImage written = grab(splash, ratios[index]);
            const QRect changed = changedArea(unwritten[index], written);
            EXPECT_FALSE(changed.isEmpty());
            EXPECT_TRUE(taken.contains(changed)) << described(changed) << " outside " << described(taken);
            if (test.screenshot && index == 0)
                korva::testing::saveScreenshot(written, test.screenshot);
        }
    }
}

}
