/*
 * Answers a request path from the table of embedded Brotli files: it resolves the path to a
 * record, decompresses that record and picks a content type from its extension. Nothing is cached,
 * so each request decompresses again.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/embedded_assets.h"
#include "core/text.h"

namespace torvel::app {

// Binary search, which relies on the table being sorted by path in byte order; an unsorted table
// would miss files that are present. lower_bound gives the first path not less than the key, so
// equality is still checked.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto it = std::lower_bound(
      table.begin(), table.end(), path,
      [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  if (it == table.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

// The first match wins. "/settings" tries "/settings", "/settings.html", "/settings/index.html",
// then "/index.html", so an unknown path gets the start page rather than an error.
const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  const std::string request(path);
  for (const std::string& candidate :
       {request, request + ".html", request + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedAsset* asset = find_asset(table, candidate)) return asset;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string bytes(asset.size, '\0');
  size_t decoded = bytes.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.compressed_size, asset.data, &decoded, reinterpret_cast<uint8_t*>(bytes.data()));
  // The buffer has exactly the recorded size, so a longer stream fails to decode and a shorter one
  // is caught by the count.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail(std::string("The embedded file ") + asset.path + " could not be decompressed.",
                ErrorKind::Io);
  }
  return bytes;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The last dot counts only after the last slash: "/a.b/file" has no extension and falls through
  // to the generic type, while "/x.min.JS" gives ".JS" and matches ".js".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view extension = path.substr(dot);
    for (const auto& [known, type] : kTypes) {
      if (equals_ignore_ascii_case(extension, known)) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  const EmbeddedAsset* asset = resolve_asset(table, path);
  if (asset == nullptr) {
    return fail("The program was built without its pages.", ErrorKind::NotFound);
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) return fail(bytes.error());
  // The type comes from the record found, not the request, so "/settings" answered by
  // "/index.html" is still text/html.
  return ServedAsset{asset->path, std::move(*bytes), std::string(content_type_for(asset->path))};
}

}  // namespace torvel::app
