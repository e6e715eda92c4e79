/*
 * Runs a private Xvfb server for window tests and watches it through one xcb connection. The
 * constructor starts the server, connects, selects substructure events on the root and registers a
 * socket notifier. From then on, readEvents records top-level windows as they are created, mapped,
 * unmapped and destroyed. Each query first calls catchUp, a round trip, so the records hold
 * everything the server sent before it. A window manager can be started on the display; EWMH
 * properties read through windowList give its stacking order, active window and frame-extents
 * answers. Problems at start are kept as a reason in m_unavailable, not thrown.
 */
#include "support/virtualdisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korva::testing {

namespace {

// Replies and events of xcb are malloc'd.
template <typename T>
struct TFreed
{
    // Takes ownership of a malloc'd reply or event and frees it when it leaves scope; a null
    // pointer is harmless, since free(nullptr) does nothing.
    explicit TFreed(T* pointer)
        : value(pointer)
    {
    }
    ~TFreed() { std::free(value); }
    TFreed(const TFreed&) = delete;
    TFreed& operator=(const TFreed&) = delete;

    T* value;
};

QByteArray readLog(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Words for the history entries; Unknown falls out of the switch to its own label, so every
// enumerator is handled.
QString kindName(EWindowKind kind)
{
    switch (kind) {
    case EWindowKind::Normal:
        return QStringLiteral("window");
    case EWindowKind::Dialog:
        return QStringLiteral("dialog");
    case EWindowKind::Splash:
        return QStringLiteral("splash");
    case EWindowKind::Unknown:
        break;
    }
    return QStringLiteral("window of unknown kind");
}

}

TVirtualDisplay::TVirtualDisplay()
{
    // Without Xvfb on the PATH, the reason is kept and every later step is skipped.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_unavailable = QStringLiteral("Xvfb is not installed (scripts/install-deps.sh --tests installs it)");
        return;
    }
    // The server picks a free display itself and writes its number once it accepts
    // clients. It ends when its last client goes, which is this watch: also when the
    // test dies.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // Descriptor 1 is the server's standard output, which m_server reads for the display number;
    // stderr goes to the null device, so its chatter cannot fill a pipe.
    m_server.start(program, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-terminate"});
    QByteArray written;
    const QDeadlineTimer deadline(60000);
    // Reads until a full line arrives, the deadline passes or the server exits; each wait is
    // bounded by the time left, but is at least 1 ms.
    while (!written.contains('\n') && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
        m_server.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        written += m_server.readAllStandardOutput();
    }
    bool isNumber = false;
    // E.g. the output "99\n" trims to 99 and the display becomes ":99"; anything else, such as an
    // empty read at the deadline, leaves the display unavailable.
    const int number = written.trimmed().toInt(&isNumber);
    if (!isNumber) {
        m_unavailable = m_server.state() == QProcess::NotRunning
            ? QStringLiteral("Xvfb ended at its start with exit code %1").arg(m_server.exitCode())
            : QStringLiteral("Xvfb named no display: %1").arg(m_server.errorString());
        return;
    }
    m_display = QStringLiteral(":%1").arg(number);

    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        m_unavailable = QStringLiteral("no connection to the X server on %1").arg(m_display);
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_windowType = atom("_NET_WM_WINDOW_TYPE");
    m_kinds.insert(atom("_NET_WM_WINDOW_TYPE_NORMAL"), EWindowKind::Normal);
    m_kinds.insert(atom("_NET_WM_WINDOW_TYPE_DIALOG"), EWindowKind::Dialog);
    m_kinds.insert(atom("_NET_WM_WINDOW_TYPE_SPLASH"), EWindowKind::Splash);
    // Without a window manager the top-level windows are the root's children.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The mask is selected before catchUp's round trip, so every window created after that point
    // is reported.
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    catchUp();
    // From here on the Qt event loop also drains events as they arrive, not only each catchUp.
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

TVirtualDisplay::~TVirtualDisplay()
{
    // The notifier goes first, so it never watches a descriptor that xcb_disconnect has closed;
    // the server then gets SIGTERM, and SIGKILL if it is still running after 30 s.
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished(30000);
        }
    }
    // A window manager ends when its display goes, and dbus-run-session then ends its
    // bus; a kill of dbus-run-session itself would leave the bus running.
    if (m_windowManager.state() != QProcess::NotRunning && !m_windowManager.waitForFinished(30000)) {
        m_windowManager.kill();
        m_windowManager.waitForFinished(30000);
    }
}

QString TVirtualDisplay::whyUnavailable() const
{
    return m_unavailable;
}

// Holds only these three variables, for a caller to add to a client's environment.
QProcessEnvironment TVirtualDisplay::environment() const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Without a session bus, libdbus on a desktop with dbus-x11 starts one for the display
    // (dbus-launch --autolaunch), whose own window would stay on it after the launcher.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/no-session-bus"));
    return environment;
}

// Returns an empty string once a window manager runs and has claimed the display, and the reason
// otherwise; with inSessionBus the command becomes dbus-run-session -- program arguments.
QString TVirtualDisplay::startWindowManager(const QString& program, const QStringList& arguments, bool inSessionBus)
{
    if (!m_unavailable.isEmpty())
        return m_unavailable;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return QStringLiteral("%1 is not installed").arg(program);
    QStringList command {path};
    command << arguments;
    if (inSessionBus) {
        const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        if (session.isEmpty())
            return QStringLiteral("dbus-run-session is not installed");
        command.prepend(QStringLiteral("--"));
        command.prepend(session);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    // Its own session, not one that the test's caller may have.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("SESSION_MANAGER"));
    m_windowManager.setProcessEnvironment(environment);
    // Into a file, which no full pipe can stop, and which tells why it ended.
    const QString log = QDir::temp().filePath(QStringLiteral("window-manager.log"));
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.setStandardOutputFile(log);
    m_windowManager.start(command.takeFirst(), command);
    if (!m_windowManager.waitForStarted(30000))
        return QStringLiteral("%1 did not start: %2").arg(program, m_windowManager.errorString());
    const QDeadlineTimer deadline(60000);
    // Polls every 50 ms; waitForFinished serves as the sleep and returns early if the process
    // ends, which the next pass reports together with the log.
    while (!windowManagerHasClaimed()) {
        if (m_windowManager.state() == QProcess::NotRunning) {
            return QStringLiteral("%1 ended at its start with exit code %2: %3")
                .arg(program)
                .arg(m_windowManager.exitCode())
                .arg(QString::fromLocal8Bit(readLog(log)));
        }
        if (deadline.hasExpired())
            return QStringLiteral("%1 did not claim the display within a minute").arg(program);
        m_windowManager.waitForFinished(50);
    }
    return {};
}

bool TVirtualDisplay::windowManagerHasClaimed() const
{
    // A stale id names no window, so reading its property gives an empty list and the comparison
    // fails.
    const QList<std::uint32_t> check = windowList(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    // The root's property may outlive a window manager that died; the window's own is
    // the proof that one runs.
    return !check.isEmpty() && windowList(check.first(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == QList<std::uint32_t> {check.first()};
}

// The managed clients, bottom to top, as the window manager last published them; empty when none
// is running.
QList<std::uint32_t> TVirtualDisplay::clientStacking()
{
    catchUp();
    return windowList(m_root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

std::uint32_t TVirtualDisplay::activeWindow()
{
    catchUp();
    const QList<std::uint32_t> active = windowList(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return active.isEmpty() ? 0 : active.first();
}

// Proves that the window manager has handled every earlier request: it answers
// _NET_REQUEST_FRAME_EXTENTS on the probe by setting _NET_FRAME_EXTENTS. That property is deleted
// first, so an old answer cannot count.
bool TVirtualDisplay::syncWithWindowManager(int timeoutMs)
{
    if (!m_connection)
        return false;
    // The 1x1 probe is made once and never mapped; readEvents leaves it out of m_alive, so
    // allWindowsGone can still become true.
    if (m_probe == 0) {
        m_probe = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_probe, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    xcb_delete_property(m_connection, m_probe, atom("_NET_FRAME_EXTENTS"));
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_probe;
    message.type = atom("_NET_REQUEST_FRAME_EXTENTS");
    // Sent to the root with the substructure redirect mask, so the window manager, which selects
    // that mask on the root, receives it.
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
    // Qt's event loop runs while waiting, so readEvents keeps recording; false when no answer
    // comes in time.
    return QTest::qWaitFor([this] { return !windowList(m_probe, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL).isEmpty(); }, timeoutMs);
}

QList<std::uint32_t> TVirtualDisplay::windowList(std::uint32_t window, const char* property, std::uint32_t type) const
{
    if (!m_connection)
        return {};
    // Asks for up to 1024 32-bit units; a missing property, a failed request or a reply of another
    // format all give an empty list.
    const TFreed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom(property), type, 0, 1024), nullptr));
    QList<std::uint32_t> values;
    if (!reply.value || reply.value->format != 32)
        return values;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
    // The length is in bytes, so dividing by 4 gives the 32-bit entries, e.g. 12 bytes are three
    // windows.
    const int count = xcb_get_property_value_length(reply.value) / 4;
    for (int index = 0; index < count; ++index)
        values << data[index];
    return values;
}

// Each call is a blocking round trip with only_if_exists off, so the server creates the atom when
// needed; the result is XCB_ATOM_NONE when the request fails.
std::uint32_t TVirtualDisplay::atom(const char* name) const
{
    const TFreed<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply.value ? reply.value->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

EWindowKind TVirtualDisplay::kindOf(std::uint32_t window) const
{
    if (!m_connection)
        return EWindowKind::Unknown;
    const TFreed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_windowType, XCB_ATOM_ATOM, 0, 32), nullptr));
    if (!reply.value || reply.value->format != 32)
        return EWindowKind::Unknown;
    const auto* types = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
    const int count = xcb_get_property_value_length(reply.value) / 4;
    // The first type that the watch knows, as a window manager reads the list.
    for (int index = 0; index < count; ++index) {
        if (m_kinds.contains(types[index]))
            return m_kinds.value(types[index]);
    }
    return EWindowKind::Unknown;
}

void TVirtualDisplay::readEvents()
{
    if (!m_connection)
        return;
    // Drains everything already queued without blocking; TFreed frees each event on the continue
    // and break paths too.
    while (xcb_generic_event_t* received = xcb_poll_for_event(m_connection)) {
        const TFreed<xcb_generic_event_t> event(received);
        // A program that withdraws a window also sends an unmap of its own to the root,
        // which the server already reported.
        if (event.value->response_type & 0x80)
            continue;
        switch (event.value->response_type) {
        case XCB_CREATE_NOTIFY: {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event.value);
            // Only the root's direct children count as alive, and the probe is left out.
            if (created->parent == m_root && created->window != m_probe)
                m_alive.insert(created->window);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // A destroyed id leaves both records, so a later window that reuses the id starts
            // fresh with a new number.
            m_alive.remove(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.value)->window);
            m_windows.remove(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.value)->window);
            break;
        case XCB_MAP_NOTIFY: {
            const std::uint32_t id = reinterpret_cast<const xcb_map_notify_event_t*>(event.value)->window;
            TWindow& window = m_windows[id];
            // A number of 0 marks a window not shown before; numbers go 1, 2, 3 in order of first
            // showing and stay with the window across hides and shows.
            if (window.number == 0) {
                window.number = ++m_numbered;
                // Read while the window is there: its program sets the type before it
                // shows it, and may destroy it at any moment after.
                window.kind = kindOf(id);
            }
            window.shown = true;
            m_history << QStringLiteral("%1 %2 shown").arg(kindName(window.kind)).arg(window.number);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const std::uint32_t id = reinterpret_cast<const xcb_unmap_notify_event_t*>(event.value)->window;
            // An unmap of a window never mapped here adds no history entry and creates no record.
            if (!m_windows.contains(id))
                break;
            TWindow& window = m_windows[id];
            window.shown = false;
            m_history << QStringLiteral("%1 %2 hidden").arg(kindName(window.kind)).arg(window.number);
            break;
        }
        default:
            break;
        }
    }
}

void TVirtualDisplay::catchUp()
{
    if (!m_connection)
        return;
    // The reply comes after every event that the server sent before it.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    readEvents();
}

QList<std::uint32_t> TVirtualDisplay::shownWindows(EWindowKind kind)
{
    catchUp();
    // Sorting the pairs by number lists the windows in order of first showing, e.g. numbers 3 and
    // 1 put the window numbered 1 first.
    std::vector<std::pair<int, std::uint32_t>> shown;
    for (auto window = m_windows.cbegin(); window != m_windows.cend(); ++window) {
        if (window->shown && window->kind == kind)
            shown.emplace_back(window->number, window.key());
    }
    std::sort(shown.begin(), shown.end());
    QList<std::uint32_t> windows;
    for (const auto& [number, id] : shown)
        windows << id;
    return windows;
}

bool TVirtualDisplay::allWindowsGone()
{
    catchUp();
    return m_alive.isEmpty();
}

QStringList TVirtualDisplay::history()
{
    catchUp();
    return m_history;
}

// Reads the window's pixels with one GetImage over its full geometry; an unknown window, an
// unexpected depth or an unexpected size gives a null image.
QImage TVirtualDisplay::grab(std::uint32_t window)
{
    if (!m_connection)
        return {};
    const TFreed<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    if (!geometry.value)
        return {};
    const int width = geometry.value->width;
    const int height = geometry.value->height;
    const TFreed<xcb_get_image_reply_t> image(xcb_get_image_reply(m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry.value->width, geometry.value->height, ~0u), nullptr));
    // Events that xcb read off the socket while waiting for these replies sit in its queue, where
    // the socket notifier cannot see them, so they are drained here.
    readEvents();
    // Pixels of 32 bits, as QImage::Format_RGB32 holds them: a window of depth 32 (one
    // with a translucent background) has its alpha in the top byte, which a screen
    // without a compositor does not show.
    if (!image.value || (image.value->depth != 24 && image.value->depth != 32) || xcb_get_image_data_length(image.value) != width * height * 4)
        return {};
    QImage picture(width, height, QImage::Format_RGB32);
    const std::uint8_t* data = xcb_get_image_data(image.value);
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.scanLine(y), data + y * width * 4, static_cast<std::size_t>(width) * 4);
    return picture;
}

QImage TVirtualDisplay::grabScreen()
{
    return m_connection ? grab(m_root) : QImage();
}

// Sends WM_DELETE_WINDOW the way a window manager does for a close click; the program itself
// decides whether to close.
void TVirtualDisplay::askToClose(std::uint32_t window)
{
    if (!m_connection)
        return;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
    readEvents();
}

}
