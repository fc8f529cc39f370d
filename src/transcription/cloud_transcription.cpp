/*
 * Sends a recording to the Elvar service and turns the reply into a TranscriptionOutput.
 * transcribe_with_elvar first checks that the user confirmed the service, then builds a multipart
 * form from the results of the helper functions, checks the address, authenticates and sends. The
 * helpers clean up settings and return nothing or a default for unusable values, so a bad language
 * or an unknown length leaves out a form field instead of stopping the request. Confirmation,
 * address, transport, HTTP status and JSON failures each return early with a message.
 */
#include "transcription/cloud_transcription.h"

#include <fmt/format.h>

#include <set>

#include "core/http_client.h"
#include "core/json/record.h"
#include "core/text.h"
#include "settings/endpoint_confirmation.h"
#include "transcription/service_client.h"
#include "transcription/transcribe.h"
#include "transcription/wav_encoding.h"

namespace torvel::transcription {

// The optional fields only feed the source label of the output, where defaults stand in for absent
// values.
struct ElvarTranscriptionResponse {
  std::string text;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<std::string> preset;
};

}  // namespace torvel::transcription

// The namespace is closed above because a specialisation of a torvel::json template cannot be
// declared inside torvel::transcription.
template <>
struct torvel::json::Table<torvel::transcription::ElvarTranscriptionResponse> {
  using R = torvel::transcription::ElvarTranscriptionResponse;
  static constexpr auto table =
      json::record<R>("struct ElvarTranscriptionResponse", json::required("text", &R::text),
                      json::required("model", &R::model), json::required("provider", &R::provider),
                      json::required("preset", &R::preset));
};

namespace torvel::transcription {
namespace {

constexpr std::size_t kMaxKeywords = 100;
constexpr std::size_t kMaxKeywordCharacters = 80;

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool letters_only(std::string_view piece, std::size_t min, std::size_t max) {
  if (piece.size() < min || piece.size() > max) return false;
  for (const char c : piece) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

}  // namespace

// "elvar: balanced" gives "balanced": the second trim removes the space behind the six-character
// prefix. The comparison is case-sensitive, and anything else, such as a local model path, gives
// "fast".
std::string choose_elvar_transcription_model(std::string_view default_model_path) {
  std::string_view model = trim(default_model_path);
  if (model.starts_with("elvar:")) model = trim(model.substr(6));
  if (model == "balanced" || model == "legacy" || model == "fast") return std::string(model);
  return "fast";
}

// 40000 samples at 16000 Hz give "2.500" and then "2.5"; 48000 give "3.000", "3." and then "3". A
// zero rate is turned away before the division.
std::optional<std::string> elvar_audio_seconds(const RecordedAudio& audio) {
  if (audio.sample_rate == 0 || audio.samples.empty()) return std::nullopt;
  const double seconds =
      static_cast<double>(audio.samples.size()) / static_cast<double>(audio.sample_rate);
  std::string text = fmt::format("{:.3f}", seconds);
  // The fixed three decimals guarantee a point, which stops this loop before it reaches the zeros
  // of a whole number: "10.000" ends as "10".
  while (!text.empty() && text.back() == '0')
    text.pop_back();
  while (!text.empty() && text.back() == '.')
    text.pop_back();
  return text;
}

// "en-US" gives "en-us" and an empty setting gives "en". "auto" has four letters and gives
// nothing, so the form then carries no language.
std::optional<std::string> elvar_language_field(std::string_view language) {
  std::string code = ascii_lower(trim(language));
  if (code.empty()) code = "en";
  const auto dash = code.find('-');
  if (dash == std::string::npos) {
    return letters_only(code, 2, 3) ? std::optional(code) : std::nullopt;
  }
  const std::string_view first = std::string_view(code).substr(0, dash);
  const std::string_view second = std::string_view(code).substr(dash + 1);
  if (second.find('-') != std::string_view::npos) return std::nullopt;
  if (letters_only(first, 2, 3) && letters_only(second, 2, 2)) return code;
  return std::nullopt;
}

std::vector<std::string> collect_elvar_keywords(
    const std::vector<settings::UserDictionaryEntry>& dictionary) {
  std::vector<std::string> keywords;
  std::set<std::string> seen;
  for (const auto& entry : dictionary) {
    // Picks `word` where the entry type has one and `to` otherwise, decided at compile time. The
    // view points into the dictionary entry, so nothing is copied before the filters have run.
    const std::string_view raw = std::visit(
        [](const auto& e) -> std::string_view {
          if constexpr (requires { e.word; }) {
            return e.word;
          } else {
            return e.to;
          }
        },
        entry);
    const std::string_view term = trim(raw);
    if (term.empty() || count_code_points(term) > kMaxKeywordCharacters ||
        term.find_first_of("\n\r<>") != std::string_view::npos) {
      continue;
    }
    // The lower-cased form serves only as the key; the first spelling met is the one sent. Skipped
    // terms do not count towards the limit.
    if (!seen.insert(to_lower(term)).second) continue;
    keywords.emplace_back(term);
    if (keywords.size() == kMaxKeywords) break;
  }
  return keywords;
}

Result<TranscriptionOutput> transcribe_with_elvar(const RecordedAudio& audio,
                                                  const settings::AppSettings& settings) {
  // Turned on by restored settings, the service gets no recording until the user confirms it.
  if (auto confirmed = settings::check_elvar_confirmed("transcription"); !confirmed) {
    return fail(confirmed.error());
  }
  const std::string model = choose_elvar_transcription_model(settings.default_model_path);
  // Measured on the original samples and rate, before resampling.
  const auto seconds = elvar_audio_seconds(audio);
  const auto samples = resample_to_16k(audio.samples, audio.sample_rate);

  HttpRequest request;
  request.method = "POST";
  request.url = service_base_url("/api/elvar/transcribe");
  request.timeout = std::chrono::seconds(12);
  request.connect_timeout = std::chrono::seconds(12);
  request.max_response_bytes = 1024 * 1024;
  request.multipart.push_back(MultipartPart{"audio", encode_wav_16k_mono(samples), std::nullopt,
                                            "dictation.wav", "audio/wav"});
  request.multipart.push_back(
      MultipartPart{"model", model, std::nullopt, std::nullopt, std::nullopt});
  if (seconds) {
    request.multipart.push_back(
        MultipartPart{"audioSeconds", *seconds, std::nullopt, std::nullopt, std::nullopt});
  }
  if (auto language = elvar_language_field(settings.language)) {
    request.multipart.push_back(
        MultipartPart{"languages[]", *language, std::nullopt, std::nullopt, std::nullopt});
  }
  // The list is a temporary that lives as long as the loop, so its strings can be moved out.
  for (auto& keyword : collect_elvar_keywords(settings.user_dictionary)) {
    request.multipart.push_back(
        MultipartPart{"keywords[]", std::move(keyword), std::nullopt, std::nullopt, std::nullopt});
  }
  // Must come before authentication, so that a rejected address ends the call before the request
  // is authenticated or sent.
  if (auto checked = check_service_url(request.url); !checked) {
    return fail("Elvar cloud transcription client could not be created: " +
                checked.error().message);
  }
  authenticate_service_request(request);

  auto response = http_exchange(request);
  if (!response) {
    return fail(service_failure(response.error(), "Elvar cloud transcription failed to send: ",
                                "Elvar cloud transcription response could not be read: ")
                    .message);
  }
  if (!response->ok()) {
    const auto code = json_error_code(response->body);
    // Prefers the error code from the body; without one, status 503 reads "http_503".
    return fail("Elvar cloud transcription failed: " +
                (code ? *code : fmt::format("http_{}", response->status)));
  }
  auto reply = json::read_json<ElvarTranscriptionResponse>(response->body);
  if (!reply) {
    return fail("Elvar cloud transcription response was not valid JSON: " + reply.error().message);
  }
  TranscriptionOutput output;
  output.text = std::string(trim(reply->text));
  // When the reply names no model, the label shows the one requested. Empty text still counts as
  // success.
  output.source = fmt::format(
      "torvel-elvar:{}:{}:{}", reply->provider.value_or(std::string(kDefaultElvarProvider)),
      reply->model.value_or(model), reply->preset.value_or(std::string(kDefaultElvarPreset)));
  return output;
}

}  // namespace torvel::transcription
