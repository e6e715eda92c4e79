#pragma once

#include <QtGlobal>

class QNetworkReply;
class QNetworkRequest;

namespace shared {

// Every request of the launcher gives up after this long without data.
constexpr int REQUEST_TRANSFER_TIMEOUT_MS = 60000;

// Sets the transfer time-out on a request that does not go through the download pool.
void applyTransferTimeout(QNetworkRequest& request);

// Aborts the reply as soon as more than maximumBytes wait in it unread, so that an
// answer that never ends cannot fill the memory. The abort fails the reply with
// OperationCanceledError.
void limitReplySize(QNetworkReply* reply, qint64 maximumBytes);

}
