#pragma once

#include "support/httptestserver.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>

#include <utility>

namespace korva::testing {

// The test server on a thread of its own, as a content delivery network is not in
// the launcher's process either.
class TServerThread : public QThread
{
public:
    explicit TServerThread(QString directory)
        : m_directory(std::move(directory))
    {
    }

    quint16 waitForPort()
    {
        m_ready.acquire();
        return m_port;
    }

    QStringList requestTargets()
    {
        QStringList targets;
        QMetaObject::invokeMethod(m_server, [&] { targets = m_server->requestTargets(); }, Qt::BlockingQueuedConnection);
        return targets;
    }

protected:
    void run() override
    {
        THttpTestServer server;
        server.serveDirectory(m_directory);
        m_server = &server;
        m_port = server.port();
        m_ready.release();
        exec();
        m_server = nullptr;
    }

private:
    const QString m_directory;
    QSemaphore m_ready;
    THttpTestServer* m_server = nullptr;
    quint16 m_port = 0;
};

}
