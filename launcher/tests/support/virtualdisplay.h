#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QSocketNotifier;

struct xcb_connection_t;

namespace korva::testing {

// A top-level window's kind, as its program declares it to a window manager.
enum class EWindowKind
{
    // Of no type that the watch knows, or gone before its type could be read.
    Unknown,
    Normal,
    Dialog,
    Splash,
};

// A real X server of the test's own (Xvfb, on a display that it picks itself) and a
// watch over its top-level windows, for what a launcher run with the xcb platform
// really puts on screen. Every showing and hiding of a top-level window is kept in the
// order in which the server made them, so that the whole history of a program's windows
// is known once they are gone, however fast they came and went.
//
//     TVirtualDisplay display;
//     launcher = bundle.start({"--show-ui"}, display.environment());
//     QTest::qWaitFor([&] { return !display.shownWindows(EWindowKind::Normal).isEmpty(); }, 120000);
//     display.askToClose(display.shownWindows(EWindowKind::Normal).first());
//     QTest::qWaitFor([&] { return display.allWindowsGone(); }, 60000);
//     EXPECT_EQ(display.history(), (QStringList {"window 1 shown", "window 1 hidden"}));
//
// The events come in through the test's event loop, as the test server's requests do.
//
// With a window manager started on it, the window manager reparents the programs'
// windows into frames of its own: what it manages is then read from its own properties
// (clientStacking, activeWindow), and the history no longer sees those windows.
class TVirtualDisplay
{
public:
    TVirtualDisplay();
    // Ends the server, and with it every window still on it.
    ~TVirtualDisplay();
    TVirtualDisplay(const TVirtualDisplay&) = delete;
    TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;

    // Why there is no display here; empty when there is one.
    QString whyUnavailable() const;
    // For a program that is to show its windows on this display.
    QProcessEnvironment environment() const;

    // The top-level windows on screen now, of the kind given, in the order they came.
    QList<std::uint32_t> shownWindows(EWindowKind kind);
    // Every top-level window that was made has been destroyed: the programs that made
    // them have ended, and the history holds all that they did.
    bool allWindowsGone();
    // What "splash 1 shown", "window 2 shown", "splash 1 hidden" say: the windows
    // numbered in the order in which they were first shown, by their kind at that time.
    QStringList history();
    // What the window shows; null when it is gone.
    QImage grab(std::uint32_t window);
    // As a window manager's close button does.
    void askToClose(std::uint32_t window);
    // The whole screen; null when there is no display.
    QImage grabScreen();

    // Starts a window manager on the display (inside a D-Bus session of its own when
    // asked, for those that need one) and waits until it has claimed the display: the
    // root window's _NET_SUPPORTING_WM_CHECK names a window that names itself. Returns
    // why it did not; empty once it runs. It ends with the display.
    QString startWindowManager(const QString& program, const QStringList& arguments = {}, bool inSessionBus = false);
    // The client windows that the window manager manages, bottom first, as its
    // _NET_CLIENT_LIST_STACKING says.
    QList<std::uint32_t> clientStacking();
    // The client window that has the focus, as its _NET_ACTIVE_WINDOW says; 0 for none.
    std::uint32_t activeWindow();
    // Waits until the window manager has handled what came to it before this call: it
    // answers a request for the frame extents of a window of the watch's own in its
    // turn. False when it did not within the time.
    bool syncWithWindowManager(int timeoutMs = 60000);
    // What the window declares itself to be now.
    EWindowKind kindOf(std::uint32_t window) const;

private:
    struct TWindow
    {
        int number = 0;
        EWindowKind kind = EWindowKind::Unknown;
        bool shown = false;
    };

    std::uint32_t atom(const char* name) const;
    // The window property's 32-bit values; empty when it is not set.
    QList<std::uint32_t> windowList(std::uint32_t window, const char* property, std::uint32_t type) const;
    bool windowManagerHasClaimed() const;
    // Handles what the server has sent so far.
    void readEvents();
    // Makes sure that everything the server did before this call has come in.
    void catchUp();

    QProcess m_server;
    QProcess m_windowManager;
    // Never shown; only for syncWithWindowManager.
    std::uint32_t m_probe = 0;
    QString m_display;
    QString m_unavailable;
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_windowType = 0;
    QMap<std::uint32_t, EWindowKind> m_kinds;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QMap<std::uint32_t, TWindow> m_windows;
    QSet<std::uint32_t> m_alive;
    QStringList m_history;
    int m_numbered = 0;
};

}
