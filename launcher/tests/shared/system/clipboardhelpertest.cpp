/*
 * Checks that the clipboard helper turns a JSON object into text as unpadded Base64 of its CBOR
 * encoding and back, also accepting padded input. Any text that does not decode to a CBOR map
 * gives an empty object. Clipboard reads and writes are virtual, and the composite set and get
 * operations go through them. The last test relies on this to run against a string in memory
 * instead of the system clipboard.
 */
#include "shared/system/clipboardhelper.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Text that is not a JSON object parses to an empty object.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(ClipboardHelperTest, JsonObjectsRoundTripThroughTheirText)
{
    const std::vector<QJsonObject> cases = {
        QJsonObject(),
        parse(R"({"text": "a b", "yes": true, "no": false, "nothing": null})"),
        parse(R"({"list": [1, "two", [3, {"four": 4}], {}], "nested": {"deeper": {"x": -2.5, "y": ""}}})"),
    };
    const shared::TClipboardHelper helper;
    for (const QJsonObject& object : cases) {
        // Names the failing case by its compact JSON in the test output.
        SCOPED_TRACE(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
        const QString text = helper.convertJsonObjectToBase64String(object);
        // The text never ends in Base64 padding.
        EXPECT_FALSE(text.endsWith('='));
        EXPECT_EQ(helper.convertBase64StringAsJsonObject(text), object);
    }
}

TEST(ClipboardHelperTest, TextIsUnpaddedBase64OfTheCbor)
{
    const shared::TClipboardHelper helper;
    // The one CBOR byte of an empty map, 0xa0.
    EXPECT_EQ(helper.convertJsonObjectToBase64String(QJsonObject()), "oA");
    // {"a": 1} is a1 61 61 01.
    EXPECT_EQ(helper.convertJsonObjectToBase64String(QJsonObject{{"a", 1}}), "oWFhAQ");
    EXPECT_EQ(helper.convertBase64StringAsJsonObject("oWFhAQ"), (QJsonObject{{"a", 1}}));
    // Decoding also takes the padded form.
    EXPECT_EQ(helper.convertBase64StringAsJsonObject("oWFhAQ=="), (QJsonObject{{"a", 1}}));
}

TEST(ClipboardHelperTest, TextThatIsNoBase64OfACborMapGivesAnEmptyObject)
{
    struct TCase
    {
        const char* name;
        QString text;
    };
    // Each case stops the decoding at a different point, from no text at all to a map that is cut
    // off.
    const std::vector<TCase> cases = {
        {"empty", QString()},
        // [1, 2] in CBOR: 82 01 02.
        {"a CBOR array", QString::fromLatin1(QByteArray::fromHex("820102").toBase64())},
        {"plain bytes", QString::fromLatin1(QByteArray("plain text bytes").toBase64())},
        {"no Base64", "Hello, world!"},
        {"a truncated map", QString::fromLatin1(QByteArray::fromHex("a16161").toBase64())},
    };
    const shared::TClipboardHelper helper;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(helper.convertBase64StringAsJsonObject(c.text).isEmpty());
    }
}

TEST(ClipboardHelperTest, CarriesAJsonObjectThroughTheSystemClipboard)
{
    const shared::TClipboardHelper helper;
    const QJsonObject object = parse(R"({"session": "abc", "count": 3, "flags": [true, false]})");
    // Goes through the system clipboard, so the text read back is the Base64 form and not the
    // JSON.
    helper.setJsonObjectAsBase64String(object);
    EXPECT_EQ(helper.getTextFromClipboard(), helper.convertJsonObjectToBase64String(object));
    EXPECT_EQ(helper.getBase64StringAsJsonObject(), object);

    helper.setTextInClipboard("pasted from elsewhere");
    EXPECT_EQ(helper.getTextFromClipboard(), "pasted from elsewhere");
    // Foreign text on the clipboard gives an empty object rather than an error.
    EXPECT_TRUE(helper.getBase64StringAsJsonObject().isEmpty());
}

// The composite operations go through the virtual clipboard access.
class TMemoryClipboardHelper : public shared::TClipboardHelper
{
public:
    void setTextInClipboard(const QString& text) const override { stored = text; }
    QString getTextFromClipboard() const override { return stored; }

    // Mutable so that the const overrides can store the text.
    mutable QString stored;
};

TEST(ClipboardHelperTest, CompositeOperationsUseTheVirtualClipboardAccess)
{
    const TMemoryClipboardHelper helper;
    helper.setJsonObjectAsBase64String(QJsonObject{{"a", 1}});
    EXPECT_EQ(helper.stored, "oWFhAQ");
    helper.stored = "oA";
    // An empty map decodes to an empty object, the same result a failed decoding gives.
    EXPECT_TRUE(helper.getBase64StringAsJsonObject().isEmpty());
    helper.stored = "oWFhAQ";
    EXPECT_EQ(helper.getBase64StringAsJsonObject(), (QJsonObject{{"a", 1}}));
}

}
