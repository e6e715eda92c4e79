#include "support/messagecapture.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace korva::testing {

namespace {

QMutex s_mutex;
QList<std::pair<QtMsgType, QString>> s_messages;

void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&s_mutex);
    s_messages.append({type, message});
}

}

TMessageCapture::TMessageCapture()
{
    {
        QMutexLocker lock(&s_mutex);
        s_messages.clear();
    }
    m_previous = qInstallMessageHandler(&collect);
}

TMessageCapture::~TMessageCapture()
{
    qInstallMessageHandler(m_previous);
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

int TMessageCapture::count() const
{
    QMutexLocker lock(&s_mutex);
    return s_messages.size();
}

}
