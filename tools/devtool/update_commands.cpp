// update-verify --key KEYFILE --signature SIGFILE --file FILE [--version V]: checks a release
// file against a minisign key file and signature the way an install does; prints the key id,
// the algorithm, the trusted comment and whether it names the version.
// update-check --feed URL --key BASE64 [--current V] [--platform P]: asks a feed as the program
// does (the key in the configuration's Base64 form); prints the offer, or null.

#include <iostream>

#include "command_registry.h"
#include "core/file_io.h"
#include "core/json/writer.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace torvel::devtool {
namespace {

Result<std::string> required(Args args, std::string_view name) {
  auto value = option_value(args, name);
  if (!value) return fail("missing " + std::string(name));
  return *value;
}

Result<void> update_verify(Args args) {
  auto key_file = required(args, "--key");
  auto signature_file = required(args, "--signature");
  auto file = required(args, "--file");
  if (!key_file) return fail(key_file.error());
  if (!signature_file) return fail(signature_file.error());
  if (!file) return fail(file.error());
  auto key_text = read_file(*key_file);
  if (!key_text) return fail(key_text.error());
  auto key = update::parse_public_key(*key_text);
  if (!key) return fail(key.error());
  auto signature_text = read_file(*signature_file);
  if (!signature_text) return fail(signature_text.error());
  auto signature = update::parse_signature(*signature_text);
  if (!signature) return fail(signature.error());
  if (auto verified = update::verify_file(*key, *signature, *file); !verified) {
    return fail(verified.error());
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("keyId").string(update::key_id_text(key->key_id));
  w.key("algorithm")
      .string(signature->algorithm == update::SignatureAlgorithm::Prehashed ? "prehashed"
                                                                            : "legacy");
  w.key("trustedComment").string(signature->trusted_comment);
  if (auto version = option_value(args, "--version")) {
    w.key("namesVersion")
        .boolean(update::trusted_comment_names_version(signature->trusted_comment, *version));
  }
  w.end_object();
  std::cout << out << "\n";
  return {};
}

Result<void> update_check(Args args) {
  auto feed = required(args, "--feed");
  auto key = required(args, "--key");
  if (!feed) return fail(feed.error());
  if (!key) return fail(key.error());
  update::UpdaterOptions options;
  options.endpoints = {*feed};
  options.public_key = *key;
  options.current_version = option_value(args, "--current").value_or("0.1.18");
  if (auto platform = option_value(args, "--platform")) options.platform = *platform;
  auto offer = update::check_for_update(options);
  if (!offer) return fail(offer.error());
  std::string out;
  json::Writer w(out);
  if (!*offer) {
    w.null();
  } else {
    const update::UpdateOffer& o = **offer;
    w.begin_object();
    w.key("currentVersion").string(o.current_version);
    w.key("version").string(o.version);
    w.key("url").string(o.url);
    w.key("length").number(static_cast<unsigned long long>(o.length));
    w.end_object();
  }
  std::cout << out << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("update-verify",
                       "update-verify --key KEYFILE --signature SIGFILE --file FILE [--version V]",
                       update_verify);
TORVEL_DEVTOOL_COMMAND("update-check",
                       "update-check --feed URL --key BASE64 [--current V] [--platform P]",
                       update_check);

}  // namespace
}  // namespace torvel::devtool
