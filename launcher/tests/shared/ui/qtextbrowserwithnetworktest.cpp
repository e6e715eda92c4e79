/*
 * Exercises QTextBrowserWithNetwork against a local THttpTestServer: network images and style
 * sheets go through a shared TDownloadPool, show a placeholder until they arrive and then redraw
 * the document. Failures, size bounds, deadlines and refused schemes are checked through captured
 * warnings. The fixture gives each test one pool and a loosely bounded browser, and tests that
 * need tight bounds build their own browser on the same pool. Results are read back through
 * loadResource, by counting pixels of one colour in a grab of the viewport, and from the server's
 * request log; asynchronous steps are awaited with QTest::qWaitFor.
 */
#include "shared/ui/qtextbrowserwithnetwork.h"

#include "shared/net/downloadpool.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "support/httptestserver.h"
#include "support/messagecapture.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TMessageCapture;
using korva::testing::TTestHome;
using shared::QTextBrowserWithNetwork;

namespace {

// Two minutes, the upper limit of every wait for the server or a repaint; a wait ends as soon as
// its condition holds, so this only bounds a hang.
constexpr int GENEROUS_WAIT_MS = 120000;
// The fixture's browser bounds its resources as loosely as its tests allow.
constexpr qint64 GENEROUS_RESOURCE_BYTES = 1024 * 1024;
// Test pictures are 20 by 20, so a picture drawn at its size shows 400 pixels of its colour, and
// the pixel checks compare with multiples of that.
const QSize PICTURE_SIZE(20, 20);
const int PICTURE_PIXELS = PICTURE_SIZE.width() * PICTURE_SIZE.height();
// Qt's own built-in picture, as the text engine uses it for images it cannot find.
const QString BUILT_IN_PICTURE = QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-16.png");

// Encodes a one-colour picture as PNG bytes, the form the server answers with and the form
// loadResource gives back once a picture has arrived.
QByteArray picture(const QColor& colour)
{
    QImage image(PICTURE_SIZE, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The 32 by 32 fully transparent image the tests expect loadResource to return for an image that
// has not arrived or has failed.
QImage transparentPlaceholder()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Counts the pixels equal to exactly that ARGB value in a grab of the widget; converting to ARGB32
// makes pixel() comparable with QColor::rgba, and the const_cast is there because QWidget::grab is
// not const.
int pixelsOf(const QWidget& widget, const QColor& colour)
{
    const QImage image = const_cast<QWidget&>(widget).grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour.rgba() ? 1 : 0;
    }
    return count;
}

// Nothing drawn but the background: a transparent placeholder, no picture.
bool showsOnlyTheBackground(const QWidget& widget)
{
    const QImage image = const_cast<QWidget&>(widget).grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The colour at the top-left corner is taken as the background, and every pixel of the grab
    // must match it.
    return pixelsOf(widget, image.pixel(0, 0)) == image.width() * image.height();
}

class HintTextBrowserTest : public ::testing::Test
{
protected:
    HintTextBrowserTest()
        : pool(std::make_shared<shared::TDownloadPool>(6,
              std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<shared::TNetworkAccessManager>()), nullptr, true))
        , browser(pool, GENEROUS_RESOURCE_BYTES, std::chrono::milliseconds(GENEROUS_WAIT_MS), nullptr)
    {
        // Sized and shown so that the viewport is laid out and painted, and grab() yields real
        // pixels.
        browser.resize(300, 200);
        browser.show();
    }

    QString html(const QString& body) const { return QStringLiteral("<html><body>%1</body></html>").arg(body); }

    // Declared before pool and browser, so it is built first and destroyed last, after the browser
    // and the pool that talk to it.
    THttpTestServer server;
    std::shared_ptr<shared::TDownloadPool> pool;
    QTextBrowserWithNetwork browser;
};

// The single answer is held so the placeholder state can be checked, then released; two img tags
// with one address must cost one request and show two red pictures.
TEST_F(HintTextBrowserTest, AWebImageNamedTwiceIsFetchedOnceAndThenShownInBothPlaces)
{
    server.setAnswer("/red.png", THttpAnswer::ok(picture(Qt::red)).heldUntilReleased());
    const QUrl url = server.url("/red.png");
    browser.setHtml(html(QStringLiteral("<img src=\"%1\"> <img src=\"%1\">").arg(url.toString())));
    // Waits until the request has reached the server; it is held there, so the browser is still
    // showing placeholders.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, GENEROUS_WAIT_MS));

    EXPECT_EQ(browser.loadResource(QTextDocument::ImageResource, url).value<QImage>(), transparentPlaceholder());
    EXPECT_EQ(pixelsOf(*browser.viewport(), Qt::red), 0);
    EXPECT_EQ(browser.sizeHint(), browser.document()->size().toSize());
    EXPECT_EQ(browser.heightForWidth(1), int(browser.document()->size().height()));
    // Recorded while both 32 by 32 placeholders are in the layout.
    const int heightWithPlaceholders = browser.heightForWidth(1);

    server.releaseHeldRequests();
    // 2 × 400 = 800 red pixels: both tags draw the one downloaded picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixelsOf(*browser.viewport(), Qt::red) == 2 * PICTURE_PIXELS; }, GENEROUS_WAIT_MS));
    EXPECT_EQ(server.requestCount("/red.png"), 1);
    // Once loaded, loadResource returns the PNG bytes as the server sent them, not a decoded
    // image.
    EXPECT_EQ(browser.loadResource(QTextDocument::ImageResource, url).toByteArray(), picture(Qt::red));
    // The document took the smaller picture's height.
    EXPECT_LT(browser.heightForWidth(1), heightWithPlaceholders);
    EXPECT_EQ(browser.sizeHint(), browser.document()->size().toSize());
}

// A 404 for both an image and a linked style sheet must give exactly one warning each, naming the
// address, the network error and the reason phrase; laying the same HTML out again must send no
// new request.
TEST_F(HintTextBrowserTest, AFailedResourceIsLoggedAndKeepsItsPlaceholderForGood)
{
    server.setAnswer("/missing.png", THttpAnswer::withStatus(404));
    server.setAnswer("/missing.css", THttpAnswer::withStatus(404));
    const QUrl image = server.url("/missing.png");
    const QUrl styleSheet = server.url("/missing.css");
    const QString document = QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head>"
                                            "<body><p><img src=\"%2\"></p></body></html>")
                                 .arg(styleSheet.toString(), image.toString());
    TMessageCapture capture;
    browser.setHtml(document);
    // Two "Download failed:" warnings, one per resource, show that both requests have ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.messages(QtWarningMsg).filter("Download failed:").size() == 2; },
        GENEROUS_WAIT_MS));
    for (const QUrl& url : {image, styleSheet}) {
        const QStringList lines = capture.messages(QtWarningMsg).filter(url.toString());
        ASSERT_EQ(lines.size(), 1) << url.toString().toStdString();
        EXPECT_TRUE(lines.first().startsWith("Download failed:"));
        EXPECT_TRUE(lines.first().contains("ContentNotFoundError")) << lines.first().toStdString();
        EXPECT_TRUE(lines.first().contains("Not Found")) << lines.first().toStdString();
    }

    // Failure leaves each resource at its placeholder: the transparent image for the picture, and
    // for the style sheet an int variant holding the resource type.
    EXPECT_EQ(browser.loadResource(QTextDocument::ImageResource, image).value<QImage>(), transparentPlaceholder());
    const QVariant styleSheetPlaceholder = browser.loadResource(QTextDocument::StyleSheetResource, styleSheet);
    EXPECT_EQ(styleSheetPlaceholder.userType(), QMetaType::Int);
    EXPECT_EQ(styleSheetPlaceholder.toInt(), int(QTextDocument::StyleSheetResource));

    // Laid out again, the document is served from the cache.
    browser.setHtml(document);
    // One pass of the event loop gives any new download the chance to start; the pool must have
    // none unfinished, and the server must have seen each path only once.
    QCoreApplication::processEvents();
    EXPECT_EQ(pool->getNumberOfUnfinishedDownloads(), 0);
    EXPECT_EQ(server.requestCount("/missing.png"), 1);
    EXPECT_EQ(server.requestCount("/missing.css"), 1);
}

// A second browser bounded to exactly the red picture's size and a 3 s deadline: a body of that
// size loads, one byte more fails, and a held answer fails at the deadline, each failure with one
// warning naming its reason.
TEST_F(HintTextBrowserTest, AResourceOverTheBrowsersBoundOrPastItsDeadlineFailsAndKeepsItsPlaceholder)
{
    const QByteArray red = picture(Qt::red);
    constexpr std::chrono::milliseconds DEADLINE {3000};
    // The byte bound is red.size(), so the first case sits exactly on it and the second, red +
    // '!', is one byte over.
    QTextBrowserWithNetwork limited(pool, red.size(), DEADLINE, nullptr);
    limited.resize(300, 200);
    limited.show();
    struct TLimitCase
    {
        QString path;
        THttpAnswer answer;
        // The reason of the failure; empty: the resource loads.
        QString reason;
    };
    const std::vector<TLimitCase> cases = {
        {"/at-the-bound.png", THttpAnswer::ok(red), {}},
        {"/over-the-bound.png", THttpAnswer::ok(red + '!'), QStringLiteral("The answer is larger than %1 bytes").arg(red.size())},
        {"/past-the-deadline.png", THttpAnswer::ok(red).heldUntilReleased(),
            QStringLiteral("The answer did not come within the deadline of %1 ms").arg(DEADLINE.count())},
    };
    QString body;
    for (const TLimitCase& limitCase : cases) {
        server.setAnswer(limitCase.path, limitCase.answer);
        body += QStringLiteral("<img src=\"%1\"> ").arg(server.url(limitCase.path).toString());
    }
    TMessageCapture capture;
    limited.setHtml(html(body));
    // Only two of the three cases fail, and the held one has to wait out the 3000 ms deadline
    // before its warning comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.matching("Download failed:").size() == 2; }, GENEROUS_WAIT_MS))
        << "a resource ran on past its bound or its deadline: " << capture.messages(QtWarningMsg).join("\n").toStdString();

    for (const TLimitCase& limitCase : cases) {
        SCOPED_TRACE(limitCase.path.toStdString());
        const QUrl url = server.url(limitCase.path);
        const QVariant resource = limited.loadResource(QTextDocument::ImageResource, url);
        const QStringList lines = capture.matching(url.toString());
        if (limitCase.reason.isEmpty()) {
            EXPECT_EQ(resource.toByteArray(), red);
            EXPECT_TRUE(lines.isEmpty()) << lines.join("\n").toStdString();
        } else {
            EXPECT_EQ(resource.value<QImage>(), transparentPlaceholder());
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().contains(limitCase.reason)) << lines.first().toStdString();
        }
    }
    // Releases the request still held on the server, which the browser has already given up at its
    // deadline.
    server.releaseHeldRequests();
}

// One success and one 404 that someone else submits to the shared pool must leave the browser's
// document untouched and log nothing.
TEST_F(HintTextBrowserTest, DownloadsOfOtherConsumersChangeNothing)
{
    server.setAnswer("/other.png", THttpAnswer::ok(picture(Qt::red)));
    server.setAnswer("/other-missing.png", THttpAnswer::withStatus(404));
    browser.setHtml(html("<p>Text</p>"));
    const QString before = browser.toHtml();
    QSignalSpy changes(browser.document(), &QTextDocument::contentsChanged);
    // Both pool signals are spied on so the wait below ends once each of the two downloads has
    // finished.
    QSignalSpy successes(pool.get(), &shared::TDownloadPool::success);
    QSignalSpy failures(pool.get(), &shared::TDownloadPool::failed);
    TMessageCapture capture;

    pool->Submit(server.url("/other.png"));
    pool->Submit(server.url("/other-missing.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return successes.count() == 1 && failures.count() == 1; }, GENEROUS_WAIT_MS));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(browser.toHtml(), before);
    EXPECT_EQ(capture.count(), 0) << capture.messages(QtWarningMsg).join("\n").toStdString();
}

// A picture by file URL, one by a name found on the search paths and a qrc resource must all be
// drawn after one event-loop pass, with nothing submitted to the pool and no request to the
// server.
TEST_F(HintTextBrowserTest, LocalAndBuiltInResourcesAreLoadedAtOnceWithoutThePool)
{
    // Relies on Qt's built-in picture being present; the test stops here if it is not.
    ASSERT_TRUE(QFile::exists(BUILT_IN_PICTURE));
    const QString directory = TTestHome::makeDirectory("local-pictures");
    korva::testing::writeFile(directory + "/red.png", picture(Qt::red));
    korva::testing::writeFile(directory + "/green.png", picture(Qt::green));
    browser.setSearchPaths({directory});
    QSignalSpy successes(pool.get(), &shared::TDownloadPool::success);
    QSignalSpy failures(pool.get(), &shared::TDownloadPool::failed);

    // "qrc" put before the ":/..." path gives "qrc:/...", the URL form of the same resource.
    browser.setHtml(html(QStringLiteral("<img src=\"%1\"> <img src=\"green.png\"> <img src=\"qrc%2\">")
                             .arg(QUrl::fromLocalFile(directory + "/red.png").toString(), BUILT_IN_PICTURE)));
    QCoreApplication::processEvents();

    EXPECT_EQ(pixelsOf(*browser.viewport(), Qt::red), PICTURE_PIXELS);
    EXPECT_EQ(pixelsOf(*browser.viewport(), Qt::green), PICTURE_PIXELS);
    QFile builtIn(BUILT_IN_PICTURE);
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    // A built-in resource comes back as the raw bytes of its file.
    EXPECT_EQ(browser.loadResource(QTextDocument::ImageResource, QUrl("qrc" + BUILT_IN_PICTURE)).toByteArray(), builtIn.readAll());
    EXPECT_EQ(pool->getNumberOfUnfinishedDownloads(), 0);
    EXPECT_EQ(successes.count() + failures.count(), 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

// A document set with setNetworkDocument may load only from its own server. File URLs, qrc
// addresses, resource paths and relative names that would resolve on disk show nothing and send
// nothing, while a relative name and an absolute path resolve against the document's http address.
TEST_F(HintTextBrowserTest, ANetworkDocumentLoadsNothingFromTheLocalDisk)
{
    const QString directory = TTestHome::makeDirectory("local-pictures");
    korva::testing::writeFile(directory + "/red.png", picture(Qt::red));
    korva::testing::writeFile(directory + "/green.png", picture(Qt::green));
    korva::testing::writeFile(directory + "/index.html", "<html></html>");
    // The search paths hold the pictures, so a local lookup would find red.png and green.png if it
    // were allowed.
    browser.setSearchPaths({directory});
    const QUrl documentAddress = server.url("/hints/index.html");

    struct TResourceCase
    {
        std::string name;
        QUrl documentAddress;
        QString resource;
        // Where the name leads on the document's server; empty: nowhere.
        QString requestPath;
    };
    const std::vector<TResourceCase> cases = {
        {"file address", documentAddress, QUrl::fromLocalFile(directory + "/red.png").toString(), {}},
        {"built-in resource address", documentAddress, "qrc" + BUILT_IN_PICTURE, {}},
        {"built-in resource path", documentAddress, BUILT_IN_PICTURE, {}},
        {"relative name below a local document address", QUrl::fromLocalFile(directory + "/index.html"), "red.png", {}},
        {"relative name without a document address", QUrl(), "green.png", {}},
        {"relative name", documentAddress, "pictures/green.png", "/hints/pictures/green.png"},
        {"absolute path", documentAddress, directory + "/red.png", directory + "/red.png"},
    };
    for (const TResourceCase& resourceCase : cases) {
        SCOPED_TRACE(resourceCase.name);
        const int requestsBefore = server.requests().size();
        // Only the cases that should reach the server get an answer; blue tells the server's
        // picture apart from the local red and green ones.
        if (!resourceCase.requestPath.isEmpty())
            server.setAnswer(resourceCase.requestPath, THttpAnswer::ok(picture(Qt::blue)));
        // toHtmlEscaped keeps a path or URL with special characters from breaking the src
        // attribute.
        browser.setNetworkDocument(html(QStringLiteral("<img src=\"%1\">").arg(resourceCase.resource.toHtmlEscaped())),
                                   resourceCase.documentAddress);
        if (resourceCase.requestPath.isEmpty()) {
            // One pass is enough for a local load to be drawn, so a blank viewport afterwards
            // means nothing was loaded.
            QCoreApplication::processEvents();
            EXPECT_TRUE(showsOnlyTheBackground(*browser.viewport()));
            EXPECT_EQ(pool->getNumberOfUnfinishedDownloads(), 0);
            EXPECT_EQ(server.requests().size(), requestsBefore);
        } else {
            // Resolved against the document's address and fetched from there.
            EXPECT_TRUE(QTest::qWaitFor([&] { return pixelsOf(*browser.viewport(), Qt::blue) == PICTURE_PIXELS; },
                                        GENEROUS_WAIT_MS));
            EXPECT_EQ(server.requestCount(resourceCase.requestPath), 1);
        }
    }
}

// A network document stays restricted when the arrival of its picture lays it out again, so the
// local red picture is not drawn; a later plain setHtml loads local files again.
TEST_F(HintTextBrowserTest, ANetworkDocumentStaysOneWhenItsPicturesArriveUntilTheLauncherShowsItsOwn)
{
    const QString directory = TTestHome::makeDirectory("local-pictures");
    korva::testing::writeFile(directory + "/red.png", picture(Qt::red));
    server.setAnswer("/hints/blue.png", THttpAnswer::ok(picture(Qt::blue)));
    const QString localPicture = QUrl::fromLocalFile(directory + "/red.png").toString();
    const QString document = html(QStringLiteral("<img src=\"blue.png\"> <img src=\"%1\">").arg(localPicture));

    // The picture's arrival lays the document out anew, still as a network document.
    browser.setNetworkDocument(document, server.url("/hints/index.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixelsOf(*browser.viewport(), Qt::blue) == PICTURE_PIXELS; },
                                GENEROUS_WAIT_MS));
    // 400 blue pixels from the server, and still not one red pixel from disk.
    EXPECT_EQ(pixelsOf(*browser.viewport(), Qt::red), 0);

    // Plain setHtml leaves the network mode, so the same file URL is drawn now.
    browser.setHtml(html(QStringLiteral("<img src=\"%1\">").arg(localPicture)));
    QCoreApplication::processEvents();
    EXPECT_EQ(pixelsOf(*browser.viewport(), Qt::red), PICTURE_PIXELS);
}

// ftp, data and gopher addresses each get the placeholder at once, are not submitted to the pool
// and are logged once as not http or https; data: is refused even though it carries the picture
// inline.
TEST_F(HintTextBrowserTest, OnlyHttpAndHttpsResourcesGoToThePool)
{
    server.setAnswer("/red.png", THttpAnswer::ok(picture(Qt::red)));
    const QList<QUrl> names {QUrl(QStringLiteral("ftp://127.0.0.1:%1/red.png").arg(server.port())),
        QUrl("data:image/png;base64," + QString::fromLatin1(picture(Qt::red).toBase64())), QUrl("gopher://127.0.0.1/red.png")};
    for (const QUrl& name : names) {
        SCOPED_TRACE(name.scheme().toStdString());
        TMessageCapture capture;
        EXPECT_EQ(browser.loadResource(QTextDocument::ImageResource, name).value<QImage>(), transparentPlaceholder());
        EXPECT_FALSE(pool->IsSubmitted(name));
        EXPECT_EQ(capture.matching("not http or https").size(), 1);
    }
    QCoreApplication::processEvents();
    // After the event loop has run, the empty request log shows that no refused address reached
    // the server.
    EXPECT_TRUE(server.requests().isEmpty());
}

}
