/*
 * Runs recipes and spoken instructions over a selection, with a fake desktop, model and
 * microphone. A clipboard run copies the selection of the remembered window with Ctrl+C, sends it
 * to the model, pastes the trimmed answer with Ctrl+V and puts the old clipboard back, while the
 * overlay goes from a running state to idle. The failure cases break that path at different points
 * and expect the clipboard and the overlay to end up as before. Instruction tests cover the single
 * recording slot, which is shared by the whole process and is therefore emptied before and after
 * each of them.
 */
#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "insertion/instructions.h"
#include "insertion/recipe_commands.h"
#include "insertion/selection_prompt.h"

namespace torvel::insertion {
namespace {

using platform::ClipboardFormat;
using platform::ClipboardSnapshot;

// An application with a text field: Ctrl+C copies its selection (if any), Ctrl+V replaces the
// selection with the clipboard's text.
class RecipeRunTest : public ::testing::Test {
 public:
  // The members are public because the failure cases reach them through a RecipeRunTest reference,
  // which protected access would not allow from a test class derived from it. Those cases also
  // call SetUp again by hand, so it must be repeatable. It puts back the window, the clipboard and
  // the services, but not the selection, the model's answer or the recorded requests.
  void SetUp() override {
    fake.windows.windows[5] = {100, "Notes", "/usr/bin/gedit", std::nullopt};
    fake.windows.active = 5;
    fake.clipboard.contents = before;
    fake.input.on_chord = [this](char letter) {
      if (letter == 'C' && !selection.empty()) fake.clipboard.copy_from_other(selection);
      if (letter == 'V') pasted = fake.clipboard.fetch({0, 100});
    };
    InsertionTarget target;
    target.hwnd = 5;
    target.process_id = 100;
    // The run takes no target argument. It goes to the window remembered here, as if the picker
    // had been opened over it.
    remember_selection_target(target);
    // Two recipes share the id r1 so that a test can tell which one is picked, and the third has a
    // prompt of spaces, which counts as empty.
    settings.recipes = {{"r1", "Shout", "", "Make it loud."},
                        {"r1", "Second", "", "unused"},
                        {"blank", "Blank", "", "   "}};
    services.read_settings = [this]() -> Result<settings::AppSettings> { return settings; };
    services.run_model = [this](const RecipeModelRequest& request) -> Result<std::string> {
      // Noted before the error is returned, so an empty list means that the model was not asked at
      // all, not that it failed.
      requests.push_back(request);
      if (model_error) return fail(*model_error);
      return model_answer;
    };
    services.hide_picker = [this]() -> Result<void> {
      ++hides;
      return {};
    };
    services.overlay = standalone_overlay_notifier(
        [this](const OverlayChange& change) { presented.push_back(change.payload); });
  }

  FakeDesktop fake;
  RecipeServices services;
  settings::AppSettings settings = settings::default_app_settings();
  // Text and an image together: a restore that brought back just the text would not compare equal.
  ClipboardSnapshot before{{ClipboardFormat{"UTF8_STRING", "UTF8_STRING", 8, "earlier"},
                            ClipboardFormat{"image/png", "image/png", 8, "PNG"}}};
  std::string selection = "quiet words";
  std::optional<std::string> pasted;
  // The white space around the answer shows where trimming happens: the clipboard run removes it,
  // the plain command returns it as it is.
  std::string model_answer = "  LOUD WORDS \n";
  std::optional<std::string> model_error;
  std::vector<RecipeModelRequest> requests;
  std::vector<OverlayPayload> presented;
  int hides = 0;
};

TEST_F(RecipeRunTest, ReplacesTheSelectionAndRestoresTheClipboard) {
  auto result = run_recipe_with_clipboard_task(fake.desktop(), services, "  r1 ");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "LOUD WORDS");
  EXPECT_EQ(pasted, "LOUD WORDS");
  // By now the clipboard has held the copied selection and then the answer, so equality means both
  // formats were put back.
  EXPECT_EQ(fake.clipboard.contents, before);
  EXPECT_EQ(hides, 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system_prompt, "Make it loud.");
  EXPECT_EQ(requests[0].user_message, "Input:\nquiet words\n\nOutput:");
  EXPECT_EQ(requests[0].app_type, "general");
  EXPECT_TRUE(requests[0].recipe);
  // The processing state, then the idle payload.
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_EQ(presented[0].status_text, "Recipe");
  EXPECT_EQ(presented[0].headline_text, "Running \u201CShout\u201D");
  EXPECT_EQ(presented[0].detail_text, "\u201Cquiet words\u201D");
  EXPECT_EQ(presented[1], build_overlay_payload());
}

TEST_F(RecipeRunTest, NothingSelectedNeverSendsTheOldClipboardText) {
  selection.clear();  // Ctrl+C copies nothing; "earlier" is still on the clipboard
  auto result = run_recipe_with_clipboard_task(fake.desktop(), services, "r1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "No text was selected. Highlight some text and try the recipe again.");
  // The old text must not reach the model: pasting a reworked "earlier" over the user's document
  // would be wrong, and it may be private.
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(fake.clipboard.contents, before);
  // The overlay is not told of a run until there is a selection, so there is no running state to
  // take back either.
  EXPECT_TRUE(presented.empty());
}

TEST_F(RecipeRunTest, FailuresRestoreAndDismiss) {
  struct Case {
    std::string name;
    std::function<void(RecipeRunTest&)> arrange;
    std::string recipe;
    std::string error;
  };
  const Case cases[] = {
      {"blank selection", [](RecipeRunTest& t) { t.selection = " \n\t "; }, "r1",
       "No text was selected. Highlight some text and try the recipe again."},
      {"blank prompt", [](RecipeRunTest&) {}, "blank", "Recipe prompt is empty."},
      {"provider error", [](RecipeRunTest& t) { t.model_error = "The provider is down."; }, "r1",
       "The provider is down."},
      {"blank output", [](RecipeRunTest& t) { t.model_answer = " \n "; }, "r1",
       "The recipe produced no output."},
      {"clipboard write",
       [](RecipeRunTest& t) {
         // The failure is switched on inside the model call, after the selection has been copied.
         // Set any earlier, it could stop the run before the step this case is about, the writing
         // of the result.
         t.services.run_model = [&t](const RecipeModelRequest&) -> Result<std::string> {
           t.fake.clipboard.set_failure = "Another program kept the clipboard.";
           return std::string("x");
         };
       },
       "r1", "Failed to write recipe result to clipboard: Another program kept the clipboard."},
      {"window closed", [](RecipeRunTest& t) { t.fake.windows.windows.erase(5); }, "r1",
       "The window with the selected text has been closed. Select the text again and retry."},
  };
  for (const auto& c : cases) {
    fake.windows.windows.clear();
    fake.clipboard.set_failure.reset();
    selection = "quiet words";
    model_answer = "LOUD";
    model_error.reset();
    presented.clear();
    SetUp();
    // Comes after SetUp, which would otherwise put back the window or the model that the case has
    // just changed.
    c.arrange(*this);
    auto result = run_recipe_with_clipboard_task(fake.desktop(), services, c.recipe);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    // Cleared after the task has returned, so in the clipboard case the restore had to succeed
    // with the failure still in place.
    fake.clipboard.set_failure.reset();
    EXPECT_EQ(fake.clipboard.contents, before) << c.name;
    // Starts as true, so the check below also fails if the callback is not run.
    bool active = true;
    (void)services.overlay->with_fields(
        [&](OverlayFields& f) { active = f.recipe_overlay_active; });
    EXPECT_FALSE(active) << c.name;
    // Cases that fail before the overlay is shown present nothing. Where something was presented,
    // the last payload must be the idle one, or the overlay would stay in its running state.
    if (!presented.empty()) {
      EXPECT_EQ(presented.back(), build_overlay_payload()) << c.name;
    }
  }
}

// Each row passes the checks before the one it is named for by its values: id, blank input,
// recipes enabled, recipe found, prompt not blank. Ids are trimmed but compared with case, so " r1
// " is found and "R1" is not.
TEST_F(RecipeRunTest, CommandChecksInOrder) {
  struct Case {
    std::string id;
    std::string input;
    bool enabled;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"  ", "text", true, fail("Recipe id is required.")},
      // A blank input succeeds before the settings are read.
      {"missing", "  ", false, std::string()},
      {"r1", "text", false, fail("Recipes are turned off in Torvel settings.")},
      {"R1", "text", true, fail("Recipe R1 was not found.")},
      {" r1 ", " text ", true, std::string("  LOUD WORDS \n")},
      {"blank", "text", true, fail("Recipe prompt is empty.")},
  };
  for (const auto& c : cases) {
    settings.recipes_enabled = c.enabled;
    auto result = run_recipe_task(services, c.id, c.input);
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.id;
    if (result) {
      EXPECT_EQ(*result, *c.expected) << c.id;
    } else {
      EXPECT_EQ(result.error().message, c.expected.error().message) << c.id;
    }
  }
  // The first of two recipes with one id runs, with the trimmed input.
  ASSERT_FALSE(requests.empty());
  // The prompt also shows that the last row, with the blank recipe, sent no request: the latest
  // one is still that of r1.
  EXPECT_EQ(requests.back().system_prompt, "Make it loud.");
  EXPECT_EQ(requests.back().raw_text, "text");
}

TEST(RecipePreview, JoinsWhiteSpaceAndCutsAt80Characters) {
  EXPECT_EQ(selection_preview("a  b\n\tc"), "\u201Ca b c\u201D");
  EXPECT_EQ(selection_preview(std::string(100, 'x')),
            "\u201C" + std::string(80, 'x') + "\u2026\u201D");
  // The text has 81 characters. Cutting after 80 leaves 79 letters and a space, and that space is
  // dropped before the ellipsis.
  EXPECT_EQ(selection_preview(std::string(79, 'x') + " y"),
            "\u201C" + std::string(79, 'x') + "\u2026\u201D");
  EXPECT_EQ(recipe_overlay_payload("  ", "t", settings::OverlayPosition::TopLeft).headline_text,
            "");
}

// Instructions on stand-in microphone and speech services.
class InstructionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services.read_settings = [] {
      return Result<settings::AppSettings>(settings::default_app_settings());
    };
    services.start_microphone = [this](const std::string&) -> Result<InstructionRecording> {
      ++started;
      // Copied into both callbacks, since the counter moves on with the next recording. The two
      // lists then tell which recording was finished and which was dropped.
      const int id = started;
      return InstructionRecording{[this, id]() -> Result<InstructionAudio> {
                                    finished.push_back(id);
                                    // Copies the audio at the moment of finishing, so a test may
                                    // change its length before that.
                                    return audio;
                                  },
                                  [this, id] { discarded.push_back(id); }};
    };
    services.load_dictation_settings = [] {
      return Result<transcription::DictationSettings>(
          transcription::DictationSettings{settings::default_app_settings(), "model"});
    };
    // Does nothing, so the length check sees exactly the number of samples the test has set.
    services.trim_silence = [](InstructionAudio&, float, std::int32_t) {};
    services.transcribe = [this](const InstructionAudio&,
                                 const transcription::DictationSettings&) -> Result<std::string> {
      return transcript;
    };
    // The slot outlives the fixture. A recording left in it would hold callbacks that point to a
    // destroyed test object, so it is emptied here and again in TearDown.
    cancel_instruction_recording();
  }
  void TearDown() override { cancel_instruction_recording(); }

  InstructionServices services;

  int started = 0;
  std::vector<int> finished;
  std::vector<int> discarded;
  // 3200 samples at 16000 a second are 200 ms, just long enough to be transcribed.
  InstructionAudio audio{std::vector<float>(3200, 0.1f), 16000};
  std::string transcript = "  make it formal ";
};

TEST_F(InstructionTest, RecordingSlot) {
  EXPECT_EQ(finish_instruction_recording(services).error().message,
            "No instruction is being recorded.");
  ASSERT_TRUE(start_instruction_recording(services));
  ASSERT_TRUE(start_instruction_recording(services));  // the first recording is stopped and dropped
  EXPECT_EQ(discarded, std::vector<int>{1});
  auto text = finish_instruction_recording(services);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "make it formal");
  // The second start replaced the first recording, so finishing reaches number 2, and number 1
  // went through the discard callback alone.
  EXPECT_EQ(finished, std::vector<int>{2});
  EXPECT_EQ(finish_instruction_recording(services).error().message,
            "No instruction is being recorded.");
  cancel_instruction_recording();  // nothing recorded: nothing happens
}

TEST_F(InstructionTest, FailuresLeaveTheSlotEmptyAndStopTheMicrophone) {
  InstructionServices failing;
  failing.start_microphone = [](const std::string&) -> Result<InstructionRecording> {
    return fail("Microphone worker failed during startup: no device");
  };
  EXPECT_EQ(start_instruction_recording(failing).error().message,
            "Microphone worker failed during startup: no device");
  // A microphone that fails to start must leave nothing in the slot, or this call would try to
  // finish a recording that does not exist.
  EXPECT_EQ(finish_instruction_recording(failing).error().message,
            "No instruction is being recorded.");

  // An unreadable model path stops the recording; its audio is dropped.
  std::vector<int> dropped;
  bool finished_audio = false;
  InstructionRecording recording{[&]() -> Result<InstructionAudio> {
                                   finished_audio = true;
                                   return InstructionAudio{};
                                 },
                                 [&] { dropped.push_back(1); }};
  // Has no transcribe function: the settings are loaded first, and their failure ends the task
  // before the audio is fetched or used.
  InstructionServices no_model;
  no_model.load_dictation_settings = []() -> Result<transcription::DictationSettings> {
    return fail("The speech model is not installed.");
  };
  EXPECT_EQ(transcribe_instruction_task(no_model, recording).error().message,
            "The speech model is not installed.");
  EXPECT_EQ(dropped, std::vector<int>{1});
  EXPECT_FALSE(finished_audio);
}

TEST_F(InstructionTest, TooShortOrBlankIsNotCaught) {
  audio.samples.resize(3199);  // under 200 ms at 16 kHz
  ASSERT_TRUE(start_instruction_recording(services));
  EXPECT_EQ(finish_instruction_recording(services).error().message, kDidNotCatchInstruction);
  // Long enough again, so it is now the blank transcript that leads to the same message.
  audio.samples.resize(3200);
  transcript = "   ";
  ASSERT_TRUE(start_instruction_recording(services));
  EXPECT_EQ(finish_instruction_recording(services).error().message, kDidNotCatchInstruction);
}

TEST_F(RecipeRunTest, InstructionsRunOverTheSelectionEvenWithRecipesOff) {
  settings.recipes_enabled = false;
  EXPECT_EQ(run_instruction_task(fake.desktop(), services, "   ").error().message,
            "Say what you want done with the selection.");
  // A blank instruction is refused before Ctrl+C is sent, so the user's clipboard is not touched
  // for nothing.
  EXPECT_EQ(fake.input.chords.size(), 0u);
  auto result = run_instruction_task(fake.desktop(), services, " translate to French ");
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system_prompt, instruction_system_prompt("translate to French"));
  // The trimmed instruction stands in a paragraph of its own, with blank lines around it and more
  // prompt text on both sides.
  EXPECT_NE(requests[0].system_prompt.find("\n\ntranslate to French\n\n"), std::string::npos);
  // An instruction has no recipe name, so the overlay shows its words in that place.
  EXPECT_EQ(presented[0].headline_text, "Running \u201Ctranslate to French\u201D");
}

}  // namespace
}  // namespace torvel::insertion
