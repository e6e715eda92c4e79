#pragma once

#include <QByteArray>

#include <optional>

namespace korva::testing {

// Sets an environment variable of this process, or removes it, while it lives, and
// then gives it back the value it had before; for the test hooks that a test runs
// in its own process.
class TEnvironmentVariable
{
public:
    TEnvironmentVariable(const char* name, const std::optional<QByteArray>& value);
    ~TEnvironmentVariable();
    TEnvironmentVariable(const TEnvironmentVariable&) = delete;
    TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_before;
};

}
