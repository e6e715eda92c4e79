/*
 * Builds the survey document from the real machine and checks it against a fresh value retriever:
 * seven top-level fields, the operating system name, the main memory size, and the device string
 * of the one GPU entry.
 */
#include "systemsurvey/upload/systemsurveyasjsondocumentcreator.h"

#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(CreateSystemSurveyAsJsonDocument, DescribesThisMachine)
{
    const QJsonObject root = systemsurvey::CreateSystemSurveyAsJsonDocument().object();
    const systemsurvey::TSystemSurveyValueRetriever retriever;
    EXPECT_EQ(root.size(), 7);
    EXPECT_EQ(root["operatingSystem"].toObject()["name"].toString(), retriever.getOperatingSystemInformation().name);
    // JSON keeps numbers as doubles, so the memory size is cast back to an unsigned 64-bit value
    // before it is compared with the retriever's.
    EXPECT_EQ(static_cast<quint64>(root["mainMemorySize"].toDouble()), retriever.getMainMemorySize());
    EXPECT_GT(root["mainMemorySize"].toDouble(), 0);
    // ASSERT rather than EXPECT, so that when the GPU array has any other size the element 0 read
    // below is never reached.
    ASSERT_EQ(root["gpu"].toArray().size(), 1);
    EXPECT_EQ(root["gpu"].toArray()[0].toObject()["deviceString"].toString(), retriever.getAllGPUInformation()[0].deviceString);
}

}
