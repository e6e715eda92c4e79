#pragma once

#include <QByteArray>
#include <QPointer>

#include <chrono>
#include <vector>

class QNetworkReply;
class QObject;
class QUrl;

namespace korva::launcher {

// The posts of the funnel events. Nothing reads their answers; what is kept of a post
// is only whether it is still under way, since the process waits for those before it
// ends: the events of a download are sent just before the client starts, and the
// launcher ends moments later.
class TFunnelPosts
{
public:
    // The longest that the end of the process waits, for all posts together.
    static constexpr std::chrono::milliseconds WAIT_BOUND { 3000 };
    // The server's answer is never read; anything beyond a small answer is cut off.
    static constexpr qint64 ANSWER_LIMIT = 64 * 1024;

    // Each post has a network access manager of its own, a child of `owner` that lives
    // as long as the owner does.
    explicit TFunnelPosts(QObject* owner);
    TFunnelPosts(const TFunnelPosts&) = delete;
    TFunnelPosts& operator=(const TFunnelPosts&) = delete;

    // Posts the body as "application/json" and returns at once. An address that is not
    // http or https is logged (when it is not empty) and nothing is sent.
    void post(const QUrl& address, const QByteArray& body);
    int postsUnderWay() const;
    // Handles events until no post is under way, at most for the bound.
    void waitForPostsUnderWay(std::chrono::milliseconds bound = WAIT_BOUND);

private:
    QObject* m_owner;
    std::vector<QPointer<QNetworkReply>> m_posts;
};

}
