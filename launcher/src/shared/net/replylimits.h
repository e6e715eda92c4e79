#pragma once

#include "shared/net/ratefloor.h"

#include <QDeadlineTimer>
#include <QMetaType>
#include <QtGlobal>

#include <chrono>
#include <optional>

class QUrl;

namespace shared {

// Every request of the launcher gives up after this long without data.
constexpr int REQUEST_TRANSFER_TIMEOUT_MS = 60000;

// A request that moves fewer bytes than this within one window is abandoned as a
// time-out: Qt's transfer time-out starts again with every byte, so an answer that
// trickles in would hold its request for ever.
constexpr qint64 MINIMUM_TRANSFER_BYTES = 1024;
constexpr std::chrono::milliseconds TRANSFER_RATE_WINDOW { 30000 };

// The bound of an answer whose request names none: room for the largest documents
// (a package document of some 370,000 files, at about 714 bytes a file).
constexpr qint64 DEFAULT_MAXIMUM_ANSWER_BYTES = 256 * 1024 * 1024;

// What the answer to one request may take: the most bytes that it may hold, and either
// a deadline by which it must have come whole or a floor on its average rate (or
// neither: the rate rule alone bounds the time). The deadline counts from the moment
// the limits are made, which is when the caller asked for the answer, so that time in a
// queue before the request goes out counts as well; the floor counts from the moment
// the network access manager makes the request, over the whole redirect chain. An
// answer that breaks any of them fails its request, as does one that breaks the rate
// rule.
class TReplyLimits
{
public:
    // DEFAULT_MAXIMUM_ANSWER_BYTES, no deadline and no floor.
    TReplyLimits();
    // Without a deadline (zero) the rate rule alone bounds the time.
    explicit TReplyLimits(qint64 maximumBytes, std::chrono::milliseconds deadline = std::chrono::milliseconds::zero());
    // No deadline, the floor instead.
    TReplyLimits(qint64 maximumBytes, const TRateFloor& floor);

    qint64 maximumBytes() const;
    bool hasDeadline() const;
    // The time that the caller gave, for the texts; zero without a deadline.
    std::chrono::milliseconds deadline() const;
    // Forever without a deadline.
    QDeadlineTimer end() const;
    bool hasFloor() const;
    // Only with a floor.
    const TRateFloor& floor() const;

    // The smaller bound, the earlier deadline, the higher rate and the shorter grace of
    // the two.
    TReplyLimits tightenedBy(const TReplyLimits& other) const;

private:
    qint64 m_maximumBytes;
    std::chrono::milliseconds m_deadline;
    QDeadlineTimer m_end;
    std::optional<TRateFloor> m_floor;
};

// TRANSFER_RATE_WINDOW, unless a test shortened it: in its own process with
// setTransferRateWindow, for a launcher process with the test hook
// QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS. Applies to requests made afterwards.
std::chrono::milliseconds transferRateWindow();
// Only shortens; zero goes back to the window of the rule (or of the test hook).
void setTransferRateWindow(std::chrono::milliseconds window);

// An absolute http or https address: the only kind that the launcher uses when it
// comes from the network.
bool isHttpAddress(const QUrl& url);

}

Q_DECLARE_METATYPE(shared::TReplyLimits)
