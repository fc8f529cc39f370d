// The request reader: the shared strict JSON reader, driven by a table of the request's fields.

#include <array>
#include <limits>

#include "core/json/text_reader.h"
#include "core/json/wording.h"
#include "helper_protocol.h"

namespace torvel::llama_helper {
namespace {

using json::Number;
using json::Step;
using json::TextReader;

constexpr std::string_view kRecordName = "struct LlamaHelperRequest";
constexpr std::string_view kRecordWithLength = "struct LlamaHelperRequest with 6 elements";
constexpr std::array<std::string_view, 2> kActionNames = {"generate", "warmup"};

// A fault found in a value already read lies just after that value.
bool fail_here(TextReader& reader, std::string message) {
  reader.fail_custom(std::move(message));
  reader.fix_position();
  return false;
}

bool read_action(TextReader& reader, LlamaHelperRequest& request) {
  std::size_t index = 0;
  if (!reader.read_enum(kActionNames, index)) return false;
  request.action = index == 0 ? HelperAction::Generate : HelperAction::Warmup;
  return true;
}

template <std::string LlamaHelperRequest::*Member>
bool read_text(TextReader& reader, LlamaHelperRequest& request) {
  std::string_view text;
  if (!reader.read_str(text, "a string")) return false;
  request.*Member = std::string(text);
  return true;
}

bool read_temperature(TextReader& reader, LlamaHelperRequest& request) {
  Number number;
  if (!reader.read_number(number, "f32")) return false;
  switch (number.kind) {
    case Number::Kind::Unsigned:
      request.temperature = static_cast<float>(number.u);
      break;
    case Number::Kind::Signed:
      request.temperature = static_cast<float>(number.i);
      break;
    case Number::Kind::Float:
      request.temperature = static_cast<float>(number.f);
      break;
  }
  return true;
}

bool read_max_tokens(TextReader& reader, LlamaHelperRequest& request) {
  constexpr std::string_view kExpected = "i32";
  Number number;
  if (!reader.read_number(number, kExpected)) return false;
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return fail_here(reader,
                         json::invalid_value_text(json::found_unsigned(number.u), kExpected));
      }
      request.max_tokens = static_cast<std::int32_t>(number.u);
      return true;
    case Number::Kind::Signed:
      if (number.i < std::numeric_limits<std::int32_t>::min() ||
          number.i > std::numeric_limits<std::int32_t>::max()) {
        return fail_here(reader, json::invalid_value_text(json::found_signed(number.i), kExpected));
      }
      request.max_tokens = static_cast<std::int32_t>(number.i);
      return true;
    case Number::Kind::Float:
      return fail_here(reader, json::invalid_type_text(json::found_float(number.f), kExpected));
  }
  return false;
}

struct Field {
  std::string_view name;
  bool (*read)(TextReader&, LlamaHelperRequest&);
  bool required;
};

// In declared order: the array form gives the values in this order, and missing members are
// reported in it.
constexpr std::array<Field, 6> kFields = {{
    {"action", read_action, false},
    {"modelPath", read_text<&LlamaHelperRequest::model_path>, true},
    {"systemPrompt", read_text<&LlamaHelperRequest::system_prompt>, true},
    {"userPrompt", read_text<&LlamaHelperRequest::user_prompt>, true},
    {"temperature", read_temperature, true},
    {"maxTokens", read_max_tokens, true},
}};

bool read_members(TextReader& reader, LlamaHelperRequest& request) {
  std::array<bool, kFields.size()> seen{};
  bool first = true;
  for (;;) {
    std::string_view key;
    const Step step = reader.next_key(first, key);
    if (step == Step::Failed) return false;
    if (step == Step::End) break;
    std::size_t index = 0;
    while (index < kFields.size() && kFields[index].name != key)
      ++index;
    if (index == kFields.size()) {
      // Members of other names are read past whole and dropped.
      if (!reader.value_colon() || !reader.skip_value()) return false;
      continue;
    }
    if (seen[index]) return reader.fail_custom(json::duplicate_field_text(kFields[index].name));
    seen[index] = true;
    if (!reader.value_colon() || !kFields[index].read(reader, request)) return false;
  }
  for (std::size_t index = 0; index < kFields.size(); ++index) {
    if (kFields[index].required && !seen[index]) {
      return reader.fail_custom(json::missing_field_text(kFields[index].name));
    }
  }
  return true;
}

bool read_elements(TextReader& reader, LlamaHelperRequest& request) {
  bool first = true;
  for (std::size_t index = 0; index < kFields.size(); ++index) {
    const Step step = reader.next_element(first);
    if (step == Step::Failed) return false;
    if (step == Step::End) {
      // A missing action takes its default, so the first value counted missing is modelPath.
      return reader.fail_custom(
          json::invalid_length_text(std::max<std::size_t>(index, 1), kRecordWithLength));
    }
    if (!kFields[index].read(reader, request)) return false;
  }
  return true;
}

}  // namespace

Result<LlamaHelperRequest> parse_helper_request(std::string_view text) {
  TextReader reader(text);
  LlamaHelperRequest request;
  const bool ok = reader.read_struct(
                      kRecordName, [&] { return read_members(reader, request); },
                      [&] { return read_elements(reader, request); }) &&
                  reader.finish();
  if (!ok) return fail(reader.error());
  return request;
}

}  // namespace torvel::llama_helper
