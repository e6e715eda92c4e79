/*
 * Lets a process test see whether and how a client was started. The launcher passes on
 * environment(), so the started script knows which file to write. The test then polls for that
 * file and parses it: the first line is the working directory, and each further line is one
 * argument. forget() removes the file, so the next start can be told apart.
 */
#include "support/testclient.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace korva::testing {

const char* const TTestClient::OUTPUT_VARIABLE = "QUILLON_TEST_CLIENT_OUTPUT";

QByteArray TTestClient::script()
{
    return "#!/bin/sh\n"
           "{ pwd; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; } > \"$QUILLON_TEST_CLIENT_OUTPUT.part\"\n"
           "mv \"$QUILLON_TEST_CLIENT_OUTPUT.part\" \"$QUILLON_TEST_CLIENT_OUTPUT\"\n";
}

TTestClient::TTestClient(const QString& outputPath)
    : m_outputPath(outputPath)
{
}

QProcessEnvironment TTestClient::environment() const
{
    QProcessEnvironment environment;
    environment.insert(QString::fromLatin1(OUTPUT_VARIABLE), m_outputPath);
    return environment;
}

bool TTestClient::started() const
{
    return QFileInfo::exists(m_outputPath);
}

bool TTestClient::waitForStart(int timeoutMs) const
{
    return QTest::qWaitFor([this] { return started(); }, timeoutMs);
}

QStringList TTestClient::lines() const
{
    QFile file(m_outputPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    // Only the final newline is dropped, so the split gives one entry per line with no trailing
    // empty entry.
    if (text.endsWith('\n'))
        text.chop(1);
    return text.split('\n');
}

QString TTestClient::workingDirectory() const
{
    const QStringList all = lines();
    return all.isEmpty() ? QString() : all.first();
}

QStringList TTestClient::arguments() const
{
    // Drops the working-directory line; an unreadable file gives an empty list.
    return lines().mid(1);
}

void TTestClient::forget() const
{
    QFile::remove(m_outputPath);
}

}
