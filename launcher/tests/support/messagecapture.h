#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace korva::testing {

// Collects the messages logged through Qt while it lives (from any thread), in place
// of the handler that was installed before. One capture at a time.
class TMessageCapture
{
public:
    TMessageCapture();
    ~TMessageCapture();
    TMessageCapture(const TMessageCapture&) = delete;
    TMessageCapture& operator=(const TMessageCapture&) = delete;

    // The texts logged so far at the given level, in order.
    QStringList messages(QtMsgType type) const;
    int count() const;

private:
    QtMessageHandler m_previous = nullptr;
};

}
