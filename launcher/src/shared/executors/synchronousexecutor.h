#pragma once

#include "shared/executors/executor.h"

namespace shared {

// Runs each task at once in the calling thread.
class TSynchronousExecutor : public TExecutor
{
    Q_OBJECT

public:
    using TExecutor::TExecutor;

public slots:
    void start(QRunnable* Task) override;
};

}
