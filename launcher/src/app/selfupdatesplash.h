#pragma once

#include <QFont>
#include <QRect>
#include <QSplashScreen>
#include <QString>

class QPainter;
class QPixmap;

namespace korva::launcher {

// The updating splash. Its picture has an opaque plate at its foot, below the status
// line, and the message stands on that plate whole: in the largest size up to
// MESSAGE_PIXEL_SIZE at which it fits, wrapped at spaces when one line does not, and
// smaller still for longer figures, never cut.
class TSelfUpdateSplash : public QSplashScreen
{
    Q_OBJECT
public:
    // The inside of the plate that the artwork generator draws into the updating
    // picture, less a pixel of margin.
    static const QRect MESSAGE_AREA;
    static constexpr int MESSAGE_FLAGS = int(Qt::AlignCenter) | int(Qt::TextWordWrap);
    static constexpr int MESSAGE_PIXEL_SIZE = 15;

    explicit TSelfUpdateSplash(const QPixmap& picture);

    // The font that the message is drawn in.
    static QFont messageFont(const QString& message);
    // Where the message stands, measured with its font and MESSAGE_FLAGS.
    static QRect messageRect(const QString& message);

protected:
    // The message has its own place, font and colour: showMessage's alignment and
    // colour go unused.
    void drawContents(QPainter* painter) override;
};

}
