#pragma once

#include "shared/signals/qtconnectionmanager.h"

#include <QObject>
#include <QtGlobal>

#include <memory>

class QTimer;

namespace shared {

// Relays the signals of its sources as its one signal(): optionally only the first
// emission until resetSingleShot(), optionally deferred to the event loop, so that a
// burst of emissions collapses into one.
class TQtConnectionWrapper : public QObject
{
    Q_OBJECT

public:
    TQtConnectionWrapper(bool async, bool singleShot);
    ~TQtConnectionWrapper() override;

    void setAsync(bool async);
    void setSingleShot(bool singleShot);
    void resetSingleShot();
    // Cuts the connections of every attached source.
    void disconnect();

    // Relays the source's signal; disconnect() and the wrapper's destruction cut it.
    template <typename Source, typename Signal>
    void attach(const Source* source, Signal signal)
    {
        m_connections.registerConnection(
            QObject::connect(source, signal, this, &TQtConnectionWrapper::onSignalEmitted));
    }

signals:
    void signal();

private slots:
    void onSignalEmitted();
    void onAsyncTimerTimeout();

private:
    std::unique_ptr<QTimer> m_asyncTimer;
    qint64 m_emissionCount = 0;
    bool m_singleShot = false;
    TQtConnectionManager m_connections;
};

}
