#include "shared/executors/synchronousexecutor.h"

#include <QRunnable>

namespace shared {

// Runs the task and emits executed before start returns, both in the caller's thread.
void TSynchronousExecutor::start(QRunnable* Task)
{
    Task->run();
    emit executed(Task);
}

}
