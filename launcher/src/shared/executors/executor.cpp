/*
 * A slot through which other threads, by a queued call, have the executor emit executed in its own
 * thread.
 */
#include "shared/executors/executor.h"

namespace shared {

void TExecutor::emitExecutedSignal(QRunnable* Task)
{
    emit executed(Task);
}

}
