#pragma once

#include "shared/executors/executor.h"

#include <QThread>

namespace shared {

namespace executors_private {
class TaskExecutorObject;
}

// Runs tasks one after another, in the order they were started, on one worker thread
// of low priority, and announces them in the thread that owns the executor. The
// destructor waits for a task that is running. Tasks that were queued before that task
// started still run (the worker thread handles the queued calls it has taken up before
// it quits); tasks queued while it runs are dropped. None of them is announced with
// executed any more.
class TSingleThreadedLowPriorityExecutor : public TExecutor
{
    Q_OBJECT

public:
    TSingleThreadedLowPriorityExecutor();
    ~TSingleThreadedLowPriorityExecutor() override;
    TSingleThreadedLowPriorityExecutor(const TSingleThreadedLowPriorityExecutor&) = delete;
    TSingleThreadedLowPriorityExecutor& operator=(const TSingleThreadedLowPriorityExecutor&) = delete;

public slots:
    void start(QRunnable* Task) override;

private:
    QThread m_thread;
    executors_private::TaskExecutorObject* m_worker = nullptr;
};

}
