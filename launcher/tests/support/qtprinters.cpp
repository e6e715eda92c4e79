/*
 * GoogleTest calls these PrintTo overloads to show Qt values in failure messages: strings quoted,
 * lists bracketed and comma-joined, byte arrays cut to 200 bytes and followed by their size.
 * runtimeErrorOf turns a thrown std::runtime_error into text a test can compare.
 */
#include "support/qtprinters.h"

#include <stdexcept>

void PrintTo(const QString& value, std::ostream* out)
{
    *out << '"' << value.toStdString() << '"';
}

void PrintTo(const QStringList& value, std::ostream* out)
{
    *out << '[' << value.join(", ").toStdString() << ']';
}

void PrintTo(const QByteArray& value, std::ostream* out)
{
    constexpr int shown = 200;
    *out << '"' << value.left(shown).toStdString() << (value.size() > shown ? "\"..." : "\"") << " (" << value.size() << " bytes)";
}

void PrintTo(const QUrl& value, std::ostream* out)
{
    *out << value.toString().toStdString();
}

namespace korva::testing {

std::string runtimeErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return std::string();
}

}
