#pragma once

#include <QMetaType>
#include <QObject>
#include <QRunnable>

namespace shared {

// Runs QRunnable tasks and announces each finished one with executed(). Tasks stay the
// caller's: no executor deletes a task, whatever its auto-delete flag says.
class TExecutor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void executed(QRunnable* Task);

public slots:
    virtual void start(QRunnable* Task) = 0;
    void emitExecutedSignal(QRunnable* Task);
};

}

// Tasks travel through queued calls and signal spies.
Q_DECLARE_METATYPE(QRunnable*)
