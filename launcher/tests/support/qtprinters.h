#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <ostream>
#include <string>

// Readable Qt values in GoogleTest's failure messages. Every test source sees these
// declarations (the build includes this header first), so that all of them print a
// type the same way.
void PrintTo(const QString& value, std::ostream* out);
void PrintTo(const QStringList& value, std::ostream* out);
void PrintTo(const QByteArray& value, std::ostream* out);
void PrintTo(const QUrl& value, std::ostream* out);

namespace korva::testing {

// The text of the std::runtime_error that the call raises; empty when it raises none.
std::string runtimeErrorOf(const std::function<void()>& call);

}
