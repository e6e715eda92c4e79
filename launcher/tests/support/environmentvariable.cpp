/*
 * Sets or removes one environment variable for as long as a TEnvironmentVariable lives, and the
 * destructor restores it. A variable that was unset is told apart from one set to an empty value,
 * so each comes back as it was.
 */
#include "support/environmentvariable.h"

#include <QtGlobal>

namespace korva::testing {

namespace {

void assign(const QByteArray& name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name.constData(), *value);
    else
        qunsetenv(name.constData());
}

}

TEnvironmentVariable::TEnvironmentVariable(const char* name, const std::optional<QByteArray>& value)
    : m_name(name)
    , m_before(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt)
{
    assign(m_name, value);
}

TEnvironmentVariable::~TEnvironmentVariable()
{
    assign(m_name, m_before);
}

}
