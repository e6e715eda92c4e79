/*
 * Credential store for a platform that offers none: the four operations throw std::logic_error and
 * ignore their arguments, and isSupportedOnPlatform reports false so callers can test for support
 * first.
 */
#include "shared/net/credentialsstorage.h"

#include <stdexcept>

namespace shared {

TCredentials TCredentialsStorage::retrieveCredentials(const QString&) const
{
    throw std::logic_error("not implemented");
}

void TCredentialsStorage::storeCredentials(const TCredentials&) const
{
    throw std::logic_error("not implemented");
}

void TCredentialsStorage::removeStoredCredentials(const QString&) const
{
    throw std::logic_error("not implemented");
}

TCredentials TCredentialsStorage::promptForCredentials(const QString&, const QString&, const QString&) const
{
    throw std::logic_error("not implemented");
}

bool TCredentialsStorage::isSupportedOnPlatform()
{
    return false;
}

}
