#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace korva::testing {

// Collects the messages logged through Qt while it lives (from any thread), in place
// of the handler that was installed before; warnings and worse still reach that
// handler too, so that they show in the test's output. One capture at a time.
class TMessageCapture
{
public:
    TMessageCapture();
    ~TMessageCapture();
    TMessageCapture(const TMessageCapture&) = delete;
    TMessageCapture& operator=(const TMessageCapture&) = delete;

    // The texts logged so far at the given level, in order.
    QStringList messages(QtMsgType type) const;
    // The texts logged so far at any level, in order.
    QStringList messages() const;
    // Those that contain the text, or that match the pattern.
    QStringList matching(const QString& text) const;
    QStringList matching(const QRegularExpression& pattern) const;
    int count() const;

private:
    QtMessageHandler m_previous = nullptr;
};

}
