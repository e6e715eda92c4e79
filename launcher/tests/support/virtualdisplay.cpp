#include "support/virtualdisplay.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QStandardPaths>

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
    explicit TFreed(T* pointer)
        : value(pointer)
    {
    }
    ~TFreed() { std::free(value); }
    TFreed(const TFreed&) = delete;
    TFreed& operator=(const TFreed&) = delete;

    T* value;
};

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
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_unavailable = QStringLiteral("Xvfb is not installed (scripts/install-deps.sh --tests installs it)");
        return;
    }
    // The server picks a free display itself and writes its number once it accepts
    // clients. It ends when its last client goes, which is this watch: also when the
    // test dies.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(program, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-terminate"});
    QByteArray written;
    const QDeadlineTimer deadline(60000);
    while (!written.contains('\n') && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
        m_server.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        written += m_server.readAllStandardOutput();
    }
    bool isNumber = false;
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
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    catchUp();
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

TVirtualDisplay::~TVirtualDisplay()
{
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
}

QString TVirtualDisplay::whyUnavailable() const
{
    return m_unavailable;
}

QProcessEnvironment TVirtualDisplay::environment() const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

std::uint32_t TVirtualDisplay::atom(const char* name) const
{
    const TFreed<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply.value ? reply.value->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

EWindowKind TVirtualDisplay::kindOf(std::uint32_t window) const
{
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
    while (xcb_generic_event_t* received = xcb_poll_for_event(m_connection)) {
        const TFreed<xcb_generic_event_t> event(received);
        // A program that withdraws a window also sends an unmap of its own to the root,
        // which the server already reported.
        if (event.value->response_type & 0x80)
            continue;
        switch (event.value->response_type) {
        case XCB_CREATE_NOTIFY: {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event.value);
            if (created->parent == m_root)
                m_alive.insert(created->window);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            m_alive.remove(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.value)->window);
            m_windows.remove(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.value)->window);
            break;
        case XCB_MAP_NOTIFY: {
            const std::uint32_t id = reinterpret_cast<const xcb_map_notify_event_t*>(event.value)->window;
            TWindow& window = m_windows[id];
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
