#pragma once

// After a paste, a watch thread reads the target's text for about 20 seconds, finds the inserted
// text in it and, when the user replaces it while the text around it stays as it was, hands the
// correction to dictionary learning.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "insertion/target.h"

namespace torvel::insertion {

struct TextSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const TextSpan&) const = default;
};

struct WatchTimings {
  std::chrono::milliseconds initial_delay{250};
  std::chrono::milliseconds initial_window{3000};
  std::chrono::milliseconds initial_retry{100};
  std::chrono::milliseconds poll_window{20000};
  std::chrono::milliseconds poll_interval{250};
  std::chrono::milliseconds stable_delay{600};
};

inline constexpr std::size_t kWatchWordLimit = 40;

// Spans of the inserted text in a target text: by normalised tokens, by folded letters and
// digits, then by the first exact occurrence; no duplicates, in that order.
std::vector<TextSpan> find_inserted_text_spans(std::string_view text, std::string_view inserted);
// The correction (trimmed, never empty, never the inserted text) or nothing.
std::optional<std::string> analyze_target_change(std::string_view inserted,
                                                 std::string_view initial, std::string_view latest);
std::string correction_miss_reason(std::string_view inserted, std::string_view initial,
                                   std::string_view latest);
std::string describe_target_change(std::string_view inserted, std::string_view initial,
                                   std::string_view latest);
// The latest text shows the inserted text where it was, as it was, with the text around it
// unchanged: an edit that ended where it began.
bool shows_inserted_text_again(std::string_view inserted, std::string_view initial,
                               std::string_view latest);

// What the watch does with a correction; learn_from_correction unless tests replace it. It is
// called for each state of the edit that stands for the stability time and differs from the one
// handed over before (the dictated text itself when the edit went back to it), so the last call
// has the edit's final state. The clipboard texts are what the clipboard held after the
// dictation's paste and when the correction was taken (what a paste of the user's own brings in);
// they are never logged.
using CorrectionHandler = std::function<void(std::string_view inserted, std::string_view corrected,
                                             const std::vector<std::string>& clipboard_texts)>;

inline constexpr std::string_view kPostWatchThreadName = "Torvel.Insertion.PostWatch";

// Starts the watch thread (or logs why not) and returns at once; the thread is kept so that
// stop_post_insertion_watches can end it. `before_replacements` is the dictation's text before
// the dictionary's replacements ran (empty when none applied), which learning needs to tell the
// words an entry wrote from the words the speech held.
void schedule_post_insertion_watch(std::string inserted, InsertionTarget target,
                                   std::string before_replacements = {});
// A new dictation into the window starts: the watches of earlier dictations into it end at their
// next wait and hand nothing more over, so the new text is never taken for a correction. Returns
// at once; the threads are joined later.
void end_post_insertion_watches_into(platform::WindowHandle hwnd);
// Quit: asks every running watch to end at its next wait, joins them and returns. Watches
// scheduled while this runs are skipped; later ones start as usual.
void stop_post_insertion_watches();
// The thread's body, on the given desktop, timings and handler; blocks until the watch ends, or
// until `stop` turns true (it is checked at least every 50 ms of waiting, and before anything is
// handed over).
void run_post_insertion_watch(const Desktop& desktop, const std::string& inserted,
                              const InsertionTarget& target, const WatchTimings& timings,
                              const CorrectionHandler& on_correction,
                              const std::atomic<bool>* stop = nullptr);

// The target's text as the accessibility bus reads it; the error is a short reason. With a
// `field`, the read is of that field alone: once it names one (as the first read leaves it), a
// read of another field fails ("another-field-focused").
Result<std::string> read_target_text(const Desktop& desktop, platform::WindowHandle hwnd,
                                     std::uint32_t process_id, std::string* field = nullptr);

}  // namespace torvel::insertion
