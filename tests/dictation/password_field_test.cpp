// A dictation into a password field: the text is pasted and nothing else keeps it — not the
// pages, the pill, the history, the debug record, the log, the language model or the watch.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/log.h"
#include "core/secret_buffer.h"
#include "dictation/pending_text.h"
#include "dictation/pipeline.h"
#include "fake_world.h"

namespace torvel::dictation {
namespace {

using testing::FakeWorld;

constexpr std::string_view kSecretWord = "horse";

// A hotkey dictation of the world's transcript into its window in front.
Result<ControllerSnapshot> run_hotkey_dictation(FakeWorld& world) {
  return run_dictation_pipeline(
      world.context,
      PipelineInput{transcription::RecordedAudio{world.microphone->samples, 16000},
                    transcription::DictationSettings{world.settings, "/models/parakeet"},
                    "unix-ms:1000", world.foreground},
      PipelineEntry::Hotkey);
}

Result<ControllerSnapshot> run_into_password_field(FakeWorld& world) {
  world.foreground.password_field = true;
  world.transcript = "correct horse battery staple";
  world.settings.ai_post_processing.enabled = true;
  world.set_state(processing_controller_state());
  begin_debug_session(world.settings, "/models/parakeet", {});
  return run_hotkey_dictation(world);
}

std::string read_log(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}

void expect_no_trace(FakeWorld& world, const ControllerSnapshot& result) {
  ASSERT_TRUE(result.last_transcript);
  EXPECT_EQ(result.last_transcript->text, kHiddenDictationText);
  EXPECT_TRUE(world.history.empty());
  EXPECT_TRUE(world.watched.empty());
  EXPECT_TRUE(world.llm_inputs.empty());
  for (const auto& event : world.controller_events) {
    ASSERT_TRUE(!event.last_transcript ||
                event.last_transcript->text.find(kSecretWord) == std::string::npos);
    EXPECT_EQ(event.pending_final_text.find(kSecretWord), std::string::npos);
  }
  for (const auto& record : world.debug_events) {
    for (const auto* text :
         {&record.raw_model_output, &record.rule_input_text, &record.final_text}) {
      EXPECT_EQ(text->value_or("").find(kSecretWord), std::string::npos) << text->value_or("");
    }
    EXPECT_TRUE(record.text_transforms.empty());
    EXPECT_TRUE(record.dictionary_replacements.empty());
  }
}

TEST(PasswordField, ThePasteGetsTheTextAndNothingElseKeepsIt) {
  FakeWorld world;
  const auto log_path = world.folder.file("torvel.log");
  ASSERT_TRUE(install_log_file(log_path));
  auto result = run_into_password_field(world);
  uninstall_log_sink();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "Idle");
  ASSERT_EQ(world.inserted.size(), 1u);
  EXPECT_NE(world.inserted[0].first.find(kSecretWord), std::string::npos);
  expect_no_trace(world, *result);
  const std::string log = read_log(log_path);
  EXPECT_EQ(log.find(kSecretWord), std::string::npos) << log;
  EXPECT_EQ(log.find(text_fingerprint(world.inserted[0].first)), std::string::npos) << log;
  EXPECT_NE(log.find("history skipped for a password field"), std::string::npos) << log;
}

TEST(PasswordField, AFailedPasteKeepsTheTextPendingOutOfSight) {
  FakeWorld world;
  world.insert_error = "Failed to dispatch Ctrl+V. Sent 0/4 input events.";
  auto result = run_into_password_field(world);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "FocusLost");
  EXPECT_TRUE(result->pending_text_available);
  EXPECT_EQ(result->pending_final_text, kHiddenDictationText);
  expect_no_trace(world, *result);

  // Copy and insert still hand over the text itself; the copy is marked secret, so that no
  // clipboard manager keeps it.
  ASSERT_TRUE(copy_pending_to_clipboard(world.context));
  ASSERT_EQ(world.clipboard.size(), 1u);
  EXPECT_NE(world.clipboard[0].find(kSecretWord), std::string::npos);
  EXPECT_EQ(world.clipboard_uses, std::vector{platform::ClipboardUse::Secret});

  // Once more, and this time the user's Insert pastes it.
  ASSERT_TRUE(run_into_password_field(world));
  world.insert_error.reset();
  auto inserted = insert_pending(world.context);
  ASSERT_TRUE(inserted) << inserted.error().message;
  ASSERT_EQ(world.inserted.size(), 1u);
  EXPECT_EQ(world.inserted[0].first, world.clipboard[0]);
  EXPECT_TRUE(world.watched.empty());
  EXPECT_EQ(inserted->controller.pending_final_text, "");
  EXPECT_EQ((*world.coordinator().lock())->pending_hidden_text, "");
}

// Typing into the password field stopped part way (the focus moved): what was typed is in the
// field, only the rest stays pending, still out of sight, and the next Insert types only the
// rest; a second stop leaves the rest of the rest.
TEST(PasswordField, ATypingThatStopsPartWayKeepsOnlyTheRestPending) {
  FakeWorld world;
  const std::string stopped = "The typing stopped because the focus moved.";
  std::string field;
  // Each attempt types this many bytes, then the focus moves.
  std::size_t typed_per_try = 8;
  world.context.ports.insert_text = [&](std::string& text, InsertionTarget) -> Result<void> {
    const std::size_t typed = std::min(typed_per_try, text.size());
    field += text.substr(0, typed);
    if (typed == text.size()) return {};
    text.erase(0, typed);
    return fail(stopped);
  };
  auto result = run_into_password_field(world);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "FocusLost");
  EXPECT_EQ(result->pending_final_text, kHiddenDictationText);
  ASSERT_TRUE(result->last_debug && result->last_debug->insertion);
  EXPECT_EQ(result->last_debug->insertion->error, stopped);
  EXPECT_EQ(field, "correct ");
  EXPECT_EQ((*world.coordinator().lock())->pending_hidden_text, "horse battery staple");

  auto again = insert_pending(world.context);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, stopped);
  EXPECT_EQ(field, "correct horse ba");
  EXPECT_EQ((*world.coordinator().lock())->pending_hidden_text, "ttery staple");

  typed_per_try = 100;
  ASSERT_TRUE(insert_pending(world.context));
  EXPECT_EQ(field, "correct horse battery staple");
  EXPECT_EQ((*world.coordinator().lock())->pending_hidden_text, "");
}

// A password gets the words as the model heard them: no full stop, capital, dictionary word,
// phrase, spoken time, writing style or language-model rewrite is added. The same words into an
// ordinary field are cleaned up (the control).
TEST(PasswordField, TheFieldGetsTheWordsAsHeard) {
  struct Case {
    const char* name;
    std::string heard;
    std::function<void(settings::AppSettings&)> setup;
    std::string password;  // what a password field gets
  };
  const Case cases[] = {
      {"sentence punctuation", "Zebra7 apfel9", [](settings::AppSettings&) {}, "Zebra7 apfel9"},
      {"spaces around the words", "  zebra7 apfel9 ", [](settings::AppSettings&) {},
       "zebra7 apfel9"},
      {"a dictionary replacement", "zebra7 apfel9",
       [](settings::AppSettings& s) {
         s.user_dictionary.push_back(settings::ReplacementEntry{"apfel9", "Apple9"});
       },
       "zebra7 apfel9"},
      {"a phrase", "open sesame",
       [](settings::AppSettings& s) {
         s.phrases.push_back({"open sesame", "Hunter2!"});
       },
       "open sesame"},
      {"a spoken time", "at 9 AM", [](settings::AppSettings&) {}, "at 9 AM"},
      {"the casual writing style", "zebra7 apfel9.",
       [](settings::AppSettings& s) { s.writing_styles.other = "very-casual"; }, "zebra7 apfel9."},
      {"the language model", "zebra7 apfel9",
       [](settings::AppSettings& s) { s.ai_post_processing.enabled = true; }, "zebra7 apfel9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool password : {true, false}) {
      FakeWorld world;
      world.foreground.password_field = password;
      world.transcript = c.heard;
      world.llm_text = "Zebra7, Apfel9!";
      c.setup(world.settings);
      world.set_state(processing_controller_state());
      auto result = run_hotkey_dictation(world);
      ASSERT_TRUE(result) << result.error().message;
      ASSERT_EQ(world.inserted.size(), 1u);
      if (password) {
        EXPECT_EQ(world.inserted[0].first, c.password);
      } else {
        EXPECT_NE(world.inserted[0].first, c.password) << "an ordinary field is cleaned up";
      }
    }
  }
}

}  // namespace
}  // namespace torvel::dictation

namespace torvel::dictation {
namespace {

// A field that gave no answer when the dictation started is asked again once the recording is
// over: only a field that then says it is no password field gets the ordinary treatment; one
// that says it is one, or still says nothing, keeps its text out of sight.
TEST(PasswordField, AFieldThatGaveNoAnswerAtTheStartIsAskedAgainAfterTheRecording) {
  struct Case {
    const char* name;
    bool answers_ordinary;
    bool answers_password;
  };
  const Case cases[] = {
      {"says it is an ordinary field", true, false},
      {"says it is a password field", false, true},
      {"still gives no answer", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.foreground.password_field = true;
    world.foreground.password_unconfirmed = true;
    int asked = 0;
    world.context.ports.confirm_password_target = [&](InsertionTarget target) {
      ++asked;
      if (c.answers_ordinary) target.password_field = false;
      if (c.answers_ordinary || c.answers_password) target.password_unconfirmed = false;
      return target;
    };
    world.transcript = "correct horse battery staple";
    world.set_state(processing_controller_state());
    auto result = run_hotkey_dictation(world);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(world.inserted.size(), 1u);
    EXPECT_EQ(world.inserted[0].second.password_field, !c.answers_ordinary);
    if (c.answers_ordinary) {
      EXPECT_EQ(world.history.size(), 1u);
      EXPECT_EQ(world.watched.size(), 1u);
      ASSERT_TRUE(result->last_transcript);
      EXPECT_NE(result->last_transcript->text, kHiddenDictationText);
    } else {
      expect_no_trace(world, *result);
    }
  }
}

// A field known from the start is not asked again.
TEST(PasswordField, AnAnsweredCheckIsNotAskedAgain) {
  FakeWorld world;
  int asked = 0;
  world.context.ports.confirm_password_target = [&](InsertionTarget target) {
    ++asked;
    return target;
  };
  ASSERT_TRUE(run_into_password_field(world));
  EXPECT_EQ(asked, 0);
}

// A password as the test holds it: every byte flipped, so that the only plain copies in the
// process are the ones the program made.
constexpr char kMask = 0x5A;

std::string masked(std::string_view plain) {
  std::string out(plain);
  for (char& c : out)
    c = static_cast<char>(c ^ kMask);
  return out;
}

// How often the masked text stands in plain in this process's writable memory, read through
// /proc/self/mem, the scan's own buffer left out.
std::size_t plain_copies_in_memory(const std::string& masked_text) {
  constexpr std::size_t kChunk = 1 << 20;
  void* buffer =
      ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) return 0;
  const auto own_begin = reinterpret_cast<std::uintptr_t>(buffer);
  const auto own_end = own_begin + kChunk;
  const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::ifstream maps("/proc/self/maps");
  const char first = static_cast<char>(masked_text[0] ^ kMask);
  const auto matches_at = [&](const char* at) {
    for (std::size_t k = 0; k < masked_text.size(); ++k) {
      if (at[k] != static_cast<char>(masked_text[k] ^ kMask)) return false;
    }
    return true;
  };
  std::size_t found = 0;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos)
      continue;
    if (begin < own_end && own_begin < end) continue;
    // A sanitizer's shadow memory is a reservation of terabytes, not the program's data.
    if (end - begin > (std::uintptr_t{1} << 32)) continue;
    // Chunks overlap by the text's length, so a copy across their border is seen once.
    for (std::uintptr_t at = begin; at < end;) {
      const std::size_t want = std::min<std::uintptr_t>(kChunk, end - at);
      const ssize_t got = ::pread(memory, buffer, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const char* data = static_cast<const char*>(buffer);
      const std::size_t size = static_cast<std::size_t>(got);
      for (std::size_t i = 0; i + masked_text.size() <= size; ++i) {
        const void* hit = std::memchr(data + i, first, size - masked_text.size() + 1 - i);
        if (hit == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        if (matches_at(data + i)) ++found;
      }
      if (want < kChunk || size <= masked_text.size()) break;
      at += size - masked_text.size() + 1;
    }
  }
  ::close(memory);
  ::munmap(buffer, kChunk);
  return found;
}

// Once a password dictation is over (typed, or kept pending and then inserted or discarded), no
// copy of its text is left in the program's memory, freed memory included. The end of the text is
// looked for: a freed block keeps all but its first bytes.
TEST(PasswordField, NoCopyOfThePasswordIsLeftInMemoryOnceItIsDone) {
  const std::string secret_mask = masked("Secret-7 correct horse battery staple Zq81");
  const std::string tail_mask = secret_mask.substr(secret_mask.size() - 16);
  {
    // The scan sees a plain copy, and none once it is wiped.
    std::string plain = masked(secret_mask);
    ASSERT_EQ(plain_copies_in_memory(tail_mask), 1u);
    wipe_text(plain);
    ASSERT_EQ(plain_copies_in_memory(tail_mask), 0u);
  }
  enum class Then { Nothing, InsertPending, DiscardPending };
  struct Row {
    const char* name;
    bool paste_fails;
    Then then;
  };
  const Row rows[] = {
      {"typed at once", false, Then::Nothing},
      {"kept pending, then inserted", true, Then::InsertPending},
      {"kept pending, then discarded", true, Then::DiscardPending},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    world.foreground.password_field = true;
    world.set_state(processing_controller_state());
    world.context.ports.transcribe_audio =
        [&](const transcription::RecordedAudio&,
            const transcription::DictationSettings&) -> Result<transcription::TranscriptionOutput> {
      return transcription::TranscriptionOutput{masked(secret_mask), "native-parakeet-v3:/m"};
    };
    bool fails = row.paste_fails;
    int typed = 0;
    world.context.ports.insert_text = [&](std::string& text, InsertionTarget) -> Result<void> {
      if (fails) return fail("Failed to dispatch Ctrl+V. Sent 0/4 input events.");
      EXPECT_EQ(masked(text), secret_mask);
      ++typed;
      return {};
    };
    begin_debug_session(world.settings, "/models/parakeet", {});
    auto result = run_hotkey_dictation(world);
    ASSERT_TRUE(result) << result.error().message;
    if (row.then != Then::Nothing) {
      EXPECT_EQ(result->state, "FocusLost");
      fails = false;
      auto after = row.then == Then::InsertPending ? insert_pending(world.context)
                                                   : discard_pending(world.context);
      ASSERT_TRUE(after) << after.error().message;
    }
    EXPECT_EQ(typed, row.then == Then::DiscardPending ? 0 : 1);
    EXPECT_EQ(plain_copies_in_memory(tail_mask), 0u);
  }
}

}  // namespace
}  // namespace torvel::dictation
