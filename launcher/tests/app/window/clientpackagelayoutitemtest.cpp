/*
 * Tests the package tile placed as the layout of a host widget. They check how the tile's button,
 * icons, logo, menu, check box and labels follow the package's status and fields. They also cover
 * which logo links it opens, its plain-text handling of network text, the signals it emits,
 * download speed formatting and its progress bar during an installation run. makeTile loads one
 * package into the environment, builds a fresh host and tile, and collects the tile's widgets. The
 * tests then change the package, or emit signals of a TPackageInstallation and its downloader, and
 * read the widgets back.
 */
#include "app/window/clientpackagelayoutitem.h"
#include "app/window/qcontextpushbutton.h"
#include "app/window/windowfixture.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/installation/filetodownload.h"
#include "engine/installation/packagefiledownloader.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"
#include "support/messagecapture.h"
#include "support/testhome.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QTextDocument>
#include <QWidget>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// The ULL literal keeps the product in 64-bit unsigned arithmetic, so multiples such as 6 * GiB
// exceed the int range without overflow.
constexpr TFileSize GiB = 1024ULL * 1024 * 1024;

// A tile in a widget of its own, as the window's layout makes its widgets children.
class ClientPackageLayoutItemTest : public ::testing::Test
{
protected:
    // Each call replaces host, and the old host is destroyed with its layout, so tile and widgets
    // always refer to the newest tile.
    TClientPackageLayoutItem& makeTile(const TTilePackage& package, bool showPackageNames = false)
    {
        environment.load({package});
        host = std::make_unique<QWidget>();
        tile = new TClientPackageLayoutItem(environment.package(0), showPackageNames);
        // setLayout makes host the owner of the tile, which is why tile is a raw pointer.
        host->setLayout(tile);
        widgets = tileWidgets(tile);
        return *tile;
    }

    std::shared_ptr<TPackage> package() const { return environment.package(0); }

    QString buttonColour() const
    {
        // The colour is judged from the button's rendered pixels, not from its stylesheet.
        const QImage image = widgets.button->grab().toImage();
        return nearestButtonColour(image, image.rect());
    }

    QStringList menuEntries() const
    {
        QStringList texts;
        // The button must have a QMenu child; the texts come back in the menu's action order.
        for (QAction* action : widgets.button->findChild<QMenu*>()->actions())
            texts << action->text();
        return texts;
    }

    TWindowEnvironment environment;
    std::unique_ptr<QWidget> host;
    TClientPackageLayoutItem* tile = nullptr;
    TTileWidgets widgets;
};

TEST_F(ClientPackageLayoutItemTest, LooksFollowTheStatus)
{
    struct Case {
        EPackageStatus status;
        const char* colour;
        const char* word;
        QStringList entries;
        const char* logo;
        bool checkBox;
    };
    // Status 7 takes the Play colour, word and menu. Its logo stays disabled and its check box
    // hidden, so those two follow only UpToDate.
    const std::vector<Case> cases {
        {EPackageStatus::Unknown, "Red", "", {}, "QuillonLogo_QT_disabled.png", false},
        {EPackageStatus::NotInstalled, "Blue", "Download", {}, "QuillonLogo_QT_disabled.png", false},
        {EPackageStatus::PartiallyInstalled, "Orange", "Update", {}, "QuillonLogo_QT_disabled.png", false},
        {EPackageStatus::UpdateRequired, "Orange", "Update", {}, "QuillonLogo_QT_disabled.png", false},
        {EPackageStatus::UpToDate, "Green", "Play", {"Verify"}, "QuillonLogo_QT.png", true},
        // Any other value looks like "Play", but only 4 is current.
        {EPackageStatus(7), "Green", "Play", {"Verify"}, "QuillonLogo_QT_disabled.png", false},
    };
    makeTile({"Quillon"});
    for (const Case& test : cases) {
        // Tracing by the status number identifies the failing row, because one tile is reused
        // across all rows.
        SCOPED_TRACE(int(test.status));
        // The tile follows the package by itself.
        package()->setLocalPackageStatus(test.status);
        EXPECT_EQ(buttonColour(), test.colour);
        EXPECT_EQ(widgets.button->toolTip(), test.word);
        const QString style = widgets.button->styleSheet();
        EXPECT_TRUE(style.contains(QStringLiteral(":/images/launcher/Icon_%1.png").arg(test.word)));
        for (const char* state : {"idle", "hover", "pressed"})
            EXPECT_TRUE(style.contains(QStringLiteral(":/images/launcher/Button_%1_%2.png").arg(test.colour, state))) << state;
        // The Unknown row has an empty word, so it checks that no Icon_.png resource exists, while
        // every other word's icon must exist.
        EXPECT_EQ(QFile::exists(QStringLiteral(":/images/launcher/Icon_%1.png").arg(test.word)), QString(test.word) != "");
        EXPECT_EQ(menuEntries(), test.entries);
        EXPECT_TRUE(widgets.imageLabel->styleSheet().contains(QStringLiteral(":/images/launcher/") + test.logo));
        EXPECT_EQ(!widgets.checkBox->isHidden(), test.checkBox);
        EXPECT_EQ(widgets.button->size(), QSize(98, 40));
    }
}

TEST_F(ClientPackageLayoutItemTest, LogoWordComesFromGenerationAndVariant)
{
    struct Case {
        const char* generation;
        const char* variant;
        const char* word;
    };
    // Generation "first" gives Classic whatever the variant. Otherwise the variant decides, and
    // "regular" and an empty variant both give QT.
    const std::vector<Case> cases {
        {"first", "test", "Classic"},
        {"second", "test", "Test"},
        {"", "beta", "Beta"},
        {"second", "preview", "Preview"},
        {"second", "regular", "QT"},
        {"", "", "QT"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.generation) + "/" + test.variant);
        TTilePackage tilePackage {"Quillon"};
        tilePackage.generation = test.generation;
        tilePackage.variant = test.variant;
        // A new tile for each row, because generation and variant are read when the tile is built.
        makeTile(tilePackage);
        package()->setLocalPackageStatus(EPackageStatus::UpToDate);
        const QString logo = QStringLiteral(":/images/launcher/QuillonLogo_%1.png").arg(test.word);
        EXPECT_TRUE(widgets.imageLabel->styleSheet().contains(logo));
        // Only the QT logos are built in.
        EXPECT_EQ(QFile::exists(logo), QString(test.word) == "QT");
        EXPECT_EQ(widgets.imageLabel->size(), QSize(196, 152));
    }
}

TEST_F(ClientPackageLayoutItemTest, LogoLinksOpenOnlyOverTheWeb)
{
    struct Case {
        const char* link;
        bool opened;
    };
    // Only the http and https rows are opened; the file and custom-scheme rows must be refused,
    // and the last also carries HTML specials.
    const std::vector<Case> cases {
        {"https://www.quillon.example/news?a=1&b=2", true},
        {"http://www.quillon.example/", true},
        {"file:///bin/sh", false},
        {"quillon://run?x=\"><script>", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.link);
        TTilePackage tilePackage {"Quillon"};
        tilePackage.logoLinkTarget = test.link;
        makeTile(tilePackage);
        // The label text must begin with an anchor to the HTML-escaped target, so the first row's
        // & appears as &amp;.
        const QString anchor = QStringLiteral("<a href=\"%1\">").arg(package()->logoLinkTarget().toString().toHtmlEscaped());
        EXPECT_TRUE(widgets.imageLabel->text().startsWith(anchor)) << widgets.imageLabel->text().toStdString();
        EXPECT_TRUE(widgets.imageLabel->text().contains("QuillonLogo_QT_disabled.png"));
        // The label opens nothing by itself; emitting linkActivated by hand drives the tile's own
        // handling, which the catcher records when it opens a link and which logs "link not
        // opened" when it refuses one.
        EXPECT_FALSE(widgets.imageLabel->openExternalLinks());

        TLinkCatcher catcher;
        TMessageCapture log;
        emit widgets.imageLabel->linkActivated(package()->logoLinkTarget().toString());
        EXPECT_EQ(catcher.urls().size(), test.opened ? 1 : 0);
        if (test.opened) {
            EXPECT_EQ(catcher.urls().first(), package()->logoLinkTarget());
        }
        EXPECT_EQ(log.matching("link not opened").size(), test.opened ? 0 : 1);
    }

    // A logo that is not built in shows nothing, not the picture of a missing image.
    TTilePackage classic {"Quillon"};
    classic.generation = "first";
    classic.logoLinkTarget = "https://www.quillon.example/";
    makeTile(classic);
    // The Classic logo has no built-in resource, so the anchor stays empty.
    EXPECT_EQ(widgets.imageLabel->text(), "<a href=\"https://www.quillon.example/\"></a>");
}

TEST_F(ClientPackageLayoutItemTest, NetworkTextIsShownAsPlainText)
{
    // The markup and %2 must reach the label unchanged, neither rendered nor substituted.
    const QString name = QStringLiteral("<b>A</b> %2");
    TTilePackage tilePackage {name};
    tilePackage.version = QStringLiteral("<i>7</i>");
    makeTile(tilePackage, true);
    ASSERT_NE(widgets.nameLabel, nullptr);
    EXPECT_EQ(widgets.nameLabel->text(), name);
    EXPECT_EQ(widgets.nameLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(widgets.versionLabel->text(), "<i>7</i>");
    EXPECT_EQ(widgets.versionLabel->textFormat(), Qt::PlainText);
    // The tooltip is rich text that shows the name as it is.
    QTextDocument shown;
    // Rendering the rich-text tooltip as HTML must give back the literal name, which shows its
    // markup was escaped.
    shown.setHtml(widgets.imageLabel->toolTip());
    EXPECT_TRUE(Qt::mightBeRichText(widgets.imageLabel->toolTip()));
    EXPECT_EQ(shown.toPlainText(), name);

    makeTile({"Quillon"}, false);
    // Without showPackageNames no name label exists at all.
    EXPECT_EQ(widgets.nameLabel, nullptr) << "no name label without showPackageNames";
}

TEST_F(ClientPackageLayoutItemTest, CheckBoxAndButtonsEmitWithTheTilesPackage)
{
    makeTile({"Quillon"});
    package()->setLocalPackageStatus(EPackageStatus::UpToDate);
    std::vector<std::pair<std::shared_ptr<TPackage>, bool>> defaults;
    std::vector<std::shared_ptr<TPackage>> clicks;
    std::vector<std::shared_ptr<TPackage>> verifies;
    QObject::connect(tile, &TClientPackageLayoutItem::defaultChanged,
        [&](const std::shared_ptr<TPackage>& changed, bool isDefault) { defaults.emplace_back(changed, isDefault); });
    QObject::connect(tile, &TClientPackageLayoutItem::buttonClicked,
        [&](const std::shared_ptr<TPackage>& clicked) { clicks.push_back(clicked); });
    QObject::connect(tile, &TClientPackageLayoutItem::verifyButtonClicked,
        [&](const std::shared_ptr<TPackage>& verified) { verifies.push_back(verified); });

    tile->setDefaultClientPackage(true);
    // The repeated call emits nothing; only a change of the box's state produces defaultChanged.
    tile->setDefaultClientPackage(true);
    ASSERT_EQ(defaults.size(), 1u) << "only a differing state changes the box";
    EXPECT_EQ(defaults[0], std::make_pair(package(), true));
    // PartiallyChecked is a change of state but must emit nothing.
    widgets.checkBox->setCheckState(Qt::PartiallyChecked);
    EXPECT_EQ(defaults.size(), 1u) << "partially checked says nothing";
    tile->setDefaultClientPackage(false);
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[1], std::make_pair(package(), false));

    widgets.button->click();
    EXPECT_EQ(clicks, std::vector<std::shared_ptr<TPackage>> {package()});
    // The first menu entry is Verify, the only one an UpToDate package has.
    widgets.button->findChild<QMenu*>()->actions().first()->trigger();
    EXPECT_EQ(verifies, std::vector<std::shared_ptr<TPackage>> {package()});
}

TEST_F(ClientPackageLayoutItemTest, FormatsTheDownloadSpeed)
{
    makeTile({"Quillon"});
    struct Case {
        quint64 speed;
        const char* text;
    };
    // The unit switches once the value exceeds a power of 1024, but is divided by 1000: 1048576
    // gives 1048.576, shown as 1048.6 KB, and 1073741825 gives 1.07, shown as 1.1 GB.
    const std::vector<Case> cases {
        {0, "0 B/s"},
        {1024, "1024 B/s"},
        {1025, "1.0 KB/s"},
        {1048576, "1048.6 KB/s"},
        {1048577, "1.0 MB/s"},
        {1073741824, "1073.7 MB/s"},
        {1073741825, "1.1 GB/s"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(tile->formatDownloadSpeed(test.speed), test.text) << test.speed;
}

// The run's scan and verification report from pool threads, its downloader on the GUI thread.
void reportFromPool(const std::function<void()>& report)
{
    // The report is emitted on a pool thread and awaited, so its cross-thread connection to the
    // GUI-thread tile is queued; sendPostedEvents delivers it before the checks.
    QtConcurrent::run(report).waitForFinished();
    QCoreApplication::sendPostedEvents();
}

TEST_F(ClientPackageLayoutItemTest, ShowsTheProgressOfARun)
{
    makeTile({"Quillon", "2.5"});
    package()->setLocalPackageStatus(EPackageStatus::NotInstalled);
    auto run = std::make_unique<TPackageInstallation>(package(), environment.helper);
    TPackageInstallation* runPointer = run.get();
    TPackageFileDownloader* downloader = run->downloader();

    tile->onInstallationOrUpdateStarted(*run);
    EXPECT_TRUE(widgets.button->isHidden());
    EXPECT_FALSE(widgets.progressBar->isHidden());
    EXPECT_EQ(widgets.progressBar->minimum(), 0);
    // A maximum of 0 makes the QProgressBar a busy indicator until the first report sets a range.
    EXPECT_EQ(widgets.progressBar->maximum(), 0) << "busy until the first report";
    EXPECT_EQ(widgets.progressBar->format(), "");

    struct Case {
        const char* name;
        std::function<void()> report;
        int value;
        const char* format;
        const char* counts;
    };
    // The value runs from 0 to 10000. Scanning 1.5 of 3 MB gives 5000, a total of 0 keeps the last
    // value, and 7 of 6 GiB is clamped to 10000. Scanning 1 of 3 bytes gives 3333, with counts
    // rounded to 0.0. During download the bar shows 1 of 4 MB as 2500 with the speed as its text.
    // Once everything is downloaded it shows the written 6 of 8 MB as 7500. Downloader signals are
    // emitted directly, because the downloader lives on the GUI thread.
    const std::vector<Case> cases {
        {"scan", [&] { reportFromPool([&] { emit runPointer->scanProgress(1500000, 3000000); }); }, 5000, "Scanning...", "1.5/3.0 MB"},
        {"total 0 keeps the value", [&] { reportFromPool([&] { emit runPointer->scanProgress(0, 0); }); }, 5000, "Scanning...",
            "0.0/0.0 MB"},
        {"64-bit counts", [&] { reportFromPool([&] { emit runPointer->verificationProgress(3 * GiB, 6 * GiB); }); }, 5000,
            "Verifying...", "3221.2/6442.5 MB"},
        {"clamped", [&] { reportFromPool([&] { emit runPointer->verificationProgress(7 * GiB, 6 * GiB); }); }, 10000,
            "Verifying...", "7516.2/6442.5 MB"},
        {"rounded", [&] { reportFromPool([&] { emit runPointer->scanProgress(1, 3); }); }, 3333, "Scanning...", "0.0/0.0 MB"},
        {"downloading", [&] { emit downloader->progress(1000000, 4000000, 0, 8000000); }, 2500, "0 B/s", "1.0/4.0 MB"},
        {"all downloaded", [&] { emit downloader->progress(4000000, 4000000, 6000000, 8000000); }, 7500, "Writing...",
            "6.0/8.0 MB"},
        {"nothing to write", [&] { emit downloader->progress(0, 0, 0, 0); }, 7500, "Writing...", "0.0/0.0 MB"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.report();
        EXPECT_EQ(widgets.progressBar->minimum(), 0);
        EXPECT_EQ(widgets.progressBar->maximum(), 10000);
        EXPECT_EQ(widgets.progressBar->value(), test.value);
        EXPECT_EQ(widgets.progressBar->format(), test.format);
        EXPECT_EQ(widgets.versionLabel->text(), test.counts);
    }

    package()->setLocalPackageStatus(EPackageStatus::UpToDate);
    // The status is set before the finish, so the finished tile shows Green, the enabled logo and
    // the version again.
    tile->onInstallationOrUpdateFinished(*run);
    EXPECT_TRUE(widgets.progressBar->isHidden());
    EXPECT_FALSE(widgets.button->isHidden());
    EXPECT_EQ(widgets.progressBar->value(), 0);
    EXPECT_EQ(widgets.versionLabel->text(), "2.5");
    EXPECT_EQ(buttonColour(), "Green");
    EXPECT_TRUE(widgets.imageLabel->styleSheet().contains("QuillonLogo_QT.png"));

    // A report that was still queued when the run ended leaves the version alone.
    QtConcurrent::run([&] { emit runPointer->verificationProgress(1, 2); }).waitForFinished();
    // The run is destroyed while its report is still queued, and the later delivery must leave the
    // restored version text alone.
    run.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(widgets.versionLabel->text(), "2.5");
}

// Counts the paint events that reach a widget.
class TPaintCounter : public QObject
{
public:
    explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_count += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false lets every paint reach the widget, so counting changes nothing.
        return false;
    }

private:
    int m_count = 0;
};

TEST_F(ClientPackageLayoutItemTest, TheBarIsRepaintedOnEveryChangeOfItsValue)
{
    makeTile({"Quillon"});
    auto run = std::make_unique<TPackageInstallation>(package(), environment.helper);
    TPackageFileDownloader* downloader = run->downloader();
    tile->onInstallationOrUpdateStarted(*run);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    // 10000000 bytes in steps of 100000 bytes: one per cent, that is 100 units of the bar, from 11
    // to 20 per cent.
    constexpr TFileSize total = 10000000;
    emit downloader->progress(total / 10, total, 0, total);
    QCoreApplication::processEvents();

    TPaintCounter paints(widgets.progressBar);
    // Steps of one per cent under the same speed text, each less than a chunk of the
    // groove, as a download brings them every 100 ms.
    for (TFileSize downloaded = total / 10 + total / 100; downloaded <= total / 5; downloaded += total / 100) {
        SCOPED_TRACE(downloaded);
        const int before = paints.count();
        emit downloader->progress(downloaded, total, 0, total);
        QCoreApplication::processEvents();
        // For example, 1100000 * 10000 / 10000000 = 1100.
        EXPECT_EQ(widgets.progressBar->value(), int(downloaded * 10000 / total));
        // Each step must cause at least one paint, even though the speed text stays the same.
        EXPECT_GT(paints.count(), before);
    }
}

TEST_F(ClientPackageLayoutItemTest, AStartWithTotalsBeyondTwoGibibytesKeepsTheBarsScale)
{
    makeTile({"Quillon"});
    auto run = std::make_unique<TPackageInstallation>(package(), environment.helper);
    TPackageFileDownloader* downloader = run->downloader();
    // A single chunk of a 6 GiB file makes the downloader's total exceed the int range before the
    // run starts.
    const TFileMetadata big(6 * GiB, QByteArray(32, 'h'));
    const TFileInPackage file(QUrl("http://127.0.0.1:9/chunks/big"), "big.bin", big, big, false, false);
    TFileToDownload toDownload {TChunkedFileInPackage(file)};
    toDownload.addChunk(0);
    downloader->setDownloadDirectory(QDir(TTestHome::makeDirectory("big-download")));
    downloader->submitFiles({toDownload});
    ASSERT_EQ(downloader->totalSizeToDownloadInBytes(), 6 * GiB);

    tile->onInstallationOrUpdateStarted(*run);
    EXPECT_EQ(widgets.progressBar->minimum(), 0);
    // The bar stays busy at the start even though the total is already known.
    EXPECT_EQ(widgets.progressBar->maximum(), 0);

    emit downloader->progress(3 * GiB, 6 * GiB, 0, 6 * GiB);
    EXPECT_EQ(widgets.progressBar->minimum(), 0);
    EXPECT_EQ(widgets.progressBar->maximum(), 10000);
    // 3 of 6 GiB scales to 5000 of 10000, so the 64-bit total does not distort the bar's range.
    EXPECT_EQ(widgets.progressBar->value(), 5000);
}

}
