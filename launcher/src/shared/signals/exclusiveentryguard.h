#pragma once

#include <memory>
#include <string>

namespace shared {

// Detects re-entry into a code section: take a token at the top of the section and
// back out when it is violated; the section is free again when the token goes.
class TExclusiveEntryGuard
{
public:
    class TToken
    {
    public:
        TToken(TExclusiveEntryGuard& guard, bool entered);
        ~TToken();
        TToken(const TToken&) = delete;
        TToken& operator=(const TToken&) = delete;

        // True when the section was already in use as this token was taken.
        bool violated() const;

    private:
        TExclusiveEntryGuard& m_guard;
        bool m_entered;
    };

    explicit TExclusiveEntryGuard(const std::string& name);
    TExclusiveEntryGuard(const TExclusiveEntryGuard&) = delete;
    TExclusiveEntryGuard& operator=(const TExclusiveEntryGuard&) = delete;

    static std::unique_ptr<TExclusiveEntryGuard> create(const std::string& name);

    TToken getToken();
    void release();

private:
    bool m_entered = false;
    std::string m_name;
};

}
