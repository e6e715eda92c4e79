// Draws the launcher's built-in artwork and writes every image under its resource
// name into the directory given as the only argument. The output is deterministic,
// so a rerun after a change shows up as a reviewable diff of only the touched files.
//
// Run through scripts/generate-artwork.sh (it needs a QPA platform; offscreen will do).

#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <QtMath>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

const QColor TEXT_COLOUR(0xDA, 0xDA, 0xBC);
const QColor INK(0x14, 0x0d, 0x09);
const QColor EARTH(0x2b, 0x1d, 0x12);
const QColor GOLD_LIGHT(0xf2, 0xd6, 0x96);
const QColor GOLD(0xc8, 0x8a, 0x3c);
const QColor GOLD_DARK(0x7a, 0x4a, 0x1c);
const QString FONT_FAMILY = QStringLiteral("Liberation Sans");

// Returns one stream on standard error, created on first use, so that every error message in the
// program goes through the same buffered writer.
QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Fixed-seed generator, so that the landscape comes out the same on every run.
class TSequence
{
public:
    // The state is the seed as given, so equal seeds give equal sequences; background() relies on
    // this to draw the same stars and ridges on every run.
    explicit TSequence(uint32_t seed) : m_state(seed) {}
    double next()
    {
        // One linear congruential step; the unsigned 32-bit arithmetic wraps, so the state stays
        // modulo 2^32 without any explicit reduction.
        m_state = m_state * 1664525u + 1013904223u;
        // Keeps the top 24 bits and divides by 2^24, so the result lies in [0, 1). From state 0
        // the next state is 1013904223, whose top 24 bits are 3960563, which gives about 0.236.
        return double(m_state >> 8) / double(1u << 24);
    }

private:
    uint32_t m_state;
};

QImage canvas(int width, int height)
{
    // Premultiplied ARGB is the format QPainter draws into fastest; the fill is needed because a
    // new QImage holds undefined pixels, and everything left unpainted must stay fully
    // transparent.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void antialias(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Builds every font the artwork uses. The pixel size is rounded because setPixelSize takes an
// integer, and hinting is turned off so that outlines do not depend on how the platform hints
// glyphs. A letter spacing of zero leaves the font's default spacing untouched.
QFont font(qreal pixelSize, bool bold = true, qreal letterSpacing = 0)
{
    QFont result(FONT_FAMILY);
    result.setPixelSize(qRound(pixelSize));
    result.setBold(bold);
    result.setHintingPreference(QFont::PreferNoHinting);
    if (letterSpacing != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return result;
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// A text outline centred horizontally on centreX with its baseline at baseline.
QPainterPath textPath(const QString& text, const QFont& textFont, qreal centreX, qreal baseline)
{
    QPainterPath path;
    // addText puts the baseline at y = 0, so after the translation the baseline lands exactly on
    // the requested y.
    path.addText(0, 0, textFont, text);
    const QRectF bounds = path.boundingRect();
    // Only x is re-centred: the bounds' centre moves onto centreX. For a path spanning x 2 to 102
    // and centreX 98, the shift is 48 and the text spans 50 to 150.
    return path.translated(centreX - bounds.center().x(), baseline);
}

// Gold lettering with a dark rim and a soft drop shadow, as used by the wordmarks.
void drawEngraved(QPainter& painter, const QPainterPath& path, const QColor& top, const QColor& bottom)
{
    const QRectF bounds = path.boundingRect();
    // save() and restore() bracket the pen and brush changes so that the caller's painter state is
    // left as it was.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 150));
    // The shadow is drawn first and 1.5 pixels lower, so the lettering painted next covers all of
    // it except a thin lower edge.
    painter.drawPath(path.translated(0, 1.5));
    // The gradient runs from the top to the bottom of this path's own bounds, so the full
    // top-to-bottom shading spans every wordmark whatever its size or position.
    QLinearGradient fill(bounds.topLeft(), bounds.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(QPen(withAlpha(INK, 230), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(path);
    painter.restore();
}

// The crest shared by the game and launcher logos: a shield carrying a quill.
void drawCrest(QPainter& painter, const QPointF& centreTop, qreal width, qreal height)
{
    // centreTop is the middle of the shield's top edge. With the logo's values (98, 6), width 50
    // and height 60, the shield runs from x 73 to 123, its straight sides end at y 33, and its
    // point lies at (98, 66).
    const qreal left = centreTop.x() - width / 2;
    const qreal top = centreTop.y();
    QPainterPath shield;
    shield.moveTo(left, top);
    shield.lineTo(left + width, top);
    shield.lineTo(left + width, top + height * 0.45);
    // Two mirrored cubics carry the straight sides, which stop at 45% of the height, down to a
    // point at the bottom centre.
    shield.cubicTo(left + width, top + height * 0.78, left + width * 0.7, top + height * 0.9, centreTop.x(), top + height);
    shield.cubicTo(left + width * 0.3, top + height * 0.9, left, top + height * 0.78, left, top + height * 0.45);
    shield.closeSubpath();

    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 120));
    // The shadow is offset 2 pixels down and drawn before the field, so only its lower edge shows
    // beneath the shield.
    painter.drawPath(shield.translated(0, 2));

    QLinearGradient field(left, top, left, top + height);
    field.setColorAt(0, QColor(0x4a, 0x2a, 0x18));
    field.setColorAt(1, QColor(0x1e, 0x10, 0x0a));
    painter.setBrush(field);
    // A diagonal gradient gives the rim a lighter upper-left and a darker lower-right.
    QLinearGradient rim(left, top, left + width, top + height);
    rim.setColorAt(0, GOLD_LIGHT);
    rim.setColorAt(0.5, GOLD);
    rim.setColorAt(1, GOLD_DARK);
    painter.setPen(QPen(QBrush(rim), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(shield);

    // The quill: a curved vane around a shaft, running from the upper right to the tip.
    const QPointF tip(centreTop.x() - width * 0.16, top + height * 0.84);
    const QPointF crown(centreTop.x() + width * 0.22, top + height * 0.14);
    QPainterPath vane;
    vane.moveTo(tip);
    // The two cubics leave the tip and meet again at it, through the crown, so the vane is one
    // closed outline that the brush can fill.
    vane.cubicTo(QPointF(centreTop.x() - width * 0.30, top + height * 0.45), QPointF(centreTop.x() - width * 0.02, top + height * 0.12), crown);
    vane.cubicTo(QPointF(centreTop.x() + width * 0.22, top + height * 0.40), QPointF(centreTop.x() + width * 0.02, top + height * 0.62), tip);
    QLinearGradient feather(crown, tip);
    feather.setColorAt(0, QColor(0xf4, 0xee, 0xd6));
    feather.setColorAt(1, TEXT_COLOUR.darker(125));
    painter.setPen(QPen(withAlpha(INK, 200), 1.0));
    painter.setBrush(feather);
    painter.drawPath(vane);

    QPainterPath shaft;
    shaft.moveTo(tip);
    // The shaft is an unfilled curve drawn after the vane, so it lies on top of the feather.
    shaft.quadTo(QPointF(centreTop.x() + width * 0.02, top + height * 0.42), crown);
    painter.setPen(QPen(GOLD_DARK, 1.1, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shaft);
    painter.restore();
}

// A small caption line under a logo, between two thin rules.
void drawRuledCaption(QPainter& painter, const QString& text, qreal centreX, qreal baseline, qreal pixelSize, qreal spacing)
{
    // Unlike the wordmark, caption text has only a 1-pixel shadow and a flat fill.
    const QFont captionFont = font(pixelSize, true, spacing);
    const QPainterPath path = textPath(text, captionFont, centreX, baseline);
    const QRectF bounds = path.boundingRect();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 160));
    painter.drawPath(path.translated(0, 1));
    painter.setBrush(TEXT_COLOUR);
    painter.drawPath(path);
    // The rules sit at the vertical middle of the text's bounds, not on the baseline.
    const qreal ruleY = bounds.center().y();
    // Each rule is 28 pixels long and leaves a 6-pixel gap next to the text, and it fades to
    // transparent towards its outer end. With text bounds starting at x 60, the left rule runs
    // from 26 to 54.
    QLinearGradient leftRule(bounds.left() - 34, 0, bounds.left() - 6, 0);
    leftRule.setColorAt(0, withAlpha(GOLD, 0));
    leftRule.setColorAt(1, GOLD);
    painter.setPen(QPen(QBrush(leftRule), 1));
    painter.drawLine(QPointF(bounds.left() - 34, ruleY), QPointF(bounds.left() - 6, ruleY));
    QLinearGradient rightRule(bounds.right() + 6, 0, bounds.right() + 34, 0);
    rightRule.setColorAt(0, GOLD);
    rightRule.setColorAt(1, withAlpha(GOLD, 0));
    painter.setPen(QPen(QBrush(rightRule), 1));
    painter.drawLine(QPointF(bounds.right() + 6, ruleY), QPointF(bounds.right() + 34, ruleY));
    painter.restore();
}

// A status line at the foot of a splash image.
void drawStatusLine(QPainter& painter, const QString& text, qreal centreX, qreal baseline)
{
    // The status text is drawn at 11 pixels with 0.6 pixels of spacing, and it is filled in the
    // light gold rather than in the caption's colour.
    const QPainterPath path = textPath(text, font(11, true, 0.6), centreX, baseline);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 170));
    painter.drawPath(path.translated(0, 1));
    painter.setBrush(GOLD_LIGHT);
    painter.drawPath(path);
    painter.restore();
}

// Logo sheets are 196 x 152: crest on top, the wordmark, a caption, and room for a status line.
QImage logo(const QString& caption, const QString& status)
{
    // Every x of 98 in this function is half of the 196-pixel width. Top to bottom, the parts are
    // the crest from 6 to 66, the wordmark on baseline 102, the caption on 120 and the optional
    // status line on 143.
    QImage image = canvas(196, 152);
    QPainter painter(&image);
    antialias(painter);
    drawCrest(painter, QPointF(98, 6), 50, 60);
    drawEngraved(painter, textPath(QStringLiteral("QUILLON"), font(31, true, 1.5), 98, 102), GOLD_LIGHT, GOLD_DARK);
    drawRuledCaption(painter, caption, 98, 120, 11, 3.0);
    // The status line is drawn only when a status text is given, so passing an empty string gives
    // the plain logo sheet.
    if (!status.isEmpty())
        drawStatusLine(painter, status, 98, 143);
    return image;
}

// The plate for the self-update's progress, which the launcher writes on it: opaque, so
// that the text reads the same over any desktop, and of one colour inside its rim. The
// launcher's TSelfUpdateSplash keeps its message within PROGRESS_PLATE less two pixels
// of rim and margin on every side.
const QRect PROGRESS_PLATE(4, 116, 188, 33);

void drawPlate(QPainter& painter, const QRect& plate)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 120));
    // The shadow is offset 1.5 pixels down, and its corner radius of 3.5 is a little larger than
    // the plate's own radius of 3.
    painter.drawRoundedRect(QRectF(plate).translated(0, 1.5), 3.5, 3.5);
    painter.setPen(QPen(GOLD_DARK, 1));
    painter.setBrush(INK);
    // The rectangle is pulled in by half a pixel, so that the 1-pixel rim falls on whole pixels
    // inside the plate instead of being smeared over two pixels.
    painter.drawRoundedRect(QRectF(plate).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.restore();
}

// The updating sheet has the logo's parts smaller and higher than the other sheets, so
// that the plate at its foot holds the progress beside the status line.
QImage updatingLogo()
{
    QImage image = canvas(196, 152);
    QPainter painter(&image);
    antialias(painter);
    // The parts here are stacked as crest 3 to 51, wordmark on baseline 78, caption on 93 and
    // status on 109. This puts them all above the plate, which starts at y 116.
    drawCrest(painter, QPointF(98, 3), 40, 48);
    drawEngraved(painter, textPath(QStringLiteral("QUILLON"), font(26, true, 1.3), 98, 78), GOLD_LIGHT, GOLD_DARK);
    drawRuledCaption(painter, QStringLiteral("LAUNCHER"), 98, 93, 10, 2.6);
    drawStatusLine(painter, QStringLiteral("Updating the launcher"), 98, 109);
    drawPlate(painter, PROGRESS_PLATE);
    return image;
}

// Grey, slightly faded copy of a logo for packages that are not ready to play.
QImage disabled(const QImage& source)
{
    // Converting to non-premultiplied ARGB32 gives qGray the real colour channels and keeps alpha
    // separate, so the alpha can be scaled on its own.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int grey = qGray(pixel);
            // Alpha is scaled to four fifths with integer division, so a fully opaque 255 becomes
            // 204 and an alpha of 1 becomes 0.
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel) * 4 / 5);
        }
    }
    return image;
}

QImage background()
{
    const int width = 850;
    const int height = 450;
    // RGB32 has no alpha channel, and the sky gradient below covers every pixel, so this image
    // needs no transparent fill.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    antialias(painter);

    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0.0, QColor(0x0e, 0x0a, 0x0f));
    sky.setColorAt(0.35, QColor(0x22, 0x15, 0x14));
    sky.setColorAt(0.62, QColor(0x5a, 0x31, 0x1a));
    sky.setColorAt(0.72, QColor(0x7a, 0x45, 0x1e));
    sky.setColorAt(1.0, QColor(0x1a, 0x10, 0x0b));
    painter.fillRect(image.rect(), sky);

    QRadialGradient glow(QPointF(590, 300), 260);
    glow.setColorAt(0, QColor(0xe8, 0x9a, 0x48, 150));
    glow.setColorAt(0.4, QColor(0xa8, 0x5a, 0x26, 60));
    glow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(image.rect(), glow);

    // One fixed seed feeds all the stars, and each star takes four values in a fixed order: x, y,
    // radius and alpha. Adding or reordering a draw would therefore move every star after it.
    TSequence random(20240611u);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 140; ++i) {
        // Stars are placed only in the upper 210 pixels, above the highest ridge crests.
        const QPointF star(random.next() * width, random.next() * 210);
        const qreal radius = 0.4 + random.next() * 0.8;
        // Stars fade towards the horizon. At y 0 the alpha can reach 160, while at y 210 the
        // factor is about 0.19, which caps the alpha near 63.
        painter.setBrush(withAlpha(TEXT_COLOUR, int(40 + random.next() * 120 * (1 - star.y() / 260))));
        painter.drawEllipse(star, radius, radius);
    }

    // Three ridges, each darker and nearer than the one behind it.
    struct TRidge { qreal base; qreal amplitude; int steps; QColor colour; uint32_t seed; };
    const TRidge ridges[] = {
        {270, 70, 18, QColor(0x3a, 0x24, 0x1a), 11u},
        {320, 60, 14, QColor(0x24, 0x17, 0x11), 23u},
        {372, 38, 10, QColor(0x12, 0x0b, 0x08), 37u},
    };
    for (const TRidge& ridge : ridges) {
        // Each ridge has its own seed, so retuning one ridge leaves the shape of the other two
        // unchanged.
        TSequence shape(ridge.seed);
        QPainterPath path;
        path.moveTo(0, height);
        for (int step = 0; step <= ridge.steps; ++step) {
            // width * step / steps is integer division and is truncated before the conversion to
            // qreal. For the first ridge, step 1 gives 47 instead of 47.2, and the last step still
            // gives exactly 850.
            const qreal x = width * step / ridge.steps;
            const qreal peak = ridge.base - shape.next() * ridge.amplitude;
            path.lineTo(x, peak);
            // Between two peaks the outline dips to a saddle at 45% of the amplitude. width /
            // steps is again integer division, so for 18 steps the saddle sits 23.5 pixels after
            // the peak. The last peak has no saddle after it.
            if (step < ridge.steps)
                path.lineTo(x + width / ridge.steps / 2.0, ridge.base - shape.next() * ridge.amplitude * 0.45);
        }
        path.lineTo(width, height);
        path.closeSubpath();
        painter.setBrush(ridge.colour);
        painter.drawPath(path);

        // A faint band of mist, 60 pixels tall, is centred 10 pixels below the ridge's base line
        // and fades out both upwards and downwards.
        QLinearGradient mist(0, ridge.base - 20, 0, ridge.base + 40);
        mist.setColorAt(0, QColor(0xc0, 0x78, 0x3c, 0));
        mist.setColorAt(0.5, QColor(0xc0, 0x78, 0x3c, 26));
        mist.setColorAt(1, QColor(0xc0, 0x78, 0x3c, 0));
        painter.fillRect(QRectF(0, ridge.base - 20, width, 60), mist);
    }

    // A keep on the near hill at the left, with lit windows.
    const QColor keepColour(0x0c, 0x07, 0x05);
    painter.setBrush(keepColour);
    painter.drawRect(QRectF(118, 292, 70, 90));
    for (const QRectF& tower : {QRectF(104, 262, 24, 120), QRectF(178, 250, 26, 132), QRectF(142, 232, 20, 70)}) {
        painter.drawRect(tower);
        // Battlements are 3.5 pixels wide every 6 pixels and stand 5 pixels above the tower top.
        // Stopping one pixel short of the right edge keeps a merlon from starting at the very
        // edge.
        for (qreal x = tower.left(); x < tower.right() - 1; x += 6)
            painter.drawRect(QRectF(x, tower.top() - 5, 3.5, 5));
        QPainterPath roof;
        roof.moveTo(tower.left() - 2, tower.top() - 5);
        // The roof's height is 1.2 times the tower width above the battlements, so the 24-pixel
        // tower gets a roof 28.8 pixels tall.
        roof.lineTo(tower.center().x(), tower.top() - 5 - tower.width() * 1.2);
        roof.lineTo(tower.right() + 2, tower.top() - 5);
        roof.closeSubpath();
        painter.drawPath(roof);
    }
    painter.setBrush(QColor(0xf0, 0xa8, 0x50, 210));
    for (const QPointF& window : {QPointF(114, 290), QPointF(189, 280), QPointF(149, 258), QPointF(140, 322), QPointF(163, 322)})
        painter.drawRect(QRectF(window, QSizeF(3, 5)));

    // The radius is 527 pixels, and nothing is darkened within 55% of it. The corners, about 481
    // pixels from the centre, get roughly alpha 137 rather than the full 170.
    QRadialGradient vignette(QPointF(width / 2.0, height / 2.0), width * 0.62);
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, QColor(0, 0, 0, 170));
    painter.fillRect(image.rect(), vignette);
    return image;
}

QImage makerLogo()
{
    QImage image = canvas(149, 23);
    QPainter painter(&image);
    antialias(painter);

    // Emblem: a flame in a lozenge.
    QPainterPath lozenge;
    lozenge.moveTo(11, 1.5);
    lozenge.lineTo(20.5, 11.5);
    lozenge.lineTo(11, 21.5);
    lozenge.lineTo(1.5, 11.5);
    lozenge.closeSubpath();
    painter.setPen(QPen(GOLD, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(withAlpha(INK, 200));
    painter.drawPath(lozenge);
    QPainterPath flame;
    flame.moveTo(11, 5.5);
    flame.cubicTo(15.5, 10, 15, 14, 11, 17.5);
    flame.cubicTo(7, 14, 7.5, 11.5, 9.5, 9.5);
    flame.cubicTo(9.8, 11.5, 10.8, 12, 11.5, 12);
    flame.cubicTo(10.5, 10, 10.5, 7.5, 11, 5.5);
    QLinearGradient flameFill(11, 5, 11, 18);
    flameFill.setColorAt(0, GOLD_LIGHT);
    flameFill.setColorAt(1, GOLD);
    painter.setPen(Qt::NoPen);
    painter.setBrush(flameFill);
    painter.drawPath(flame);

    QPainterPath word;
    // The word's baseline is at y 17, in line with the emblem, which spans y 1.5 to 21.5.
    word.addText(27, 17, font(15, true, 2.2), QStringLiteral("BRENNIK"));
    const qreal wordEnd = word.boundingRect().right();
    painter.setBrush(withAlpha(Qt::black, 150));
    painter.drawPath(word.translated(0, 1));
    painter.setBrush(TEXT_COLOUR);
    painter.drawPath(word);
    QPainterPath suffix;
    // The smaller suffix starts 6 pixels after the right edge of the word's own outline, so it
    // follows the word whatever the word's width.
    suffix.addText(wordEnd + 6, 17, font(9, true, 0.6), QStringLiteral("GmbH"));
    painter.setBrush(GOLD);
    painter.drawPath(suffix);
    return image;
}

// Tile buttons are sliced 4 4 4 4 and stretched, so their shading only changes vertically.
enum class EButtonState { Idle, Hover, Pressed };

QImage button(const QColor& base, EButtonState state)
{
    QImage image = canvas(32, 32);
    QPainter painter(&image);
    antialias(painter);
    // Idle buttons are lit at the top. Hover brightens both ends of the gradient, and pressed
    // makes the top darker than the bottom, so the face looks pushed in.
    QColor top = base.lighter(135);
    QColor bottom = base.darker(135);
    if (state == EButtonState::Hover) {
        top = base.lighter(160);
        bottom = base.lighter(105);
    } else if (state == EButtonState::Pressed) {
        top = base.darker(165);
        bottom = base.darker(115);
    }
    const QRectF body(0.5, 0.5, 31, 31);
    QLinearGradient fill(0, 0, 0, 32);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(QPen(base.darker(260), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(body, 3.5, 3.5);
    // A 1-pixel line at y 1.5, inside the 4-pixel top slice, shows a white highlight in the idle
    // and hover states. In the pressed state it is a dark line instead.
    if (state != EButtonState::Pressed) {
        painter.setPen(QPen(withAlpha(Qt::white, state == EButtonState::Hover ? 90 : 60), 1));
        painter.drawLine(QPointF(3, 1.5), QPointF(29, 1.5));
    } else {
        painter.setPen(QPen(withAlpha(Qt::black, 90), 1));
        painter.drawLine(QPointF(3, 1.5), QPointF(29, 1.5));
    }
    return image;
}

using TGlyph = std::function<void(QPainter&, const QColor&)>;

// Icons are light glyphs with a dark shadow; they sit on the coloured buttons.
QImage icon(const TGlyph& glyph)
{
    QImage image = canvas(34, 34);
    QPainter painter(&image);
    antialias(painter);
    painter.save();
    // The glyph gets the colour as a parameter so that the same drawing can serve both passes:
    // first a shadow 1.2 pixels lower, then the glyph itself on top.
    painter.translate(0, 1.2);
    glyph(painter, withAlpha(Qt::black, 140));
    painter.restore();
    glyph(painter, TEXT_COLOUR);
    return image;
}

void playGlyph(QPainter& painter, const QColor& colour)
{
    QPainterPath triangle;
    triangle.moveTo(12, 8.5);
    triangle.lineTo(25, 17);
    triangle.lineTo(12, 25.5);
    triangle.closeSubpath();
    // Stroking the filled triangle with a 2-pixel pen and round joins rounds its corners.
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colour);
    painter.drawPath(triangle);
}

void downloadGlyph(QPainter& painter, const QColor& colour)
{
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(17, 6.5), QPointF(17, 19));
    QPainterPath head;
    head.moveTo(11, 14);
    head.lineTo(17, 20.5);
    head.lineTo(23, 14);
    painter.drawPath(head);
    QPainterPath tray;
    tray.moveTo(8, 21);
    tray.lineTo(8, 26.5);
    tray.lineTo(26, 26.5);
    tray.lineTo(26, 21);
    painter.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tray);
}

void updateGlyph(QPainter& painter, const QColor& colour)
{
    const QRectF circle(8.5, 8.5, 17, 17);
    painter.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Two arcs, each ending in an arrowhead, chasing each other round the circle.
    for (int half = 0; half < 2; ++half) {
        const qreal start = 30 + half * 180;
        // drawArc takes angles in sixteenths of a degree, measured counter-clockwise from three
        // o'clock. The arcs cover 30 to 160 and 210 to 340 degrees, which leaves two 50-degree
        // gaps.
        painter.drawArc(circle, int(start * 16), 130 * 16);
        const qreal end = qDegreesToRadians(start + 130);
        // The arc's end point on the circle, whose centre is (17, 17) and radius 8.5. The y term
        // is subtracted because Qt's arc angles increase upwards while screen y increases
        // downwards.
        const QPointF point(17 + 8.5 * std::cos(end), 17 - 8.5 * std::sin(end));
        // The tangent in the arc's direction of travel, from the derivative of (cos, -sin). The
        // arrowhead's tip lies 4.2 pixels ahead along it, and its base is 3.6 pixels to either
        // side, half a pixel back.
        const QPointF along(-std::sin(end), -std::cos(end));
        const QPointF outward(std::cos(end), -std::sin(end));
        QPainterPath head;
        head.moveTo(point + outward * 3.6 - along * 0.5);
        head.lineTo(point + along * 4.2);
        head.lineTo(point - outward * 3.6 - along * 0.5);
        head.closeSubpath();
        painter.setBrush(colour);
        painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(head);
        // The thick pen and the empty brush are restored here because the next arc is drawn with
        // them.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
}

// Round badge for the two social links.
QImage badge(const std::function<void(QPainter&)>& glyph)
{
    QImage image = canvas(33, 33);
    QPainter painter(&image);
    antialias(painter);
    // The gradient's centre is 4.5 pixels above the middle of the badge, so the badge looks lit
    // from above.
    QRadialGradient fill(QPointF(16.5, 12), 18);
    fill.setColorAt(0, QColor(0x4a, 0x30, 0x1e, 235));
    fill.setColorAt(1, QColor(0x1c, 0x12, 0x0c, 235));
    painter.setPen(QPen(withAlpha(GOLD, 220), 1.4));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1.2, 1.2, 30.6, 30.6));
    glyph(painter);
    return image;
}

void chatGlyph(QPainter& painter)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(8, 9, 17, 12), 4, 4);
    QPainterPath tail;
    tail.moveTo(11, 19);
    tail.lineTo(10, 25);
    tail.lineTo(16, 20);
    tail.closeSubpath();
    // The union turns the bubble and its tail into a single outline, so the two shapes form one
    // solid shape with no seam between them.
    bubble = bubble.united(tail);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TEXT_COLOUR);
    painter.drawPath(bubble);
    // The dots are drawn in the dark background colour, so they look like holes cut into the
    // bubble.
    painter.setBrush(EARTH);
    for (qreal x : {12.5, 16.5, 20.5})
        painter.drawEllipse(QPointF(x, 15), 1.4, 1.4);
}

void shareGlyph(QPainter& painter)
{
    const QPointF hub(11, 16.5);
    const QPointF upper(22, 10.5);
    const QPointF lower(22, 22.5);
    painter.setPen(QPen(TEXT_COLOUR, 1.8, Qt::SolidLine, Qt::RoundCap));
    // The links are drawn before the nodes, so the nodes cover the line ends.
    painter.drawLine(hub, upper);
    painter.drawLine(hub, lower);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TEXT_COLOUR);
    for (const QPointF& node : {hub, upper, lower})
        painter.drawEllipse(node, 3.2, 3.2);
}

QImage infoCircle()
{
    QImage image = canvas(16, 16);
    QPainter painter(&image);
    antialias(painter);
    painter.setPen(QPen(TEXT_COLOUR, 1.3));
    painter.setBrush(withAlpha(INK, 170));
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setPen(Qt::NoPen);
    painter.setBrush(TEXT_COLOUR);
    // The dot and the bar below it together form the letter i.
    painter.drawEllipse(QPointF(8, 4.9), 1.2, 1.2);
    painter.drawRoundedRect(QRectF(7, 7, 2, 5.5), 0.6, 0.6);
    return image;
}

// The check boxes are square and opaque; the unchecked one is stored without alpha.
QImage checkBox(bool checked)
{
    QImage image(12, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x1c, 0x13, 0x0d));
    QPainter painter(&image);
    antialias(painter);
    painter.setPen(QPen(QColor(0x9c, 0x86, 0x5c), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, 0.5, 11, 11));
    painter.setPen(QPen(withAlpha(Qt::black, 140), 1));
    painter.drawLine(QPointF(1.5, 1.5), QPointF(10.5, 1.5));
    if (checked) {
        QPainterPath tick;
        tick.moveTo(2.8, 6.2);
        tick.lineTo(5, 8.6);
        tick.lineTo(9.4, 3.2);
        painter.setPen(QPen(GOLD_LIGHT, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(tick);
    }
    // Painting is ended before the image is converted, so that the converted copy contains every
    // stroke.
    painter.end();
    return checked ? image : image.convertToFormat(QImage::Format_RGB32);
}

// Scroll-bar arrow buttons, 12 x 12; pressed ones are darker with the arrow nudged down.
QImage scrollArrow(bool up, bool pressed)
{
    QImage image = canvas(12, 12);
    QPainter painter(&image);
    antialias(painter);
    painter.setPen(QPen(withAlpha(TEXT_COLOUR, pressed ? 90 : 130), 1));
    painter.setBrush(pressed ? withAlpha(INK, 240) : withAlpha(EARTH, 220));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 11, 11), 2, 2);
    // The pressed state shifts the arrow 0.7 pixels down, along with its darker colours.
    const qreal shift = pressed ? 0.7 : 0;
    QPainterPath arrow;
    if (up) {
        arrow.moveTo(3, 7.5 + shift);
        arrow.lineTo(6, 4 + shift);
        arrow.lineTo(9, 7.5 + shift);
    } else {
        arrow.moveTo(3, 4.5 + shift);
        arrow.lineTo(6, 8 + shift);
        arrow.lineTo(9, 4.5 + shift);
    }
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? GOLD : TEXT_COLOUR);
    painter.drawPath(arrow);
    return image;
}

// The track is tiled or stretched along its length, so it is uniform vertically.
QImage scrollTrack()
{
    QImage image = canvas(12, 96);
    QPainter painter(&image);
    // No antialiasing is set up because every fill is a whole-pixel rectangle. Columns 2 to 9 form
    // the dark body, with a shadow on column 2, a light edge on column 9 and a faint centre stripe
    // on columns 5 and 6.
    painter.fillRect(QRect(2, 0, 8, 96), withAlpha(INK, 170));
    painter.fillRect(QRect(2, 0, 1, 96), withAlpha(Qt::black, 120));
    painter.fillRect(QRect(9, 0, 1, 96), withAlpha(TEXT_COLOUR, 35));
    painter.fillRect(QRect(5, 0, 2, 96), withAlpha(TEXT_COLOUR, 18));
    return image;
}

// The handle is sliced 6 6 6 6, so its rounded ends fit in the six-pixel caps.
// It is stored without alpha: its backdrop is the track's colour.
QImage scrollHandle()
{
    QImage image(12, 44, QImage::Format_RGB32);
    // The fill colour is the backdrop seen around the rounded body, because the format has no
    // alpha.
    image.fill(QColor(0x1a, 0x11, 0x0c));
    QPainter painter(&image);
    antialias(painter);
    QLinearGradient fill(2, 0, 10, 0);
    fill.setColorAt(0, QColor(0xa8, 0x80, 0x48));
    fill.setColorAt(1, QColor(0x6a, 0x4a, 0x24));
    painter.setPen(QPen(QColor(0x3a, 0x26, 0x14), 1));
    painter.setBrush(fill);
    // The body spans y 1.5 to 42.5, and its corner radius of 3.5 stays within the six-pixel caps.
    painter.drawRoundedRect(QRectF(2.5, 1.5, 7, 41), 3.5, 3.5);
    return image;
}

// The filled part of the progress bar: a one-pixel column, stored as a palette image.
QImage progressFill()
{
    // fillRect below covers the whole column, so the pixels need no initial fill.
    QImage image(1, 37, QImage::Format_RGB32);
    QLinearGradient fill(0, 0, 0, 37);
    fill.setColorAt(0, GOLD_DARK);
    fill.setColorAt(0.06, GOLD_LIGHT);
    fill.setColorAt(0.4, QColor(0xd8, 0x98, 0x44));
    fill.setColorAt(0.94, QColor(0x8e, 0x52, 0x1a));
    fill.setColorAt(1, QColor(0x4a, 0x2a, 0x10));
    QPainter painter(&image);
    painter.fillRect(image.rect(), fill);
    painter.end();
    // The column has 37 pixels, so it has at most 37 distinct colours, which fit in an 8-bit
    // palette. Avoiding dither keeps the conversion from adding noise to the gradient.
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

// The progress bar's trough is stretched as a whole, so it keeps its corners tight.
QImage progressTrough()
{
    QImage image = canvas(32, 32);
    QPainter painter(&image);
    antialias(painter);
    painter.setPen(QPen(withAlpha(TEXT_COLOUR, 110), 1));
    painter.setBrush(withAlpha(INK, 225));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 1.5, 1.5);
    painter.setPen(QPen(withAlpha(Qt::black, 150), 1));
    painter.drawLine(QPointF(2, 1.5), QPointF(30, 1.5));
    return image;
}

// Frames are 128 x 128 and sliced by their users; the middle and the edges are
// uniform so that tiling or stretching them leaves no seams.
QImage tileFrame()
{
    QImage image = canvas(128, 128);
    QPainter painter(&image);
    antialias(painter);
    painter.setPen(QPen(withAlpha(Qt::black, 150), 1));
    painter.setBrush(withAlpha(INK, 185));
    // An outer dark rim and an inner light line one pixel further in, with radii 6 and 5. Both lie
    // within the corners that users cut away when they slice the frame.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 127, 127), 6, 6);
    painter.setPen(QPen(withAlpha(TEXT_COLOUR, 105), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.5, 1.5, 125, 125), 5, 5);
    return image;
}

// The hint frame's bottom slice is empty, so its middle row reaches the bottom
// edge: the border runs along the top and the sides only.
QImage hintFrame()
{
    QImage image = canvas(128, 128);
    QPainter painter(&image);
    antialias(painter);
    QPainterPath outline;
    // The outline starts and ends at the bottom edge, at y 128, and is left open there.
    outline.moveTo(1.5, 128);
    outline.lineTo(1.5, 4.5);
    outline.quadTo(1.5, 1.5, 4.5, 1.5);
    outline.lineTo(123.5, 1.5);
    outline.quadTo(126.5, 1.5, 126.5, 4.5);
    outline.lineTo(126.5, 128);
    // The fill uses a closed copy of the outline, while the stroke uses the open one. This way no
    // border line is drawn along the bottom.
    QPainterPath body = outline;
    body.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(INK, 185));
    painter.drawPath(body);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(TEXT_COLOUR, 105), 1));
    painter.drawPath(outline);
    return image;
}

struct TArtwork
{
    // The name's extension decides the format that write() uses: ".jpg" means JPEG, and any other
    // name means PNG.
    QString name;
    // Each image is drawn only when it is written, so at most one finished image is held at a
    // time.
    std::function<QImage()> draw;
};

bool write(const QDir& directory, const TArtwork& artwork)
{
    // draw is called here, and whatever it returns, in whatever format, is handed straight to the
    // writer.
    const QImage image = artwork.draw();
    const bool jpeg = artwork.name.endsWith(QLatin1String(".jpg"));
    QImageWriter writer(directory.filePath(artwork.name), jpeg ? "jpeg" : "png");
    if (jpeg) {
        // JPEG is lossy, so it is set to quality 90 here; PNG output is lossless whatever the
        // setting.
        writer.setQuality(90);
        writer.setOptimizedWrite(true);
    } else {
        // Qt's PNG writer maps quality 0 to the strongest zlib level.
        writer.setQuality(0);
    }
    if (!writer.write(image)) {
        // A failed image is reported, and the caller carries on with the rest.
        err() << artwork.name << ": " << writer.errorString() << '\n';
        return false;
    }
    return true;
}

}

int main(int argc, char** argv)
{
    // A QGuiApplication rather than a QCoreApplication is needed because text is rendered through
    // the font system.
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Exactly one argument is accepted after the program name; anything else is a usage error and
    // exits with code 2.
    if (arguments.size() != 2) {
        err() << "usage: " << arguments.value(0) << " <output directory>\n";
        return 2;
    }
    // The artwork is only reproducible with the launcher's own font.
    if (QFontInfo(font(12)).family() != FONT_FAMILY) {
        err() << "the font \"" << FONT_FAMILY << "\" is not installed\n";
        return 1;
    }
    const QDir directory(arguments.at(1));
    // mkpath also succeeds when the directory already exists, so a rerun can write over the
    // earlier output.
    if (!QDir().mkpath(directory.path())) {
        err() << "cannot create " << directory.path() << '\n';
        return 1;
    }

    struct TButtonColour { const char* name; QColor base; };
    const TButtonColour colours[] = {
        {"Blue", QColor(0x2e, 0x5a, 0x86)},
        {"Green", QColor(0x3a, 0x76, 0x36)},
        {"Orange", QColor(0xb4, 0x62, 0x1c)},
        {"Red", QColor(0x94, 0x2c, 0x24)},
    };
    struct TButtonState { const char* name; EButtonState state; };
    const TButtonState states[] = {
        {"hover", EButtonState::Hover},
        {"idle", EButtonState::Idle},
        {"pressed", EButtonState::Pressed},
    };

    // Entries that need arguments are wrapped in lambdas, so that every entry has the same
    // no-argument draw signature.
    std::vector<TArtwork> artworks = {
        {"BackgroundImage.jpg", background},
        {"BrennikLogo.png", makerLogo},
        {"Discord.png", [] { return badge(chatGlyph); }},
        {"Twitter.png", [] { return badge(shareGlyph); }},
        {"Icon_Download.png", [] { return icon(downloadGlyph); }},
        {"Icon_Play.png", [] { return icon(playGlyph); }},
        {"Icon_Update.png", [] { return icon(updateGlyph); }},
        {"LauncherLogo_QT.png", [] { return logo("LAUNCHER", QString()); }},
        {"LauncherLogo_UpdatingLauncher.png", updatingLogo},
        {"QuillonLogo_LaunchingClient.png", [] { return logo("ONLINE", "Starting the game"); }},
        {"QuillonLogo_QT.png", [] { return logo("ONLINE", QString()); }},
        {"QuillonLogo_QT_disabled.png", [] { return disabled(logo("ONLINE", QString())); }},
        {"ProgressBar.png", progressFill},
        {"ProgressBar_BG.png", progressTrough},
        {"checkbox-checked.png", [] { return checkBox(true); }},
        {"checkbox-unchecked.png", [] { return checkBox(false); }},
        {"clientpackage-background.png", tileFrame},
        {"hint-background.png", hintFrame},
        {"icircle.png", infoCircle},
        {"scrollbar-buttondown-down.png", [] { return scrollArrow(false, true); }},
        {"scrollbar-buttondown-up.png", [] { return scrollArrow(false, false); }},
        {"scrollbar-buttonup-down.png", [] { return scrollArrow(true, true); }},
        {"scrollbar-buttonup-up.png", [] { return scrollArrow(true, false); }},
        {"scrollbar-handle-vertical.png", scrollHandle},
        {"scrollbar-texture-vertical.png", scrollTrack},
    };
    for (const TButtonColour& colour : colours) {
        for (const TButtonState& state : states) {
            const QColor base = colour.base;
            const EButtonState which = state.state;
            // The loop adds 4 colours times 3 states, which is 12 buttons, named for example
            // Button_Blue_hover.png. The colour and state are captured by value, because the loop
            // variables are gone by the time the images are drawn.
            artworks.push_back({QString("Button_%1_%2.png").arg(colour.name, state.name), [base, which] { return button(base, which); }});
        }
    }

    bool ok = true;
    for (const TArtwork& artwork : artworks)
        ok = write(directory, artwork) && ok;
    // The exit code is 1 if any single image failed, even though all the others were written.
    return ok ? 0 : 1;
}
