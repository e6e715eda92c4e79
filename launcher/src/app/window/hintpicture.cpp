#include "app/window/hintpicture.h"

#include "shared/net/replylimits.h"
#include "shared/system/testhook.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QDebug>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace korva::launcher {

namespace {

// Raster formats only: a vector picture may name files of its own, which its reader
// would load.
const QByteArrayList PICTURE_FORMATS {"png", "jpeg", "gif", "bmp", "webp"};

bool withinBounds(const QSize& size)
{
    return size.width() <= MAXIMUM_HINT_PICTURE_SIDE && size.height() <= MAXIMUM_HINT_PICTURE_SIDE;
}

int pictureDeadlineMs()
{
    return static_cast<int>(
        ::shared::shortenedByTestHook(HINT_PICTURE_DEADLINE_VARIABLE, std::chrono::milliseconds(HINT_PICTURE_DEADLINE_MS)).count());
}

QByteArray fetchBody(const QUrl& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(::shared::makeNetworkRequest(url));
    ::shared::limitReplySize(reply, MAXIMUM_HINT_PICTURE_BYTES);
    ::shared::watchTransferRate(reply);
    if (!reply->isFinished()) {
        bool late = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &late] {
            late = true;
            reply->abort();
        });
        deadline.start(pictureDeadlineMs());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (late)
            qWarning().noquote() << "hint picture not shown, its answer did not come within the deadline:" << url.toString();
    }
    // The reply goes with the manager.
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

}

QPixmap fetchHintPicture(const QString& address, const QSize& coverSize)
{
    const QUrl url(address);
    if (!::shared::isHttpAddress(url)) {
        if (!address.isEmpty())
            qWarning().noquote() << "hint picture not fetched, it is not http or https:" << address;
        return QPixmap();
    }

    QByteArray body = fetchBody(url);
    if (body.isEmpty())
        return QPixmap();
    QBuffer buffer(&body);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (!PICTURE_FORMATS.contains(format))
        return QPixmap();
    QImageReader reader(&buffer, format);
    // The header tells the size before anything is decoded.
    const QSize size = reader.size();
    if (!size.isValid()) {
        qWarning().noquote() << "hint picture not shown, it could not be decoded:" << address;
        return QPixmap();
    }
    const QSize scaled = size.scaled(coverSize, Qt::KeepAspectRatioByExpanding);
    if (!withinBounds(size) || !withinBounds(scaled)) {
        qWarning().noquote() << "hint picture not shown, its size is out of bounds:" << size << address;
        return QPixmap();
    }
    const QImage picture = reader.read();
    if (picture.isNull()) {
        qWarning().noquote() << "hint picture not shown, it could not be decoded:" << address;
        return QPixmap();
    }
    return QPixmap::fromImage(picture).scaled(coverSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

}
