/*
 * Each guard is one flag. getToken() sets it and returns an entered token, whose destruction
 * clears it again. A token taken while the flag is set is violated and clears nothing.
 */
#include "shared/signals/exclusiveentryguard.h"

namespace shared {

TExclusiveEntryGuard::TToken::TToken(TExclusiveEntryGuard& guard, bool entered)
    : m_guard(guard)
    , m_entered(entered)
{
}

TExclusiveEntryGuard::TToken::~TToken()
{
    if (m_entered)
        m_guard.release();
}

bool TExclusiveEntryGuard::TToken::violated() const
{
    return !m_entered;
}

TExclusiveEntryGuard::TExclusiveEntryGuard(const std::string& name)
    : m_name(name)
{
}

std::unique_ptr<TExclusiveEntryGuard> TExclusiveEntryGuard::create(const std::string& name)
{
    return std::make_unique<TExclusiveEntryGuard>(name);
}

TExclusiveEntryGuard::TToken TExclusiveEntryGuard::getToken()
{
    // A violated token must not release, or it would free a section that its first holder still
    // occupies.
    if (m_entered)
        return TToken(*this, false);
    m_entered = true;
    return TToken(*this, true);
}

void TExclusiveEntryGuard::release()
{
    m_entered = false;
}

}
