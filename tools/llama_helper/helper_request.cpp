// The request reader: the shared strict JSON reader, driven by the request's field table.

#include "core/json/record.h"
#include "helper_protocol.h"

namespace torvel::json {

using llama_helper::HelperAction;
using llama_helper::LlamaHelperRequest;

template <>
struct Table<HelperAction> {
  static constexpr auto table = enumeration<HelperAction>(
      {{"generate", HelperAction::Generate}, {"warmup", HelperAction::Warmup}});
};

// In declared order: the array form gives the values in this order, and missing members are
// reported in it. A request without an action is a generate request.
template <>
struct Table<LlamaHelperRequest> {
  static constexpr auto table = record<LlamaHelperRequest>(
      "struct LlamaHelperRequest", defaulted("action", &LlamaHelperRequest::action),
      required("modelPath", &LlamaHelperRequest::model_path),
      required("systemPrompt", &LlamaHelperRequest::system_prompt),
      required("userPrompt", &LlamaHelperRequest::user_prompt),
      required("temperature", &LlamaHelperRequest::temperature),
      required("maxTokens", &LlamaHelperRequest::max_tokens));
};

}  // namespace torvel::json

namespace torvel::llama_helper {

Result<LlamaHelperRequest> parse_helper_request(std::string_view text) {
  return json::read_json<LlamaHelperRequest>(text);
}

}  // namespace torvel::llama_helper
