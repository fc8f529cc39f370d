// Inputs that once drove the minisign reader into undefined behaviour. This program builds the
// reader with the undefined-behaviour sanitizer set to stop at the first finding, so a return of
// the fault ends the test instead of passing unnoticed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "update/minisign.h"

namespace torvel::update {
namespace {

std::string fuzz_input(const std::string& name) {
  const auto path = std::filesystem::path(TORVEL_TEST_SOURCE_DIR) / "tests/fixtures/fuzz/minisign" / name;
  auto text = read_file(path);
  EXPECT_TRUE(text) << path;
  return text ? *text : std::string();
}

TEST(MinisignFuzzInputs, EmptyBase64IsRefusedAsMalformed) {
  for (const char* name : {"signature-empty-base64-lines.minisig", "lone-line-feed.txt"}) {
    auto signature = parse_signature(fuzz_input(name));
    ASSERT_FALSE(signature) << name;
    EXPECT_EQ(signature.error().message, "The update signature is not a minisign signature.");
  }
  for (const char* name : {"public-key-empty-base64-line.pub", "lone-line-feed.txt"}) {
    auto key = parse_public_key(fuzz_input(name));
    ASSERT_FALSE(key) << name;
    EXPECT_EQ(key.error().message, "The update signature key is not a minisign public key.");
  }
  // An empty configured key, and configured keys that decode to an empty key file.
  for (const std::string& configured : {std::string(), std::string("Cg==")}) {
    auto key = decode_configured_public_key(configured);
    ASSERT_FALSE(key) << configured;
    EXPECT_EQ(key.error().message, "The update signature key is not a minisign public key.");
  }
}

}  // namespace
}  // namespace torvel::update
