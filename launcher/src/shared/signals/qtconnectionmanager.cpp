/*
 * Collects connections as they are made and disconnects them all in clearConnections(), which the
 * destructor also calls; the call operator is a shorter form of registration.
 */
#include "shared/signals/qtconnectionmanager.h"

#include <QObject>

namespace shared {

TQtConnectionManager::~TQtConnectionManager()
{
    clearConnections();
}

void TQtConnectionManager::registerConnection(const QMetaObject::Connection& connection)
{
    m_connections.push_back(connection);
}

void TQtConnectionManager::operator()(const QMetaObject::Connection& connection)
{
    registerConnection(connection);
}

void TQtConnectionManager::clearConnections()
{
    for (const QMetaObject::Connection& connection : m_connections)
        QObject::disconnect(connection);
    m_connections.clear();
}

}
