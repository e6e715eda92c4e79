/*
 * While a TMessageCapture lives, Qt messages go to collect, which appends each level and text to
 * one list shared under a mutex and passes warnings, criticals and fatals on to the handler that
 * was installed before. The constructor empties the list before it installs collect, so a capture
 * sees only the messages logged after it began. The destructor restores that handler, and the
 * queries copy out of the list under the same mutex.
 */
#include "support/messagecapture.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace korva::testing {

namespace {

QMutex s_mutex;
QList<std::pair<QtMsgType, QString>> s_messages;
QtMessageHandler s_previous = nullptr;

bool atLeastWarning(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&s_mutex);
        s_messages.append({type, message});
        // The earlier handler is called only after the lock is released, so a handler that logs
        // again, and so reenters collect, does not wait on the mutex it holds.
        previous = s_previous;
    }
    if (previous && atLeastWarning(type))
        previous(type, context, message);
}

}

TMessageCapture::TMessageCapture()
{
    {
        QMutexLocker lock(&s_mutex);
        s_messages.clear();
    }
    m_previous = qInstallMessageHandler(&collect);
    QMutexLocker lock(&s_mutex);
    s_previous = m_previous;
}

TMessageCapture::~TMessageCapture()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&s_mutex);
    s_previous = nullptr;
}

QStringList TMessageCapture::messages(QtMsgType type) const
{
    QMutexLocker lock(&s_mutex);
    QStringList texts;
    for (const auto& [messageType, text] : s_messages) {
        if (messageType == type)
            texts.append(text);
    }
    return texts;
}

QStringList TMessageCapture::messages() const
{
    QMutexLocker lock(&s_mutex);
    QStringList texts;
    for (const auto& message : s_messages)
        texts.append(message.second);
    return texts;
}

QStringList TMessageCapture::matching(const QString& text) const
{
    return messages().filter(text);
}

QStringList TMessageCapture::matching(const QRegularExpression& pattern) const
{
    return messages().filter(pattern);
}

int TMessageCapture::count() const
{
    QMutexLocker lock(&s_mutex);
    return s_messages.size();
}

}
