// cleanup: runs the rule-based clean-up stages on one text, in the dictation pipeline's order
// (phrases and rules, vocabulary, spoken times, writing style), and prints what each recorded.
//
// Input (standard input): {"text": ..., "settings": {...}, "appType": ..., "processName": ...,
// "browserUrl": ...}; only `text` is required. `settings` is the camelCase settings form (missing
// keys take their defaults); the clean-up reads its phrases, dictionary and writing styles.

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <string>

#include "command_registry.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "settings/app_settings.h"
#include "settings/wire/app_settings_wire.h"
#include "text_cleanup/cleanup_stage.h"
#include "text_cleanup/spoken_times.h"
#include "text_cleanup/vocabulary_correction.h"
#include "text_cleanup/writing_style.h"

namespace torvel::devtool {
namespace {

using json::Value;

// Separates three outcomes: a missing key or null is a success holding no value, a string is a
// success holding it, and any other type is an error. Callers must check the outer result before
// looking at the inner optional.
Result<std::optional<std::string>> optional_string(const Value& object, std::string_view key) {
  const Value* value = object.find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return fail(fmt::format("`{}` must be a string.", key));
  return std::optional<std::string>{value->as_string()};
}

// The host of a web address: between "://" and the first "/", "?" or "#", without user
// information or port, ASCII letters lower-cased.
std::optional<std::string> host_of(const std::optional<std::string>& url) {
  // The order of the cuts matters. The path goes first, so an "@" inside it isn't taken for user
  // information; the user information goes next, so a colon before a password isn't taken for the
  // port. For example "u:p@Host:80/x" becomes "u:p@Host:80", then "Host:80", then "Host", and
  // finally "host".
  if (!url) return std::nullopt;
  std::string_view rest = *url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
  // An empty address, or one with nothing between "://" and the path, counts as having no host.
  if (rest.empty()) return std::nullopt;
  std::string host(rest);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return host;
}

Value transform_json(const text_cleanup::TextTransform& transform) {
  return json::Object{{"stage", transform.stage},
                      {"label", transform.label},
                      {"input", transform.input},
                      {"output", transform.output}};
}

Value transforms_json(const std::vector<text_cleanup::TextTransform>& transforms) {
  json::Array array;
  for (const auto& transform : transforms)
    array.push_back(transform_json(transform));
  return array;
}

// Checks the whole request before the first stage runs, so a bad field gives an error and no
// partial output. Command arguments are ignored; everything comes from standard input.
Result<void> run_cleanup(Args) {
  auto request = json::parse(read_stdin());
  if (!request) return fail(request.error());
  if (!request->is_object()) return fail("The request must be a JSON object.");

  const Value* text_value = request->find("text");
  if (text_value == nullptr) return fail("missing field `text`");
  if (!text_value->is_string()) return fail("`text` must be a string.");

  // Defaults apply when `settings` is missing or null. An object that can't be read ends the
  // command instead of falling back to them.
  settings::AppSettings settings = settings::default_app_settings();
  if (const Value* object = request->find("settings"); object != nullptr && !object->is_null()) {
    auto read = settings::deserialize_app_settings(*object);
    if (!read) return fail(read.error());
    settings = std::move(*read);
  }

  auto app_type_text = optional_string(*request, "appType");
  auto process_name = optional_string(*request, "processName");
  auto browser_url = optional_string(*request, "browserUrl");
  // The loop reports the first error in the order listed. The dereferences of the three fields
  // below rely on it.
  for (const auto* field : {&app_type_text, &process_name, &browser_url}) {
    if (!*field) return fail(field->error());
  }
  text_cleanup::AppType app_type = text_cleanup::kAppTypeOther;
  // A given appType wins over detection and must match exactly, so "Email" is refused. The value
  // for other applications needs no branch of its own, because app_type already holds it.
  if (*app_type_text) {
    const std::string& name = **app_type_text;
    if (name == text_cleanup::kAppTypeEmail) {
      app_type = text_cleanup::kAppTypeEmail;
    } else if (name == text_cleanup::kAppTypeMessaging) {
      app_type = text_cleanup::kAppTypeMessaging;
    } else if (name != text_cleanup::kAppTypeOther) {
      return fail(
          fmt::format("unknown variant `{}`, expected one of `email`, `messaging`, `other`", name));
    }
  } else {
    // Detection sees only the process name and the browser host; the middle argument is left empty
    // because the request has no field for it.
    app_type = text_cleanup::detect_app_type(*process_name, std::nullopt, host_of(*browser_url));
  }

  // Each stage works on the text the one before it returned, so changing the order can change the
  // result. The first two also return records of what they did; the spoken times and the writing
  // style return only text, so their effect shows in the final `text` alone.
  auto stage = text_cleanup::apply_cleanup_rules(text_value->as_string(), settings);
  auto vocabulary = text_cleanup::apply_vocabulary(stage.text, settings.user_dictionary);
  std::string text = text_cleanup::normalize_spoken_times(vocabulary.text);
  text = text_cleanup::apply_writing_style(
      text, text_cleanup::writing_style_for(settings.writing_styles, app_type),
      text_cleanup::dictionary_terms(settings.user_dictionary));

  // Assigned only when a phrase was used; otherwise the default-constructed value goes into the
  // output, so the key is present either way.
  Value phrase_used;
  if (stage.phrase_used) {
    phrase_used =
        json::Object{{"phrase", stage.phrase_used->phrase}, {"text", stage.phrase_used->text}};
  }
  json::Array corrections;
  for (const auto& correction : vocabulary.corrections) {
    corrections.push_back(json::Object{{"type", correction.type},
                                       {"from", correction.from},
                                       {"to", correction.to},
                                       {"confidence", correction.confidence},
                                       {"reason", correction.reason}});
  }
  // `appType` is the type that was applied, whether given or detected, which lets a caller check
  // the detection.
  Value output =
      json::Object{{"text", text},
                   {"phraseUsed", std::move(phrase_used)},
                   {"dictionaryReplacements", transforms_json(stage.dictionary_replacements)},
                   {"transforms", transforms_json(stage.transforms)},
                   {"vocabularyCorrections", std::move(corrections)},
                   {"appType", std::string(app_type)}};
  std::cout << json::to_string(output) << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("cleanup", "< {\"text\": ..., \"settings\": {...}, \"appType\": ...}",
                       run_cleanup);

}  // namespace
}  // namespace torvel::devtool
