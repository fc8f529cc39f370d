#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "core/log.h"
#include "fake_desktop.h"
#include "fixtures/temp_data_folder.h"
#include "insertion/post_watch.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

TEST(TargetChange, SpansFromTokensFoldedLettersAndExactText) {
  struct Case {
    std::string text;
    std::string inserted;
    std::vector<TextSpan> spans;
  };
  const Case cases[] = {
      // Token pass and exact pass find the same range once.
      {"Dear Sam, Hello world. Bye", "Hello world.", {{10, 22}, {10, 21}}},
      // Tokens cover whole words with their punctuation; folded letters end at the last letter.
      {"say hello, world!", "Hello world", {{4, 17}, {4, 16}}},
      // "e-mail" is one token that differs from "email"; folded letters match.
      {"send an email now", "e-mail", {{8, 13}}},
      // A token without letters in the text breaks a token match.
      {"a - b", "a b", {}},
      {"abab", "ab", {{0, 2}}},
      {"two two", "two", {{0, 3}, {4, 7}}},
      {"", "text", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_inserted_text_spans(c.text, c.inserted), c.spans) << c.text;
  }
}

TEST(TargetChange, CorrectionAndMissReason) {
  struct Case {
    std::string inserted;
    std::string initial;
    std::string latest;
    std::optional<std::string> correction;
    std::string reason;
  };
  const Case cases[] = {
      {"Hello world.", "Dear Sam, Hello world. Bye", "Dear Sam, Hello word. Bye", "Hello word.",
       "unknown"},
      {"Hello world.", "Dear Sam, Hello world. Bye", "Dear Tom, Hello word. Bye", std::nullopt,
       "text-before-insertion-changed"},
      {"Hello world.", "Dear Sam, Hello world. Bye", "Dear Sam, Hello word. Ciao", std::nullopt,
       "text-after-insertion-changed"},
      {"teh answer", "teh answer", "  the answer ", "the answer", "unknown"},
      {"teh answer", "teh answer", "  ", std::nullopt, "corrected-text-empty"},
      {"teh answer", "teh answer", "teh answer ", std::nullopt, "corrected-text-same-as-inserted"},
      {"x y", "a x y b", "a  b", std::nullopt, "corrected-span-empty"},
      // Inner white space counts: the middle differs byte for byte.
      {"x y", "a x y b", "a x  y b", "x  y", "unknown"},
      {"x y", "a x y b", "a x y b", std::nullopt, "target-text-unchanged"},
      {"other", "a x y b", "a z b", std::nullopt, "inserted-text-not-found-in-initial-target-text"},
      {"  ", "a", "b", std::nullopt, "inserted-text-empty"},
      {"world", "world world", "world", std::nullopt, "text-after-insertion-changed"},
      {"y", "x y x", "x x", std::nullopt, "corrected-span-invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(analyze_target_change(c.inserted, c.initial, c.latest), c.correction) << c.latest;
    EXPECT_EQ(correction_miss_reason(c.inserted, c.initial, c.latest), c.reason) << c.latest;
  }
  // Typing the same text again over it is no correction either.
  EXPECT_EQ(correction_miss_reason("x", "a x b", "a  x  b"), "corrected-span-same-as-inserted");
}

TEST(TargetChange, DescribeCountsSpans) {
  EXPECT_EQ(describe_target_change("x", "a x b", "a y b"),
            "initial_span_candidates=1 latest_inserted_span_candidates=0 initial_changed=true "
            "whole_target_was_inserted=false");
}

// The watch on a fake desktop whose reads come from a list, one per read.
struct WatchRun {
  std::vector<std::pair<std::string, std::string>> learned;
  std::vector<std::chrono::milliseconds> learned_at;  // on the watch's clock
  std::chrono::milliseconds ran{0};
};

// `stop_after`: the stop flag turns true after that many waits.
WatchRun watch(std::vector<std::string> reads, std::string inserted,
               std::optional<int> stop_after = std::nullopt) {
  FakeDesktop fake;
  fake.accessibility.texts = std::move(reads);
  std::atomic<bool> stop{false};
  int waits = 0;
  if (stop_after) {
    fake.on_sleep = [&] {
      if (++waits == *stop_after) stop = true;
    };
  }
  auto desktop = fake.desktop();
  InsertionTarget target;
  target.hwnd = 3;
  WatchRun run;
  run_post_insertion_watch(
      desktop, inserted, target, WatchTimings{},
      [&](std::string_view a, std::string_view b, const std::vector<std::string>&) {
        run.learned.emplace_back(std::string(a), std::string(b));
        run.learned_at.push_back(fake.slept());
      },
      stop_after ? &stop : nullptr);
  run.ran = fake.slept();
  return run;
}

TEST(PostWatch, AStableCorrectionIsLearnedOnce) {
  auto run = watch(
      {"Dear Sam, Hello world. Bye", "Dear Sam, Hello world. Bye", "Dear Sam, Hello word. Bye"},
      "Hello world.");
  ASSERT_EQ(run.learned.size(), 1u);
  EXPECT_EQ(run.learned[0].second, "Hello word.");
  // Found after 600 ms of unchanged reads, long before the 20 s are over.
  EXPECT_LT(run.learned_at[0], 2s);
}

// The user pauses in the middle of an edit for longer than the stability time: the half-typed
// state is handed over, and so is each later state that settles, the last one being the edit's
// end. An edit that goes back to the dictated text hands that over too, so that learning takes
// back what the pause taught; one that moves on elsewhere in the field changes nothing more.
TEST(PostWatch, EachSettledStateOfAnEditIsHandedOverTheLastOneBeingItsEnd) {
  const std::string initial = "Dear Sam, hello world. Bye";
  const std::string half = "Dear Sam, hello worl. Bye";
  const auto held = [](const std::string& text, int reads) {
    return std::vector<std::string>(reads, text);
  };
  const auto joined = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> handed;
  };
  const Case cases[] = {
      {"a pause, then the word finished",
       joined({held(initial, 2), held(half, 6), held("Dear Sam, hello word. Bye", 1)}),
       {"hello worl.", "hello word."}},
      {"a pause, then the dictated word typed again",
       joined({held(initial, 2), held(half, 6), held(initial, 1)}),
       {"hello worl.", "hello world."}},
      {"a pause, then typing on after the text",
       joined({held(initial, 2), held(half, 6), held("Dear Sam, hello worl. Bye now", 1)}),
       {"hello worl."}},
      {"short pauses only",
       joined({held(initial, 2), held(half, 2), held("Dear Sam, hello word. Bye", 1)}),
       {"hello word."}},
      {"the dictated text as it was and nothing handed before",
       joined({held(initial, 2), held("Dear Sam, hello wor. Bye", 1), held(initial, 1)}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = watch(c.reads, "hello world.");
    std::vector<std::string> handed;
    for (const auto& [inserted, corrected] : run.learned)
      handed.push_back(corrected);
    EXPECT_EQ(handed, c.handed);
  }
}

// The next dictation into the window ends the watch: a correction still settling then is never
// handed over, nor is anything after it.
TEST(PostWatch, AWatchStoppedByTheNextDictationHandsNothingMoreOver) {
  std::vector<std::string> reads{"hello world.", "hello world."};
  reads.insert(reads.end(), 4, "hello worl.");
  reads.push_back("hello world. Next dictation.");
  // Waits go in 50 ms steps when the watch can be stopped: the stop comes after the 17th, once
  // the first read of the half-typed word is in and before it has settled.
  auto run = watch(reads, "hello world.", 17);
  EXPECT_TRUE(run.learned.empty());
  EXPECT_LT(run.ran, 2s);
  // Not stopped, the same reads hand the half-typed word over, and then the next dictation.
  auto unstopped = watch(reads, "hello world.");
  ASSERT_EQ(unstopped.learned.size(), 2u);
  EXPECT_EQ(unstopped.learned[0].second, "hello worl.");
  EXPECT_EQ(unstopped.learned[1].second, "hello world. Next dictation.");
}

// The watch reads the field the dictation went into alone: once the focus is in another field of
// the window, that field's text is no edit of the dictation, whatever it holds; back in the
// dictation's field, its edit is learned. Reads that name no field are taken as the same field.
TEST(PostWatch, AnotherFieldsTextIsNoCorrection) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the same field throughout", {"a", "a", "a", "a"}, {"hello word."}},
      {"another field holds the edited text", {"a", "a", "b", "b"}, {}},
      {"no field named", {"", "", "", ""}, {"hello word."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop fake;
    fake.accessibility.texts = {"hello world.", "hello world.", "hello word.", "hello word."};
    fake.accessibility.text_fields = c.fields;
    std::vector<std::string> learned;
    InsertionTarget target;
    target.hwnd = 3;
    run_post_insertion_watch(
        fake.desktop(), "hello world.", target, WatchTimings{},
        [&](std::string_view, std::string_view corrected, const std::vector<std::string>&) {
          learned.emplace_back(corrected);
        });
    EXPECT_EQ(learned, c.expected);
  }
}

// Learning is told what the user had on the clipboard after the dictation's paste, and what it
// holds when the correction is taken (the user may have copied something new meanwhile).
TEST(PostWatch, TheCorrectionComesWithTheClipboardTexts) {
  FakeDesktop fake;
  fake.accessibility.texts = {"hello world.", "hello world.", "hello world.ORIG",
                              "hello world.ORIG NEW"};
  fake.clipboard.copy_from_other("ORIG");
  int sleeps = 0;
  fake.on_sleep = [&] {
    if (++sleeps == 5) fake.clipboard.copy_from_other("NEW");
  };
  std::vector<std::string> corrections;
  std::vector<std::string> clipboard_texts;
  InsertionTarget target;
  target.hwnd = 3;
  run_post_insertion_watch(
      fake.desktop(), "hello world.", target, WatchTimings{},
      [&](std::string_view, std::string_view corrected, const std::vector<std::string>& texts) {
        corrections.emplace_back(corrected);
        clipboard_texts = texts;
      });
  ASSERT_EQ(corrections.size(), 1u);
  EXPECT_EQ(corrections[0], "hello world.ORIG NEW");
  EXPECT_EQ(clipboard_texts, (std::vector<std::string>{"ORIG", "NEW"}));
}

TEST(PostWatch, TextStillMovingWhenTheWindowClosesIsNotLearned) {
  // Every read differs: the user keeps typing after the insertion until the end.
  std::vector<std::string> reads{"hello wrld"};
  for (int i = 0; i < 120; ++i)
    reads.push_back("hello " + std::string(1 + i % 7, 'w') + "orld");
  auto run = watch(reads, "hello wrld");
  EXPECT_TRUE(run.learned.empty());
}

TEST(PostWatch, ACorrectionSeenBeforeReadsFailedIsStillTaken) {
  std::vector<std::string> reads{"teh answer", "the answer"};
  for (int i = 0; i < 100; ++i)
    reads.push_back("<error>");
  auto run = watch(reads, "teh answer");
  ASSERT_EQ(run.learned.size(), 1u);
  EXPECT_EQ(run.learned[0].second, "the answer");
}

TEST(PostWatch, GivesUpWhenTheInsertedTextIsNotVisible) {
  auto run = watch({"something else"}, "hello");
  EXPECT_TRUE(run.learned.empty());
  EXPECT_GE(run.ran, 3250ms);
  EXPECT_LT(run.ran, 3500ms);
}

TEST(PostWatch, UnreadableTargetEndsAfterTheInitialWindow) {
  auto run = watch({"<error>"}, "hello");
  EXPECT_TRUE(run.learned.empty());
  EXPECT_LT(run.ran, 3500ms);
}

// The watch reads the field several times a second for 20 s, after trying ten times a second for
// 3 s to see the inserted text: the log gets a line for a read only when it went otherwise than
// the one before (the text changed, another failure), and one closing line with the counts.
TEST(PostWatch, LogsChangesAndASummaryNotEveryRead) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string inserted;
    int changed_lines;
    int failed_lines;
    std::string summary;    // what the closing line holds
    int initial_lines = 0;  // of the tries to see the inserted text
    std::string closing = "post-insertion watch summary";
  };
  std::vector<std::string> failing{"hello world"};
  for (int i = 0; i < 30; ++i)
    failing.push_back("<error>");
  failing.push_back("hello world");
  failing.push_back("<error>");
  // The field answers only after a while, first without the inserted text.
  std::vector<std::string> late(8, "<error>");
  late.insert(late.end(), 8, "Dear Sam,");
  late.push_back("Dear Sam, hello world");
  const Case cases[] = {
      {"never changes",
       {"hello world"},
       "hello world",
       0,
       0,
       "changed_reads=0 failed_reads=0 outcome=no-correction"},
      {"a correction",
       {"teh answer", "teh answer", "the answer"},
       "teh answer",
       1,
       0,
       "changed_reads=1 failed_reads=0 outcome=correction"},
      {"reads fail", failing, "hello world", 0, 2,
       "changed_reads=0 failed_reads=79 outcome=no-correction"},
      {"the field answers late", late, "hello world", 0, 0,
       "changed_reads=0 failed_reads=0 outcome=no-correction", 2},
      {"the field never answers",
       {"<error>"},
       "hello world",
       0,
       0,
       "attempts=31 elapsed_ms=3000 error=accessibility-timeout",
       1,
       "post-insertion watch stopped: initial target text read failed"},
      {"the text never shows",
       {"Dear Sam,"},
       "hello world",
       0,
       0,
       "attempts=31 elapsed_ms=3000 error=inserted-text-not-visible-in-initial-target-text",
       1,
       "post-insertion watch stopped: initial target text read failed"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDataFolder folder;
    ASSERT_TRUE(install_log_file(folder.file("torvel.log")));
    (void)watch(test.reads, test.inserted);
    uninstall_log_sink();
    const std::string log = folder.read("torvel.log");
    auto count = [&](std::string_view what) {
      int found = 0;
      for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        ++found;
      return found;
    };
    EXPECT_EQ(count("read unchanged"), 0) << log;
    EXPECT_EQ(count("post-insertion watch read changed"), test.changed_lines) << log;
    EXPECT_EQ(count("post-insertion watch read failed"), test.failed_lines) << log;
    EXPECT_EQ(count("post-insertion watch initial target text read failed attempt=") +
                  count("post-insertion watch initial target text missing inserted text"),
              test.initial_lines)
        << log;
    ASSERT_EQ(count(test.closing), 1) << log;
    const auto summary = log.substr(log.find(test.closing));
    EXPECT_NE(summary.substr(0, summary.find('\n')).find(test.summary), std::string::npos)
        << summary;
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 20) << log;
  }
}

}  // namespace
}  // namespace torvel::insertion
