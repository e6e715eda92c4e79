#pragma once

#include "shared/executors/executor.h"

#include <QObject>

class QRunnable;

namespace shared::executors_private {

// Lives in an executor's worker thread and runs the tasks queued to it there.
class TaskExecutorObject : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    // Runs the task, then has the emitter announce it in the emitter's own thread.
    void execute(QRunnable* Task, TExecutor* ExecutedSignalEmitter);
};

}
