/*
 * Pins how resolveRelativeUrl joins a link to a base URL. The link's path goes after the base path
 * with one slash between, even when the link itself starts with a slash, instead of a leading
 * slash meaning the host root.
 */
#include "engine/configuration/resolverelativeurl.h"

#include <gtest/gtest.h>

using korva::launcher::resolveRelativeUrl;

namespace {

TEST(ResolveRelativeUrl, AppendsTheLinkPathToTheBasePath)
{
    struct Case {
        const char* base;
        const char* link;
        const char* expected;
    };
    // A link with a scheme replaces the base whole, and the link's query and fragment are dropped.
    // The base keeps its user, port and fragment but loses its query.
    const std::vector<Case> cases {
        {"https://cdn.example/launcher/", "packages/a/package.json", "https://cdn.example/launcher/packages/a/package.json"},
        {"https://cdn.example/launcher/", "/a/package.json", "https://cdn.example/launcher//a/package.json"},
        {"https://cdn.example/launcher", "x.json", "https://cdn.example/launcher/x.json"},
        {"https://cdn.example/launcher/", "http://other.example/y.json?v=1", "http://other.example/y.json?v=1"},
        {"https://cdn.example/launcher/", "x.json?v=2#part", "https://cdn.example/launcher/x.json"},
        {"https://user@cdn.example:8443/l/?token=1#top", "c/d", "https://user@cdn.example:8443/l/c/d#top"},
        {"https://cdn.example/launcher/?token=1", "", "https://cdn.example/launcher/"},
        {"https://cdn.example/my%20dir/", "a%20b.json", "https://cdn.example/my%20dir/a%20b.json"},
        {"file:///home/u/packages/Game.app/", "chunks/0001", "file:///home/u/packages/Game.app/chunks/0001"},
    };
    for (const Case& c : cases) {
        const QUrl result = resolveRelativeUrl(QUrl(c.base), QUrl(c.link, QUrl::TolerantMode));
        EXPECT_EQ(result, QUrl(c.expected)) << c.base << " + " << c.link << " gave " << result.toString().toStdString();
    }
}

}
