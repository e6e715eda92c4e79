#pragma once

#include "support/httptestserver.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>

#include <utility>

namespace korva::bench {

// A whole file, its directory made first; false when it could not be written whole.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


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
        testing::THttpTestServer server;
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
    testing::THttpTestServer* m_server = nullptr;
    quint16 m_port = 0;
};

}
