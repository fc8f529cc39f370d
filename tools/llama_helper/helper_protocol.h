#pragma once

// The helper's line protocol: one request in (a JSON object, or an array of the six values in
// field order), one reply line out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "helper_io.h"

namespace torvel::llama_helper {

enum class HelperAction { Generate, Warmup };

struct LlamaHelperRequest {
  HelperAction action = HelperAction::Generate;
  std::string model_path;
  std::string system_prompt;
  std::string user_prompt;
  float temperature = 0.0F;
  std::int32_t max_tokens = 0;
};

struct LlamaHelperResponse {
  bool ok = false;
  std::optional<std::string> output;
  std::optional<std::string> error;
};

// Reads one request from `text` (all of it, nothing around the request but JSON white space).
// The error is the reader's text with its position ("missing field `modelPath` at line 1 column
// 19").
Result<LlamaHelperRequest> parse_helper_request(std::string_view text);

// Writes the reply as one line into `writer`: {"ok":..,"output":..,"error":..} and a line feed.
Result<void> write_helper_response(const LlamaHelperResponse& response, OutputWriter& writer);

// The reply line as bytes, for callers without a writer.
std::string helper_response_line(const LlamaHelperResponse& response);

}  // namespace torvel::llama_helper
