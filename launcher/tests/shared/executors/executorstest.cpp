/*
 * Tests the two TExecutor kinds. TSingleThreadedLowPriorityExecutor runs tasks one at a time, in
 * order, on a separate low-priority thread, and emits executed on the owner's thread.
 * TSynchronousExecutor runs the task inside start and emits before start returns. TJournal
 * collects task steps across threads so order and overlap can be checked. Further checks: neither
 * executor deletes an autoDelete task, and destroying the low-priority executor waits for the task
 * that is running.
 */
#include "shared/executors/singlethreadedlowpriorityexecutor.h"
#include "shared/executors/synchronousexecutor.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

const int GENEROUS_WAIT_MS = 60000;

// What the tasks of one test did, in the order they did it.
class TJournal
{
public:
    // Locked because tasks write from the worker thread while the test reads from its own thread.
    void add(const QString& entry)
    {
        QMutexLocker lock(&m_mutex);
        m_entries.append(entry);
    }

    // Returns a copy taken under the lock.
    QStringList entries()
    {
        QMutexLocker lock(&m_mutex);
        return m_entries;
    }

private:
    QMutex m_mutex;
    QStringList m_entries;
};

class TRecordingTask : public QRunnable
{
public:
    // The optional flag lets a test see the task's destruction without touching freed memory.
    TRecordingTask(TJournal& journal, QString name, bool* destroyed = nullptr)
        : m_journal(journal)
        , m_name(std::move(name))
        , m_destroyed(destroyed)
    {
    }

    ~TRecordingTask() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    void run() override
    {
        m_journal.add("start " + m_name);
        thread = QThread::currentThread();
        priority = QThread::currentThread()->priority();
        // Long enough that an overlapping task would start meanwhile.
        QThread::msleep(50);
        m_journal.add("end " + m_name);
    }

    // Atomic because run writes these on the worker thread and the test reads them afterwards.
    std::atomic<QThread*> thread{nullptr};
    std::atomic<QThread::Priority> priority{QThread::InheritPriority};

private:
    TJournal& m_journal;
    QString m_name;
    bool* m_destroyed;
};

TEST(ExecutorsTest, LowPriorityExecutorRunsTasksInOrderOneAtATimeAndAnnouncesThemOnTheOwnersThread)
{
    TJournal journal;
    std::vector<std::unique_ptr<TRecordingTask>> tasks;
    for (const char* name : {"a", "b", "c"})
        tasks.push_back(std::make_unique<TRecordingTask>(journal, name));

    shared::TSingleThreadedLowPriorityExecutor executor;
    std::vector<QRunnable*> announced;
    std::vector<QThread*> announcingThreads;
    // A lambda with no context object is connected directly, so it runs on the emitting thread.
    // The recorded thread therefore shows where executed was emitted.
    QObject::connect(&executor, &shared::TExecutor::executed, [&](QRunnable* task) {
        announced.push_back(task);
        announcingThreads.push_back(QThread::currentThread());
    });
    QSignalSpy executed(&executor, &shared::TExecutor::executed);
    for (const auto& task : tasks)
        executor.start(task.get());
    // Each wait returns after at least one more emission, so the loop goes on until all three have
    // been counted.
    while (executed.count() < 3)
        ASSERT_TRUE(executed.wait(GENEROUS_WAIT_MS));

    // No start lies between another task's start and end, which shows the tasks did not overlap.
    EXPECT_EQ(journal.entries(), QStringList({"start a", "end a", "start b", "end b", "start c", "end c"}));
    EXPECT_EQ(announced, (std::vector<QRunnable*>{tasks[0].get(), tasks[1].get(), tasks[2].get()}));
    for (QThread* thread : announcingThreads)
        EXPECT_EQ(thread, QThread::currentThread());
    for (const auto& task : tasks) {
        // Tasks ran off the test thread and at LowPriority.
        EXPECT_NE(task->thread.load(), QThread::currentThread());
        EXPECT_EQ(task->priority.load(), QThread::LowPriority);
    }
}

TEST(ExecutorsTest, SynchronousExecutorRunsAndAnnouncesBeforeStartReturns)
{
    // Registered so QSignalSpy can store the QRunnable* argument in a QVariant.
    qRegisterMetaType<QRunnable*>("QRunnable*");
    TJournal journal;
    TRecordingTask task(journal, "a");
    shared::TSynchronousExecutor executor;
    QSignalSpy executed(&executor, &shared::TExecutor::executed);

    executor.start(&task);

    ASSERT_EQ(executed.count(), 1);
    EXPECT_EQ(executed.at(0).at(0).value<QRunnable*>(), &task);
    EXPECT_EQ(journal.entries(), QStringList({"start a", "end a"}));
    EXPECT_EQ(task.thread.load(), QThread::currentThread());
}

TEST(ExecutorsTest, NoExecutorDeletesAnAutoDeleteTask)
{
    TJournal journal;
    bool synchronousTaskDestroyed = false;
    bool lowPriorityTaskDestroyed = false;
    auto synchronousTask = std::make_unique<TRecordingTask>(journal, "sync", &synchronousTaskDestroyed);
    auto lowPriorityTask = std::make_unique<TRecordingTask>(journal, "low", &lowPriorityTaskDestroyed);
    // QRunnable defaults to autoDelete, so the test holds the very case it claims to check.
    ASSERT_TRUE(synchronousTask->autoDelete());

    shared::TSynchronousExecutor synchronous;
    synchronous.start(synchronousTask.get());
    EXPECT_FALSE(synchronousTaskDestroyed);

    shared::TSingleThreadedLowPriorityExecutor lowPriority;
    QSignalSpy executed(&lowPriority, &shared::TExecutor::executed);
    lowPriority.start(lowPriorityTask.get());
    ASSERT_TRUE(executed.wait(GENEROUS_WAIT_MS));
    EXPECT_FALSE(lowPriorityTaskDestroyed);

    // The unique_ptr still owned the task, and destroying it here sets the flag, so neither
    // executor deleted it before.
    lowPriorityTask.reset();
    EXPECT_TRUE(lowPriorityTaskDestroyed);
}

class TBlockingTask : public QRunnable
{
public:
    void run() override
    {
        // Tells the test that run has begun, so the executor is destroyed while the task is
        // running.
        started.release();
        // The executor is being destroyed meanwhile.
        QThread::msleep(200);
        finished = true;
    }

    QSemaphore started;
    std::atomic<bool> finished{false};
};

TEST(ExecutorsTest, DestroyingTheLowPriorityExecutorWaitsForTheRunningTask)
{
    TBlockingTask task;
    auto executor = std::make_unique<shared::TSingleThreadedLowPriorityExecutor>();
    executor->start(&task);
    ASSERT_TRUE(task.started.tryAcquire(1, GENEROUS_WAIT_MS));

    executor.reset();

    // finished is already true right after reset, so the executor's destruction blocked until run
    // returned.
    EXPECT_TRUE(task.finished);
}

}
