/*
 * Runs the local model helper as a child process and talks to it in JSON lines over its pipes.
 * Starting it means finding the program, passing the device through the environment, launching
 * detached reader threads and completing one warm-up exchange. An exchange raises a flag shared
 * with the reader thread, writes its request and waits on a channel that the reader fills. The
 * reader lowers the flag with each line it accepts, which is how it recognises a line that answers
 * nothing.
 */
#include "detorvel/helper_client.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "settings/data_paths.h"
#include "settings/settings_store.h"

namespace torvel::json {
// The specialisation read_json uses for a reply. It has to be declared before
// parse_helper_response, the first place that needs it.
template <>
struct Table<torvel::detorvel::LlamaHelperResponse> {
  using R = torvel::detorvel::LlamaHelperResponse;
  static constexpr auto table =
      record<R>("struct LlamaHelperResponse", required("ok", &R::ok),
                required("output", &R::output), required("error", &R::error));
};
}  // namespace torvel::json

namespace torvel::detorvel {
namespace {

// A value that is not valid UTF-8 counts as unset, so the callers go on with their defaults.
std::optional<std::string> environment_text(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Accepts decimal digits with at most one leading plus sign. An empty text, "+", "-5" and "12ms"
// all give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap silently. With value 1844674407370955161
    // the digit 5 still fits and gives the largest 64-bit number; for the digit 6 the limit drops
    // to 1844674407370955160 and the text is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The error_code overload does not throw: a path that cannot be examined, for instance for lack of
// permission, counts as absent.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::string exit_text(const ExitStatus& status) {
  if (status.code) {
    const auto code = static_cast<std::uint32_t>(*status.code);
    // A negative code has its top bit set once seen as unsigned and is shown in hexadecimal: -1
    // reads 0xffffffff, while 3 reads 3.
    if ((code & 0x80000000U) != 0) return fmt::format("exit code: {:#x}", code);
    return fmt::format("exit code: {}", code);
  }
  return fmt::format("signal: {}", status.signal.value_or(0));
}

// Serves as a marker as well as a message: the exchange code tells this failure from other read
// failures by comparing the text, so both sides must use this constant.
constexpr std::string_view kUnrequestedLineText =
    "Local llama.cpp helper sent a reply line that answered no request.";

// Hands over one line per request. A line while no request waits breaks the protocol: reading
// stops there, so a helper that floods its output is left with a closed pipe instead of filling
// this process's memory.
void read_helper_stdout(std::shared_ptr<PipeReader> pipe, Channel<HelperReplyItem> replies,
                        std::shared_ptr<std::atomic<bool>> awaiting_reply) {
  for (;;) {
    auto line = pipe->read_line();
    if (!line) {
      replies.send(HelperReadFailure{line.error().message});
      break;
    }
    if (!*line) break;
    // Reads and lowers the flag in one atomic step, so one request pays for one line. A second
    // line sent straight after the reply finds the flag down and ends the reading.
    if (!awaiting_reply->exchange(false)) {
      replies.send(HelperReadFailure{std::string(kUnrequestedLineText)});
      break;
    }
    if (!is_valid_utf8(**line)) {
      replies.send(HelperReadFailure{"stream did not contain valid UTF-8"});
      break;
    }
    // A refused send means the holder has closed the channel and nobody waits for further lines.
    if (!replies.send(std::move(**line))) break;
  }
  pipe->close();
  // Reached on every way out of the loop. The closed channel is how a waiting exchange learns that
  // the output has ended, rather than sitting out its whole time-out.
  replies.close();
}

// Moves the helper's diagnostics to the log. A pipe that stays open but is not emptied fills up
// and then blocks the helper in its next write.
void read_helper_stderr(std::shared_ptr<PipeReader> pipe) {
  for (;;) {
    auto line = pipe->read_line();
    if (!line || !*line || !is_valid_utf8(**line)) break;
    log_diagnostic_info(fmt::format("local llama.cpp helper: {}", **line));
  }
  pipe->close();
}

// The helper's folder first, then the inherited PATH; nothing when an entry cannot be joined.
std::optional<std::string> helper_search_path(const std::filesystem::path& folder) {
  const std::string own = folder.string();
  // PATH has no way to escape a colon: a folder "/opt/a:b" would be read as the two entries
  // "/opt/a" and "b".
  if (own.find(':') != std::string::npos) return std::nullopt;
  const char* inherited = std::getenv("PATH");
  // Joining an empty PATH would leave a trailing colon, and an empty entry stands for the current
  // directory.
  if (inherited == nullptr || *inherited == '\0') return own;
  return own + ":" + inherited;
}

}  // namespace

float finite_temperature(float temperature) {
  if (std::isnan(temperature)) return 0.0F;
  if (std::isinf(temperature)) return temperature > 0 ? 2.0F : 0.0F;
  return temperature;
}

// JSON escapes line breaks inside strings, so a prompt of several lines still travels as one line.
// exchange_with_helper adds the line feed that ends it.
std::string helper_request_line(const LlamaHelperRequest& request) {
  std::string line;
  json::Writer writer(line);
  writer.begin_object();
  writer.key("action").string(request.action == HelperAction::Warmup ? "warmup" : "generate");
  writer.key("modelPath").string(request.model_path);
  writer.key("systemPrompt").string(request.system_prompt);
  writer.key("userPrompt").string(request.user_prompt);
  writer.key("temperature").f32(finite_temperature(request.temperature));
  writer.key("maxTokens").number(request.max_tokens);
  writer.end_object();
  return line;
}

Result<LlamaHelperResponse> parse_helper_response(std::string_view line) {
  return json::read_json<LlamaHelperResponse>(line);
}

std::chrono::milliseconds helper_response_timeout(std::uint64_t timeout_ms) {
  std::uint64_t wait = 0;
  if (auto text = environment_text(kHelperTimeoutVariable)) {
    // Zero or text that is not a number counts as no override. A valid override replaces the whole
    // wait; the extra 5000 ms are not added to it.
    if (auto value = parse_u64(trim(*text)); value && *value != 0) wait = *value;
  }
  if (wait == 0) {
    // Adding 5000 near the top of the range would wrap to a tiny wait, so the sum stops at the
    // largest value and is cut to kLongest below.
    wait = timeout_ms > std::numeric_limits<std::uint64_t>::max() - 5000
               ? std::numeric_limits<std::uint64_t>::max()
               : timeout_ms + 5000;
  }
  // The floor applies to the override too: 200 becomes 1000 ms. Without an override a request of
  // 30000 waits 35000 ms.
  wait = std::max<std::uint64_t>(wait, 1000);
  // Far beyond any real wait; keeps the deadline arithmetic from overflowing.
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 50;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(wait, kLongest)));
}

bool helper_logging_enabled() {
  auto value = environment_text(kHelperLogsVariable);
  if (!value) return false;
  const std::string_view text = trim(*value);
  // The comparison is exact, so spellings outside this list, such as "True" or "Yes", leave
  // logging off.
  for (std::string_view on : {"1", "on", "ON", "yes", "YES", "true", "TRUE"}) {
    if (text == on) return true;
  }
  return false;
}

Result<std::filesystem::path> locate_llama_helper() {
  if (auto configured = environment_text(kHelperPathVariable)) {
    std::filesystem::path path(*configured);
    // A configured path that does not exist is no error; the search goes on beside the executable.
    if (entry_exists(path)) return path;
  }
  std::error_code error;
  // This link names the running program whatever the current directory or the name it was started
  // by.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(os_error_text(error.value()));
  const std::filesystem::path folder = self.parent_path();
  if (folder.empty()) return fail("Could not resolve Torvel executable directory.");
  std::vector<std::filesystem::path> candidates = {
      folder / "detorvel", folder / "resources" / "detorvel", folder / "resources", folder};
  // The parent of "/" is "/" itself; the second test keeps the root from being tried twice.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    candidates.push_back(folder.parent_path());
  }
  for (const auto& candidate : candidates) {
    const std::filesystem::path path = candidate / kHelperProgramName;
    if (entry_exists(path)) return path;
  }
  return fail(fmt::format(
      "Local llama.cpp helper is not available. Expected {} beside the Torvel executable.",
      kHelperProgramName));
}

std::string llama_device_setting(transcription::WhisperAccelerator accelerator,
                                 std::int32_t requested_gpu) {
  // The CPU choice wins over a GPU number that is still set.
  if (accelerator == transcription::WhisperAccelerator::Cpu) return "cpu";
  if (requested_gpu >= 0) return std::to_string(requested_gpu);
  return "auto";
}

// Cannot fail: the defaults stand until one of the two loads succeeds, and the second load is
// tried only after the first has failed.
std::string chosen_llama_device() {
  settings::AppSettings chosen = settings::default_app_settings();
  if (auto paths = settings::resolve_data_paths()) {
    if (auto loaded = settings::load_settings_cached(*paths)) {
      chosen = std::move(*loaded);
    } else {
      std::vector<settings::DataFileIssue> issues;
      if (auto despite = settings::load_settings_despite_unusable_files(*paths, issues)) {
        chosen = std::move(*despite);
      }
    }
  }
  return llama_device_setting(transcription::parse_whisper_accelerator(chosen.whisper_accelerator),
                              chosen.whisper_gpu_device < 0 ? -1 : chosen.whisper_gpu_device);
}

Result<HelperProcess> start_llama_helper(std::string model_id,
                                         const std::filesystem::path& model_path) {
  auto program = locate_llama_helper();
  if (!program) return fail(program.error());
  const bool logs = helper_logging_enabled();
  std::string device = chosen_llama_device();
  log_diagnostic_info(
      fmt::format("starting local llama.cpp helper path={} device={} logs_enabled={}",
                  program->string(), device, logs));

  ChildProcessOptions options;
  // Made absolute because the child gets a different working directory below, from which a
  // relative configured path would name another place.
  options.program = std::filesystem::absolute(*program);
  options.arguments = {"--server"};
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  // Standard error is piped only with logging on, and only then is there a thread to empty it.
  options.pipe_stderr = logs;
  options.max_line_bytes = kMaxHelperLineBytes;
  // Both local models on one device: the one the user chose for the speech model.
  options.environment.emplace_back(std::string(kHelperDeviceVariable), device);
  if (const auto folder = options.program.parent_path(); !folder.empty()) {
    options.working_directory = folder;
    if (auto path = helper_search_path(folder)) options.environment.emplace_back("PATH", *path);
  }
  auto child = ChildProcess::start(std::move(options));
  if (!child) return fail(child.error());
  if (!child->stdin_pipe().is_open())
    return fail("Local llama.cpp helper stdin was not available.");
  if (!child->stdout_pipe().is_open()) {
    return fail("Local llama.cpp helper stdout was not available.");
  }

  Channel<HelperReplyItem> replies;
  auto awaiting_reply = std::make_shared<std::atomic<bool>>(false);
  // Held by shared_ptr because the detached reader may outlive both this function and the
  // HelperProcess; the thread's own references keep the pipe and the flag alive.
  auto stdout_pipe = std::make_shared<PipeReader>(std::move(child->stdout_pipe()));
  auto reader =
      spawn_named_thread("Torvel.Detorvel.HelperStdout", [stdout_pipe, replies, awaiting_reply] {
        read_helper_stdout(stdout_pipe, replies, awaiting_reply);
      });
  if (!reader) return fail(reader.error());
  reader->detach();
  if (child->stderr_pipe().is_open()) {
    auto stderr_pipe = std::make_shared<PipeReader>(std::move(child->stderr_pipe()));
    auto logger = spawn_named_thread("Torvel.Detorvel.HelperStderr",
                                     [stderr_pipe] { read_helper_stderr(stderr_pipe); });
    if (!logger) return fail(logger.error());
    logger->detach();
  }

  HelperProcess helper{.process = std::move(*child),
                       .replies = replies,
                       .awaiting_reply = awaiting_reply,
                       .stdin_pipe = {},
                       .model_id = std::move(model_id),
                       .model_path = model_path,
                       .device = std::move(device),
                       .stopped = false};
  // Taken out of the process before the warm-up, since the exchange writes to this member and
  // drop_helper_process closes it on its own.
  helper.stdin_pipe = std::move(helper.process.stdin_pipe());

  const LlamaHelperRequest warmup{.action = HelperAction::Warmup,
                                  .model_path = model_path.string(),
                                  .system_prompt = "",
                                  .user_prompt = "",
                                  .temperature = 0.0F,
                                  .max_tokens = 1,
                                  .timeout_ms = kWarmupTimeoutMs};
  // The warm-up uses the ordinary exchange, so a helper is handed out only after one request and
  // reply have worked over the same pipes and thread.
  auto reply = exchange_with_helper(helper, warmup);
  if (!reply) {
    stop_helper_process(helper);
    drop_helper_process(std::move(helper));
    return fail(reply.error());
  }
  if (!reply->ok) {
    stop_helper_process(helper);
    drop_helper_process(std::move(helper));
    // A blank reason would leave the user with an empty failure.
    std::string reason = reply->error.value_or("");
    if (trim(reason).empty()) reason = "Local llama.cpp helper warmup failed.";
    return fail(std::move(reason));
  }
  return helper;
}

namespace {

// What an item found in the queue before a request means.
Error unrequested_or_failure(const HelperReplyItem& item) {
  const auto* failure = std::get_if<HelperReadFailure>(&item);
  // No request is waiting at this point, so a plain reply line counts as unrequested just like the
  // reader's own marker. Other read failures keep their cause.
  if (failure == nullptr || failure->message == kUnrequestedLineText) {
    return Error{std::string(kUnrequestedLineText)};
  }
  return Error{fmt::format("Local llama.cpp helper stdout failed: {}", failure->message)};
}

}  // namespace

Result<LlamaHelperResponse> exchange_with_helper(HelperProcess& helper,
                                                 const LlamaHelperRequest& request) {
  if (helper.stopped) return fail("Local llama.cpp helper was stopped.");
  if (auto status = helper.process.try_wait()) {
    return fail(fmt::format("Local llama.cpp helper exited with {}.", exit_text(*status)));
  }
  // Anything queued now arrived after the previous reply: the reply lines no longer pair with
  // the requests, so this helper cannot be trusted with another request.
  if (auto stale = helper.replies.try_receive()) return fail(unrequested_or_failure(*stale));

  std::string line = helper_request_line(request);
  line.push_back('\n');
  // Raised before the write: a quick helper could otherwise answer before the flag is up, and the
  // reader would reject the proper reply as unrequested.
  helper.awaiting_reply->store(true);
  if (auto written = helper.stdin_pipe.write(line); !written) return fail(written.error());

  const auto wait = helper_response_timeout(request.timeout_ms);
  auto item = helper.replies.receive_until(std::chrono::steady_clock::now() + wait);
  // No item has two meanings: a closed channel says the output ended, an open one says the time
  // ran out.
  if (!item) {
    if (helper.replies.is_closed()) {
      return fail("Local llama.cpp helper exited without a response.");
    }
    log_diagnostic_info(
        fmt::format("local llama.cpp helper response timed out timeout_ms={}", wait.count()));
    // A late answer could otherwise be taken for the reply to the next request, so the helper does
    // not survive a time-out.
    stop_helper_process(helper);
    return fail("Local llama.cpp helper timed out waiting for a response.", ErrorKind::Timeout);
  }
  if (const auto* failure = std::get_if<HelperReadFailure>(&*item)) {
    return fail(fmt::format("Local llama.cpp helper stdout failed: {}", failure->message));
  }
  auto response = parse_helper_response(trim(std::get<std::string>(*item)));
  if (!response) {
    return fail(
        fmt::format("Local llama.cpp helper returned invalid JSON: {}", response.error().message));
  }
  // Catches an extra line that came right behind the reply; a later one is found by the check at
  // the start of the next exchange. Other read failures do not spoil a reply that has already
  // arrived complete.
  if (auto surplus = helper.replies.try_receive()) {
    const auto* failure = std::get_if<HelperReadFailure>(&*surplus);
    if (failure == nullptr || failure->message == kUnrequestedLineText) {
      return fail(std::string(kUnrequestedLineText));
    }
  }
  return response;
}

void stop_helper_process(HelperProcess& helper) {
  // From here on exchange_with_helper refuses this helper before touching its pipes.
  helper.stopped = true;
  helper.process.kill();
}

void drop_helper_process(HelperProcess helper) {
  // Closing its input lets a helper that still runs read the end and exit by itself; closing the
  // channel ends the reader at its next line.
  helper.stdin_pipe.close();
  helper.replies.close();
}

void drop_helper_slot(std::optional<HelperProcess> slot) {
  if (slot) drop_helper_process(std::move(*slot));
}

}  // namespace torvel::detorvel
