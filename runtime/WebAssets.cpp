/*
 * Serves the editor's embedded files over HTTP without copying them. findAsset turns a request
 * path into a table entry: it strips any query or fragment, tries the exact key, then the
 * directory's index.html, and finally falls back to the page for extensionless routes.
 * answerAssetRequest wraps that lookup into a status, content type, cache header and a body that
 * points at the table's bytes. contentTypeForPath is the suffix rule that gives each table entry
 * its type.
 */
#include "WebAssets.h"

#include <cstring>

namespace vesk
{
namespace
{

// Linear scan in table order; if two entries share a path, the first one wins.
const EmbeddedAsset* exactMatch(const AssetTable& table, const std::string& path)
{
    for (std::size_t i = 0; i < table.count; ++i)
    {
        if (path == table.entries[i].path)
            return &table.entries[i];
    }
    return nullptr;
}

// Only dots after the last slash count: "/a.b/c" has its slash at 4, so the search starts at 5 and
// finds no dot (false); "/app.js" gives true.
bool lastSegmentHasExtension(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.find('.', start) != std::string::npos;
}

bool endsWith(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

} // namespace

const EmbeddedAsset* findAsset(const AssetTable& table, const std::string& resource)
{
    // "/loops?x=1#y" becomes "/loops"; with neither character, find_first_of gives npos and the
    // whole resource is kept.
    std::string path = resource.substr(0, resource.find_first_of("?#"));
    if (path.empty() || path == "/")
        path = WebAssetRules::indexPath;

    if (const EmbeddedAsset* entry = exactMatch(table, path))
        return entry;
    if (!path.empty() && path.back() == '/')
    {
        if (const EmbeddedAsset* entry = exactMatch(table, path + "index.html"))
            return entry;
    }
    // A missing file such as "/missing.js" gets 404 instead of the page, while a route such as
    // "/loops/3" falls through to the page.
    if (lastSegmentHasExtension(path))
        return nullptr;
    return exactMatch(table, WebAssetRules::indexPath);
}

HttpAnswer answerAssetRequest(const AssetTable& table, const std::string& resource)
{
    HttpAnswer answer;
    // The 503 and 404 answers keep this plain-text type and send no cache header.
    answer.contentType = WebAssetRules::plainText;
    if (table.count == 0)
    {
        answer.status = 503;
        answer.body = WebAssetRules::notEmbeddedBody;
        answer.bodySize = std::strlen(answer.body);
        return answer;
    }

    const EmbeddedAsset* entry = findAsset(table, resource);
    if (entry == nullptr)
    {
        answer.status = 404;
        answer.body = WebAssetRules::notFoundBody;
        answer.bodySize = std::strlen(answer.body);
        return answer;
    }

    answer.status = 200;
    answer.contentType = entry->contentType;
    // Pages must be revalidated on every load; every other file may be cached for a week.
    answer.cacheControl = answer.contentType.find("text/html") != std::string::npos
                              ? WebAssetRules::pageCacheControl
                              : WebAssetRules::fileCacheControl;
    // The body points straight at the table's bytes; its length comes from the entry because the
    // data may be binary and contain zero bytes.
    answer.body = reinterpret_cast<const char*>(entry->data);
    answer.bodySize = entry->size;
    return answer;
}

const char* contentTypeForPath(const std::string& path)
{
    struct Kind
    {
        const char* extension;
        const char* contentType;
    };
    // The match is a case-sensitive suffix test on the whole string, so "INDEX.HTML" or a path
    // with a query falls to application/octet-stream.
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".json", "application/json; charset=utf-8"},
        {".xml", "text/xml; charset=utf-8"},
        {".ico", "image/x-icon"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
    };
    for (const Kind& kind : kinds)
    {
        if (endsWith(path, kind.extension))
            return kind.contentType;
    }
    return "application/octet-stream";
}

} // namespace vesk
