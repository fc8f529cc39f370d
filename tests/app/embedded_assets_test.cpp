/*
 * Checks lookup, decompression and content types of assets stored as Brotli streams, first on a
 * small table built in memory and last on the one the program carries. AssetTable owns the strings
 * while its entries only point into them, so a test must keep the AssetTable alive as long as it
 * uses the span from table(). Lookup tests go through resolve_asset or serve_asset; the others
 * hand an entry or a bare path straight to the function under test.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/embedded_assets.h"

namespace torvel::app {
namespace {

// A small table built the way the build builds it: sorted paths, one Brotli stream each.
class AssetTable {
 public:
  explicit AssetTable(std::vector<std::pair<std::string, std::string>> files) {
    // Pairs compare by path first, so "/assets/main-Bq1x_-9z.css" ends up ahead of
    // "/assets/main-Dx8lISLa.js" although pages() lists them the other way round.
    std::sort(files.begin(), files.end());
    for (auto& [path, content] : files) {
      paths_.push_back(path);
      contents_.push_back(content);
      size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::string compressed(size, '\0');
      // size goes in as the buffer's capacity and comes back as the stream's length, which the
      // resize below then cuts the buffer to.
      BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(compressed.data()));
      compressed.resize(size);
      streams_.push_back(std::move(compressed));
    }
    // Pointers are taken in a second pass, once the vectors have stopped growing. A push_back that
    // reallocates moves the strings, and a short one such as "/index.html" may keep its characters
    // inside the string object, so an earlier c_str() would dangle.
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      table_.push_back({paths_[i].c_str(),
                        reinterpret_cast<const unsigned char*>(streams_[i].data()),
                        streams_[i].size(), contents_[i].size()});
    }
  }
  std::span<const EmbeddedAsset> table() const { return table_; }

 private:
  std::vector<std::string> paths_, contents_, streams_;
  std::vector<EmbeddedAsset> table_;
};

// The returned value is constructed directly in the caller's variable, so the entries' pointers
// stay good. A copy would still point into the strings of the original.
AssetTable pages() {
  return AssetTable({{"/index.html", "<!doctype html><title>Torvel Setup</title>"},
                     {"/overlay.html", "overlay page"},
                     {"/recipe_picker.html", "picker page"},
                     {"/assets/main-Dx8lISLa.js", "console.log('main');"},
                     {"/assets/main-Bq1x_-9z.css", "body{}"},
                     {"/mascot/torvy/mascot.json", "{\"states\":[]}"},
                     {"/docs/index.html", "docs index"}});
}

TEST(EmbeddedAssets, RequestPathsResolveWithTheirFallbacks) {
  const auto assets = pages();
  const struct {
    const char* request;
    const char* answered_by;
  } cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/overlay", "/overlay.html"},
      {"/recipe_picker", "/recipe_picker.html"},
      {"/docs", "/docs/index.html"},
      {"/assets/main-Dx8lISLa.js", "/assets/main-Dx8lISLa.js"},
      {"/assets/missing-AAAAAAAA.js", "/index.html"},  // a missing script gets the main page
      {"/Overlay", "/index.html"},                     // exact, case-sensitive paths
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* asset = resolve_asset(assets.table(), c.request);
    // Stops the test here, since the next line reads through the pointer.
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_STREQ(asset->path, c.answered_by) << c.request;
  }
}

TEST(EmbeddedAssets, EveryFileDecompressesToItsBytes) {
  const auto assets = pages();
  for (const auto& asset : assets.table()) {
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    // asset.size is the length before compression. Only lengths are compared in this loop; the
    // JSON file below is compared byte for byte.
    EXPECT_EQ(bytes->size(), asset.size);
  }
  auto served = serve_asset(assets.table(), "/mascot/torvy/mascot.json");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->bytes, "{\"states\":[]}");
  EXPECT_EQ(served->content_type, "application/json");
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/main-Dx8lISLa.js", "text/javascript"},
      {"/assets/main-Bq1x_-9z.css", "text/css"},
      {"/assets/ollama-dark-AbCdEf12.svg", "image/svg+xml"},
      {"/assets/icon-AbCdEf12.ico", "image/vnd.microsoft.icon"},
      {"/mascot/torvy/pet.json", "application/json"},
      {"/mascot/torvy/preview/idle.png", "image/png"},
      {"/mascot/torvy/spritesheet.webp", "image/webp"},
      {"/assets/inter-latin-wght-normal-AbCdEf12.woff2", "font/woff2"},
      {"/assets/UPPER.JS", "text/javascript"},
      {"/LICENSE", "application/octet-stream"},
      {"/folder.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(EmbeddedAssets, EmptyTableAnswersNothing) {
  // With no "/index.html" in the table, even the fallback finds nothing.
  EXPECT_EQ(resolve_asset({}, "/"), nullptr);
  auto served = serve_asset({}, "/index.html");
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().kind, ErrorKind::NotFound);
}

TEST(EmbeddedAssets, DamagedStreamIsAnErrorNotACrash) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  // The entry claims 100 decompressed bytes for a four-byte stream that does not decode.
  const EmbeddedAsset asset{"/broken.js", junk, sizeof junk, 100};
  EXPECT_FALSE(decompress_asset(asset).has_value());
}

TEST(EmbeddedAssets, BuiltTableIsSortedAndDecompresses) {
  const auto table = embedded_assets();
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Strictly less, so a duplicate path fails too. The std::string wrappers make this compare
    // text instead of addresses.
    EXPECT_LT(std::string(table[i - 1].path), std::string(table[i].path));
  }
  for (const auto& asset : table)
    EXPECT_TRUE(decompress_asset(asset).has_value()) << asset.path;
  if (!table.empty()) {
    EXPECT_NE(find_asset(table, "/index.html"), nullptr);
  }
}

}  // namespace
}  // namespace torvel::app
