// The hint area of the main window: the banner row, its slanted slots, the banners
// built from hints and pictures served on 127.0.0.1, and what a hint from the network
// may and may not do.

#include "app/window/hintpicture.h"
#include "app/window/launchermainwindow.h"
#include "app/window/windowfixture.h"
#include "shared/hints/randomhints.h"
#include "shared/ui/clickablelabel.h"
#include "shared/ui/qtextbrowserwithnetwork.h"
#include "support/httptestserver.h"
#include "support/messagecapture.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

const QString NEWS_URL = QStringLiteral("https://www.quillon-online.example/news");
// hoverFrames counts widgets by this colour in their style sheets.
const QString HOVER_COLOUR = QStringLiteral("#8ED838");
// hintSpacers recognises the spacer that holds the hint row's place by exactly this size.
const QSize HINT_SPACER_SIZE(700, 84);

// The title and the category are the same string; the text defaults to News and the link to the
// news page.
shared::THint hint(const QString& category, const QString& imageUrl, const QString& richText = QStringLiteral("News"),
    const QString& url = NEWS_URL)
{
    return shared::THint(QJsonObject {
        {"title", category}, {"richText", richText}, {"imageUrl", imageUrl}, {"category", category}, {"url", url}});
}

// Rendering the markup to plain text makes the checks compare what a reader sees rather than the
// exact HTML the labels hold.
QString plainText(const QString& markup)
{
    QTextDocument document;
    document.setHtml(markup);
    return document.toPlainText();
}

// The event goes straight to the widget, so its handler runs before this returns; a press holds
// the left button, a release holds none.
void press(QWidget* widget, const QPoint& position = QPoint(5, 5), QEvent::Type type = QEvent::MouseButtonPress)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(position), QPointF(widget->mapToGlobal(position)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Shortens the deadline of the pictures' answers while it lives.
class TShortPictureDeadline
{
public:
    // The deadline is passed through the environment variable named by
    // HINT_PICTURE_DEADLINE_VARIABLE; the destructor unsets it rather than restoring an earlier
    // value.
    explicit TShortPictureDeadline(int milliseconds)
    {
        qputenv(HINT_PICTURE_DEADLINE_VARIABLE, QByteArray::number(milliseconds));
    }
    ~TShortPictureDeadline() { qunsetenv(HINT_PICTURE_DEADLINE_VARIABLE); }
    // Copying is disabled so that the variable is unset exactly once.
    TShortPictureDeadline(const TShortPictureDeadline&) = delete;
    TShortPictureDeadline& operator=(const TShortPictureDeadline&) = delete;
};

// Counts strongly red pixels of the widget as rendered, with red above 180 and green and blue
// below 80: #ff0000 counts, the grey rgba(50, 50, 50) caption background does not.
int reddishPixels(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80 ? 1 : 0;
        }
    }
    return count;
}

class WindowHintAreaTest : public ::testing::Test
{
protected:
    // Each fixture serves pictures from its own directory and loads a single package, so that a
    // window can be made.
    WindowHintAreaTest()
        : served(TTestHome::makeDirectory("hint-pictures"))
    {
        server.serveDirectory(served);
        environment.load({TTilePackage("Quillon")});
    }

    // A new window, with its three slots as the window built them.
    void makeWindow()
    {
        window = environment.makeWindow();
        // The placeholder browsers lead to the row: each sits in a slot wrapper whose parent is
        // the row.
        const auto browsers = window->findChildren<shared::QTextBrowserWithNetwork*>();
        ASSERT_EQ(browsers.size(), 3);
        row = browsers.first()->parentWidget()->parentWidget();
        ASSERT_NE(row->layout(), nullptr);
        ASSERT_EQ(row->layout()->count(), 3);
        wrappers.clear();
        placeholders.clear();
        for (int slot = 0; slot < 3; ++slot) {
            // Wrappers are taken by layout position, so wrappers[0] is the leftmost slot and stays
            // the same pointer after a banner moves it.
            wrappers.push_back(row->layout()->itemAt(slot)->widget());
            // QPointer turns null when a placeholder is deleted, which lets tests see it being
            // replaced by a banner.
            placeholders.emplace_back(wrappers.back()->findChild<shared::QTextBrowserWithNetwork*>());
            ASSERT_NE(placeholders.back(), nullptr);
        }
        // The hint frame is recognised by its background image; if several boxes matched, the last
        // one would be kept.
        for (QGroupBox* box : window->findChildren<QGroupBox*>()) {
            if (box->styleSheet().contains("hint-background.png"))
                groupBox = box;
        }
        ASSERT_NE(groupBox, nullptr);
    }

    QString servePicture(const QString& name, const QSize& size, const QColor& colour = Qt::red)
    {
        // The file goes into the served directory, so the server answers its path with it.
        writeFile(served + "/" + name, pngPicture(size, colour));
        return server.url("/" + name).toString();
    }

    // The picture and the caption of a slot's banner; null before it has one.
    ClickableLabel* label(int slot, int index) const
    {
        // Only direct children of the wrapper are taken, in child order, which the helpers below
        // read as picture then caption.
        const auto labels = wrappers[size_t(slot)]->findChildren<ClickableLabel*>(QString(), Qt::FindDirectChildrenOnly);
        return index < labels.size() ? labels[index] : nullptr;
    }
    ClickableLabel* picture(int slot) const { return label(slot, 0); }
    ClickableLabel* caption(int slot) const { return label(slot, 1); }
    QPixmap pixmap(int slot) const { return picture(slot)->pixmap(Qt::ReturnByValue); }
    QWidget* hoverFrame(int slot) const
    {
        QWidget* parent = wrappers[size_t(slot)]->parentWidget();
        // Once a banner is built, the wrapper is taken out of the row into a hover frame; while
        // its parent is still the row there is no frame.
        return parent == row ? nullptr : parent;
    }
    int hoverFrames() const
    {
        int count = 0;
        for (QWidget* widget : window->findChildren<QWidget*>())
            count += widget->styleSheet().contains(HOVER_COLOUR) ? 1 : 0;
        return count;
    }
    int hintSpacers() const
    {
        QLayout* layout = window->centralWidget()->layout();
        int count = 0;
        for (int index = 0; index < layout->count(); ++index) {
            QSpacerItem* spacer = layout->itemAt(index)->spacerItem();
            // Tests expect one such spacer while the row is hidden and none once the banners show.
            count += spacer && spacer->sizeHint() == HINT_SPACER_SIZE ? 1 : 0;
        }
        return count;
    }

    THttpTestServer server;
    QString served;
    TWindowEnvironment environment;
    std::unique_ptr<TLauncherMainWindow> window;
    // Starts as a child of the window and moves into groupBox once hints arrive.
    QWidget* row = nullptr;
    QGroupBox* groupBox = nullptr;
    std::vector<QWidget*> wrappers;
    std::vector<QPointer<shared::QTextBrowserWithNetwork>> placeholders;
};

TEST_F(WindowHintAreaTest, AreaStartsWithTheHiddenRowOfThreePlaceholderSlots)
{
    makeWindow();
    EXPECT_TRUE(groupBox->styleSheet().contains("url(:/images/launcher/hint-background.png) 5 5 0 5 repeat"));
    EXPECT_EQ(groupBox->minimumWidth(), 780);
    EXPECT_EQ(groupBox->maximumWidth(), 790);
    EXPECT_FALSE(groupBox->isHidden());
    EXPECT_TRUE(row->isHidden());
    EXPECT_EQ(row->parentWidget(), window.get()) << "the row joins the frame when hints come";
    EXPECT_EQ(hintSpacers(), 1);
    EXPECT_EQ(row->layout()->spacing(), 0);
    EXPECT_EQ(row->layout()->contentsMargins(), QMargins(0, 0, 44, 0));

    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        QWidget* wrapper = wrappers[size_t(slot)];
        EXPECT_EQ(wrapper->minimumSize(), QSize(276, 80));
        EXPECT_EQ(wrapper->maximumSize(), QSize(276, 80));
        // An empty mask would show the whole rectangle instead of the slanted slot.
        EXPECT_FALSE(wrapper->mask().isEmpty());
        shared::QTextBrowserWithNetwork* browser = placeholders[size_t(slot)];
        EXPECT_EQ(browser->minimumSize(), QSize(280, 104));
        EXPECT_EQ(browser->maximumSize(), QSize(280, 104));
        EXPECT_EQ(browser->contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_TRUE(browser->document()->defaultStyleSheet().contains("#c0c0c0"));
        EXPECT_TRUE(browser->document()->defaultStyleSheet().contains("underline"));
        // A wrong image name in a style sheet fails silently.
        for (const char* image : {"scrollbar-texture-vertical", "scrollbar-handle-vertical", "scrollbar-buttonup-up",
                 "scrollbar-buttonup-down", "scrollbar-buttondown-up", "scrollbar-buttondown-down"}) {
            const QString path = QStringLiteral(":/images/launcher/%1.png").arg(image);
            EXPECT_TRUE(browser->styleSheet().contains("url(" + path + ")")) << image;
            EXPECT_TRUE(QFile::exists(path)) << image;
        }
    }
}

// Each clip function is applied to a bare widget at the slot size and at the hover frame size, and
// probe points are checked on both sides of every edge: the right clip keeps the left edge
// straight, the left clip keeps the right edge straight, and the left-and-right clip slants both
// edges.
TEST(WindowHintMasks, SlotsAreCutAlongTheirSlants)
{
    using TMask = void (*)(QWidget*);
    struct Point {
        const char* name;
        // As a function of the widget's width and height.
        QPoint (*at)(int width, int height);
        bool right;
        bool leftAndRight;
        bool left;
    };
    // At mid height the left slant passes x = h / 4 and the right one x = w - h / 4, so at 276 x
    // 80 the left probes sit at 17 and 23 and the right ones at 259 and 253; the left slant meets
    // the top at h / 2.
    const std::vector<Point> points {
        {"top left corner", [](int, int) { return QPoint(1, 1); }, true, false, false},
        {"top, just right of the left slant", [](int, int h) { return QPoint(h / 2 + 2, 1); }, true, true, true},
        {"top right corner", [](int w, int) { return QPoint(w - 2, 1); }, true, true, true},
        {"bottom right corner", [](int w, int h) { return QPoint(w - 2, h - 2); }, false, false, true},
        {"bottom, just left of the right slant", [](int w, int h) { return QPoint(w - h / 2 - 3, h - 2); }, true, true, true},
        {"bottom left corner", [](int, int h) { return QPoint(1, h - 2); }, true, true, true},
        {"middle", [](int w, int h) { return QPoint(w / 2, h / 2); }, true, true, true},
        {"outside the left slant", [](int, int h) { return QPoint(h / 4 - 3, h / 2); }, true, false, false},
        {"inside the left slant", [](int, int h) { return QPoint(h / 4 + 3, h / 2); }, true, true, true},
        {"outside the right slant", [](int w, int h) { return QPoint(w - h / 4 + 3, h / 2); }, false, false, true},
        {"inside the right slant", [](int w, int h) { return QPoint(w - h / 4 - 3, h / 2); }, true, true, true},
    };
    const std::vector<std::pair<const char*, TMask>> masks {{"right", &TLauncherMainWindow::clipWidgetRight},
        {"left and right", &TLauncherMainWindow::clipWidgetLeftAndRight}, {"left", &TLauncherMainWindow::clipWidgetLeft}};
    // The slot wrappers and the banners' hover frames.
    for (const QSize size : {QSize(276, 80), QSize(286, 84)}) {
        for (size_t mask = 0; mask < masks.size(); ++mask) {
            QWidget widget;
            widget.resize(size);
            masks[mask].second(&widget);
            for (const Point& point : points) {
                SCOPED_TRACE(QStringLiteral("%1 x %2, %3, %4")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(masks[mask].first, point.name)
                                 .toStdString());
                // Mask indices 0, 1 and 2 select the right, left-and-right and left expectation of
                // each point.
                const bool inside = mask == 0 ? point.right : mask == 1 ? point.leftAndRight : point.left;
                EXPECT_EQ(widget.mask().contains(point.at(size.width(), size.height())), inside);
            }
        }
    }
}

TEST_F(WindowHintAreaTest, BannersShowOnlyWhenAllThreeCategoriesCame)
{
    struct Case {
        const char* name;
        QStringList categories;
        bool shown;
        // Slots that get a banner, in slot order.
        std::vector<bool> built;
    };
    // Categories match case-sensitively; each of cat1, cat2 and cat3 builds its own slot, in that
    // order, but the row is shown only when all three came.
    const std::vector<Case> cases {
        {"the three categories", {"cat1", "cat2", "cat3"}, true, {true, true, true}},
        {"in another order, with an unknown one", {"cat3", "cat4", "cat2", "cat1"}, true, {true, true, true}},
        {"two of them", {"cat1", "cat2"}, false, {true, true, false}},
        {"a capital letter", {"Cat1", "cat2", "cat3"}, false, {false, true, true}},
        {"no hints", {}, false, {false, false, false}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets a fresh window, because slots that are taken stay taken.
        makeWindow();
        std::vector<shared::THint> hints;
        for (const QString& category : test.categories)
            hints.push_back(hint(category, servePicture(category + ".png", QSize(290, 80))));
        // Earlier cases share the server, so requests are counted from here.
        const int requestsBefore = server.requests().size();

        window->setHints(hints);

        EXPECT_FALSE(groupBox->isHidden());
        EXPECT_EQ(row->isHidden(), !test.shown);
        EXPECT_EQ(hintSpacers(), test.shown ? 0 : 1);
        // The row moves into the frame as soon as any hint comes, even if it stays hidden; only
        // with no hints does it stay a child of the window.
        EXPECT_EQ(row->parentWidget(), test.categories.isEmpty() ? static_cast<QWidget*>(window.get()) : groupBox);
        for (int slot = 0; slot < 3; ++slot) {
            SCOPED_TRACE(slot);
            EXPECT_EQ(hoverFrame(slot) != nullptr, test.built[size_t(slot)]);
            EXPECT_EQ(caption(slot) != nullptr, test.built[size_t(slot)]);
        }
        int built = 0;
        for (bool slot : test.built)
            built += slot ? 1 : 0;
        // One request per built banner: unknown categories such as Cat1 or cat4 fetch nothing.
        EXPECT_EQ(server.requests().size() - requestsBefore, built) << "pictures only for recognised categories";
        EXPECT_EQ(server.requestCount("/Cat1.png"), 0);
        EXPECT_EQ(server.requestCount("/cat4.png"), 0);
    }
}

TEST_F(WindowHintAreaTest, PicturesCoverTheSlotAndAreCentredOnIt)
{
    // Worked: 580 x 100 scales by max(290 / 580, 80 / 100) = 0.8 to 464 x 80, placed at (276 -
    // 464) / 2 = -94; 100 x 100 scales by 2.9 to 290 x 290, placed at y = (80 - 290) / 2 = -105.
    struct Case {
        QSize picture;
        QRect shown;
        int padding;
    };
    // The slots are 276 x 80; the pictures are scaled to cover 290 x 80.
    const std::vector<Case> cases {
        {QSize(580, 100), QRect(-94, 0, 464, 80), 10},
        {QSize(290, 80), QRect(-7, 0, 290, 80), 18},
        {QSize(100, 100), QRect(-7, -105, 290, 290), 18},
    };
    makeWindow();
    std::vector<shared::THint> hints;
    for (size_t slot = 0; slot < cases.size(); ++slot) {
        const QString address = servePicture(QStringLiteral("%1.png").arg(slot), cases[slot].picture);
        hints.push_back(hint(QStringLiteral("cat%1").arg(slot + 1), address));
    }
    window->setHints(hints);
    // Deferred deletes are flushed first, so placeholders handed to deleteLater are gone before
    // the QPointer checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(row->layout()->alignment(), Qt::AlignCenter);
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        const Case& test = cases[size_t(slot)];
        EXPECT_TRUE(placeholders[size_t(slot)].isNull()) << "the placeholder goes";
        ASSERT_NE(caption(slot), nullptr);
        EXPECT_EQ(picture(slot)->geometry(), test.shown);
        EXPECT_EQ(pixmap(slot).size(), test.shown.size());
        EXPECT_EQ(picture(slot)->minimumSize(), QSize(290, 80));
        EXPECT_EQ(picture(slot)->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(caption(slot)->geometry(), QRect(0, 50, 280, 30));
        EXPECT_EQ(caption(slot)->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(caption(slot)->styleSheet().contains(QStringLiteral("padding-left: %1px").arg(test.padding)));
        EXPECT_TRUE(caption(slot)->styleSheet().contains("rgba(50, 50, 50, 0.7)"));
        EXPECT_EQ(plainText(caption(slot)->text()), "News");
        QWidget* frame = hoverFrame(slot);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->minimumSize(), QSize(286, 84));
        EXPECT_EQ(frame->maximumSize(), QSize(286, 84));
        EXPECT_TRUE(frame->styleSheet().contains("QWidget:hover { background-color: #8ED838; }"));
        // The hover frame takes the wrapper's place in the row's layout.
        EXPECT_GE(row->layout()->indexOf(frame), 0);
        // Masked by the slot's shape at the frame's size: the first slot keeps its top
        // left corner, the others are slanted there.
        EXPECT_FALSE(frame->mask().isEmpty());
        EXPECT_EQ(frame->mask().contains(QPoint(1, 1)), slot == 0);
    }
}

TEST_F(WindowHintAreaTest, BannerWithoutPictureKeepsCaptionTooltipsAndClicks)
{
    const QString local = TTestHome::makeDirectory("local-picture") + "/red.png";
    writeFile(local, pngPicture(QSize(290, 80), Qt::red));
    const QByteArray smallPicture = pngPicture(QSize(290, 80), Qt::red);
    QByteArray atTheBound = smallPicture;
    // Zeros fill the body up to exactly 8 MiB after a valid PNG; one more byte makes the
    // beyond-the-bound answer.
    atTheBound.append(QByteArray(8 * 1024 * 1024 - smallPicture.size(), '\0'));
    server.setAnswer("/at-the-bound.png", THttpAnswer::ok(atTheBound));
    server.setAnswer("/beyond-the-bound.png", THttpAnswer::ok(atTheBound + QByteArray(1, '\0')));
    // This answer keeps sending after the picture; the test expects it not to be shown.
    server.setAnswer("/endless.png", THttpAnswer::ok(smallPicture).withFault(EHttpFault::EndlessBody));
    server.setAnswer("/missing.png", THttpAnswer::withStatus(404));
    server.setAnswer("/text.png", THttpAnswer::ok("not a picture"));
    // The SVG refers to a local file through an image element; the test expects it not to be
    // shown, so a vector picture cannot pull files in.
    server.setAnswer("/vector.svg",
        THttpAnswer::ok(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
                                       " width=\"290\" height=\"80\"><image xlink:href=\"%1\" width=\"290\" height=\"80\"/></svg>")
                            .arg(local)
                            .toUtf8()));
    struct Case {
        const char* name;
        QString address;
        bool shown;
        // Addresses of other schemes are not requested at all.
        bool requested;
    };
    // Size bounds: 4096 x 80 is shown and 4097 x 1 is not; 1 x 100, scaled by 290 to cover 290 x
    // 80, becomes 290 x 29000, so its scaled copy exceeds the bound.
    const std::vector<Case> cases {
        {"a picture", servePicture("fine.png", QSize(290, 80)), true, true},
        {"not found", server.url("/missing.png").toString(), false, true},
        {"not a picture", server.url("/text.png").toString(), false, true},
        {"a vector picture, which may name files", server.url("/vector.svg").toString(), false, true},
        {"a body of the bound", server.url("/at-the-bound.png").toString(), true, true},
        {"a body beyond the bound", server.url("/beyond-the-bound.png").toString(), false, true},
        {"an endless body", server.url("/endless.png").toString(), false, true},
        {"a picture at the bound", servePicture("4096.png", QSize(4096, 80)), true, true},
        {"a picture beyond the bound", servePicture("4097.png", QSize(4097, 1)), false, true},
        {"a picture whose scaled copy is beyond the bound", servePicture("tall.png", QSize(1, 100)), false, true},
        {"a local file", QUrl::fromLocalFile(local).toString(), false, false},
        {"a built-in resource", "qrc:/images/launcher/Twitter.png", false, false},
        {"a data address", "data:image/png;base64," + QString::fromLatin1(smallPicture.toBase64()), false, false},
        {"an ftp address", QStringLiteral("ftp://127.0.0.1:%1/fine.png").arg(server.port()), false, false},
        {"no address", "", false, false},
    };
    // The resource exists, so when it is not shown, that comes from its scheme and not from a
    // missing file.
    ASSERT_TRUE(QFile::exists(":/images/launcher/Twitter.png"));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        makeWindow();
        TLinkCatcher links;
        const int requestsBefore = server.requests().size();
        // For addresses that are not requested, no connection may open at all, not just no
        // complete request.
        const int connectionsBefore = server.connectionCount();

        window->setHints({hint("cat1", test.address)});

        EXPECT_EQ(!pixmap(0).isNull(), test.shown);
        EXPECT_EQ(server.requests().size() > requestsBefore, test.requested);
        if (!test.requested) {
            EXPECT_EQ(server.connectionCount(), connectionsBefore);
        }
        ASSERT_NE(caption(0), nullptr);
        EXPECT_EQ(plainText(caption(0)->text()), "News");
        EXPECT_EQ(picture(0)->minimumSize(), QSize(290, 80));
        // Picture and caption both carry the link and open it on press, even when the picture is
        // empty.
        for (QWidget* label : {static_cast<QWidget*>(picture(0)), static_cast<QWidget*>(caption(0))}) {
            EXPECT_EQ(plainText(label->toolTip()), NEWS_URL);
            press(label);
        }
        EXPECT_EQ(links.urls(), (QList<QUrl> {QUrl(NEWS_URL), QUrl(NEWS_URL)}));
    }
}

TEST_F(WindowHintAreaTest, APictureThatDoesNotComeWholeWithinTheDeadlineIsGivenUp)
{
    const QByteArray picture = pngPicture(QSize(290, 80), Qt::red);
    struct Case {
        const char* name;
        QString path;
        THttpAnswer answer;
    };
    const std::vector<Case> cases {
        {"a server that never answers", "/held.png", THttpAnswer::ok(picture).heldUntilReleased()},
        // Alive all along, so the transfer time-out never runs out: a piece every
        // second, the whole picture in about ten.
        {"a server that trickles", "/trickled.png", THttpAnswer::ok(picture).trickled(picture.size() / 10 + 1, 1000)},
    };
    // A 2 s deadline ends well before the held answer or the ten-second trickle.
    const TShortPictureDeadline deadline(2000);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        server.setAnswer(test.path, test.answer);
        makeWindow();
        window->show();
        int checks = 0;
        bool frameShown = true;
        QTimer whileLoading;
        // This check runs every 250 ms during setHints; checks above zero show that the event loop
        // turns while the pictures load.
        QObject::connect(&whileLoading, &QTimer::timeout, [&] {
            ++checks;
            frameShown = frameShown && groupBox->isVisible();
        });
        whileLoading.start(250);
        TMessageCapture log;

        window->setHints({hint("cat1", server.url(test.path).toString()), hint("cat2", servePicture("2.png", QSize(290, 80))),
            hint("cat3", servePicture("3.png", QSize(290, 80)))});

        whileLoading.stop();
        EXPECT_GT(checks, 0);
        EXPECT_TRUE(frameShown) << "the logo, about and social links stay on screen while pictures load";
        // The slow picture is asked for only once, with no retry after the deadline.
        EXPECT_EQ(server.requestCount(test.path), 1);
        ASSERT_NE(caption(0), nullptr);
        EXPECT_TRUE(pixmap(0).isNull());
        EXPECT_EQ(plainText(caption(0)->text()), "News");
        EXPECT_FALSE(pixmap(1).isNull());
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(log.matching("did not come within the deadline").size(), 1);
        // Frees the held answer before the next case.
        server.releaseHeldRequests();
    }
}

TEST_F(WindowHintAreaTest, AnUndecodablePictureIsLoggedAsSuch)
{
    const QByteArray picture = pngPicture(QSize(290, 80), Qt::red);
    QByteArray brokenData = picture;
    // The last byte of the first data chunk's checksum.
    const int data = picture.indexOf("IDAT");
    ASSERT_GT(data, 0);
    // The four bytes before the chunk type hold the data length, big-endian; the data follows the
    // four type bytes and the CRC follows the data.
    const int dataLength = int(qFromBigEndian<quint32>(picture.constData() + data - 4));
    // XOR with 0xff flips every bit of the last CRC byte, so the structure still parses but the
    // chunk fails its check.
    brokenData[data + 4 + dataLength + 3] = char(brokenData[data + 4 + dataLength + 3] ^ 0xff);
    struct Case {
        const char* name;
        QByteArray body;
    };
    // The broken header keeps the 8-byte PNG signature and follows it with junk.
    const std::vector<Case> cases {
        {"a broken header", picture.left(8) + QByteArray(64, 'x')},
        {"broken data", brokenData},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        server.setAnswer("/broken.png", THttpAnswer::ok(test.body));
        makeWindow();
        TMessageCapture log;
        window->setHints({hint("cat1", server.url("/broken.png").toString())});
        EXPECT_TRUE(pixmap(0).isNull());
        EXPECT_EQ(log.matching("hint picture not shown, it could not be decoded:").size(), 1);
        // The decode failure is logged under its own message and not as a refusal by size.
        EXPECT_TRUE(log.matching("out of bounds").isEmpty());
    }
}

TEST_F(WindowHintAreaTest, OnlyTheFirstHintOfACategoryIsBuilt)
{
    makeWindow();
    // cat1 appears twice and cat2 appears again after cat3; only the first of each category is
    // built, so b.png and e.png are never fetched.
    const std::vector<shared::THint> hints {hint("cat1", servePicture("a.png", QSize(290, 80)), "First"),
        hint("cat1", servePicture("b.png", QSize(290, 80)), "Second"), hint("cat2", servePicture("c.png", QSize(290, 80))),
        hint("cat3", servePicture("d.png", QSize(290, 80))), hint("cat2", servePicture("e.png", QSize(290, 80)), "Later")};
    window->setHints(hints);

    EXPECT_FALSE(row->isHidden());
    EXPECT_EQ(hintSpacers(), 0);
    EXPECT_EQ(plainText(caption(0)->text()), "First");
    EXPECT_EQ(plainText(caption(1)->text()), "News");
    EXPECT_EQ(server.requestCount("/b.png"), 0);
    EXPECT_EQ(server.requestCount("/e.png"), 0);
    // No banner left the row: every hover frame holds its slot in the row.
    EXPECT_EQ(hoverFrames(), 3);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_GE(row->layout()->indexOf(hoverFrame(slot)), 0) << slot;
        EXPECT_EQ(wrappers[size_t(slot)]->findChildren<ClickableLabel*>().size(), 2) << slot;
    }

    // Hints that come again find every slot taken.
    const int requests = server.requests().size();
    window->setHints(hints);
    // A second setHints on a filled row fetches nothing new and builds no banner.
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(hoverFrames(), 3);
    EXPECT_FALSE(row->isHidden());
}

TEST_F(WindowHintAreaTest, HintLinksOpenOnlyOverHttpAndHttps)
{
    struct Case {
        QString url;
        bool opened;
    };
    const std::vector<Case> cases {
        {"http://127.0.0.1:1/news", true},
        {"https://www.quillon-online.example/news?a=<b>bold</b>&c=\"d\"", true},
        {"file:///usr/bin/xterm", false},
        {"quillon://start", false},
        {"", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url.toStdString());
        makeWindow();
        TLinkCatcher links;
        TMessageCapture capture;
        window->setHints({hint("cat1", QString(), "News", test.url)});
        for (QWidget* label : {static_cast<QWidget*>(picture(0)), static_cast<QWidget*>(caption(0))}) {
            // The address is no markup in the tooltip.
            EXPECT_EQ(plainText(label->toolTip()), test.url);
            press(label);
        }
        const QList<QUrl> opened = test.opened ? QList<QUrl> {QUrl(test.url), QUrl(test.url)} : QList<QUrl>();
        EXPECT_EQ(links.urls(), opened);
        // Each press on a refused link warns once, so the two labels give two warnings.
        EXPECT_EQ(capture.messages(QtWarningMsg).filter("link not opened").size(), test.opened ? 0 : 2);
    }
}

TEST_F(WindowHintAreaTest, CaptionLoadsNoResourceThatItsTextNames)
{
    const QString directory = TTestHome::makeDirectory("hostile");
    const QString picturePath = directory + "/red.png";
    const QByteArray red = pngPicture(QSize(290, 80), Qt::red);
    writeFile(picturePath, red);
    const QString pictureUrl = QUrl::fromLocalFile(picturePath).toString();
    // A local style sheet that would paint the red picture; the linked and imported cases point at
    // it.
    writeFile(directory + "/red.css", QStringLiteral("p { background-image: url(%1); color: #ff0000; }").arg(pictureUrl).toUtf8());
    const QString styleSheetUrl = QUrl::fromLocalFile(directory + "/red.css").toString();
    struct Case {
        const char* name;
        QString richText;
        bool red;
    };
    const QString image = QStringLiteral("<img src=\"%1\">News");
    const QString table = QStringLiteral("<table background=\"%1\" width=\"280\"><tr><td>News</td></tr></table>");
    const QString cell = QStringLiteral("<table width=\"280\"><tr><td background=\"%1\">News</td></tr></table>");
    const QString styleSheet = QStringLiteral("<style>p { background-image: url(%1); }</style><p>News</p>");
    const QString linked = QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"/><p>News</p>");
    // The first case shows that reddishPixels does see red text, so false in the other cases means
    // nothing red was loaded.
    const std::vector<Case> cases {
        {"red text, to show that red is seen", "<p style=\"color: #ff0000\">News</p>", true},
        {"an image from a file address", image.arg(pictureUrl), false},
        {"an image from a path", image.arg(picturePath), false},
        {"an image from a data address", image.arg("data:image/png;base64," + QString::fromLatin1(red.toBase64())), false},
        {"a built-in image", "<img src=\"qrc:/images/launcher/Button_Red_idle.png\" width=\"280\" height=\"30\">News", false},
        {"a table background", table.arg(pictureUrl), false},
        {"a cell background", cell.arg(pictureUrl), false},
        {"a body background", QStringLiteral("<body background=\"%1\">News</body>").arg(pictureUrl), false},
        {"a background picture in a style", QStringLiteral("<p style=\"background-image: url(%1)\">News</p>").arg(pictureUrl), false},
        {"a background picture in a style sheet", styleSheet.arg(pictureUrl), false},
        {"a linked style sheet", linked.arg(styleSheetUrl), false},
        {"an imported style sheet", QStringLiteral("<style>@import url(%1);</style><p>News</p>").arg(styleSheetUrl), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        makeWindow();
        window->setHints({hint("cat1", QString(), test.richText)});
        ASSERT_NE(caption(0), nullptr);
        const QString text = caption(0)->text().toLower();
        // No attribute or property that names a resource may survive in the caption's text.
        for (const char* reference : {"url(", "src=", "background=", "background-image", "<link"})
            EXPECT_FALSE(text.contains(reference)) << reference << ": " << text.toStdString();
        EXPECT_TRUE(plainText(caption(0)->text()).contains("News"));
        EXPECT_EQ(reddishPixels(caption(0)) > 0, test.red);
    }
}

TEST_F(WindowHintAreaTest, CaptionKeepsItsFormattingButNotItsInnerLinks)
{
    makeWindow();
    TLinkCatcher links;
    window->setHints({hint("cat1", QString(), "<a href=\"file:///usr/bin/xterm\">inner link</a> and <b>bold</b>")});
    ClickableLabel* label = caption(0);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(plainText(label->text()), "inner link and bold");
    // The caption holds rewritten markup: links take the hints' link colour, and bold appears as
    // font-weight:600, the form Qt's HTML export uses.
    EXPECT_TRUE(label->text().contains("#c0c0c0")) << "the link colour of the hints";
    EXPECT_TRUE(label->text().contains("font-weight:600")) << label->text().toStdString();

    QSignalSpy activated(label, &QLabel::linkActivated);
    const QPoint onTheLink(20, 15);
    press(label, onTheLink);
    press(label, onTheLink, QEvent::MouseButtonRelease);
    // Pressing the link text does not activate it; the whole caption opens the hint's own address,
    // once.
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(links.urls(), QList<QUrl> {QUrl(NEWS_URL)});
}

TEST_F(WindowHintAreaTest, SingleHintFillsTheFirstSlotWithTheFixedCaption)
{
    struct Case {
        const char* name;
        QString title;
        QString richText;
        QString groupTitle;
        bool groupShown;
    };
    // Without a title, the group is titled Hint; blank text hides the group.
    const std::vector<Case> cases {
        {"titled", "Patch notes", "<b>Patch</b>", "Patch notes", true},
        {"without title", "", "Patch", "Hint", true},
        {"blank text", "Patch notes", "  \n ", "Patch notes", false},
    };
    const QString address = servePicture("single.png", QSize(580, 100));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        makeWindow();
        TLinkCatcher links;
        shared::THint single;
        single.title = test.title;
        single.richText = test.richText;
        single.imageUrl = address;
        single.category = "cat1";
        single.url = NEWS_URL;

        window->setHint(single);
        // Flushes deferred deletes so the replaced placeholder is gone before the QPointer checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_TRUE(placeholders[0].isNull());
        // Only the first slot is replaced; the other placeholders remain.
        EXPECT_FALSE(placeholders[1].isNull());
        // The single hint gets no hover frame, so its wrapper stays directly in the row.
        EXPECT_EQ(hoverFrame(0), nullptr);
        ASSERT_NE(caption(0), nullptr);
        // 580 x 100 covers 280 x 104 at 603 x 104, centred on the 276 x 80 slot.
        EXPECT_EQ(picture(0)->geometry(), QRect(-163, -12, 603, 104));
        EXPECT_EQ(picture(0)->minimumSize(), QSize(280, 104));
        // The caption is the fixed plain text News, whatever rich text the hint carries.
        EXPECT_EQ(caption(0)->text(), "News");
        EXPECT_EQ(caption(0)->textFormat(), Qt::PlainText);
        EXPECT_EQ(caption(0)->geometry(), QRect(0, 74, 280, 30));
        EXPECT_TRUE(caption(0)->styleSheet().contains("rgba(50, 50, 50, 0.5)"));
        EXPECT_TRUE(caption(0)->styleSheet().contains("padding-left: 10px"));
        EXPECT_EQ(groupBox->title(), test.groupTitle);
        EXPECT_EQ(!groupBox->isHidden(), test.groupShown);
        press(caption(0));
        EXPECT_EQ(links.urls(), QList<QUrl> {QUrl(NEWS_URL)});
    }
}

}
