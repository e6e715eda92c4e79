/*
 * Tests which addresses the survey uploader accepts as upload targets, and the whole path from a
 * value retriever through the survey creator and the JSON converter to an HTTP POST against a
 * local test server. A fake retriever returns fixed values and records the order of the calls made
 * to it. The test checks that order and that a monitor of zero width is dropped. It also checks
 * that the posted body is byte for byte the compact JSON of the same survey built by hand.
 */
#include "systemsurvey/upload/systemsurveyuploader.h"

#include "shared/net/jsondocumenthttppostsender.h"
#include "support/httptestserver.h"
#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"
#include "systemsurvey/upload/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/upload/systemsurveycreator.h"
#include "systemsurvey/upload/systemsurveytojsonconverter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using namespace systemsurvey;

namespace {

// Fixed answers, and the order in which they were asked for.
class TFixedValueRetriever : public TSystemSurveyValueRetriever
{
public:
    std::vector<TMonitorInformation> getAllMonitorsInformation() override
    {
        asked.append("monitors");
        // The middle monitor has width 0 and is expected to be filtered out of the survey, leaving
        // 1920 and 1280.
        return {TMonitorInformation(1920, 1080, true, 60), TMonitorInformation(0, 1080, false, 60), TMonitorInformation(1280, 1024, false, 75)};
    }
    TCPUInformation getCPUInformation() override
    {
        asked.append("cpu");
        TCPUInformation cpu;
        cpu.manufacturer = "AMD";
        cpu.coreCount = 4;
        return cpu;
    }
    TOperatingSystemInformation getOperatingSystemInformation() const override
    {
        asked.append("os");
        TOperatingSystemInformation system;
        system.baseSystem = "Linux";
        system.name = "Fixture Linux";
        return system;
    }
    std::uint64_t getMainMemorySize() const override
    {
        asked.append("memory");
        return 8ull << 30;
    }
    std::vector<TGPUInformation> getAllGPUInformation() const override
    {
        asked.append("gpu");
        TGPUInformation gpu;
        gpu.deviceString = "not found";
        return {gpu};
    }

    // Mutable so that the const getters can also record that they were called.
    mutable QStringList asked;
};

TEST(TSystemSurveyUploader, OnlyAbsoluteHttpAddressesWithAHostAreSurveyAddresses)
{
    struct Case {
        const char* text;
        bool survey;
    };
    const std::vector<Case> cases {
        {"http://127.0.0.1:8080/survey", true},
        {"https://survey.example/post", true},
        {"HTTPS://survey.example/post", true},
        {"", false},
        {"/survey", false},
        {"survey.example/post", false},
        {"http://[", false},
        {"ftp://127.0.0.1/survey", false},
        {"file:///tmp/survey", false},
        {"http:///survey", false},
        {"http:survey", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSystemSurveyUploader::isSurveyAddress(QUrl(QString::fromLatin1(c.text), QUrl::TolerantMode)), c.survey) << c.text;
}

TEST(TSystemSurveyUploader, CollectsInOrderLeavesOutMonitorsWithoutAreaAndPostsTheDocument)
{
    THttpTestServer server;
    server.setAnswer("/survey", THttpAnswer::ok(R"({"errorCode":0})"));
    auto retriever = std::make_shared<TFixedValueRetriever>();
    auto documentCreator = std::make_shared<TSystemSurveyAsJsonDocumentCreator>(
        std::make_shared<TSystemSurveyCreator>(retriever), std::make_shared<TSystemSurveyToJsonConverter>());
    // The sender's 30 second timeout matches the wait for the finished signal below.
    TSystemSurveyUploader uploader(server.url("/survey"), documentCreator, std::make_shared<shared::TJsonDocumentHttpPostSender>(nullptr, std::chrono::milliseconds(30000)), nullptr);
    QSignalSpy finished(&uploader, &shared::TJsonDocumentUploaderBase::finished);

    uploader.requestsSystemSurveyAndUploadToServer();
    // The calls are checked before waiting, so the retriever must have been asked for every value,
    // in this order, during the request call itself.
    EXPECT_EQ(retriever->asked, QStringList({"monitors", "os", "memory", "cpu", "gpu"}));
    ASSERT_TRUE(finished.wait(30000));
    // After the server answers errorCode 0, the first argument of the first finished emission is
    // expected to be true.
    EXPECT_TRUE(finished.at(0).at(0).toBool());

    ASSERT_EQ(server.requestCount("/survey"), 1);
    const QByteArray body = server.requests().last().body;
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    const QJsonArray monitors = root["monitors"].toArray();
    // Three monitors go in and two come out: the one of width 0 is dropped and the order of the
    // others is kept.
    ASSERT_EQ(monitors.size(), 2);
    EXPECT_EQ(monitors[0].toObject()["width"].toInt(), 1920);
    EXPECT_EQ(monitors[1].toObject()["width"].toInt(), 1280);

    // A separate retriever gives the same fixed values without adding to the call record checked
    // above.
    TFixedValueRetriever expected;
    TSystemSurvey survey(TSystemSurveyCreator::filterOutInvalidMonitors(expected.getAllMonitorsInformation()),
        expected.getOperatingSystemInformation(), expected.getMainMemorySize(), expected.getCPUInformation(), expected.getAllGPUInformation());
    // The comparison is byte for byte, so the uploader must post the converter's document
    // serialised compactly, with nothing added or reformatted.
    EXPECT_EQ(body, TSystemSurveyToJsonConverter::convertSystemSurvey(survey).toJson(QJsonDocument::Compact));
}

}
