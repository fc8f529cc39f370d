// The helper client's protocol: request lines, reply parsing, the reply wait, locating the
// program, and scripted helpers that misbehave in each way the client must survive.

#include "detorvel/helper_client.h"

#include "detorvel/cleanup_pass.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "fixtures/temp_data_folder.h"

namespace torvel::detorvel {
namespace {

// Holds one environment variable at a chosen value for the life of the object and then restores
// the earlier state. A variable that was unset before is unset again, which an empty string could
// not express, hence the optional.
class EnvironmentVariable {
 public:
  // The old value is copied into a string before set runs, because setenv and unsetenv may
  // invalidate the pointer that getenv returned.
  EnvironmentVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    set(value);
  }
  ~EnvironmentVariable() { set(previous_); }
  // An empty optional removes the variable, while an empty string sets it to nothing. The tables
  // below use both as separate cases. Calling this again mid-test does not touch previous_, so the
  // destructor still restores the value from before construction.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> previous_;
};

// The whole line is compared, which pins key order and the absence of spaces. The time-out of 1234
// must not appear in it: the client uses that value for its own wait and does not send it.
TEST(HelperRequestLine, WritesAllSixKeysCompactly) {
  LlamaHelperRequest request{.action = HelperAction::Generate,
                             .model_path = "/models/é/m.gguf",
                             .system_prompt = "Say \"hi\"\\ \b\f\n\r\t\x01/",
                             .user_prompt = "",
                             .temperature = 0.2F,
                             .max_tokens = -5,
                             .timeout_ms = 1234};
  EXPECT_EQ(helper_request_line(request),
            R"({"action":"generate","modelPath":"/models/é/m.gguf",)"
            R"("systemPrompt":"Say \"hi\"\\ \b\f\n\r\t\u0001/","userPrompt":"",)"
            R"("temperature":0.2,"maxTokens":-5})");
  request.action = HelperAction::Warmup;
  // A whole number keeps its decimal part, so 1.0F is written as 1.0 and not 1. The comma in the
  // searched text proves that no further digits follow.
  request.temperature = 1.0F;
  EXPECT_NE(helper_request_line(request).find(R"("action":"warmup")"), std::string::npos);
  EXPECT_NE(helper_request_line(request).find(R"("temperature":1.0,)"), std::string::npos);
}

// JSON has no NaN or infinity, so each must become a number before it is written: NaN and minus
// infinity give 0.0, plus infinity gives 2.0. The finite 0.7 goes out unchanged, without the extra
// digits of a float widened to double.
TEST(HelperRequestLine, NonFiniteTemperatureNeverGoesOutAsNull) {
  const std::vector<std::pair<float, std::string>> cases = {
      {std::numeric_limits<float>::quiet_NaN(), R"("temperature":0.0,)"},
      {std::numeric_limits<float>::infinity(), R"("temperature":2.0,)"},
      {-std::numeric_limits<float>::infinity(), R"("temperature":0.0,)"},
      {0.7F, R"("temperature":0.7,)"},
  };
  for (const auto& [temperature, expected] : cases) {
    LlamaHelperRequest request;
    request.temperature = temperature;
    const std::string line = helper_request_line(request);
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    // The other fields keep their defaults here, so this also shows that a default request
    // contains no null anywhere.
    EXPECT_EQ(line.find("null"), std::string::npos) << line;
  }
}

// The key ok is required, must be a real boolean and may appear once. Unknown keys and any key
// order are accepted, but a second value after the object is not, since one line carries exactly
// one reply.
TEST(HelperReply, Parsing) {
  struct Case {
    std::string line;
    bool parses;
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"output":"Hi","error":null})", true},
      {R"({"error":null,"extra":[1,{"a":2}],"ok":false})", true},
      {R"({"ok":true})", true},
      {R"({"ok":true,"ok":false})", false},
      {R"({"output":"x"})", false},
      {"", false},
      {R"({"ok":true} {"ok":true})", false},
      {R"({"ok":"true"})", false},
      {R"({"ok":true,"output":5})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_helper_response(c.line).has_value(), c.parses) << c.line;
  // Parsing judges only the form of the line, so a reply that reports failure still parses. A key
  // left out stays an empty optional, which lets callers tell a missing output from an empty one.
  auto reply = parse_helper_response(R"({"ok":false,"error":"bad"})");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->error, "bad");
  EXPECT_EQ(reply->output, std::nullopt);
}

// Without a usable override the wait is the request's time-out plus 5000 ms, so 30000 gives 35000
// and 0 gives 5000. A valid override replaces that sum with no margin added, and 500 is raised to
// 1000. Zero, negative, empty, overflowing or partly numeric text is ignored, while spaces and a
// plus sign around the number are accepted.
TEST(HelperReply, WaitFollowsTheEnvironmentOverride) {
  struct Case {
    std::optional<std::string> variable;
    std::uint64_t timeout_ms;
    std::int64_t wait_ms;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 30000, 35000}, {"500", 30000, 1000},    {"0", 6000, 11000},
      {"-1", 6000, 11000},          {"12a", 6000, 11000},    {"", 6000, 11000},
      {" +7000 ", 6000, 7000},      {std::nullopt, 0, 5000}, {"99999999999999999999", 10, 5010},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each case restores the variable before the next one sets
    // it.
    EnvironmentVariable variable("TORVEL_DETORVEL_SUBPROCESS_TIMEOUT_MS", c.variable);
    EXPECT_EQ(helper_response_timeout(c.timeout_ms).count(), c.wait_ms)
        << c.variable.value_or("(unset)");
  }
  EnvironmentVariable unset("TORVEL_DETORVEL_SUBPROCESS_TIMEOUT_MS", std::nullopt);
  // Adding 5000 to the largest 64-bit value would wrap round to 4999, and a plain conversion to a
  // signed count could turn negative. Either would cut the wait short, so the result only has to
  // stay above 35000.
  EXPECT_GT(helper_response_timeout(std::numeric_limits<std::uint64_t>::max()).count(), 35000);
}

// Surrounding spaces are dropped, but the spelling must match exactly: yes and TRUE switch logging
// on, whereas Yes and On do not. An unset variable means off.
TEST(HelperReply, LoggingSwitch) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {" yes ", true}, {"1", true},  {"TRUE", true}, {"on", true},         {"Yes", false},
      {"On", false},   {"2", false}, {"", false},    {std::nullopt, false}};
  for (const auto& [value, enabled] : cases) {
    EnvironmentVariable variable("TORVEL_DETORVEL_LLAMA_LOGS", value);
    EXPECT_EQ(helper_logging_enabled(), enabled) << value.value_or("(unset)");
  }
}

// A helper written as a shell script: `body` handles one request line in $line.
class ScriptedHelper : public ::testing::Test {
 protected:
  // Call this before start_llama_helper, which finds the script through the variable set here. A
  // later call writes the same path again, so a test can run several scripts in turn.
  void use_script(const std::string& body) {
    // The loop runs body once per request and ends when read meets the end of input, so the script
    // exits once its standard input is closed. The options on read keep backslashes and outer
    // spaces of the JSON line intact.
    folder.write("helper/detorvel_llama",
                 "#!/bin/sh\nwhile IFS= read -r line; do\n" + body + "\ndone\n");
    const auto path = folder.file("helper/detorvel_llama");
    ::chmod(path.c_str(), 0755);
    // The script also needs the execute permission given just above, since it is started as a
    // program and not passed to a shell.
    helper_variable.set(path.string());
  }

  // Put in front of a body, this answers the warmup that start_llama_helper sends and then
  // continues the loop, so the rest of the body sees only the other requests. Tests of the warmup
  // itself leave it out.
  static constexpr const char* kWarmupOk =
      R"(case "$line" in *'"warmup"'*) printf '%s\n' '{"ok":true,"output":"","error":null}'; continue;; esac)";

  // With the default of 5000 and no override, the wait comes to 10000 ms. Tests where a slow reply
  // must not turn into a time-out pass a larger value.
  LlamaHelperRequest generate(std::uint64_t timeout_ms = 5000) const {
    return LlamaHelperRequest{.action = HelperAction::Generate,
                              .model_path = "/m.gguf",
                              .system_prompt = "s",
                              .user_prompt = "u",
                              .temperature = 0.0F,
                              .max_tokens = 8,
                              .timeout_ms = timeout_ms};
  }

  // Declared first and so destroyed last, after the variables below have been put back and no
  // longer point into the folder.
  testing::TempDataFolder folder;
  // This and the two variables after it start out unset, so settings in the environment of whoever
  // runs the tests cannot change the results. Tests then set the one they need.
  EnvironmentVariable helper_variable{"TORVEL_DETORVEL_LLAMA_HELPER", std::nullopt};
  EnvironmentVariable logs{"TORVEL_DETORVEL_LLAMA_LOGS", std::nullopt};
  EnvironmentVariable wait{"TORVEL_DETORVEL_SUBPROCESS_TIMEOUT_MS", std::nullopt};
};

TEST_F(ScriptedHelper, ExchangesOneReplyPerRequest) {
  use_script(std::string(kWarmupOk) +
             R"(
printf '%s\n' '{"ok":true,"output":"first","error":null}')");
  auto helper = start_llama_helper("id", "/m.gguf");
  ASSERT_TRUE(helper) << helper.error().message;
  EXPECT_EQ(helper->model_id, "id");
  // Several exchanges over one process show that the helper stays alive between requests and that
  // no reply is left over to be taken for the next one.
  for (int i = 0; i < 3; ++i) {
    auto reply = exchange_with_helper(*helper, generate());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->output, "first");
  }
  const pid_t pid = helper->process.pid();
  stop_helper_process(*helper);
  stop_helper_process(*helper);  // stopping twice is harmless
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
  // was not waited for would still be found, so the failure proves that stopping also collects it.
  EXPECT_NE(::kill(pid, 0), 0);
  // A stopped helper gives an error and is not started again behind the caller's back.
  auto after = exchange_with_helper(*helper, generate());
  EXPECT_FALSE(after);
  // The helper is moved in, so the caller must not use it afterwards. That is why the checks on it
  // come first.
  drop_helper_process(std::move(*helper));
}

// The helper puts its layers on the device chosen for the speech model in the settings, whichever
// engine transcribes and whatever the last transcription used: the GPU the user chose by number,
// the CPU when they chose the CPU, otherwise it chooses as the speech model does.
TEST_F(ScriptedHelper, IsStartedOnTheDeviceChosenInTheSettings) {
  using transcription::WhisperAccelerator;
  // The settings of one case and the device name expected from them.
  struct Row {
    const char* name;
    std::optional<std::string> settings;  // settings.json; nothing: no file
    const char* device;
  };
  // Choosing the CPU beats a stored GPU number, and the spelling may be in capitals. A number of
  // zero or more names a device, even when the accelerator is auto, so 0 is a real choice. The
  // value -1 means none was chosen and gives auto.
  const Row rows[] = {
      {"the CPU chosen", R"({"WhisperAccelerator": "cpu", "WhisperGpuDevice": 1})", "cpu"},
      {"the CPU chosen by a Parakeet user",
       R"({"TranscriptionEngine": "parakeet", "WhisperAccelerator": "CPU"})", "cpu"},
      {"a GPU chosen by its number", R"({"WhisperAccelerator": "gpu", "WhisperGpuDevice": 1})",
       "1"},
      {"the GPU, none chosen", R"({"WhisperAccelerator": "gpu", "WhisperGpuDevice": -1})", "auto"},
      {"auto with a GPU chosen", R"({"WhisperAccelerator": "auto", "WhisperGpuDevice": 0})", "0"},
      {"no settings yet", std::nullopt, "auto"},
  };
  // The last transcription's device says otherwise; it does not count.
  auto& accelerator = transcription::whisper_accelerator_preference();
  auto& gpu = transcription::whisper_gpu_device_preference();
  // The references reach state shared by the whole process, so both values are kept here and put
  // back after the loop.
  const auto accelerator_before = accelerator.load();
  const auto gpu_before = gpu.load();
  accelerator.store(WhisperAccelerator::Gpu);
  // No row expects device 3, so a helper that followed these values instead of the settings file
  // would fail each row.
  gpu.store(3);
  // Its answer to the request names the device it was given.
  use_script(std::string(kWarmupOk) + R"(
printf '{"ok":true,"output":"%s","error":null}\n' "$TORVEL_LLAMA_DEVICE")");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removed on each pass, so that the row without settings does not read the file of the row
    // before it. Removing a file that does not exist is not an error.
    std::filesystem::remove(folder.file("Torvel/settings.json"));
    if (row.settings) folder.write("Torvel/settings.json", *row.settings);
    // The choice is checked at three points: as computed from the settings, as recorded in the
    // helper object, and as the child process really sees it in its environment.
    EXPECT_EQ(chosen_llama_device(), row.device);
    auto helper = start_llama_helper("id", "/m.gguf");
    ASSERT_TRUE(helper) << helper.error().message;
    EXPECT_EQ(helper->device, row.device);
    auto reply = exchange_with_helper(*helper, generate());
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->output, row.device);
    stop_helper_process(*helper);
    drop_helper_process(std::move(*helper));
  }
  accelerator.store(accelerator_before);
  gpu.store(gpu_before);
}

TEST_F(ScriptedHelper, ASurplusReplyLineIsAProtocolError) {
  use_script(std::string(kWarmupOk) + R"(
printf '%s\n' '{"ok":true,"output":"a","error":null}'
sleep 0.2
printf '%s\n' '{"ok":true,"output":"b","error":null}')");
  auto helper = start_llama_helper("id", "/m.gguf");
  ASSERT_TRUE(helper) << helper.error().message;
  auto first = exchange_with_helper(*helper, generate());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->output, "a");
  // Waits well past the script's 0.2 seconds, so the surplus line arrives while no request is
  // pending. Without the pause it could come in after the second request had been sent and pass
  // for its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto second = exchange_with_helper(*helper, generate());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "Local llama.cpp helper sent a reply line that answered no request.");
  drop_helper_process(std::move(*helper));
}

// A helper that floods its output while no request waits: reading stops at the first line nobody
// asked for, so the flood is not queued; the helper is left with a closed pipe and ends, and is
// not used again.
TEST_F(ScriptedHelper, OutputWhileNoRequestWaitsStopsTheHelper) {
  // The file named go is the start signal for the flood. Its path is pasted between single quotes
  // in the script, so it must not contain one.
  const std::string go = folder.file("go").string();
  // A failed printf ends the script, which is how a closed pipe stops it. The last line is reached
  // only if all 200000 lines could be written; the sleep of 300 seconds then outlasts the test's
  // 120-second limit and makes a client that reads everything fail.
  use_script(std::string(kWarmupOk) + R"(
printf '%s\n' '{"ok":true,"output":"a","error":null}'
while [ ! -e ')" +
             go + R"(' ]; do sleep 0.05; done
i=0
while [ "$i" -lt 200000 ]; do printf '%s\n' '{"ok":true,"output":"flood","error":null}' || exit 0; i=$((i+1)); done
exec sleep 300)");
  auto helper = start_llama_helper("id", "/m.gguf");
  ASSERT_TRUE(helper) << helper.error().message;
  auto first = exchange_with_helper(*helper, generate());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->output, "a");
  // Created only after the first exchange is complete, so the flood begins while nobody waits for
  // a reply.
  folder.write("go", "");
  // The helper ends by itself once its output pipe is closed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::optional<ExitStatus> ended;
  // Polls instead of blocking, so a helper that never ends fails the check below and does not hang
  // the test run.
  while (!(ended = helper->process.try_wait()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ended) << "the flooding helper still runs";
  // Nothing of the flood was queued: only the protocol error.
  auto queued = helper->replies.try_receive();
  ASSERT_TRUE(queued.has_value());
  // The queue carries either a reply or a read failure, so the kind is checked before the text.
  const auto* failure = std::get_if<HelperReadFailure>(&*queued);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "Local llama.cpp helper sent a reply line that answered no request.");
  // The failure must be the only entry; a flood line behind it would mean that reading went on.
  EXPECT_FALSE(helper->replies.try_receive().has_value());
  EXPECT_FALSE(exchange_with_helper(*helper, generate()));
  drop_helper_process(std::move(*helper));
}

TEST_F(ScriptedHelper, AReplyLineLongerThanTheBoundIsRefused) {
  // Writes 2097152 letters x before the line end, twice the bound of 1048576, so the reader has to
  // give up before it has seen a whole line.
  use_script(std::string(kWarmupOk) + R"(
head -c 2097152 /dev/zero | tr '\0' x
echo)");
  auto helper = start_llama_helper("id", "/m.gguf");
  ASSERT_TRUE(helper) << helper.error().message;
  // The long time-out leaves room for writing two megabytes on a slow machine, so the error is the
  // length and not the wait.
  auto reply = exchange_with_helper(*helper, generate(60000));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message,
            "Local llama.cpp helper stdout failed: A line from the child process is longer than "
            "1048576 bytes.");
  stop_helper_process(*helper);
  drop_helper_process(std::move(*helper));
}

TEST_F(ScriptedHelper, ReplyFailures) {
  // The field first is the message of the first exchange after warmup. Where second is set,
  // another exchange follows on the same helper and must give that message.
  struct Case {
    std::string name;
    std::string body;
    std::string first;
    std::optional<std::string> second;
  };
  // In the first case the parser takes the n for the start of null and fails on the o, hence
  // column 2. In the second the shell's printf turns \377 into byte 255, which cannot occur in
  // UTF-8. That error ends the reading, so the next request finds no response.
  const std::vector<Case> cases = {
      {"invalid_json", "printf '%s\\n' 'not json'",
       "Local llama.cpp helper returned invalid JSON: expected ident at line 1 column 2",
       std::nullopt},
      {"not_utf8", "printf 'bad \\377 byte\\n'",
       "Local llama.cpp helper stdout failed: stream did not contain valid UTF-8",
       "Local llama.cpp helper exited without a response."},
      {"exits_silently", "exit 0", "Local llama.cpp helper exited without a response.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    use_script(std::string(kWarmupOk) + "\n" + c.body);
    auto helper = start_llama_helper("id", "/m.gguf");
    ASSERT_TRUE(helper) << c.name << ": " << helper.error().message;
    auto first = exchange_with_helper(*helper, generate());
    ASSERT_FALSE(first) << c.name;
    EXPECT_EQ(first.error().message, c.first) << c.name;
    if (c.second) {
      auto second = exchange_with_helper(*helper, generate());
      ASSERT_FALSE(second) << c.name;
      EXPECT_EQ(second.error().message, *c.second) << c.name;
    }
    stop_helper_process(*helper);
    drop_helper_process(std::move(*helper));
  }
}

// One level above the raw exchange, a reply becomes text or an error. An empty output is a valid
// result, whereas a null output is an error even when ok is true. A refusal passes on its own
// reason, or a general message if it gives none.
TEST_F(ScriptedHelper, GenerateReplies) {
  struct Case {
    std::string reply;
    std::optional<std::string> output;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"output":"","error":null})", "", ""},
      {R"({"ok":true,"output":null,"error":null})", std::nullopt,
       "Local llama.cpp helper returned no output."},
      {R"({"ok":false,"output":null,"error":"too long"})", std::nullopt, "too long"},
      {R"({"ok":false})", std::nullopt, "Local llama.cpp helper failed."},
  };
  for (const auto& c : cases) {
    // The reply is pasted between single quotes in the script, so a case must not contain one.
    use_script(std::string(kWarmupOk) + "\nprintf '%s\\n' '" + c.reply + "'");
    auto helper = start_llama_helper("id", "/m.gguf");
    ASSERT_TRUE(helper) << helper.error().message;
    settings::AiPostProcessingSettings settings;
    auto text = generate_with_helper(*helper, {"s", "u"}, settings);
    if (c.output) {
      ASSERT_TRUE(text) << c.reply;
      EXPECT_EQ(*text, *c.output);
    } else {
      ASSERT_FALSE(text) << c.reply;
      EXPECT_EQ(text.error().message, c.error);
    }
    stop_helper_process(*helper);
    drop_helper_process(std::move(*helper));
  }
}

// A time-out of 0 is replaced by 30000, not taken as no wait, while 6000 passes unchanged. NaN is
// already turned into 0.0 in the request, before the line is written.
TEST(GenerateRequest, TimeOutAndTemperature) {
  settings::AiPostProcessingSettings settings;
  settings.timeout_ms = 0;
  settings.temperature = std::numeric_limits<float>::quiet_NaN();
  const auto request = generate_request("/m.gguf", {"s", "u"}, settings);
  EXPECT_EQ(request.timeout_ms, 30000u);
  EXPECT_EQ(request.temperature, 0.0F);
  settings.timeout_ms = 6000;
  EXPECT_EQ(generate_request("/m.gguf", {"s", "u"}, settings).timeout_ms, 6000u);
}

TEST_F(ScriptedHelper, ExitedHelperReportsItsCode) {
  use_script(std::string(kWarmupOk) + "\nexit 2");
  auto helper = start_llama_helper("id", "/m.gguf");
  ASSERT_TRUE(helper) << helper.error().message;
  // The first request makes the script exit; the next one finds it gone.
  (void)exchange_with_helper(*helper, generate());
  // Gives the exit time to become visible, so the next exchange can report the exit code and not
  // merely a missing response.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto reply = exchange_with_helper(*helper, generate());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "Local llama.cpp helper exited with exit code: 2.");
  drop_helper_process(std::move(*helper));
}

TEST_F(ScriptedHelper, TimeOutStopsTheHelper) {
  use_script(std::string(kWarmupOk) + "\nsleep 30");
  auto helper = start_llama_helper("id", "/m.gguf");
  ASSERT_TRUE(helper) << helper.error().message;
  // Set after the start, so warmup still runs with the usual wait. The override then replaces the
  // 65000 ms that the request's 60000 would give.
  wait.set("1000");
  const auto started = std::chrono::steady_clock::now();
  auto reply = exchange_with_helper(*helper, generate(60000));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "Local llama.cpp helper timed out waiting for a response.");
  // The script sleeps for 30 seconds, so finishing within 10 shows both that the override was used
  // and that stopping the helper does not wait for the sleep to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(helper->stopped);
  // After a time-out the process must be gone as well as marked stopped, because a late answer
  // could otherwise be read as the reply to another request.
  EXPECT_NE(::kill(helper->process.pid(), 0), 0);
  auto again = exchange_with_helper(*helper, generate());
  EXPECT_FALSE(again);
  drop_helper_process(std::move(*helper));
}

// These bodies answer the warmup itself, so start_llama_helper fails and returns no helper, and
// there is nothing to stop or drop.
TEST_F(ScriptedHelper, WarmupFailures) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"(printf '%s\n' '{"ok":false,"output":null,"error":"no such model"}')", "no such model"},
      // A blank reason would leave the user with an empty failure.
      {R"(printf '%s\n' '{"ok":false,"output":null,"error":""}')",
       "Local llama.cpp helper warmup failed."},
      {R"(printf '%s\n' '{"ok":false}')", "Local llama.cpp helper warmup failed."},
      {"exit 3", "Local llama.cpp helper exited without a response."},
  };
  for (const auto& c : cases) {
    use_script(c.body);
    auto helper = start_llama_helper("id", "/m.gguf");
    ASSERT_FALSE(helper) << c.body;
    EXPECT_EQ(helper.error().message, c.expected) << c.body;
  }
}

TEST_F(ScriptedHelper, StandardErrorIsReadOnlyWithLogging) {
  // The message is printed before the warmup answer, because that part continues the loop and
  // would skip anything after it. With logging on, output on standard error must not disturb the
  // replies on standard output.
  use_script(std::string("printf 'loading\\n' >&2\n") + kWarmupOk);
  logs.set("yes");
  auto helper = start_llama_helper("id", "/m.gguf");
  ASSERT_TRUE(helper) << helper.error().message;
  stop_helper_process(*helper);
  drop_helper_process(std::move(*helper));
}

TEST_F(ScriptedHelper, Locating) {
  helper_variable.set(folder.file("nothing-here").string());
  auto missing = locate_llama_helper();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Local llama.cpp helper is not available. Expected detorvel_llama beside the Torvel "
            "executable.");

  // Locating only asks whether the path exists, so a folder is accepted. The mistake shows up when
  // the program is started, and that must give an error with a text.
  std::filesystem::create_directories(folder.file("a-folder"));
  helper_variable.set(folder.file("a-folder").string());
  auto located = locate_llama_helper();
  ASSERT_TRUE(located);
  EXPECT_EQ(*located, folder.file("a-folder"));
  auto started = start_llama_helper("id", "/m.gguf");
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().message.empty());
}

}  // namespace
}  // namespace torvel::detorvel
