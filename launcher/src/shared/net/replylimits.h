#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>

class QNetworkReply;
class QNetworkRequest;
class QUrl;

namespace shared {

// Every request of the launcher gives up after this long without data.
constexpr int REQUEST_TRANSFER_TIMEOUT_MS = 60000;

// A request that moves fewer bytes than this within one window is abandoned as a
// time-out: Qt's transfer time-out starts again with every byte, so an answer that
// trickles in would hold its request for ever.
constexpr qint64 MINIMUM_TRANSFER_BYTES = 1024;
constexpr std::chrono::milliseconds TRANSFER_RATE_WINDOW { 30000 };

// Sets the transfer time-out on a request that does not go through the download pool.
void applyTransferTimeout(QNetworkRequest& request);

// The request for every address the launcher sends to. It asks for the answer as it
// is ("Accept-Encoding: identity"): Qt would otherwise ask for gzip and inflate each
// read whole before any byte count reaches its receiver, so that no bound would hold.
// An answer compressed all the same arrives as the compressed bytes. The request
// carries the transfer time-out.
QNetworkRequest makeNetworkRequest(const QUrl& url);

// Abandons the reply when it moves (receives or sends) fewer than
// MINIMUM_TRANSFER_BYTES within one window of transferRateWindow(), and logs a warning
// that names its address. `abandon` ends the reply, given the reason as text; without
// it the reply is aborted (OperationCanceledError).
void watchTransferRate(QNetworkReply* reply, std::function<void(const QString& reason)> abandon = {});

// TRANSFER_RATE_WINDOW, unless a test shortened it: in its own process with
// setTransferRateWindow, for a launcher process with the test hook
// QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS. Applies to replies watched afterwards.
std::chrono::milliseconds transferRateWindow();
// Only shortens; zero goes back to the window of the rule (or of the test hook).
void setTransferRateWindow(std::chrono::milliseconds window);

// An absolute http or https address: the only kind that the launcher uses when it
// comes from the network.
bool isHttpAddress(const QUrl& url);

// Aborts the reply as soon as more than maximumBytes wait in it unread, so that an
// answer that never ends cannot fill the memory. The abort fails the reply with
// OperationCanceledError.
void limitReplySize(QNetworkReply* reply, qint64 maximumBytes);

}
