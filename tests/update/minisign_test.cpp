/*
 * Checks the reading and verifying of minisign keys and signatures, first against a signer written
 * for the tests and then against the real minisign program. A key or signature is parsed from text
 * into a struct, and verification then takes the key, the signature and the message or file.
 * Matching the version in the trusted comment is a separate call that verification does not make.
 * The program tests work in both directions, so an error shared by our reader and the test signer
 * would still show up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "update/minisign.h"
#include "update/test_signer.h"

namespace torvel::update {
namespace {

using testing::configured_key;
using testing::make_test_key;
using testing::sign;

// The line feed and control bytes make sure the message is handled as raw bytes and not as text.
const std::string kMessage = "the new program file\n\x01\x02\x03";

TEST(Minisign, ConfiguredKeyRoundTrips) {
  const auto key = make_test_key();
  // The configured form is a whole public key file encoded in Base64 once more, so decoding has to
  // undo two layers before it reaches the id and the key.
  auto decoded = decode_configured_public_key(configured_key(key.public_key));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->key_id, key.public_key.key_id);
  EXPECT_EQ(decoded->key, key.public_key.key);
  EXPECT_FALSE(is_placeholder_key(*decoded));
  // The configuration holds 152 characters of Base64.
  EXPECT_EQ(configured_key(key.public_key).size(), 152u);
}

// A placeholder decodes without an error like a real key. Callers therefore learn of it only by
// asking is_placeholder_key after a successful decode.
TEST(Minisign, PlaceholderKeyIsRecognised) {
  auto decoded = decode_configured_public_key(testing::placeholder_configured_key());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(is_placeholder_key(*decoded));
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  for (const char* text : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHg=", "RWQ="}) {
    auto key = decode_configured_public_key(text);
    ASSERT_FALSE(key) << text;
    // One message covers these failures, whichever layer of the decoding refuses the text.
    EXPECT_EQ(key.error().message, "The update signature key is not a minisign public key.");
  }
  const auto key = make_test_key();
  const std::string good = sign(key, kMessage, "version:1.0.0");
  const std::string lines[] = {
      "", good.substr(0, good.find("trusted comment:")),  // two lines only
      "x" + good,                                         // first line altered
      good + "extra line\n",                              // a fifth line
  };
  for (const std::string& text : lines) {
    auto signature = parse_signature(text);
    ASSERT_FALSE(signature) << text;
    EXPECT_EQ(signature.error().message, "The update signature is not a minisign signature.");
  }
}

// Prehashed signs a BLAKE2b hash of the message, Legacy the message itself. The verifier is not
// told which to use: it takes the algorithm from the parsed signature.
TEST(Minisign, VerifiesBothAlgorithms) {
  const auto key = make_test_key();
  for (auto algorithm : {SignatureAlgorithm::Prehashed, SignatureAlgorithm::Legacy}) {
    auto signature = parse_signature(sign(key, kMessage, "version:1.0.0", algorithm));
    ASSERT_TRUE(signature) << signature.error().message;
    EXPECT_EQ(signature->algorithm, algorithm);
    EXPECT_EQ(signature->trusted_comment, "version:1.0.0");
    EXPECT_TRUE(verify_message(key.public_key, *signature, kMessage));
    // One added byte must break the check under either algorithm, and the error blames the file,
    // not the key or the comment.
    auto altered = verify_message(key.public_key, *signature, kMessage + "!");
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error().message,
              "The update's signature does not match the downloaded file.");
  }
}

TEST(Minisign, RefusesAnotherKeyAndAlteredComments) {
  const auto key = make_test_key();
  auto other = make_test_key();

  auto signature = parse_signature(sign(other, kMessage, "version:1.0.0"));
  ASSERT_TRUE(signature);
  // The ids differ, so the error can name both keys instead of reporting a bad file.
  auto wrong_id = verify_message(key.public_key, *signature, kMessage);
  ASSERT_FALSE(wrong_id);
  EXPECT_EQ(wrong_id.error().message,
            "The update is signed with key " + key_id_text(other.public_key.key_id) +
                ", not with Torvel's key " + key_id_text(key.public_key.key_id) + ".");

  // Another key that claims this key's id: the signature itself fails.
  other.public_key.key_id = key.public_key.key_id;
  auto forged = parse_signature(sign(other, kMessage, "version:1.0.0"));
  ASSERT_TRUE(forged);
  EXPECT_FALSE(verify_message(key.public_key, *forged, kMessage));

  auto genuine = parse_signature(sign(key, kMessage, "version:1.0.0"));
  ASSERT_TRUE(genuine);
  // The comment is changed after parsing, so the message's own signature still holds. A second
  // signature covers the comment, and that one fails, hence the different error.
  genuine->trusted_comment = "version:9.9.9";
  auto altered = verify_message(key.public_key, *genuine, kMessage);
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.error().message, "The update signature's trusted comment does not verify.");
}

// The comment is split into fields at tabs and spaces, and a field must equal "version:" plus the
// version exactly. Being a prefix is not enough: 1.2.30 does not name 1.2.3. When several version
// fields appear, one that disagrees spoils the match, and a version inside a file name does not
// count.
TEST(Minisign, TrustedCommentMustNameTheVersion) {
  struct Case {
    const char* comment;
    bool names;
  };
  const Case cases[] = {
      {"version:1.2.3", true},
      {"timestamp:1700000000\tfile:torvel_voice\tversion:1.2.3", true},
      {"version:1.2.3 version:1.2.3", true},
      {"version:1.2.30", false},
      {"version:1.2.3 version:1.0.0", false},
      {"timestamp:1700000000\tfile:torvel_voice-1.2.3", false},
      {"release version 1.2.3", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trusted_comment_names_version(c.comment, "1.2.3"), c.names) << c.comment;
  }
}

// Debian's minisign makes its own key and signatures; ours must read and check them, and it must
// accept what the test signer makes, so both sides speak the same format.
class MinisignProgram : public ::testing::Test {
 protected:
  // Runs before each test in the fixture. A missing program is a failure and not a skip, so the
  // format check cannot drop out silently. -W creates the secret key without a password, as no one
  // is there to type one.
  void SetUp() override {
    if (!std::filesystem::exists(kProgram)) GTEST_FAIL() << kProgram << " is not installed";
    ASSERT_TRUE(run({"-G", "-W", "-p", pub().string(), "-s", sec().string()}));
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // minisign reads them. Binary mode keeps them identical to kMessage.
    std::ofstream(file(), std::ios::binary) << kMessage;
  }
  // Records the program's output as a non-fatal failure and returns the result, which lets the
  // caller decide whether to stop.
  bool run(std::vector<std::string> args) {
    auto outcome = torvel::testing::run_program(kProgram, {.args = std::move(args)});
    if (outcome.exit_code != 0) ADD_FAILURE() << outcome.out << outcome.err;
    return outcome.exit_code == 0;
  }
  std::filesystem::path pub() const { return folder.file("key.pub"); }
  std::filesystem::path sec() const { return folder.file("key.sec"); }
  std::filesystem::path file() const { return folder.file("torvel_voice"); }

  static constexpr const char* kProgram = "/usr/bin/minisign";
  // GoogleTest builds a new fixture object for each test, so keys and signatures never carry over
  // from one to the next.
  torvel::testing::TempDataFolder folder;
};

TEST_F(MinisignProgram, ItsSignaturesVerify) {
  auto key = parse_public_key(folder.read("key.pub"));
  ASSERT_TRUE(key) << key.error().message;
  for (bool legacy : {false, true}) {
    // Without -x the program writes the signature beside the file with .minisig appended, which is
    // the name read below. The second round overwrites the first.
    std::vector<std::string> args = {
        "-S", "-s", sec().string(), "-m", file().string(), "-t", "timestamp:1\tversion:1.0.0"};
    if (legacy) args.push_back("-l");
    ASSERT_TRUE(run(args));
    auto signature = parse_signature(folder.read("torvel_voice.minisig"));
    ASSERT_TRUE(signature) << signature.error().message;
    EXPECT_EQ(signature->algorithm,
              legacy ? SignatureAlgorithm::Legacy : SignatureAlgorithm::Prehashed);
    EXPECT_TRUE(trusted_comment_names_version(signature->trusted_comment, "1.0.0"));
    auto verified = verify_file(*key, *signature, file());
    EXPECT_TRUE(verified) << verified.error().message;
  }
  // The configuration's form of the same key.
  auto configured = decode_configured_public_key(testing::base64(folder.read("key.pub")));
  ASSERT_TRUE(configured) << configured.error().message;
  EXPECT_EQ(configured->key, key->key);
}

TEST_F(MinisignProgram, ItAcceptsOurSignatures) {
  const auto key = make_test_key();
  folder.write("ours.pub", testing::public_key_file(key.public_key));
  for (auto algorithm : {SignatureAlgorithm::Prehashed, SignatureAlgorithm::Legacy}) {
    folder.write("ours.minisig", sign(key, kMessage, "version:1.0.0", algorithm));
    // The file from SetUp holds the same bytes that sign() was given. Exit code 0 is minisign's
    // acceptance, so run() is the whole check.
    EXPECT_TRUE(run({"-V", "-q", "-p", folder.file("ours.pub").string(), "-x",
                     folder.file("ours.minisig").string(), "-m", file().string()}));
  }
}

}  // namespace
}  // namespace torvel::update
