// WebAssets: the browser editor's files compiled into the binary, and how an
// HTTP request path maps onto them.
#pragma once

#include <cstddef>
#include <string>

namespace vesk
{

/// One embedded file: its URL path ("/index.html"), content type and bytes.
struct EmbeddedAsset
{
    const char* path;
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};

/// A read-only view of an asset table (static storage, lives for ever).
struct AssetTable
{
    const EmbeddedAsset* entries = nullptr;
    std::size_t count = 0;
};

/// The editor files built into this binary; empty when the build had no web
/// bundle. Any thread.
AssetTable embeddedWebAssets();

/// An HTTP answer for the server to write. body points into the table or into
/// static text; cacheControl is empty when the header is not sent.
struct HttpAnswer
{
    int status = 0;
    std::string contentType;
    std::string cacheControl;
    const char* body = nullptr;
    std::size_t bodySize = 0;
};

struct WebAssetRules
{
    static constexpr const char* indexPath = "/index.html";
    static constexpr const char* plainText = "text/plain; charset=utf-8";
    static constexpr const char* notFoundBody = "not found";
    static constexpr const char* notEmbeddedBody =
        "tamu-web assets are not embedded. Run `make build` in tamu/.";
    static constexpr const char* pageCacheControl = "no-cache";
    /// Seven days (7 * 24 * 3600 s); safe because bundle names carry a
    /// content hash and the page itself is never cached.
    static constexpr const char* fileCacheControl = "public, max-age=604800, immutable";
};

/// Finds the entry for a request path: "" and "/" give the page, an exact
/// key gives its file, a path ending in "/" is tried with "index.html", and
/// any other path without an extension in its last segment (an editor route)
/// gives the page. nullptr when there is no entry. A query ("?...") or
/// fragment ("#...") is not part of the path. Any thread.
const EmbeddedAsset* findAsset(const AssetTable& table, const std::string& resource);

/// The full answer for a request path: 200 with the entry, 404 "not found",
/// or 503 when the table is empty. Any thread; allocates only the header text.
HttpAnswer answerAssetRequest(const AssetTable& table, const std::string& resource);

/// The content type the asset table uses for a file name's extension
/// ("application/octet-stream" for unknown ones). Any thread.
const char* contentTypeForPath(const std::string& path);

} // namespace vesk
