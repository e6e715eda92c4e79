/*
 * Checks the launcher's built-in Qt resources: each image listed in IMAGES opens with its expected
 * format, size and alpha; the image and settings folders hold exactly the expected files, all
 * stored uncompressed; logo and icon names outside the table load as null images; and the built-in
 * settings file yields exactly the listed key/value pairs. IMAGES is the one table behind both the
 * per-image checks and the folder listing, so a new image needs a row here or both tests fail.
 */
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

// The bundle is linked into this suite and registers itself before main.
namespace {

// Jpeg expects the reader format "jpeg" and every other kind "png"; Alpha and GreyAlpha expect an
// alpha channel and the rest none; GreyAlpha also needs all-grey pixels and Palette an 8-bit
// indexed image.
enum class EKind { Jpeg, Alpha, Opaque, GreyAlpha, Palette };

struct TImage
{
    const char* name;
    int width;
    int height;
    EKind kind;
};

// Row order does not matter, because the listing test sorts these names before comparing them, but
// each name must appear once or that comparison fails.
const std::vector<TImage> IMAGES = {
    {"BackgroundImage.jpg", 850, 450, EKind::Jpeg},
    {"BrennikLogo.png", 149, 23, EKind::Alpha},
    {"Button_Blue_hover.png", 32, 32, EKind::Alpha},
    {"Button_Blue_idle.png", 32, 32, EKind::Alpha},
    {"Button_Blue_pressed.png", 32, 32, EKind::Alpha},
    {"Button_Green_hover.png", 32, 32, EKind::Alpha},
    {"Button_Green_idle.png", 32, 32, EKind::Alpha},
    {"Button_Green_pressed.png", 32, 32, EKind::Alpha},
    {"Button_Orange_hover.png", 32, 32, EKind::Alpha},
    {"Button_Orange_idle.png", 32, 32, EKind::Alpha},
    {"Button_Orange_pressed.png", 32, 32, EKind::Alpha},
    {"Button_Red_hover.png", 32, 32, EKind::Alpha},
    {"Button_Red_idle.png", 32, 32, EKind::Alpha},
    {"Button_Red_pressed.png", 32, 32, EKind::Alpha},
    {"Discord.png", 33, 33, EKind::Alpha},
    {"Icon_Download.png", 34, 34, EKind::Alpha},
    {"Icon_Play.png", 34, 34, EKind::Alpha},
    {"Icon_Update.png", 34, 34, EKind::Alpha},
    {"LauncherLogo_QT.png", 196, 152, EKind::Alpha},
    {"LauncherLogo_UpdatingLauncher.png", 196, 152, EKind::Alpha},
    {"QuillonLogo_LaunchingClient.png", 196, 152, EKind::Alpha},
    {"QuillonLogo_QT.png", 196, 152, EKind::Alpha},
    {"QuillonLogo_QT_disabled.png", 196, 152, EKind::GreyAlpha},
    {"ProgressBar.png", 1, 37, EKind::Palette},
    {"ProgressBar_BG.png", 32, 32, EKind::Alpha},
    {"Twitter.png", 33, 33, EKind::Alpha},
    {"checkbox-checked.png", 12, 12, EKind::Alpha},
    {"checkbox-unchecked.png", 12, 12, EKind::Opaque},
    {"clientpackage-background.png", 128, 128, EKind::Alpha},
    {"hint-background.png", 128, 128, EKind::Alpha},
    {"icircle.png", 16, 16, EKind::Alpha},
    {"scrollbar-buttondown-down.png", 12, 12, EKind::Alpha},
    {"scrollbar-buttondown-up.png", 12, 12, EKind::Alpha},
    {"scrollbar-buttonup-down.png", 12, 12, EKind::Alpha},
    {"scrollbar-buttonup-up.png", 12, 12, EKind::Alpha},
    {"scrollbar-handle-vertical.png", 12, 44, EKind::Opaque},
    {"scrollbar-texture-vertical.png", 12, 96, EKind::Alpha},
};

QString imagePath(const QString& name)
{
    return QStringLiteral(":/images/launcher/") + name;
}

TEST(ResourcesTest, EveryImageOpensWithItsSizeAndFormat)
{
    for (const TImage& expected : IMAGES) {
        SCOPED_TRACE(expected.name);
        // The format is taken from the reader before read(), so it is the one the reader detects,
        // checked apart from whether decoding then succeeds.
        QImageReader reader(imagePath(expected.name));
        EXPECT_EQ(reader.format(), expected.kind == EKind::Jpeg ? QByteArray("jpeg") : QByteArray("png"));
        const QImage image = reader.read();
        // An ASSERT here ends the whole test, so the images after one that fails to decode go
        // unchecked until it is fixed.
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(expected.width, expected.height));
        const bool alpha = expected.kind == EKind::Alpha || expected.kind == EKind::GreyAlpha;
        EXPECT_EQ(image.hasAlphaChannel(), alpha);
        if (expected.kind == EKind::GreyAlpha) {
            EXPECT_TRUE(image.allGray());
        }
        if (expected.kind == EKind::Palette) {
            EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        }
    }
}

TEST(ResourcesTest, BundleHoldsExactlyTheLauncherFilesUncompressed)
{
    QStringList expectedImages;
    for (const TImage& image : IMAGES)
        expectedImages << image.name;
    expectedImages.sort();
    // QDir::Files leaves subfolders out, so a nested folder under the images path would not fail
    // this comparison.
    const QStringList images = QDir(":/images/launcher").entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(images, expectedImages);
    EXPECT_EQ(QDir(":/settings").entryList(QDir::Files), QStringList{"launchersettings.ini"});

    // The paths come from the listing found rather than from the table, so an unexpected image is
    // also checked for compression.
    QStringList paths{":/settings/launchersettings.ini"};
    for (const QString& name : images)
        paths << imagePath(name);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(QResource(path).compressionAlgorithm(), QResource::NoCompression);
    }
}

// Tiles build logo and icon names from the package; only the "QT" logos are built in.
TEST(ResourcesTest, NamesThatAreNotBuiltInGiveEmptyImages)
{
    const char* const names[] = {
        "QuillonLogo_Classic.png",
        "QuillonLogo_Classic_disabled.png",
        "QuillonLogo_Test.png",
        "QuillonLogo_Test_disabled.png",
        "QuillonLogo_Beta.png",
        "QuillonLogo_Beta_disabled.png",
        "QuillonLogo_Preview.png",
        "QuillonLogo_Preview_disabled.png",
        "Icon_.png",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // A null QImage is how a missing resource shows; a tile asking for one of these names
        // would get an empty picture, not an error.
        EXPECT_TRUE(QImage(imagePath(name)).isNull());
    }
}

TEST(ResourcesTest, BuiltInSettingsYieldTheTenValues)
{
    struct TValue
    {
        const char* key;
        const char* value;
    };
    const std::vector<TValue> values = {
        {"URLS/launcherConfiguration", "https://www.quillon-online.example/launcher/xanmetadata.json"},
        {"URLS/cdnDiagnosticsTrace", ""},
        {"URLS/appendNocacheToPackageUrls", "false"},
        {"DIRECTORIES/packages", "packages"},
        {"FILES/packageFile", "package.json"},
        {"FILES/partialPackageFile", "partial-package.json"},
        {"FILES/assetFile", "assets.json"},
        {"TIMING/waitNotificationTimeout", "500"},
        {"TIMING/downloadErrorTimeout", "10000"},
        {"TIMING/clientStartTimeout", "30000"},
    };
    const QSettings settings(":/settings/launchersettings.ini", QSettings::IniFormat);
    ASSERT_EQ(settings.status(), QSettings::NoError);
    QStringList expectedKeys;
    for (const TValue& value : values) {
        SCOPED_TRACE(value.key);
        expectedKeys << value.key;
        // contains() is checked apart from the value because value() on a missing key converts to
        // an empty string, which alone would pass for cdnDiagnosticsTrace, whose expected value is
        // empty.
        EXPECT_TRUE(settings.contains(value.key));
        EXPECT_EQ(settings.value(value.key).toString(), QString(value.value));
    }
    // Both key lists are sorted, so the order of keys in the file does not matter, while any key
    // in the file beyond the ten rows makes the comparison fail.
    QStringList keys = settings.allKeys();
    keys.sort();
    expectedKeys.sort();
    EXPECT_EQ(keys, expectedKeys);
}

}
