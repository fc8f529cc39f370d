// scripts/lib/tsan_summary.py over small ThreadSanitizer reports: a report is ours as soon as one
// frame of either racing stack (or of the stack a mutex or signal report prints with no header)
// is in our folders, whatever library frames sit on top of it, and only a report with no such
// frame is put down to a library.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::testing {
namespace {

// The script under test runs straight from the source tree, while the reports it reads are written
// to a temporary folder.
const std::filesystem::path kSource = TORVEL_TEST_SOURCE_DIR;

// Frames as ThreadSanitizer prints them; ROOT stands for the checked-out tree.
constexpr const char* kInterceptor =
    "#0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:827 "
    "(libtsan.so.2+0x5c4b0)";
// The module in brackets is one of our own test programs, since header templates are compiled into
// it, but the source path is under /usr/include. The path therefore has to decide whose frame this
// is: going by the module would count JSON code as ours.
constexpr const char* kJsonWrite =
    "#0 nlohmann::json_abi_v3_11_2::basic_json<std::map, std::vector, std::__cxx11::basic_string<"
    "char, std::char_traits<char>, std::allocator<char> >, bool, long, unsigned long, double, "
    "std::allocator, nlohmann::json_abi_v3_11_2::adl_serializer, std::vector<unsigned char, "
    "std::allocator<unsigned char> > >::operator[](char const*) "
    "/usr/include/nlohmann/json.hpp:2100 (torvel_settings_tests+0x5e8c1)";
// This frame is number 0 and the string frame below is number 1, so the case that stacks them
// gives its own frame number 2.
constexpr const char* kJsonRead =
    "#0 nlohmann::json_abi_v3_11_2::basic_json<>::is_object() const "
    "/usr/include/nlohmann/json.hpp:1340 (torvel_settings_tests+0x5e123)";
constexpr const char* kStdString =
    "#1 std::__cxx11::basic_string<char>::_M_assign(std::__cxx11::basic_string<char> const&) "
    "/usr/include/c++/12/bits/basic_string.tcc:290 (libstdc++.so.6+0x14e8d2)";

// Builds a frame with a source path under the tree. own(1, "torvel::Cache::put()",
// "src/core/cache.cpp", 40) gives "#1 torvel::Cache::put() ROOT/src/core/cache.cpp:40
// (torvel_tests+0x1040)", the offset being just 1000 plus the line to keep frames apart.
std::string own(int n, const std::string& function, const std::string& file, int line) {
  return "#" + std::to_string(n) + " " + function + " ROOT/" + file + ":" + std::to_string(line) +
         " (torvel_tests+0x" + std::to_string(1000 + line) + ")";
}

// Builds a frame without debug information: "<null>" stands where the source path would be, so the
// module is the only hint of its origin, as in "#0 g_hash_table_lookup <null>
// (libglib-2.0.so.0+0x1a2b)".
std::string library(int n, const std::string& function, const std::string& module) {
  return "#" + std::to_string(n) + " " + function + " <null> (" + module + "+0x1a2b)";
}

// One block of a report. The frames run from the innermost call outwards and already carry their
// numbers, so a case must number them in order itself.
struct Stack {
  std::string header;  // empty: the stack printed straight under the warning
  std::vector<std::string> frames;
};

// Lays the blocks out as one report: the header is indented by two spaces, its frames by four, and
// a blank line closes the block. The summary line repeats only the kind and names no frame, so the
// script has to find its answer in the stacks.
std::string report(const std::string& kind, const std::vector<Stack>& stacks) {
  std::string text = "==================\nWARNING: ThreadSanitizer: " + kind + " (pid=4242)\n";
  for (const Stack& stack : stacks) {
    if (!stack.header.empty()) text += "  " + stack.header + "\n";
    for (const std::string& frame : stack.frames)
      text += "    " + frame + "\n";
    text += "\n";
  }
  text += "SUMMARY: ThreadSanitizer: " + kind + "\n==================\n";
  return text;
}

// Writes one report per case, runs the script on it as a separate process, and checks both the
// exit code and the line printed under the expected group heading.
TEST(TsanSummary, AReportIsOursWhenAnyFrameOfEitherStackIs) {
  struct Case {
    const char* name;
    const char* kind;
    std::vector<Stack> stacks;
    bool ours;
    // Looked for as a substring, so a case may leave out the start or the end of the line, such as
    // the rest of a long template name after "(in nlohmann::".
    std::string key;  // the group's line: the first own frame, or the library's acting frame
  };
  // When library frames lie above our first frame, the line also names the topmost of them that is
  // not an interceptor. In the second case memcpy is passed over and pa_mutex_free is named, not
  // pa_threaded_mainloop_free beneath it. The fourth case has frames of ours, but only under the
  // "Location" and "Thread" headers, so it must stay with the libraries, even though the ggml
  // frames name our test program as their module.
  const std::vector<Case> cases = {
      {"ours in the first stack",
       "data race",
       {{"Write of size 8 at 0x7b0400000010 by thread T2:",
         {kInterceptor, own(1, "torvel::Cache::put()", "src/core/cache.cpp", 40),
          own(2, "torvel::run()", "src/core/worker.cpp", 12)}},
        {"Previous read of size 8 at 0x7b0400000010 by main thread:",
         {library(0, "g_hash_table_lookup", "libglib-2.0.so.0")}}},
       true,
       "torvel::Cache::put() src/core/cache.cpp:40"},
      {"ours only in the second stack, below the library",
       "data race",
       {{"Write of size 4 at 0x7b0c00001000 by thread T3:",
         {library(0, "pa_mutex_lock", "libpulsecommon-16.1.so"),
          library(1, "pa_threaded_mainloop_lock", "libpulse.so.0")}},
        {"Previous write of size 4 at 0x7b0c00001000 by main thread:",
         {kInterceptor, library(1, "pa_mutex_free", "libpulsecommon-16.1.so"),
          library(2, "pa_threaded_mainloop_free", "libpulse.so.0"),
          own(3, "torvel::platform::PulseSession::~PulseSession()",
              "src/platform/linux/pulse_session.cpp", 88)}}},
       true,
       "torvel::platform::PulseSession::~PulseSession() src/platform/linux/pulse_session.cpp:88 "
       "(in pa_mutex_free (libpulsecommon-16.1.so))"},
      {"one JSON value raced by two of our threads",
       "data race",
       {{"Write of size 1 at 0x7b0800000020 by thread T1:",
         {kJsonWrite, own(1, "torvel::settings::remember()", "src/settings/recent.cpp", 31)}},
        {"Previous read of size 1 at 0x7b0800000020 by main thread:",
         {kJsonRead, kStdString,
          own(2, "torvel::settings::recall()", "src/settings/recent.cpp", 57)}}},
       true,
       "torvel::settings::remember() src/settings/recent.cpp:31 (in nlohmann::"},
      {"wholly inside a library",
       "data race",
       {{"Read of size 4 at 0x7b1000000040 by thread T5:",
         {kInterceptor, library(1, "ggml_compute_forward_mul_mat", "torvel_tests"),
          library(2, "ggml_graph_compute_thread", "torvel_tests")}},
        {"Previous write of size 4 at 0x7b1000000040 by thread T6:",
         {library(0, "OrtApis::Run", "libonnxruntime.so.1")}},
        // Where the memory and the threads came from says nothing about who touched it.
        {"Location is heap block of size 64 at 0x7b1000000040 allocated by main thread:",
         {own(1, "torvel::transcription::load()", "src/transcription/model.cpp", 20)}},
        {"Thread T5 (tid=77, running) created by main thread at:",
         {own(1, "torvel::spawn_named_thread()", "src/core/thread.cpp", 60)}}},
       false,
       "data race: ggml_compute_forward_mul_mat (torvel_tests)"},
      {"a mutex of ours unlocked by the wrong thread: its stack has no header",
       "unlock of an unlocked mutex (or by a wrong thread)",
       {{"",
         {"#0 pthread_mutex_unlock "
          "../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:4338 "
          "(libtsan.so.2+0x439f1)",
          own(1, "torvel::platform::Capture::stop()", "src/platform/linux/capture.cpp", 70)}},
        {"Location is global 'm' of size 40 at 0x562ae65be080 (torvel_tests+0x4080)", {}},
        {"Mutex M9 (0x562ae65be080) created at:",
         {own(1, "torvel::platform::Capture::start()", "src/platform/linux/capture.cpp", 30)}}},
       true,
       "unlock of an unlocked mutex (or by a wrong thread): torvel::platform::Capture::stop() "
       "src/platform/linux/capture.cpp:70"},
      {"a library's signal handler: its stack has no header either",
       "signal handler spoils errno",
       {{"", {library(0, "JSC::signalHandlerSuspendResume", "libjavascriptcoregtk-4.1.so.0")}}},
       false,
       "signal handler spoils errno: JSC::signalHandlerSuspendResume (libjavascriptcoregtk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's report out of the next one's run.
    TempDataFolder folder;
    const std::filesystem::path root = folder.file("repo");
    std::string text = report(c.kind, c.stacks);
    // The real path is known only now, so the placeholder is swapped in the finished text, one
    // occurrence per pass until none is left.
    for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;)
      text.replace(at, 4, root.string());
    folder.write("repo/build-tsan/tsan-reports/r.4242", text);
    ProgramOptions options;
    // The root passed here is the same path that was put into the frames, which is what lets the
    // script recognise them as ours.
    options.args = {(kSource / "scripts/lib/tsan_summary.py").string(), root.string(),
                    folder.file("repo/build-tsan/tsan-reports/r.4242").string()};
    const ProgramRun ran = run_program("/usr/bin/python3", options);
    // The exit code is the verdict: 1 when a report is ours, 0 when it lies wholly in libraries.
    EXPECT_EQ(ran.exit_code, c.ours ? 1 : 0) << ran.out << ran.err;
    const std::string group =
        c.ours ? "own-code reports, by first own frame:" : "wholly inside libraries, by top frame:";
    // The search for the key starts at this heading, so a key printed only above it does not
    // count.
    const auto at = ran.out.find(group);
    EXPECT_NE(at, std::string::npos) << ran.out;
    // The check above lets the test go on, so without this condition a missing heading would be
    // reported as a missing key too.
    if (at != std::string::npos) {
      EXPECT_NE(ran.out.find(c.key, at), std::string::npos) << ran.out;
    }
  }
}

}  // namespace
}  // namespace torvel::testing
