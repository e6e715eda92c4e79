/*
 * Checks two connection helpers against a source fired by hand. A manager owns the connections
 * registered with it and cuts them when cleared or destroyed. A wrapper relays the signal of each
 * attached source as its own signal, either at once or through the event loop so that a burst
 * gives one emission, and optionally only once until reset. The moc include at the end is needed
 * because the source declares Q_OBJECT in this file.
 */
#include "shared/signals/qtconnectionmanager.h"
#include "shared/signals/qtconnectionwrapper.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

const int GENEROUS_WAIT_MS = 60000;

// A source whose signal the test fires by hand.
class TSource : public QObject
{
    Q_OBJECT

public:
    void fire() { emit fired(); }

signals:
    void fired();
};

TEST(QtConnectionManagerTest, ClearingAndDestructionCutEveryRegisteredConnection)
{
    TSource source;
    int received = 0;
    {
        shared::TQtConnectionManager manager;
        manager.registerConnection(QObject::connect(&source, &TSource::fired, [&] { ++received; }));
        // The call operator registers the connection just as registerConnection does.
        manager(QObject::connect(&source, &TSource::fired, [&] { ++received; }));
        source.fire();
        EXPECT_EQ(received, 2);

        // From here only connections made after clearing count, so received stays at 2.
        manager.clearConnections();
        source.fire();
        EXPECT_EQ(received, 2);

        manager(QObject::connect(&source, &TSource::fired, [&] { ++received; }));
        source.fire();
        EXPECT_EQ(received, 3);
    }
    // The manager left scope, and its destruction cut the last connection.
    source.fire();
    EXPECT_EQ(received, 3);
}

TEST(QtConnectionWrapperTest, SingleShotRelaysTheFirstEmissionUntilReset)
{
    TSource source;
    // Built here to relay at once and only once; later emissions are dropped until
    // resetSingleShot.
    shared::TQtConnectionWrapper wrapper(false, true);
    wrapper.attach(&source, &TSource::fired);
    QSignalSpy relayed(&wrapper, &shared::TQtConnectionWrapper::signal);

    for (int i = 0; i < 3; ++i)
        source.fire();
    EXPECT_EQ(relayed.count(), 1);

    wrapper.resetSingleShot();
    source.fire();
    source.fire();
    EXPECT_EQ(relayed.count(), 2);

    wrapper.setSingleShot(false);
    source.fire();
    EXPECT_EQ(relayed.count(), 3);
}

TEST(QtConnectionWrapperTest, AsynchronousWrapperCollapsesABurstIntoOneEmission)
{
    TSource first;
    TSource second;
    // Built to relay through the event loop, so the three fires queue up and none is relayed
    // before the wait.
    shared::TQtConnectionWrapper wrapper(true, false);
    wrapper.attach(&first, &TSource::fired);
    wrapper.attach(&second, &TSource::fired);
    QSignalSpy relayed(&wrapper, &shared::TQtConnectionWrapper::signal);

    first.fire();
    second.fire();
    first.fire();
    EXPECT_EQ(relayed.count(), 0);
    ASSERT_TRUE(relayed.wait(GENEROUS_WAIT_MS));
    // Anything still pending would be delivered here.
    QCoreApplication::processEvents();
    EXPECT_EQ(relayed.count(), 1);

    // Back to immediate relaying.
    wrapper.setAsync(false);
    first.fire();
    EXPECT_EQ(relayed.count(), 2);
}

TEST(QtConnectionWrapperTest, DisconnectAndDestructionCutTheAttachedSources)
{
    TSource source;
    auto wrapper = std::make_unique<shared::TQtConnectionWrapper>(false, false);
    wrapper->attach(&source, &TSource::fired);
    QSignalSpy relayed(wrapper.get(), &shared::TQtConnectionWrapper::signal);
    source.fire();
    ASSERT_EQ(relayed.count(), 1);

    // After disconnect, the source's emission no longer reaches the wrapper.
    wrapper->disconnect();
    source.fire();
    EXPECT_EQ(relayed.count(), 1);

    wrapper->attach(&source, &TSource::fired);
    // Destroying the wrapper must also cut the new attachment; QObject::disconnect with a null
    // receiver and method returns false when nothing is left connected to fired.
    wrapper.reset();
    // No receiver is left on the source.
    EXPECT_FALSE(QObject::disconnect(&source, &TSource::fired, nullptr, nullptr));
}

}

#include "qtconnectionwrappertest.moc"
