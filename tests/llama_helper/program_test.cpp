// detorvel_llama driven through its standard streams, running llama.cpp on generated models.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "helper_protocol.h"
#include "tiny_llama.h"

namespace torvel::llama_helper {
namespace {

using testing::ProgramOptions;
using testing::ProgramRun;
using testing::TinyLlamaSpec;

const std::filesystem::path kProgram = DETORVEL_LLAMA_PROGRAM;

// One layer: the scripted answers need none, and each layer costs every decode a few
// synchronisations of llama.cpp's worker threads.
TinyLlamaSpec saying(std::vector<std::string> words) {
  // Each word is one vocabulary piece, and its leading "▁" comes out as a space, which is why the
  // expected answers begin with one.
  TinyLlamaSpec spec = testing::tiny_llama_saying(std::move(words));
  spec.n_layer = 1;
  return spec;
}

// Every model the tests use, written once for the suite.
class HelperProgram : public ::testing::Test {
 protected:
  // Writing the models once keeps the tests quick; they only read the files, so sharing them lets
  // no test affect another.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing::TempDataFolder>();
    TinyLlamaSpec no_template = saying({"▁Hello"});
    // Without a template of its own the model gets a second chain, which begins at the end of a
    // Llama 3 prompt. The answer " llama three" therefore shows that the prompt was laid out in
    // that form, where "▁Hello" would show another.
    no_template.chat_template.reset();
    no_template.chains.push_back({std::string(testing::kLlama3PromptEnd), "▁llama", "▁three"});
    TinyLlamaSpec unknown_template = saying({"▁Hello"});
    unknown_template.chat_template = "{% for m in messages %}{{ m.content }}{% endfor %}";
    // The last word is also the first, so the chain runs in a circle and the model never comes to
    // an end by itself.
    TinyLlamaSpec endless = saying({"▁the", "▁quick", "▁brown", "▁fox", "▁the"});
    // With no chains left there is nothing to say, and the model ends its answer at once.
    TinyLlamaSpec eog_first = saying({});
    eog_first.chains.clear();

    // Pieces like "<0xC3>" are single bytes, so a character can be spread over several tokens. The
    // entries built from them test how the program joins bytes into valid UTF-8.
    const std::map<std::string, TinyLlamaSpec> models = {
        {"hello", saying({"▁Hello", "▁world"})},
        {"morning", saying({"▁Good", "▁morning"})},
        {"no_template", no_template},
        {"unknown_template", unknown_template},
        {"long_piece", saying({"▁wonderfully", "▁world"})},
        {"split_char", saying({"▁caf", "<0xC3>", "<0xA9>", "<0xE2>", "<0x82>", "<0xAC>"})},
        {"incomplete_end", saying({"▁Hello", "<0xE2>", "<0x82>"})},
        {"malformed", saying({"<0xFF>", "▁Hello"})},
        {"bom", saying({"<0xEF>", "<0xBB>", "<0xBF>", "▁Hello"})},
        {"utf16_mark", saying({"<0xFE>", "<0xFF>", "▁Hello"})},
        {"control_piece", saying({"▁Hello", "<|im_start|>", "▁world"})},
        {"unknown_piece", saying({"▁Hello", "<unk>"})},
        {"endless", endless},
        {"eog_first", eog_first},
    };
    for (const auto& [name, spec] : models) {
      auto written = testing::write_tiny_llama(model(name), spec);
      ASSERT_TRUE(written.has_value()) << written.error().message;
    }
  }
  // Deletes the folder after the last test of the suite instead of leaving it to the destruction
  // of static objects at exit.
  static void TearDownTestSuite() { folder_.reset(); }

  // Only builds the path; a name that was not written by the set-up gives a path to a missing
  // file.
  static std::string model(const std::string& name) {
    return folder_->file(name + ".gguf").string();
  }

  // Borrows the string escaping of the reply writer, so that paths and prompts with quotes,
  // control characters or null bytes become valid JSON.
  static std::string quoted(const std::string& text) {
    std::string line = helper_response_line({.ok = true, .output = text, .error = {}});
    // The 20 characters cut in front are {"ok":true,"output": and the 15 at the end are
    // ,"error":null} with its line feed. An empty text gives a line of 37 characters and leaves
    // the two quotes. Both counts must follow a change in the reply's form.
    return line.substr(20, line.size() - 20 - 15);  // the output member as a JSON string
  }

  // The temperature is passed as text so that a test decides how the number is spelled, such as
  // "3" or "-1". No line feed is added: server requests need one between them, and the caller
  // supplies it.
  static std::string request(const std::string& action, const std::string& path,
                             const std::string& user = "please fix this", int max_tokens = 160,
                             const std::string& temperature = "0.0") {
    return R"({"action":")" + action + R"(","modelPath":)" + quoted(path) +
           R"(,"systemPrompt":"Clean up the text.","userPrompt":)" + quoted(user) +
           R"(,"temperature":)" + temperature + R"(,"maxTokens":)" + std::to_string(max_tokens) +
           "}";
  }

  // The expected line includes its line feed, so several replies can be joined with + and compared
  // with the whole output in one go.
  static std::string ok(const std::string& output) {
    return helper_response_line({.ok = true, .output = output, .error = {}});
  }
  static std::string error(const std::string& text) {
    return helper_response_line({.ok = false, .output = {}, .error = text});
  }

  // Two processors keep llama.cpp's worker threads from crowding tests that run side by side.
  static constexpr unsigned kProcessors = 2;

  // Takes the options by value, because it adds to them, and puts --server ahead of the arguments
  // the caller gave.
  static ProgramRun server(const std::string& input, ProgramOptions options = {}) {
    options.processors = kProcessors;
    options.args.insert(options.args.begin(), "--server");
    options.input = input;
    return testing::run_program(kProgram, options);
  }
  // Runs without --server, so the whole input is a single request.
  static ProgramRun one_shot(const std::string& input, ProgramOptions options = {}) {
    options.processors = kProcessors;
    options.input = input;
    return testing::run_program(kProgram, options);
  }

  static inline std::unique_ptr<testing::TempDataFolder> folder_;
};

// A warmup is answered with an empty output, and with logging not asked for nothing may appear on
// standard error.
TEST_F(HelperProgram, WarmupThenGenerateGreedily) {
  const ProgramRun run =
      server(request("warmup", model("hello")) + "\n" + request("generate", model("hello")) + "\n");
  EXPECT_EQ(run.out, ok("") + ok(" Hello world"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

// One server keeps its context between answers: a long prompt makes it grow, a short one after it
// reuses the larger one, another model gets its own; every answer is as from a fresh context.
TEST_F(HelperProgram, AnswersDoNotDependOnTheRequestsBefore) {
  std::string long_prompt;
  // Two characters 1500 times over make 3000, against 15 in the default user text.
  for (int i = 0; i < 1500; ++i)
    long_prompt += "a ";
  // The second long prompt comes straight after another model has answered, so the context has to
  // fit again following a switch.
  const std::string input = request("generate", model("hello")) + "\n" +
                            request("generate", model("hello"), long_prompt) + "\n" +
                            request("generate", model("hello")) + "\n" +
                            request("generate", model("morning")) + "\n" +
                            request("generate", model("hello"), long_prompt) + "\n";
  const ProgramRun run = server(input);
  EXPECT_EQ(run.out, ok(" Hello world") + ok(" Hello world") + ok(" Hello world") +
                         ok(" Good morning") + ok(" Hello world"));
  EXPECT_EQ(run.exit_code, 0);
}

// The expected line is spelled out here instead of coming from ok(). The other tests build their
// expectations with the same writer function and would not notice if its form changed; this one
// would.
TEST_F(HelperProgram, WarmupReplyIsTheExactLine) {
  const ProgramRun run =
      server(R"({"action":"warmup","modelPath":")" + model("hello") +
             R"(","systemPrompt":"","userPrompt":"","temperature":0.0,"maxTokens":1})"
             "\n");
  EXPECT_EQ(run.out, "{\"ok\":true,\"output\":\"\",\"error\":null}\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HelperProgram, AnswersFollowTheModelsScript) {
  struct Case {
    const char* model;
    std::string reply;
  };
  // A character split over tokens is put together again, and one left unfinished at the end is
  // dropped. Bytes that can't begin a character each become U+FFFD, so 0xFE 0xFF gives two. A
  // leading UTF-8 byte order mark disappears, a control piece adds no text, and an unknown piece
  // fails the request.
  const Case cases[] = {
      {"no_template", ok(" llama three")},
      {"unknown_template", error("ffi error -1")},
      {"long_piece", ok(" wonderfully world")},
      {"split_char", ok(" caf\xC3\xA9\xE2\x82\xAC")},
      {"incomplete_end", ok(" Hello")},
      {"malformed", ok("\xEF\xBF\xBD Hello")},
      {"bom", ok(" Hello")},
      {"utf16_mark", ok("\xEF\xBF\xBD\xEF\xBF\xBD Hello")},
      {"control_piece", ok(" Hello world")},
      {"unknown_piece", error("Unknown Token Type")},
      {"eog_first", ok("")},
  };
  // All requests go to one server in a row, so the cases also show that the two failures among
  // them don't disturb the answers that follow.
  std::string input;
  std::string expected;
  for (const Case& c : cases) {
    input += request("generate", model(c.model)) + "\n";
    expected += c.reply;
  }
  const ProgramRun run = server(input);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exit_code, 0);
}

// The scripted word wins at each of these temperatures, so sampling doesn't make the result
// random. An integer and a negative number are accepted as well.
TEST_F(HelperProgram, SamplingWithTemperatureFollowsTheScriptToo) {
  std::string input;
  for (const char* temperature : {"0.15", "0.2", "0.7", "0.7", "3", "-1"}) {
    input += request("generate", model("hello"), "fix", 160, temperature) + "\n";
  }
  const ProgramRun run = server(input);
  std::string expected;
  // The count must match the number of temperatures in the list above.
  for (int i = 0; i < 6; ++i)
    expected += ok(" Hello world");
  EXPECT_EQ(run.out, expected);
}

// The limit counts the words of the answer and not its end: " Hello world" fits in 2 and is cut
// off at 1. A limit of 0 is raised to 1, as the second message shows. A cut-off answer is reported
// as an error without the partial text.
TEST_F(HelperProgram, AnswerCutOffByTheTokenLimitIsAFailure) {
  const ProgramRun run = server(request("generate", model("endless"), "fix", 5) + "\n" +
                                request("generate", model("endless"), "fix", 0) + "\n" +
                                request("generate", model("hello"), "fix", 2) + "\n" +
                                request("generate", model("hello"), "fix", 1) + "\n");
  EXPECT_EQ(run.out,
            error("De-Torvel output hit the token limit of 5 tokens before the model finished.") +
                error("De-Torvel output hit the token limit of 1 tokens before the model "
                      "finished.") +
                ok(" Hello world") +
                error("De-Torvel output hit the token limit of 1 tokens before the model "
                      "finished."));
}

TEST_F(HelperProgram, SwitchesModelsAndBack) {
  ProgramOptions logs;
  // The blanks around the value are deliberate: it still turns the logs on.
  logs.env["TORVEL_DETORVEL_LLAMA_LOGS"] = " yes ";
  const std::string hello = model("hello");
  const std::string morning = model("morning");
  // Another spelling of the path to the same file. The log must show it as it was requested, not
  // in a shortened form.
  const std::string hello_again = folder_->path().string() + "//./hello.gguf";
  // The request for the missing file stands between two for morning. The second of these causes no
  // load, so a failed load leaves the model before it in place.
  const ProgramRun run = server(
      request("warmup", hello) + "\n" + request("generate", hello) + "\n" +
          request("generate", morning) + "\n" + request("generate", "/missing/model.gguf") + "\n" +
          request("generate", morning) + "\n" + request("generate", hello_again) + "\n",
      logs);
  EXPECT_EQ(run.out, ok("") + ok(" Hello world") + ok(" Good morning") +
                         error("null result from llama cpp") + ok(" Good morning") +
                         ok(" Hello world"));
  // One load each for hello, morning, the missing file and hello again; none for the repeats.
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits standard error into lines and keeps those about loading, since other log lines may
  // stand between them. A last piece without a line feed is ignored.
  for (std::size_t nl; (nl = run.err.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = run.err.substr(start, nl - start);
    if (line.starts_with("loading model ") || line.starts_with("loaded model ")) {
      // Cuts off the elapsed time, which differs from run to run; a line without it is kept whole.
      lines.push_back(line.substr(0, line.find(" elapsed_ms=")));
    }
  }
  // The missing file has a "loading" line but no "loaded" line, as the second is written after
  // success.
  const std::vector<std::string> expected = {
      "loading model path=" + hello + " n_gpu_layers=4294967295",
      "loaded model path=" + hello,
      "loading model path=" + morning + " n_gpu_layers=4294967295",
      "loaded model path=" + morning,
      "loading model path=/missing/model.gguf n_gpu_layers=4294967295",
      "loading model path=" + hello_again + " n_gpu_layers=4294967295",
      "loaded model path=" + hello_again,
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HelperProgram, FailedRequestsAreAnsweredAndTheLoopGoesOn) {
  const std::string warmup_line = request("warmup", model("hello"));
  const ProgramRun run =
      server("\n   \n" + request("generate", "/missing.gguf") + "\n" + " \t" + warmup_line +
             " \r\n" + request("generate", model("hello") + std::string("\0x", 2)) + "\n" +
             R"({"action":"warmup"})" + "\n" + request("generate", model("hello"), "a\0b") + "\n" +
             request("generate", model("hello")));  // no final line feed
  // The null byte directly follows the path, so its position equals the path's length. Column 19
  // is the length of {"action":"warmup"}, where the parser finds the object closed without the
  // field. The last request is answered although no line feed ends it.
  EXPECT_EQ(run.out, error("EOF while parsing a value at line 1 column 0") +
                         error("EOF while parsing a value at line 1 column 0") +
                         error("null result from llama cpp") + ok("") +
                         error("null byte in string nul byte found in provided data at position: " +
                               std::to_string(model("hello").size())) +
                         error("missing field `modelPath` at line 1 column 19") +
                         ok(" Hello world") + ok(" Hello world"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

// Unlike a request that fails to parse, a line that isn't UTF-8 counts as a failed read and stops
// the loop. The reply already written stays, and the warmup after it gets none.
TEST_F(HelperProgram, InvalidUtf8LineEndsTheServer) {
  const ProgramRun run = server(request("warmup", model("hello")) + "\n" + "{\"x\":\"\xFF\"}\n" +
                                request("warmup", model("hello")) + "\n");
  EXPECT_EQ(run.out, ok(""));
  EXPECT_EQ(run.err, "stream did not contain valid UTF-8\n");
  EXPECT_EQ(run.exit_code, 1);
}

// The program has to see the failed write as an error and report it. If the broken pipe's signal
// ended it, there would be neither this message nor exit code 1.
TEST_F(HelperProgram, ClosedOutputEndsTheServer) {
  ProgramOptions closed;
  closed.output_closed = true;
  const ProgramRun run = server(request("warmup", model("hello")) + "\n", closed);
  EXPECT_EQ(run.err, "Broken pipe (os error 32)\n");
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(HelperProgram, ServerModeNeedsTheExactOption) {
  const std::string input = request("warmup", model("hello")) + "\n";
  // Calls run_program directly, since the server() helper would add the option itself. The option
  // may stand among other arguments, but another case or an added "=1" doesn't count.
  for (const auto& [args, server_mode] :
       std::vector<std::pair<std::vector<std::string>, bool>>{{{"--server"}, true},
                                                              {{"x", "--server", "y"}, true},
                                                              {{"--SERVER"}, false},
                                                              {{"--server=1"}, false},
                                                              {{}, false}}) {
    ProgramOptions options;
    options.args = args;
    options.input = input;
    options.processors = kProcessors;
    const ProgramRun run = testing::run_program(kProgram, options);
    // The same warmup request tells the modes apart: the server sends an empty reply line, while a
    // one-shot run generates the answer.
    EXPECT_EQ(run.out, server_mode ? ok("") : " Hello world") << (args.empty() ? "" : args[0]);
  }
}

// One-shot mode doesn't look at the action, so a warmup is answered in full. The text comes
// without JSON around it and without a line feed.
TEST_F(HelperProgram, OneShotPrintsTheBareAnswer) {
  const ProgramRun warmup = one_shot(request("warmup", model("hello")));
  EXPECT_EQ(warmup.out, " Hello world");
  EXPECT_EQ(warmup.err, "");
  EXPECT_EQ(warmup.exit_code, 0);

  // Here one request may spread over several lines, end in a line feed and leave out the action;
  // the server takes one request per line.
  const std::string spread = "{\r\n  \"modelPath\": " + quoted(model("morning")) +
                             ",\r\n  \"systemPrompt\": \"\",\r\n  \"userPrompt\": \"x\",\r\n"
                             "  \"temperature\": 0,\r\n  \"maxTokens\": 20\r\n}\n";
  EXPECT_EQ(one_shot(spread).out, " Good morning");

  // An empty answer is a success, and only the exit code tells it from a failure, which also
  // prints nothing on standard output.
  const ProgramRun empty_answer = one_shot(request("generate", model("eog_first")));
  EXPECT_EQ(empty_answer.out, "");
  EXPECT_EQ(empty_answer.exit_code, 0);
}

TEST_F(HelperProgram, OneShotFailuresGoToStandardError) {
  struct Case {
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0\n"},
      {"\n", "EOF while parsing a value at line 2 column 0\n"},
      {request("generate", model("hello")) + "\n\xC2\xA0",
       "trailing characters at line 2 column 1\n"},
      {request("generate", "/missing.gguf"), "null result from llama cpp\n"},
      {request("generate", model("unknown_template")), "ffi error -1\n"},
      {request("generate", model("endless"), "fix", 3),
       "De-Torvel output hit the token limit of 3 tokens before the model finished.\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = one_shot(c.input);
    // Standard output stays empty on failure, even when the token limit stopped an answer that had
    // already begun.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 1);
  }
}

TEST_F(HelperProgram, OneShotLogLine) {
  ProgramOptions logs;
  logs.env["TORVEL_DETORVEL_LLAMA_LOGS"] = "1";
  const ProgramRun run = one_shot(request("generate", model("hello")), logs);
  EXPECT_EQ(run.out, " Hello world");
  // Compares just the beginning, because further log lines may follow this one.
  EXPECT_TRUE(run.err.starts_with("loading one-shot model path=" + model("hello") +
                                  " n_gpu_layers=4294967295\n"))
      << run.err;
}

// Every layer goes to the Vulkan device when there is one (Mesa's lavapipe, named for ggml) and
// the speech model may use it, and the CPU answers alike when there is none or the speech model
// is kept on the CPU; llama.cpp's log names the buffers it made on the device.
TEST_F(HelperProgram, OffloadsEveryLayerToTheGpuOrRunsOnTheCpu) {
  // An empty optional stands for a variable that the case gives no value. on_gpu is kept apart
  // from devices because the latter is only what the program announces, while the former is
  // checked against the buffers llama.cpp reports.
  struct Case {
    const char* what;
    std::optional<std::string> visible;
    std::optional<std::string> drivers;
    std::optional<std::string> device;  // the speech model's, as the desktop program names it
    std::string devices;
    bool on_gpu;
  } cases[] = {
      {"lavapipe named", "0", std::nullopt, std::nullopt, "compute devices gpu=\"Vulkan0 llvmpipe",
       true},
      {"lavapipe named, chosen by its number", "0", std::nullopt, "0",
       "compute devices gpu=\"Vulkan0 llvmpipe", true},
      // The GPU's backend is not even loaded: the devices line names the CPU alone.
      {"lavapipe named, the speech model on the CPU", "0", std::nullopt, "cpu",
       "compute devices cpu=", false},
      {"lavapipe named, a number that names no GPU", "0", std::nullopt, "7",
       "compute devices gpu=\"Vulkan0 llvmpipe", true},
      {"no GPU device", std::nullopt, std::nullopt, "auto", "compute devices gpu=none", false},
      {"no driver", "0", "/nonexistent/torvel-icd.json", std::nullopt, "compute devices gpu=none",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOptions options;
    // The logs must be on, as the device checks below read them from standard error.
    options.env["TORVEL_DETORVEL_LLAMA_LOGS"] = "1";
    options.env["GGML_VK_VISIBLE_DEVICES"] = c.visible;
    options.env["VK_ICD_FILENAMES"] = c.drivers;
    // The Vulkan loader prefers this variable to VK_ICD_FILENAMES, so a value from the surrounding
    // environment could override the drivers the case chose.
    options.env["VK_DRIVER_FILES"] = std::nullopt;
    options.env["TORVEL_LLAMA_DEVICE"] = c.device;
    const ProgramRun run = one_shot(request("generate", model("hello")), options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, " Hello world");
    EXPECT_NE(run.err.find(c.devices), std::string::npos) << run.err;
    // Compares two truth values, so a device buffer that appears in a CPU case fails just like one
    // that is missing in a GPU case.
    EXPECT_EQ(run.err.find("Vulkan0 model buffer size") != std::string::npos, c.on_gpu) << run.err;
  }
}

}  // namespace
}  // namespace torvel::llama_helper
