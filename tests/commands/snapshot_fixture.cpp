/*
 * Gives the snapshot tests a closed world and fixed data to fill it with. SnapshotEnvironment
 * redirects process-wide state (two environment variables, the credential store and the cached
 * key) for its lifetime and puts back what it replaced. Within it, populate_data_folder writes
 * settings, history and model files, while populated_services supplies the parts that would
 * otherwise come from a controller, a runtime or audio hardware. The texts built from these go
 * through normalise, which removes the temporary paths, and are compared with files read by
 * golden. As the state is shared by the process, environments that overlap must end in reverse
 * order.
 */
#include "commands/snapshot_fixture.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "history/recording.h"
#include "history/store.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"

namespace torvel::testing {
namespace {

// Tells an unset variable from an empty one. The value is copied, since a later setenv may
// invalidate the pointer getenv returned.
std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A variable that was not set before is removed again, because setting it to an empty text would
// not be the same state.
void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// cannot loop. An empty search text would match at every position, hence the early return.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

SnapshotEnvironment::SnapshotEnvironment()
    : credentials_(std::make_shared<platform::FakeCredentialStore>()) {
  // Canonical, so symbolic links in the temporary path are resolved; normalise therefore has to
  // know both spellings of the folder.
  app_base_ = std::filesystem::canonical(folder_.path()) / "app";
  std::filesystem::create_directories(app_base_);
  previous_root_ = read_env("TORVEL_ROOT");
  setenv("TORVEL_ROOT", app_base_.c_str(), 1);
  previous_tz_ = read_env("TZ");
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ now, so that local days are counted in UTC on every
  // machine.
  tzset();
  previous_store_ = platform::use_credential_store(credentials_);
  // The key cache outlives a single test, so a key from an earlier one must not be found here.
  settings::clear_cached_azure_api_key();
}

// Puts back the store and both variables, and drops any key the test cached, which belongs to the
// fake store and not to the one coming back.
SnapshotEnvironment::~SnapshotEnvironment() {
  platform::use_credential_store(previous_store_);
  settings::clear_cached_azure_api_key();
  restore_env("TORVEL_ROOT", previous_root_);
  restore_env("TZ", previous_tz_);
  tzset();
}

// The app folder lies inside the data folder and must be replaced first: otherwise its path would
// come out as "<data>/app" and never as "<app>". The last call catches the spelling with
// unresolved links.
std::string SnapshotEnvironment::normalise(std::string json) const {
  replace_all(json, app_base_.string(), "<app>");
  replace_all(json, std::filesystem::canonical(folder_.path()).string(), "<data>");
  replace_all(json, folder_.path().string(), "<data>");
  return json;
}

// Values picked to be told apart from each other and to reach awkward cases; several tests rely on
// single ones, so a change here also means new golden files.
settings::AppSettings populated_settings() {
  settings::AppSettings s;
  // Quotes, a backslash, a line break, control characters and non-ASCII letters, so that writing
  // and reading the JSON has to escape properly.
  s.display_name = "Ada \"Quote\" \\ Lovelace\n\x01/\x7f \xc3\xa9t\xc3\xa9";
  s.hotkey = {1, true, true, false, 0x4A};
  s.transcription_engine = "whisper";
  s.default_model_path = "models\\ggml-base.en.bin";
  s.language = "en";
  // Matches "USB Headset" of populated_services only if case and outer blanks are ignored.
  s.selected_microphone = " usb headset ";
  s.vad_threshold = 0.1f;
  s.hangover_ms = 250;
  // Smaller than the five entries recorded below, so the limit is seen to work.
  s.history_limit = 3;
  s.history_retention_days = 0;
  s.writing_styles = {"formal", "casual", "very-casual"};
  s.user_dictionary = {settings::ReplacementEntry{"torval", "Torvel", true},
                       settings::VocabularyEntry{"Kubernetes", false}};
  s.phrases = {{"my address", "1 Main Street"}};
  s.recipes = {{"r-1", "Shorten", "", "Make it shorter."}};
  s.recipes_enabled = true;
  s.whisper_gpu_device = -1;
  s.ai_post_processing.enabled = true;
  s.ai_post_processing.provider = "Local";
  s.ai_post_processing.temperature = 0.2f;
  // A text that occurs nowhere else in the data, so a search for it in the output finds a leak and
  // nothing else.
  s.ai_post_processing.api_key = "sk-test-secret-key";
  s.overlay_appearance = settings::OverlayAppearance::Minimal;
  s.overlay_position = settings::OverlayPosition::TopRight;
  return s;
}

// Fills the nested parts of the controller but leaves some optional fields empty, so the golden
// text shows how both present and absent values are written.
ipc::ControllerSnapshot populated_controller() {
  ipc::ControllerSnapshot c;
  c.state = std::string(ipc::kStateFocusLost);
  c.pending_text_available = c.can_insert_pending = c.can_copy_pending = c.can_discard_pending =
      true;
  c.pending_final_text = "Meet at 3:30pm.";
  c.signal_level = 0.25;
  c.last_metrics =
      ipc::DictationMetrics{1500.0, true, "unix-ms:1700000000000", "unix-ms:1700000004000"};
  c.last_transcript = ipc::ProcessedTranscript{
      "unix-ms:1700000004000", "slack", "General \"team\"", std::nullopt, std::nullopt,
      "Meet at 3:30pm.",       "t-1"};
  ipc::DictationDebugSnapshot debug;
  debug.id = "debug-1700000000000";
  debug.started_at = "unix-ms:1700000000000";
  debug.completed_at = "unix-ms:1700000004000";
  debug.state = std::string(ipc::kDebugCompleted);
  debug.transcription_engine = "whisper";
  debug.transcription_model_path = "models\\ggml-base.en.bin";
  debug.language = "en";
  debug.target = {"slack", "General", std::nullopt, std::nullopt, "messaging"};
  debug.raw_model_output = "meet at half past three";
  debug.rule_input_text = "meet at half past three";
  debug.final_text = "Meet at 3:30pm.";
  debug.phrase_used = ipc::DictationDebugPhraseUse{"my address", "1 Main Street"};
  debug.dictionary_replacements = {{"dictionary", "torval", "torval", "Torvel"}};
  debug.vocabulary_corrections = {{"vocabulary_correction", "cube", "Kubernetes", 100, "phonetic"}};
  debug.text_transforms = {{"punctuation", "Natural punctuation", "meet", "Meet."}};
  // A call that failed: both optional fields are empty and the last one carries the error.
  debug.llm_calls = {{"local",
                      "gemma",
                      false,
                      "messaging",
                      {},
                      "system",
                      "user\ttext",
                      std::nullopt,
                      std::nullopt,
                      "helper timed out"}};
  debug.insertion = ipc::DictationDebugInsertion{true, false, true, "focus lost"};
  debug.dictionary_learning = {
      {"unix-ms:1700000009000", "added", "cube", "Kubernetes",
       settings::VocabularyEntry{"Kubernetes", true}, "Learned it."},
      {"unix-ms:1700000010000", "skipped", "a", "b", std::nullopt, "Too short."}};
  debug.errors = {"first error"};
  // The debug record is copied in here, so each field has to be set before this line.
  c.last_debug = debug;
  c.retry_available = true;
  return c;
}

// Needs a living SnapshotEnvironment, since persist_settings finds its target through the
// redirected root. A failed ASSERT returns from this function only; the calling test runs on.
void populate_data_folder(const SnapshotEnvironment& environment) {
  ASSERT_TRUE(settings::persist_settings(populated_settings()));
  // The timestamps fall on three UTC days: h-2 is 60 seconds after h-1, h-3 a full day after h-1,
  // h-4 two days after it and h-5 100 seconds later.
  const auto store = history::history_store_for_path(environment.data_root() / "history.db");
  // [id, timestamp, process, title, text, duration, raw text]
  const std::vector<history::HistoryEntry> entries = {
      {"h-1", "unix-ms:1700000000000", "code", "main.cpp", std::nullopt, std::nullopt,
       "first entry", 1500.0, std::nullopt},
      {"h-2", "unix-ms:1700000060000", "firefox", "Docs", "https://example.org/a?b=1",
       "example.org", "second entry here", 0.25, "second entry here um"},
      {"h-3", "unix-ms:1700086400000", "slack", std::nullopt, std::nullopt, std::nullopt, "third",
       std::nullopt, std::nullopt},
      {"h-4", "unix-ms:1700172800000", "code", std::nullopt, std::nullopt, std::nullopt,
       "fourth entry", 2000.0, std::nullopt},
      {"h-5", "unix-ms:1700172900000", "code", std::nullopt, std::nullopt, std::nullopt, "fifth",
       1e16, std::nullopt},
  };
  // Recorded from oldest to newest, which makes h-5 the one expected at the front of a snapshot.
  for (const auto& entry : entries)
    ASSERT_TRUE(history::record_history_entry(store, entry));
  const std::string model(2048, 'w');
  environment.folder().write("Torvel/models/ggml-base.en.bin", model);
  environment.folder().write("Torvel/models/silero_vad.onnx", model);
  // A pointer file is no model: tiny-en stays not installed.
  environment.folder().write("Torvel/models/ggml-tiny.en.bin",
                             "version https://git-lfs.github.com/spec/v1\noid sha256:00\n");
}

// Every closure returns fixed data, so the result does not depend on the microphones or models of
// the machine.
commands::CommandServices populated_services() {
  commands::CommandServices services;
  services.controller_snapshot = [] { return populated_controller(); };
  services.retry_available = [] { return true; };
  // Paths are built from the root handed in, so they lie in the temporary folder and normalise can
  // replace them.
  services.detorvel_state = [](const settings::AppSettings&, const std::filesystem::path& root) {
    commands::DetorvelState state;
    detorvel::LlmModelSnapshot model{"gemma-3-4b-it-q4-k-m",
                                     "Gemma 3 4B",
                                     "Balanced.",
                                     "Q4_K_M",
                                     "llm\\gemma.gguf",
                                     (root / "llm/gemma.gguf").string(),
                                     "2.5 GB",
                                     2489757856,
                                     false,
                                     false,
                                     std::string(64, 'a')};
    state.local_model = model;
    state.local_models = {model};
    state.local_runtime = {"ready",
                           "local-helper",
                           "gemma-3-4b-it-q4-k-m",
                           "Loaded.",
                           "unix-ms:1700000000000",
                           "unix-ms:1700000001000",
                           "unix-ms:1700000601000"};
    // The numbers agree with each other: 1024 of 4096 bytes is the 0.25 given as progress.
    state.install = {"downloading",
                     "gemma-3-4b-it-q4-k-m",
                     "Gemma 3 4B",
                     "Downloading...",
                     (root / "llm/gemma.partial").string(),
                     1024,
                     4096,
                     0.25};
    state.last_error = "helper exited";
    return state;
  };
  // The default is spelled in lower case on purpose of the comparison: it must still mark
  // "Built-in Microphone".
  services.input_devices = [] {
    return commands::InputDevices{{"Built-in Microphone", "USB Headset"}, "built-in microphone"};
  };
  return services;
}

// Returns the expected text for the caller to compare. A missing file reads as an empty string, so
// the comparison fails and shows the actual text.
std::string golden(const std::string& name, const std::string& actual) {
  const std::filesystem::path path =
      std::filesystem::path(TORVEL_TEST_SOURCE_DIR) / "tests/commands/golden" / name;
  // Being set is enough, whatever the value. The file is then overwritten with the actual text
  // before it is read, so the comparison passes and the change shows up in the source tree.
  if (std::getenv("TORVEL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before it is read below.
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace torvel::testing
