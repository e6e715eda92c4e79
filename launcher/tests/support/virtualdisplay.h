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

private:
    struct TWindow
    {
        int number = 0;
        EWindowKind kind = EWindowKind::Unknown;
        bool shown = false;
    };

    std::uint32_t atom(const char* name) const;
    EWindowKind kindOf(std::uint32_t window) const;
    // Handles what the server has sent so far.
    void readEvents();
    // Makes sure that everything the server did before this call has come in.
    void catchUp();

    QProcess m_server;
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
