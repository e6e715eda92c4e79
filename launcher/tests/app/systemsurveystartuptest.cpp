/*
 * Checks that the launcher, at startup, posts exactly one hardware survey to the address its
 * configuration names, with values matching ones read directly from this machine. Each test writes
 * the launcher's settings, then either serves or stores a configuration. It runs the launcher
 * until its log shows the hand-over marker and a condition holds, then reads the requests the test
 * HTTP server recorded. The fixture answers every survey post with errorCode 0. The cases are an
 * online start, an offline start from the backup file, and addresses that must post nothing.
 */
#include "shared/system/machineidentifier.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "publish/publisher.h"
#include "publish/launcherconfigurationdocument.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace korva::publish;
using namespace korva::testing;

namespace {

const QString CONFIGURATION_PATH = QStringLiteral("/launcher/xanmetadata.json");
const QString SURVEY_PATH = QStringLiteral("/survey");
// Log text that marks the launcher having reached its decision; runUntilHandOverAnd checks its
// condition only once this appears.
const QString HAND_OVER = QStringLiteral("onLauncherReadyForAction");

QString fileText(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields a null QString, which prettyName tests to choose its
    // fallback file.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// This machine's values, read here the plain way.
quint64 memTotalBytes()
{
    // MultilineOption lets ^ and $ match at every line, so the MemTotal line is found anywhere in
    // the file; "MemTotal: 16318480 kB" gives 16318480 * 1024 = 16710123520 bytes, and no match
    // gives 0.
    const QRegularExpressionMatch match = QRegularExpression(R"(^MemTotal:\s+(\d+) kB$)", QRegularExpression::MultilineOption)
                                              .match(fileText("/proc/meminfo"));
    return match.hasMatch() ? match.captured(1).toULongLong() * 1024 : 0;
}

QString prettyName()
{
    QString text = fileText("/etc/os-release");
    // A null text, meaning the first file could not be read, falls back to the second location.
    if (text.isNull())
        text = fileText("/usr/lib/os-release");
    const QRegularExpressionMatch match = QRegularExpression(R"(^PRETTY_NAME=(.*)$)", QRegularExpression::MultilineOption).match(text);
    QString name = match.hasMatch() ? match.captured(1).trimmed() : QString();
    // Strips one matching pair of quotes: "Foo Linux" in double quotes becomes Foo Linux, while a
    // value that opens with one kind of quote and closes with another stays as it is.
    if (name.size() >= 2 && (name.startsWith('"') || name.startsWith('\'')) && name.endsWith(name.at(0)))
        name = name.mid(1, name.size() - 2);
    return name.isEmpty() ? QStringLiteral("Unidentified Linux") : name;
}

QStringList sortedKeys(const QJsonObject& object)
{
    // The key list is sorted so that the comparison with the literal list does not depend on the
    // order keys() returns.
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

class SystemSurveyStartupTest : public ::testing::Test
{
protected:
    SystemSurveyStartupTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
    {
        server.setAnswer(SURVEY_PATH, THttpAnswer::ok(R"({"errorCode":0})"));
    }

    static QByteArray configuration(const QString& surveyAddress)
    {
        TLauncherConfigurationDocument configuration;
        configuration.hardwareSurvey = surveyAddress;
        return configuration.toJson();
    }

    // Runs the launcher until it has reached its decision and the condition holds, then
    // stops it; false when it ended or timed out before.
    bool runUntilHandOverAnd(const std::function<bool()>& condition)
    {
        auto launcher = bundle.start();
        bool reached = false;
        QEventLoop loop;
        // The loop ends on whichever comes first: the launcher exiting, the poll finding the log
        // marker and the condition, or the 60-second timer; only the poll sets reached.
        QObject::connect(launcher.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // The log is re-read on every 20 ms tick, and the condition is asked only once the
            // hand-over marker is present.
            if (bundle.readLog().contains(HAND_OVER) && condition()) {
                reached = true;
                loop.quit();
            }
        });
        poll.start(20);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        // A launcher that is still running is killed and awaited, so it does not outlive the run
        // and a later run in the same test starts fresh.
        if (launcher->state() != QProcess::NotRunning) {
            launcher->kill();
            launcher->waitForFinished();
        }
        return reached;
    }

    void expectOneSurveyWithThisMachinesValues()
    {
        // Exactly one request, so a repeated post fails here; the ASSERT leaves the method before
        // the body is parsed.
        ASSERT_EQ(server.requestCount(SURVEY_PATH), 1);
        THttpRequest survey;
        for (const THttpRequest& request : server.requests()) {
            if (request.path() == SURVEY_PATH)
                survey = request;
        }
        EXPECT_EQ(survey.method, QByteArray("POST"));
        EXPECT_EQ(survey.header("Content-Type"), QByteArray("application/json"));
        QJsonParseError error;
        const QJsonObject root = QJsonDocument::fromJson(survey.body, &error).object();
        // A failed parse leaves root empty, so the error check reports the raw body.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << survey.body.toStdString();
        EXPECT_EQ(sortedKeys(root), QStringList({"clientID", "cpu", "dataType", "gpu", "mainMemorySize", "monitors", "operatingSystem"}));
        EXPECT_EQ(root["dataType"].toInt(-1), 0);
        EXPECT_EQ(root["clientID"].toString(), shared::TMachineIdentifier::getUniqueIdentifier());
        // mainMemorySize arrives as a JSON double, which holds byte counts below 2^53 exactly.
        EXPECT_EQ(static_cast<quint64>(root["mainMemorySize"].toDouble()), memTotalBytes());
        const QJsonObject system = root["operatingSystem"].toObject();
        EXPECT_EQ(system["baseSystem"].toString(), "Linux");
        EXPECT_EQ(system["name"].toString(), prettyName());
        EXPECT_EQ(system["release"].toString(), QSysInfo::kernelVersion());
        EXPECT_EQ(root["gpu"].toArray().size(), 1);
        EXPECT_TRUE(root["cpu"].toObject()["manufacturer"].isString()) << survey.body.toStdString();
    }

    THttpTestServer server;
    TLauncherBundle bundle;
};

TEST_F(SystemSurveyStartupTest, PostsOneSurveyWithThisMachinesValues)
{
    // The served configuration points the survey at this same server, so both requests land in one
    // request log.
    server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(configuration(server.url(SURVEY_PATH).toString())));
    bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH)));

    ASSERT_TRUE(runUntilHandOverAnd([&] { return server.requestCount(SURVEY_PATH) > 0; })) << bundle.readLog().toStdString();
    expectOneSurveyWithThisMachinesValues();
}

TEST_F(SystemSurveyStartupTest, OfflineStartFromTheBackupPostsTheSurveyToo)
{
    // The backup configuration goes into the application data directory, and the configuration URL
    // names a server that is destroyed at once. The fetch is refused, so the backup is the only
    // source; the survey server keeps running.
    writeFile(TTestHome::applicationDataDirectory() + "/launchermetadata.json", configuration(server.url(SURVEY_PATH).toString()));
    auto closed = std::make_unique<THttpTestServer>();
    const QUrl configurationUrl = closed->url(CONFIGURATION_PATH);
    closed.reset(); // connection refused from now on
    bundle.writeSettings(TLauncherBundle::settings(configurationUrl));

    ASSERT_TRUE(runUntilHandOverAnd([&] { return server.requestCount(SURVEY_PATH) > 0; })) << bundle.readLog().toStdString();
    expectOneSurveyWithThisMachinesValues();
}

TEST_F(SystemSurveyStartupTest, AddressesThatAreNoSurveyAddressPostNothing)
{
    const QStringList addresses {
        QString(), // no "hardwaresurvey" key
        "http://[",
        SURVEY_PATH,
        QStringLiteral("ftp://127.0.0.1:%1%2").arg(server.port()).arg(SURVEY_PATH),
    };
    for (const QString& address : addresses) {
        const QString path = QStringLiteral("/launcher/%1.json").arg(addresses.indexOf(address));
        server.setAnswer(path, THttpAnswer::ok(configuration(address)));
        bundle.writeSettings(TLauncherBundle::settings(server.url(path)));
        // Requests are counted before the run, so exactly one more means only the configuration
        // was fetched.
        const int requestsBefore = server.requests().size();

        EXPECT_TRUE(runUntilHandOverAnd([] { return true; })) << address.toStdString() << "\n" << bundle.readLog().toStdString();
        EXPECT_EQ(server.requests().size(), requestsBefore + 1) << address.toStdString() << ": only the configuration is fetched";
        EXPECT_EQ(server.requestCount(SURVEY_PATH), 0) << address.toStdString();
        // The log is removed so that the next iteration's hand-over search cannot match the
        // previous run's log.
        QFile::remove(bundle.logFilePath());
    }
}

}
