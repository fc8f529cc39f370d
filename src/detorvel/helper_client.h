#pragma once

// The client side of the local model helper (detorvel_llama --server): finding and starting it
// with its pipes and reader threads, its warm-up, one request/reply exchange under a time-out,
// and stopping it. One compact JSON object per line in each direction, exactly one reply line per
// request line: a line nobody asked for is a protocol error, and the helper is not used again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/channel.h"
#include "core/child_process.h"
#include "core/result.h"
#include "transcription/accelerators.h"

namespace torvel::detorvel {

inline constexpr std::string_view kHelperProgramName = "detorvel_llama";
inline constexpr std::string_view kHelperPathVariable = "TORVEL_DETORVEL_LLAMA_HELPER";
inline constexpr std::string_view kHelperLogsVariable = "TORVEL_DETORVEL_LLAMA_LOGS";
inline constexpr std::string_view kHelperTimeoutVariable = "TORVEL_DETORVEL_SUBPROCESS_TIMEOUT_MS";
// The device the helper puts the model's layers on (llama_device_setting).
inline constexpr std::string_view kHelperDeviceVariable = "TORVEL_LLAMA_DEVICE";
inline constexpr std::uint64_t kWarmupTimeoutMs = 30000;
// The longest reply line taken from the helper: far above any generated clean-up.
inline constexpr std::size_t kMaxHelperLineBytes = 1024 * 1024;

enum class HelperAction { Generate, Warmup };

struct LlamaHelperRequest {
  HelperAction action = HelperAction::Generate;
  std::string model_path;
  std::string system_prompt;
  std::string user_prompt;
  float temperature = 0.0F;
  std::int32_t max_tokens = 0;
  std::uint64_t timeout_ms = 30000;  // basis of the reply wait; never written to the line
};

struct LlamaHelperResponse {
  bool ok = false;
  std::optional<std::string> output;
  std::optional<std::string> error;
};

// What the standard-output reader hands over: a reply line, or why reading stopped.
struct HelperReadFailure {
  std::string message;
};
using HelperReplyItem = std::variant<std::string, HelperReadFailure>;

struct HelperProcess {
  ChildProcess process;
  // At most one reply line waits here: the reader stops at a line no request asked for.
  Channel<HelperReplyItem> replies;
  // Set while a request waits for its reply line; shared with the reader thread.
  std::shared_ptr<std::atomic<bool>> awaiting_reply = std::make_shared<std::atomic<bool>>(false);
  PipeWriter stdin_pipe;
  std::string model_id;
  std::filesystem::path model_path;
  std::string device;    // the TORVEL_LLAMA_DEVICE it was started with
  bool stopped = false;  // terminated by its holder or by a time-out; never exchanged with again
};

// A temperature that is not finite would be written as null, which the helper refuses: NaN and
// -inf become 0.0, +inf becomes 2.0. Finite values pass unchanged.
float finite_temperature(float temperature);

// The request as one compact JSON line, without the line feed.
std::string helper_request_line(const LlamaHelperRequest& request);

// One reply line (already trimmed).
Result<LlamaHelperResponse> parse_helper_response(std::string_view line);

// The reply wait for a request time-out (the environment override, else timeout + 5 s; at least
// 1 s).
std::chrono::milliseconds helper_response_timeout(std::uint64_t timeout_ms);

// Whether helper standard-error logging is on (TORVEL_DETORVEL_LLAMA_LOGS).
bool helper_logging_enabled();

// The speech model's device, for the helper: "cpu" when the user chose the CPU for it, the GPU's
// number when the user chose one, else "auto" (the helper then chooses as the speech model does).
std::string llama_device_setting(transcription::WhisperAccelerator accelerator,
                                 std::int32_t requested_gpu);

// llama_device_setting for the accelerator and GPU chosen under Whisper in the settings, whichever
// engine transcribes; settings that cannot be read give what the program then runs with.
std::string chosen_llama_device();

Result<std::filesystem::path> locate_llama_helper();

// A helper on the chosen device (chosen_llama_device) that answered its warm-up with ok true.
Result<HelperProcess> start_llama_helper(std::string model_id,
                                         const std::filesystem::path& model_path);

// One request and its reply. A time-out stops the helper; every failure means the holder must
// stop and release it rather than use it again.
Result<LlamaHelperResponse> exchange_with_helper(HelperProcess& helper,
                                                 const LlamaHelperRequest& request);

void stop_helper_process(HelperProcess& helper);
void drop_helper_process(HelperProcess helper);
void drop_helper_slot(std::optional<HelperProcess> slot);

}  // namespace torvel::detorvel
