#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korva::testing {

// The client of the process tests: a script that writes its working directory and each
// of its arguments, one per line, into the file that QUILLON_TEST_CLIENT_OUTPUT names.
// That file proves that the client started, and how.
class TTestClient
{
public:
    static const char* const OUTPUT_VARIABLE;
    // The script's text; it writes the file whole, so a reader never sees half of it.
    static QByteArray script();

    explicit TTestClient(const QString& outputPath);

    // For the launcher, which passes its environment on to the client.
    QProcessEnvironment environment() const;
    bool started() const;
    bool waitForStart(int timeoutMs = 60000) const;
    QString workingDirectory() const;
    QStringList arguments() const;
    void forget() const;

private:
    QStringList lines() const;

    QString m_outputPath;
};

}
