/*
 * Starts a low-priority worker thread whose object runs the tasks. Tasks reach it through queued
 * calls that also carry this executor, so the worker can queue each announcement back to it.
 */
#include "shared/executors/singlethreadedlowpriorityexecutor.h"

#include "shared/executors/taskexecutorobject.h"

#include <QMetaObject>
#include <QMetaType>
#include <QRunnable>

namespace shared {

TSingleThreadedLowPriorityExecutor::TSingleThreadedLowPriorityExecutor()
    : TExecutor(nullptr)
    , m_thread(nullptr)
{
    // Queued calls look the argument types up by these names.
    qRegisterMetaType<QRunnable*>("QRunnable*");
    qRegisterMetaType<TExecutor*>("TExecutor*");

    // The priority is set after start because QThread::setPriority does nothing on a thread that
    // is not running.
    m_thread.start();
    m_thread.setPriority(QThread::LowPriority);

    m_worker = new executors_private::TaskExecutorObject(nullptr);
    m_worker->moveToThread(&m_thread);
    // The worker has no parent, so deleteLater releases it once the thread finishes.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
}

TSingleThreadedLowPriorityExecutor::~TSingleThreadedLowPriorityExecutor()
{
    m_thread.quit();
    // Blocks until the running task ends, since a QThread must not be destroyed while it is still
    // running.
    m_thread.wait();
}

void TSingleThreadedLowPriorityExecutor::start(QRunnable* Task)
{
    // Queued, so start returns at once and tasks run in the order started. The slot and argument
    // types are looked up by name at run time, which is why the constructor registers them.
    QMetaObject::invokeMethod(m_worker, "execute", Qt::QueuedConnection, Q_ARG(QRunnable*, Task),
                              Q_ARG(TExecutor*, this));
}

}
