// HTTP asset service over real sockets: route resolution, content types,
// cache headers, 404 and 503; and the editor files built into this binary.
#include "RuntimeTestHelpers.h"
#include "WebAssets.h"

#include <gtest/gtest.h>

#include <set>

namespace vesk
{
namespace
{

// Each test gets its own server on a free port, serving the helper's fixture asset table; the
// server goes away with the fixture when the unique_ptr is destroyed.
class RuntimeHttpTest : public ::testing::Test
{
protected:
    // ASSERT_NE inside SetUp ends the test before any request when no server could be started, so
    // get() never dereferences a null server.
    void SetUp() override
    {
        server = test::startServerOnFreePort(test::fixtureAssets());
        ASSERT_NE(server, nullptr);
    }

    // Sends a plain GET to this fixture's server on the port it bound; relies on SetUp having
    // succeeded.
    test::HttpTestResponse get(const std::string& path)
    {
        return test::httpGet(server->port(), path);
    }

    std::unique_ptr<RuntimeServer> server;
};

// The fixture's index page; every page route below must return exactly these bytes.
constexpr const char* pageBody = "<!doctype html><title>fixture page</title>";
// One week (604800 seconds) and immutable: the header expected on every non-page asset, whose
// names carry a hash.
constexpr const char* longCache = "public, max-age=604800, immutable";

TEST_F(RuntimeHttpTest, PageRoutesServeTheIndexWithoutCaching)
{
    // Paths without a file extension, trailing-slash directories, a query string and a fragment
    // all resolve to the index page, which is sent with no-cache so browsers revalidate it on
    // every load.
    for (const char* path : {"/", "/index.html", "/editor/session", "/editor", "/assets/",
                             "/deep/route/", "/?from=bookmark", "/editor/session#top"})
    {
        SCOPED_TRACE(path);
        const auto response = get(path);
        ASSERT_TRUE(response.received);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, pageBody);
        EXPECT_EQ(response.header("content-type"), "text/html; charset=utf-8");
        EXPECT_EQ(response.header("cache-control"), "no-cache");
    }
}

// HEAD answers as GET does, headers and length included, but without the
// body: before, the page itself followed the headers.
TEST_F(RuntimeHttpTest, HeadAnswersCarryTheHeadersButNoBody)
{
    // Each path is paired with the status HEAD must return; the 404 case checks that error answers
    // drop their body too.
    const std::pair<const char*, int> cases[] = {{"/", 200}, {"/favicon.ico", 200},
                                                 {"/missing.png", 404}};
    for (const auto& [path, status] : cases)
    {
        SCOPED_TRACE(path);
        // The GET answer is the reference: HEAD's content-length must equal this body's size and
        // its content-type must match.
        const auto got = get(path);
        // HEAD is written as a raw request because the helper only issues GETs; the Host header
        // carries the server's own port.
        const auto head = test::httpExchange(
            server->port(), std::string("HEAD ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(server->port()) + "\r\n\r\n");
        ASSERT_TRUE(head.received);
        EXPECT_EQ(head.status, status);
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(head.header("content-length"), std::to_string(got.body.size()));
        EXPECT_EQ(head.header("content-type"), got.header("content-type"));
    }
}

TEST_F(RuntimeHttpTest, EveryRouteKindHasItsContentTypeAndLongCache)
{
    // One path per route kind: hashed script, hashed style sheet, font, manifest, browser config
    // and both icon formats, all expected with the week-long immutable cache header.
    const std::pair<const char*, const char*> cases[] = {
        {"/assets/index-AB12CD34.js", "text/javascript; charset=utf-8"},
        {"/assets/index-EF56GH78.css", "text/css; charset=utf-8"},
        {"/fonts/JetBrainsMono-Regular.woff2", "font/woff2"},
        {"/manifest.json", "application/json; charset=utf-8"},
        {"/browserconfig.xml", "text/xml; charset=utf-8"},
        {"/favicon.ico", "image/x-icon"},
        {"/favicon-16x16.png", "image/png"},
    };
    for (const auto& [path, type] : cases)
    {
        SCOPED_TRACE(path);
        const auto response = get(path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("content-type"), type);
        EXPECT_EQ(response.header("cache-control"), longCache);
    }
    // Binary bodies arrive byte for byte.
    EXPECT_EQ(get("/favicon.ico").body, std::string("\x00\x01\x02\xff", 4));
}

TEST_F(RuntimeHttpTest, MissingFilesWithAnExtensionAre404)
{
    // Each path has an extension but no table entry, so it is a missing file, not a page route:
    // "/editor/session" serves the page while "/editor/session.json" does not, and "/index.htm" is
    // not matched to "/index.html". A 404 carries no cache-control header.
    for (const char* path :
         {"/missing.png", "/assets/index-OLD.js", "/editor/session.json", "/index.htm"})
    {
        SCOPED_TRACE(path);
        const auto response = get(path);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.body, "not found");
        EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.header("cache-control"), "");
    }
}

// With an empty asset table, every path, page route or missing file alike, gets 503 and the build
// hint instead of 200 or 404.
TEST(RuntimeHttpEmptyTable, EveryRequestIs503WithTheBuildHint)
{
    auto server = test::startServerOnFreePort(AssetTable{});
    ASSERT_NE(server, nullptr);
    for (const char* path : {"/", "/editor/session", "/missing.png"})
    {
        const auto response = test::httpGet(server->port(), path);
        EXPECT_EQ(response.status, 503) << path;
        EXPECT_EQ(response.body, "tamu-web assets are not embedded. Run `make build` in tamu/.")
            << path;
        EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8") << path;
    }
}

// contentTypeForPath is checked on its own, without a server; a path with no known extension falls
// back to application/octet-stream.
TEST(RuntimeWebAssetRules, ContentTypeFollowsTheExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-x.js", "text/javascript; charset=utf-8"},
        {"/assets/index-x.css", "text/css; charset=utf-8"},
        {"/fonts/a.woff2", "font/woff2"},
        {"/manifest.json", "application/json; charset=utf-8"},
        {"/browserconfig.xml", "text/xml; charset=utf-8"},
        {"/favicon.ico", "image/x-icon"},
        {"/ms-icon-70x70.png", "image/png"},
        {"/README", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_STREQ(contentTypeForPath(path), type) << path;
}

// The text after marker up to the next double quote; empty when absent.
std::string quotedAfter(const std::string& text, const std::string& marker)
{
    const auto start = text.find(marker);
    if (start == std::string::npos)
        return {};
    const auto from = start + marker.size();
    // A missing marker and a missing closing quote both give an empty string, which the callers'
    // suffix checks then reject; e.g. text src="/assets/index-x.js" with marker src="/assets/
    // gives index-x.js.
    const auto end = text.find('"', from);
    return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

// The table the build embedded from the web editor bundle.
TEST(RuntimeWebAssetsEmbedded, HoldTheEditorPageAndEveryFixedFile)
{
    const AssetTable table = embeddedWebAssets();
    // A zero count means the binary was built without the editor bundle, so the test is skipped
    // instead of failed.
    if (table.count == 0)
        GTEST_SKIP() << "built without the web editor (VESK_RUNTIME_WEB=OFF)";

    // Paths go into a set, so a duplicate entry would leave its size below the expected count.
    std::set<std::string> paths;
    for (std::size_t i = 0; i < table.count; ++i)
    {
        const EmbeddedAsset& entry = table.entries[i];
        paths.insert(entry.path);
        EXPECT_GT(entry.size, 0u) << entry.path;
        // The content type stored with each entry must agree with the one derived from its path at
        // run time.
        EXPECT_STREQ(entry.contentType, contentTypeForPath(entry.path)) << entry.path;
    }
    // 33 distinct paths: the 7 fixed files and 24 icons listed below, plus one script and one
    // style sheet under /assets/ whose hashed names are read from the page.
    EXPECT_EQ(paths.size(), 33u);

    std::set<std::string> fixed = {"/index.html",
                                   "/fonts/JetBrainsMono-Regular.woff2",
                                   "/fonts/JetBrainsMono-Medium.woff2",
                                   "/fonts/JetBrainsMono-Bold.woff2",
                                   "/manifest.json",
                                   "/browserconfig.xml",
                                   "/favicon.ico"};
    for (const char* icon : {"favicon-16x16",        "favicon-32x32",          "favicon-96x96",
                             "apple-icon",           "apple-icon-precomposed", "apple-icon-57x57",
                             "apple-icon-60x60",     "apple-icon-72x72",       "apple-icon-76x76",
                             "apple-icon-114x114",   "apple-icon-120x120",     "apple-icon-144x144",
                             "apple-icon-152x152",   "apple-icon-180x180",     "android-icon-36x36",
                             "android-icon-48x48",   "android-icon-72x72",     "android-icon-96x96",
                             "android-icon-144x144", "android-icon-192x192",   "ms-icon-70x70",
                             "ms-icon-144x144",      "ms-icon-150x150",        "ms-icon-310x310"})
        fixed.insert(std::string("/") + icon + ".png");
    // Each required path must be present exactly once.
    for (const std::string& path : fixed)
        EXPECT_EQ(paths.count(path), 1u) << path;

    // The test expects findAsset to resolve the root route "/" to the page entry.
    const EmbeddedAsset* page = findAsset(table, "/");
    ASSERT_NE(page, nullptr);
    // Built from data and size, so the string holds exactly the stored bytes.
    const std::string html(reinterpret_cast<const char*>(page->data), page->size);
    EXPECT_NE(html.find("<title>vesk live coding</title>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

    // The page names a script and a style sheet that are in the table.
    const std::string script = quotedAfter(html, "src=\"/assets/");
    // The name must end in ".js" and be longer than the suffix alone; size > 3 also keeps
    // compare's start position inside the string.
    EXPECT_EQ(script.size() > 3 && script.compare(script.size() - 3, 3, ".js") == 0, true)
        << script;
    // The script the page references must be an entry of the same table, so page and hashed assets
    // come from one build.
    EXPECT_EQ(paths.count("/assets/" + script), 1u) << script;
    const std::string style = quotedAfter(html, "href=\"/assets/");
    EXPECT_EQ(style.size() > 4 && style.compare(style.size() - 4, 4, ".css") == 0, true) << style;
    EXPECT_EQ(paths.count("/assets/" + style), 1u) << style;

    // PNG and woff2 files carry their formats' signatures.
    const EmbeddedAsset* icon = findAsset(table, "/favicon-32x32.png");
    ASSERT_NE(icon, nullptr);
    // Only the first four bytes are compared, against each format's file signature.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon->data), 4), "\x89PNG");
    const EmbeddedAsset* font = findAsset(table, "/fonts/JetBrainsMono-Bold.woff2");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(font->data), 4), "wOF2");
}

} // namespace
} // namespace vesk
