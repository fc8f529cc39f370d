/*
 * Parses minisign public keys and signatures and verifies messages or files against them with
 * libsodium. Parsing checks only the form: a parsed signature's trusted comment is unproven until
 * verify_message or verify_file succeeds. Both of these compare key ids first, then check the
 * signature over the content or its hash, and finally the second signature over the trusted
 * comment. trusted_comment_names_version does no cryptography, so its answer counts only after
 * such a success.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.h"

namespace torvel::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The blank at the end belongs to the prefix: parse_signature cuts off exactly this length, and
// what remains is the text that was signed.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kPrehashBytes = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512

void ensure_sodium() {
  // Safe to call from several threads; later calls return at once.
  static const int ready = sodium_init();
  (void)ready;
}

// Decodes standard Base64 that must yield exactly `size` bytes. Empty text is refused before
// libsodium sees it: its decoder must never be handed an empty (null) buffer.
bool decode_exact(std::string_view text, unsigned char* out, std::size_t size) {
  if (text.empty()) return false;
  // Base64 decodes to fewer bytes than it has characters, so a buffer of the text's size is large
  // enough.
  std::vector<unsigned char> buffer(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, so a blank inside the text stops the decoder. Because an end
  // pointer is passed, libsodium does not treat leftover characters as an error; the comparison
  // with the end of the text does.
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return false;
  }
  std::copy_n(buffer.begin(), size, out);
  return true;
}

// Lines without their "\n" or "\r\n" endings; one final line ending is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\n" gives one line, but "a\n\n" gives "a" and an empty line. An extra blank line at the end
  // therefore fails the callers' line counts.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Error key_error() {
  return Error{"The update signature key is not a minisign public key.", ErrorKind::InvalidInput};
}

Error signature_error() {
  return Error{"The update signature is not a minisign signature.", ErrorKind::InvalidInput};
}

// The signed bytes are the 64 of the first signature followed directly by the comment. This ties
// the comment to that signature: one taken from another signature does not verify.
Result<void> check_global_signature(const PublicKey& key, const Signature& signature) {
  std::string signed_part(reinterpret_cast<const char*>(signature.signature.data()),
                          signature.signature.size());
  signed_part += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return fail("The update signature's trusted comment does not verify.", ErrorKind::InvalidInput);
  }
  return {};
}

// Compared before any signature check so that an update signed with another key gets a message
// naming both ids instead of a plain mismatch.
Result<void> check_key_id(const PublicKey& key, const Signature& signature) {
  if (key.key_id != signature.key_id) {
    return fail(fmt::format("The update is signed with key {}, not with Torvel's key {}.",
                            key_id_text(signature.key_id), key_id_text(key.key_id)),
                ErrorKind::InvalidInput);
  }
  return {};
}

// Takes the bytes that were really signed: the content for a legacy signature, its hash for a
// prehashed one. Success needs both this signature and the one over the trusted comment.
Result<void> check_signed(const PublicKey& key, const Signature& signature,
                          const unsigned char* message, std::size_t length) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, length, key.key.data()) !=
      0) {
    return fail("The update's signature does not match the downloaded file.",
                ErrorKind::InvalidInput);
  }
  return check_global_signature(key, signature);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  ensure_sodium();
  auto lines = lines_of(text);
  // The comment line is optional, so a whole key file and its bare Base64 line are both accepted.
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail(key_error());
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42.
  std::array<unsigned char, 42> raw{};
  if (!decode_exact(lines.front(), raw.data(), raw.size()) || raw[0] != 'E' || raw[1] != 'd') {
    return fail(key_error());
  }
  PublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

// The configured key is Base64 around the text of a key, which holds Base64 itself. This removes
// the outer layer and parse_public_key the inner one.
Result<PublicKey> decode_configured_public_key(std::string_view base64) {
  ensure_sodium();
  if (base64.empty()) return fail(key_error());
  std::vector<unsigned char> text(base64.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(text.data(), text.size(), base64.data(), base64.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size()) {
    return fail(key_error());
  }
  // The view refers to the local buffer, which is enough because the parsed key holds its own
  // copies of the bytes.
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(text.data()), length));
}

bool is_placeholder_key(const PublicKey& key) {
  auto zero = [](unsigned char b) { return b == 0; };
  return std::all_of(key.key_id.begin(), key.key_id.end(), zero) &&
         std::all_of(key.key.begin(), key.key.end(), zero);
}

Result<Signature> parse_signature(std::string_view text) {
  ensure_sodium();
  const auto lines = lines_of(text);
  // Four lines in fixed order: untrusted comment, signature, trusted comment, global signature.
  // Checking the count first makes the indexing below valid.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(signature_error());
  }
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  std::array<unsigned char, 74> raw{};
  Signature signature;
  if (!decode_exact(lines[1], raw.data(), raw.size()) ||
      !decode_exact(lines[3], signature.global_signature.data(),
                    signature.global_signature.size())) {
    return fail(signature_error());
  }
  // The case of the second letter decides what was signed: "ED" the BLAKE2b hash of the content,
  // "Ed" the content itself.
  if (raw[0] == 'E' && raw[1] == 'D') {
    signature.algorithm = SignatureAlgorithm::Prehashed;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    signature.algorithm = SignatureAlgorithm::Legacy;
  } else {
    return fail(signature_error());
  }
  std::copy_n(raw.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, signature.signature.begin());
  // Kept without trimming, since check_global_signature signs off on these exact bytes and a
  // dropped blank would make it fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return signature;
}

// Prints the bytes from last to first, as a little-endian number is read: 01 02 03 04 05 06 07 08
// becomes "0807060504030201".
std::string key_id_text(const KeyId& id) {
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += fmt::format("{:02X}", *byte);
  }
  return text;
}

Result<void> verify_message(const PublicKey& key, const Signature& signature,
                            std::string_view message) {
  ensure_sodium();
  if (auto same = check_key_id(key, signature); !same) return same;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (signature.algorithm == SignatureAlgorithm::Legacy) {
    return check_signed(key, signature, bytes, message.size());
  }
  std::array<unsigned char, kPrehashBytes> hash{};
  // Without a key and with 64 bytes of output. verify_file must use the same settings, as the
  // output length enters into a BLAKE2b hash.
  crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
  return check_signed(key, signature, hash.data(), hash.size());
}

// Reaches the same verdict as verify_message on the file's content, but hashes a prehashed file in
// blocks so that its size does not decide the memory used.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file) {
  ensure_sodium();
  if (auto same = check_key_id(key, signature); !same) return same;
  if (signature.algorithm == SignatureAlgorithm::Legacy) {
    // Ed25519 verification takes the message in one piece, so a legacy signature needs the whole
    // file in memory.
    auto content = read_file(file);
    if (!content) return fail(content.error());
    return verify_message(key, signature, *content);
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(fmt::format("Unable to read {}: {}", file.string(), os_error_text(errno)),
                ErrorKind::Io);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kPrehashBytes);
  std::vector<unsigned char> buffer(1 << 16);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came; nothing was consumed, so it is simply
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(fmt::format("Unable to read {}: {}", file.string(), os_error_text(error)),
                  ErrorKind::Io);
    }
    if (got == 0) break;
    // Hashes only the bytes just read, since a read may return less than a full buffer.
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::array<unsigned char, kPrehashBytes> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signed(key, signature, hash.data(), hash.size());
}

// Goes through the words of the comment, split at blanks and tabs. At least one must be "version:"
// plus the exact version, and no other version word may differ. For "0.1.1", the word
// "version:0.1.19" gives false, as does a comment without a version word.
bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version) {
  constexpr std::string_view kPrefix = "version:";
  bool named = false;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const std::size_t start = trusted_comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end =
        std::min(trusted_comment.find_first_of(" \t", start), trusted_comment.size());
    const std::string_view word = trusted_comment.substr(start, end - start);
    if (word.starts_with(kPrefix)) {
      if (word.substr(kPrefix.size()) != version) return false;
      named = true;
    }
    at = end;
  }
  return named;
}

}  // namespace torvel::update
