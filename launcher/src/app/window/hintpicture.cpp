/*
 * Fetches a picture synchronously and decodes it only after it passes checks on scheme, body size,
 * format and header dimensions. fetchBody spins a local event loop until the reply finishes, with
 * a byte bound and a deadline attached to the request. fetchHintPicture then reads the format from
 * the bytes, not from the address. It reads the size from the header and decodes only when both
 * the original size and the size scaled to cover the target fit the side bound.
 */
#include "app/window/hintpicture.h"

#include "shared/net/networkaccessmanager.h"
#include "shared/net/replylimits.h"
#include "shared/system/testhook.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QDebug>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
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

QByteArray fetchBody(const QUrl& url)
{
    // The deadline is the constant unless the test variable shortens it.
    const std::chrono::milliseconds deadline
        = ::shared::shortenedByTestHook(HINT_PICTURE_DEADLINE_VARIABLE, std::chrono::milliseconds(HINT_PICTURE_DEADLINE_MS));
    QNetworkRequest request(url);
    ::shared::TNetworkAccessManager::setReplyLimits(request, ::shared::TReplyLimits(MAXIMUM_HINT_PICTURE_BYTES, deadline));
    ::shared::TNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(request);
    // A reply that has already finished would not emit finished again, so the loop would never
    // quit; the loop runs only for an unfinished reply.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "hint picture not fetched:" << ::shared::TNetworkAccessManager::errorString(reply) << url.toString();
        return QByteArray();
    }
    // The reply goes with the manager.
    return reply->readAll();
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
    // An unrecognised body gives an empty format name, which the list check refuses.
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
    // Scaling to cover can exceed the original. A 100 x 4000 picture covering 290 x 80 scales by
    // 2.9 to 290 x 11600, which is past the 4096 bound, so it is refused before decoding.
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
    // The result covers coverSize exactly on one side and overflows on the other, and the caller
    // crops that overflow.
    return QPixmap::fromImage(picture).scaled(coverSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

}
