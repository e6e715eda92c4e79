#pragma once

#include <QMetaObject>

#include <vector>

namespace shared {

// Keeps signal connections and cuts them all at once, at the latest when it is destroyed.
class TQtConnectionManager
{
public:
    TQtConnectionManager() = default;
    virtual ~TQtConnectionManager();
    TQtConnectionManager(const TQtConnectionManager&) = delete;
    TQtConnectionManager& operator=(const TQtConnectionManager&) = delete;

    void registerConnection(const QMetaObject::Connection& connection);
    void operator()(const QMetaObject::Connection& connection);
    // Disconnects every registered connection in registration order and forgets them.
    void clearConnections();

private:
    std::vector<QMetaObject::Connection> m_connections;
};

}
