/*
 * Holds one answer's size bound, deadline and rate floor, merges two sets of them, and supplies
 * the rate window and the check for absolute web addresses; the deadline's end is fixed when the
 * limits are built and is copied with them.
 */
#include "shared/net/replylimits.h"

#include "shared/system/testhook.h"

#include <QUrl>

#include <algorithm>

namespace shared {

namespace {

const char* const TRANSFER_RATE_WINDOW_VARIABLE = "QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS";

std::chrono::milliseconds shortenedWindow { 0 };

}

TReplyLimits::TReplyLimits()
    : TReplyLimits(DEFAULT_MAXIMUM_ANSWER_BYTES)
{
}

TReplyLimits::TReplyLimits(qint64 maximumBytes, std::chrono::milliseconds deadline)
    : m_maximumBytes(maximumBytes)
    , m_deadline(std::max(deadline, std::chrono::milliseconds::zero()))
    , m_end(m_deadline.count() > 0 ? QDeadlineTimer(m_deadline, Qt::PreciseTimer) : QDeadlineTimer(QDeadlineTimer::Forever))
{
}

TReplyLimits::TReplyLimits(qint64 maximumBytes, const TRateFloor& floor)
    : TReplyLimits(maximumBytes)
{
    // Negative grace and rate are raised to zero; a rate of zero is never undercut.
    m_floor = TRateFloor {std::max(floor.grace, std::chrono::milliseconds::zero()), std::max<qint64>(floor.bytesPerSecond, 0)};
}

qint64 TReplyLimits::maximumBytes() const
{
    return m_maximumBytes;
}

bool TReplyLimits::hasDeadline() const
{
    return !m_end.isForever();
}

std::chrono::milliseconds TReplyLimits::deadline() const
{
    return m_deadline;
}

QDeadlineTimer TReplyLimits::end() const
{
    return m_end;
}

bool TReplyLimits::hasFloor() const
{
    return m_floor.has_value();
}

const TRateFloor& TReplyLimits::floor() const
{
    return *m_floor;
}

TReplyLimits TReplyLimits::tightenedBy(const TReplyLimits& other) const
{
    TReplyLimits tightest = *this;
    tightest.m_maximumBytes = std::min(m_maximumBytes, other.m_maximumBytes);
    // The earlier end wins, not the shorter span: 10 s limits made now against 5 s limits made 8 s
    // ago take the older 5 s.
    if (other.hasDeadline() && (!hasDeadline() || other.m_end < m_end)) {
        tightest.m_deadline = other.m_deadline;
        tightest.m_end = other.m_end;
    }
    if (other.m_floor && m_floor) {
        tightest.m_floor = TRateFloor {std::min(m_floor->grace, other.m_floor->grace),
            std::max(m_floor->bytesPerSecond, other.m_floor->bytesPerSecond)};
    } else if (other.m_floor) {
        tightest.m_floor = other.m_floor;
    }
    return tightest;
}

std::chrono::milliseconds transferRateWindow()
{
    const std::chrono::milliseconds window = shortenedByTestHook(TRANSFER_RATE_WINDOW_VARIABLE, TRANSFER_RATE_WINDOW);
    // With 5000 set and the window at 30000 the result is 5000; 60000 set leaves 30000.
    return shortenedWindow.count() > 0 ? std::min(shortenedWindow, window) : window;
}

void setTransferRateWindow(std::chrono::milliseconds window)
{
    shortenedWindow = window;
}

bool isHttpAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // A relative path or a URL without a host, such as "http:foo", fails.
    return url.isValid() && !url.isRelative() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}
