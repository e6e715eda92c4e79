/*
 * Runs each task in the worker thread, then sends the announcement back through the executor's
 * queued slot.
 */
#include "shared/executors/taskexecutorobject.h"

#include "shared/executors/executor.h"

#include <QMetaObject>
#include <QRunnable>

namespace shared::executors_private {

void TaskExecutorObject::execute(QRunnable* Task, TExecutor* ExecutedSignalEmitter)
{
    Task->run();
    // Queued, so executed is emitted in the emitter's thread rather than the worker's.
    QMetaObject::invokeMethod(ExecutedSignalEmitter, "emitExecutedSignal", Qt::QueuedConnection,
                              Q_ARG(QRunnable*, Task));
}

}
