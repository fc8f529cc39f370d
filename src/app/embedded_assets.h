#pragma once

// The front end's build output, built into the program: one Brotli stream per file, sorted by
// path ("/index.html", "/assets/main-Dx8lISLa.js").

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::app {

struct EmbeddedAsset {
  const char* path;
  const unsigned char* data;  // Brotli stream
  std::size_t compressed_size;
  std::size_t size;  // bytes once decompressed
};

// The table the build wrote (empty when the front end was not built).
std::span<const EmbeddedAsset> embedded_assets();

// A served file: its path in the table, its bytes and its content type.
struct ServedAsset {
  std::string path;
  std::string bytes;
  std::string content_type;
};

// Finds a record by its exact path.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Finds the record that answers a request path: the path itself, then with ".html", then with
// "/index.html", then "/index.html". Nothing when the table has no page at all.
const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Decompresses one record.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type of a file by its extension.
std::string_view content_type_for(std::string_view path);

// Resolves, decompresses and types the answer to a request path.
Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

}  // namespace torvel::app
