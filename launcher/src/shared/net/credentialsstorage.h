#pragma once

#include <QString>

namespace shared {

struct TCredentials
{
    QString service;
    QString userName;
    QString password;
};

// Access to the platform's credential store, which this platform does not offer:
// every operation but isSupportedOnPlatform throws std::logic_error.
class TCredentialsStorage
{
public:
    TCredentials retrieveCredentials(const QString& service) const;
    void storeCredentials(const TCredentials& credentials) const;
    void removeStoredCredentials(const QString& service) const;
    TCredentials promptForCredentials(const QString& service, const QString& title, const QString& message) const;

    static bool isSupportedOnPlatform();
};

}
