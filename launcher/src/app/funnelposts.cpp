#include "app/funnelposts.h"

#include "engine/configuration/documentbounds.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/replylimits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace korva::launcher {

namespace {

bool underWay(const QPointer<QNetworkReply>& reply)
{
    return reply && !reply->isFinished();
}

}

TFunnelPosts::TFunnelPosts(QObject* owner)
    : m_owner(owner)
{
}

void TFunnelPosts::post(const QUrl& address, const QByteArray& body)
{
    m_posts.erase(std::remove_if(m_posts.begin(), m_posts.end(), [](const QPointer<QNetworkReply>& reply) { return !underWay(reply); }),
        m_posts.end());
    if (!::shared::isHttpAddress(address)) {
        if (!address.isEmpty())
            qWarning() << "Funnel event not sent, the address is not http or https:" << address;
        return;
    }
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    ::shared::TNetworkAccessManager::setReplyLimits(request, ::shared::TReplyLimits(ANSWER_LIMIT, documentDeadline(FUNNEL_ANSWER_DEADLINE)));
    auto* manager = new ::shared::TNetworkAccessManager(m_owner);
    QNetworkReply* reply = manager->post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    m_posts.emplace_back(reply);
}

int TFunnelPosts::postsUnderWay() const
{
    return static_cast<int>(std::count_if(m_posts.begin(), m_posts.end(), underWay));
}

void TFunnelPosts::waitForPostsUnderWay(std::chrono::milliseconds bound)
{
    // Events, not a nested event loop: the end of the process may still have a quit
    // event in store, which would end such a loop at once.
    // The wake-up timer is precise: a coarse one may fire a little before the deadline,
    // and the next wait would then sleep until some unrelated event.
    const QDeadlineTimer deadline(bound, Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (postsUnderWay() > 0 && !deadline.hasExpired()) {
        wake.start(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

}
