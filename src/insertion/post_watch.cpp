#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/guarded.h"
#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "insertion/dictionary_learning.h"
#include "insertion/log_text.h"
#include "insertion/post_watch.h"

namespace torvel::insertion {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t elapsed_ms(const Desktop& desktop, Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(desktop.now() - since).count();
}

struct Pending {
  std::string correction;
  Clock::time_point since;
};

struct RunningWatch {
  NamedThread thread;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<std::atomic<bool>> stop;  // asks this watch to end at its next wait
  platform::WindowHandle hwnd = 0;
};

// The watches started and not yet joined. A watch reads the target window through the X
// connection and writes the history database; joining them at quit keeps them from running into
// the program's teardown.
struct Watches {
  std::atomic<bool> stopping{false};
  Guarded<std::vector<RunningWatch>> running{"Post-insertion watches"};
};

Watches& watches() {
  static auto* slot = new Watches();  // never destroyed: a late schedule must still find it
  return *slot;
}

// Joins the watches that have ended, so the list holds only live ones.
void join_finished(std::vector<RunningWatch>& running) {
  auto ended = std::partition(running.begin(), running.end(),
                              [](const RunningWatch& watch) { return !watch.finished->load(); });
  for (auto it = ended; it != running.end(); ++it)
    (void)it->thread.join();
  running.erase(ended, running.end());
}

constexpr std::chrono::milliseconds kStopCheckInterval{50};

// Notes the clipboard's text (once each), so that learning can tell text the user pasted from a
// correction. While the earlier contents wait to be put back, the clipboard reads as them.
void note_clipboard_text(const Desktop& desktop, std::vector<std::string>& texts) {
  if (desktop.clipboard == nullptr) return;
  auto text = desktop.clipboard->read_text();
  if (!text || !*text || trim(**text).empty()) return;
  if (std::find(texts.begin(), texts.end(), **text) == texts.end()) {
    texts.push_back(std::move(**text));
  }
}

}  // namespace

Result<std::string> read_target_text(const Desktop& desktop, platform::WindowHandle hwnd,
                                     std::uint32_t process_id, std::string* own_field) {
  if (hwnd == 0) return fail("target-hwnd-empty");
  if (desktop.accessibility == nullptr) return fail("accessibility-unavailable");
  auto field = desktop.accessibility->focused_text(hwnd, process_id);
  if (!field) return fail(truncate_for_log(field.error().message));
  if (own_field != nullptr && !field->field.empty()) {
    // The user moved on to another field: its text says nothing of the dictation's.
    if (!own_field->empty() && *own_field != field->field) return fail("another-field-focused");
    *own_field = field->field;
  }
  if (!is_valid_utf8(field->text)) return fail("stdout-utf8-failed error=invalid UTF-8");
  if (trim(field->text).empty()) return fail("target-text-empty-output");
  return std::move(field->text);
}

void schedule_post_insertion_watch(std::string inserted, InsertionTarget target,
                                   std::string before_replacements) {
  const std::size_t words = count_words(inserted);
  if (trim(inserted).empty()) {
    log_diagnostic_info("post-insertion watch skipped: inserted text is empty");
    return;
  }
  if (words > kWatchWordLimit) {
    log_diagnostic_info(
        fmt::format("post-insertion watch skipped: inserted text too long words={}", words));
    return;
  }
  auto desktop = current_desktop();
  if (!desktop) {
    log_diagnostic_info("post-insertion watch thread spawn failed error=" +
                        desktop.error().message);
    return;
  }
  const WatchTimings timings;
  const auto context = capture_target_context(*desktop, target);
  log_diagnostic_info(fmt::format(
      "post-insertion watch scheduled words={} inserted={} hwnd={} process_id={} process={} "
      "window_title_present={} browser_host={} initial_delay_ms={} poll_interval_ms={} "
      "stable_delay_ms={} duration_ms={}",
      words, text_log_fingerprint(inserted), static_cast<std::int64_t>(target.hwnd),
      target.process_id, optional_for_log(context.process_name),
      context.window_title && !trim(*context.window_title).empty(),
      optional_for_log(context.browser_host), timings.initial_delay.count(),
      timings.poll_interval.count(), timings.stable_delay.count(), timings.poll_window.count()));
  auto& all = watches();
  auto running = all.running.lock_recovering();
  if (all.stopping.load()) {
    log_diagnostic_info("post-insertion watch skipped: the program is quitting");
    return;
  }
  join_finished(*running);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const platform::WindowHandle hwnd = target.hwnd;
  // Each settled state of the edit is learned from; a later one takes back what an earlier one
  // taught, so only the edit's last state stays learned.
  CorrectionHandler learn = [before = std::move(before_replacements),
                             learned = std::optional<LearnedDictionaryEntry>()](
                                std::string_view dictated, std::string_view corrected,
                                const std::vector<std::string>& clipboard_texts) mutable {
    learned = learn_from_correction(dictated, corrected, clipboard_texts, before, learned);
  };
  auto thread = spawn_named_thread(
      std::string(kPostWatchThreadName),
      [desktop = *desktop, inserted = std::move(inserted), target = std::move(target), timings,
       learn = std::move(learn), finished, stop] {
        run_post_insertion_watch(desktop, inserted, target, timings, learn, stop.get());
        finished->store(true);
      });
  if (!thread) {
    log_diagnostic_info("post-insertion watch thread spawn failed error=" + thread.error().message);
    return;
  }
  running->push_back(RunningWatch{std::move(*thread), std::move(finished), std::move(stop), hwnd});
}

void end_post_insertion_watches_into(platform::WindowHandle hwnd) {
  if (hwnd == 0) return;
  auto& all = watches();
  auto running = all.running.lock_recovering();
  join_finished(*running);
  int ended = 0;
  for (auto& watch : *running) {
    if (watch.hwnd != hwnd || watch.stop->exchange(true)) continue;
    ++ended;
  }
  if (ended > 0) {
    log_diagnostic_info(
        fmt::format("post-insertion watch ended: the next dictation into its window started "
                    "hwnd={} count={}",
                    static_cast<std::int64_t>(hwnd), ended));
  }
}

void stop_post_insertion_watches() {
  auto& all = watches();
  std::vector<RunningWatch> stopping;
  {
    auto running = all.running.lock_recovering();
    all.stopping.store(true);
    stopping = std::move(*running);
    running->clear();
  }
  for (auto& watch : stopping)
    watch.stop->store(true);
  if (!stopping.empty()) {
    log_diagnostic_info(fmt::format("post-insertion watches stopping count={}", stopping.size()));
  }
  for (auto& watch : stopping) {
    if (auto joined = watch.thread.join(); !joined) {
      log_diagnostic_info("post-insertion watch ended with error=" + joined.error().message);
    }
  }
  auto running = all.running.lock_recovering();
  all.stopping.store(false);
}

void run_post_insertion_watch(const Desktop& desktop, const std::string& inserted,
                              const InsertionTarget& target, const WatchTimings& timings,
                              const CorrectionHandler& on_correction,
                              const std::atomic<bool>* stop) {
  const auto started = desktop.now();
  const auto hwnd = static_cast<std::int64_t>(target.hwnd);
  log_diagnostic_info(
      fmt::format("post-insertion watch thread started hwnd={} process_id={} inserted={}", hwnd,
                  target.process_id, text_log_fingerprint(inserted)));
  // Waits on the desktop's clock, in short steps when it can be stopped; false once stopped.
  const auto wait = [&](std::chrono::milliseconds duration) {
    if (stop == nullptr) {
      desktop.sleep(duration);
      return true;
    }
    while (duration.count() > 0 && !stop->load()) {
      const auto step = std::min(duration, kStopCheckInterval);
      desktop.sleep(step);
      duration -= step;
    }
    if (!stop->load()) return true;
    log_diagnostic_info(fmt::format(
        "post-insertion watch stopped: the program is quitting or the next dictation started "
        "elapsed_ms={}",
        elapsed_ms(desktop, started)));
    return false;
  };
  const auto stopped = [&] { return stop != nullptr && stop->load(); };
  if (!wait(timings.initial_delay)) return;

  // Initial phase: the first read that shows the inserted text.
  const auto initial_started = desktop.now();
  const auto initial_deadline = initial_started + timings.initial_window;
  std::string initial;
  std::size_t initial_spans = 0;
  int attempts = 0;
  // Retried ten times a second: an attempt gets a line only when it went otherwise than the one
  // before (another error, or another text without the inserted one); the closing line counts.
  std::string last_outcome;
  // The field the dictation went into, once a read has named it: the watch reads it alone.
  std::string own_field;
  for (;;) {
    ++attempts;
    std::string last_error;
    std::string read_field;
    auto text = read_target_text(desktop, target.hwnd, target.process_id, &read_field);
    if (!text) {
      last_error = text.error().message;
      if (std::string outcome = "failed " + last_error; outcome != last_outcome) {
        last_outcome = std::move(outcome);
        log_diagnostic_info(fmt::format(
            "post-insertion watch initial target text read failed attempt={} elapsed_ms={} "
            "error={}",
            attempts, elapsed_ms(desktop, initial_started), last_error));
      }
    } else {
      auto spans = find_inserted_text_spans(*text, inserted);
      if (trim(*text) == trim(inserted) || !spans.empty()) {
        initial = std::move(*text);
        initial_spans = spans.size();
        own_field = std::move(read_field);
        break;
      }
      last_error = "inserted-text-not-visible-in-initial-target-text";
      if (std::string outcome = "missing " + text_log_fingerprint(*text); outcome != last_outcome) {
        last_outcome = std::move(outcome);
        log_diagnostic_info(fmt::format(
            "post-insertion watch initial target text missing inserted text attempt={} "
            "elapsed_ms={} initial={} inserted={} exact_contains_inserted={} span_candidates={}",
            attempts, elapsed_ms(desktop, initial_started), text_log_fingerprint(*text),
            text_log_fingerprint(inserted), text->find(inserted) != std::string::npos,
            spans.size()));
      }
    }
    if (desktop.now() >= initial_deadline) {
      log_diagnostic_info(
          fmt::format("post-insertion watch stopped: initial target text read failed attempts={} "
                      "elapsed_ms={} error={}",
                      attempts, elapsed_ms(desktop, initial_started), last_error));
      return;
    }
    if (!wait(timings.initial_retry)) return;
  }
  log_diagnostic_info(
      fmt::format("post-insertion watch initial target text read ok attempts={} span_candidates={}",
                  attempts, initial_spans));
  log_diagnostic_info(fmt::format(
      "post-insertion watch initial read elapsed_ms={} initial={} inserted={} "
      "exact_contains_inserted={} span_candidates={}",
      elapsed_ms(desktop, started), text_log_fingerprint(initial), text_log_fingerprint(inserted),
      initial.find(inserted) != std::string::npos, initial_spans));

  std::vector<std::string> clipboard_texts;
  note_clipboard_text(desktop, clipboard_texts);

  // Poll phase. Every state of the edit that stands for the stability time is handed over, not
  // only the first: a pause in the middle of a word must not leave the half-typed word learned.
  // The dictated text standing as it was again is such a state too, once a correction was handed
  // over: the edit ended where it began.
  const auto deadline = desktop.now() + timings.poll_window;
  std::string latest = initial;
  std::optional<Pending> pending;
  std::optional<std::string> handed;
  int polls = 0;
  int reads = 1;
  int failed_reads = 0;
  int changed_reads = 0;
  const auto settled_state = [&](std::string_view text) -> std::optional<std::string> {
    if (auto correction = analyze_target_change(inserted, initial, text)) return correction;
    if (handed && shows_inserted_text_again(inserted, initial, text)) {
      return std::string(trim(inserted));
    }
    return std::nullopt;
  };
  const auto hand_over = [&](const std::string& corrected) {
    note_clipboard_text(desktop, clipboard_texts);
    on_correction(inserted, corrected, clipboard_texts);
    handed = corrected;
  };
  // The reads are polled several times a second for the whole window: only a change, or a
  // failure unlike the one before, gets a line of its own; the counts close the watch.
  std::string last_failure;
  const auto log_summary = [&](std::string_view outcome) {
    log_diagnostic_info(fmt::format(
        "post-insertion watch summary elapsed_ms={} polls={} reads={} changed_reads={} "
        "failed_reads={} outcome={}",
        elapsed_ms(desktop, started), polls, reads, changed_reads, failed_reads, outcome));
  };
  const auto outcome_so_far = [&] { return handed ? "correction" : "stopped"; };
  while (desktop.now() < deadline) {
    if (!wait(timings.poll_interval)) {
      log_summary(outcome_so_far());
      return;
    }
    ++polls;
    auto text = read_target_text(desktop, target.hwnd, target.process_id, &own_field);
    if (!text) {
      ++failed_reads;
      if (text.error().message != last_failure) {
        last_failure = text.error().message;
        log_diagnostic_info(fmt::format(
            "post-insertion watch read failed poll={} elapsed_ms={} failed_reads={} error={}",
            polls, elapsed_ms(desktop, started), failed_reads, last_failure));
      }
      continue;
    }
    last_failure.clear();
    const bool changed = *text != latest;
    if (changed) {
      ++changed_reads;
      log_diagnostic_info(fmt::format(
          "post-insertion watch read changed poll={} elapsed_ms={} previous={} next={} "
          "span_candidates={}",
          polls, elapsed_ms(desktop, started), text_log_fingerprint(latest),
          text_log_fingerprint(*text), find_inserted_text_spans(*text, inserted).size()));
      latest = std::move(*text);
    }
    auto correction = settled_state(latest);
    if (!correction) {
      if (changed) pending.reset();
    } else if (!pending || pending->correction != *correction) {
      pending = Pending{std::move(*correction), desktop.now()};
    }
    if (!changed && pending && pending->correction != handed &&
        desktop.now() - pending->since >= timings.stable_delay) {
      // A read under way when the next dictation started belongs to the watch that ended.
      if (stopped()) {
        log_summary(outcome_so_far());
        return;
      }
      log_diagnostic_info(fmt::format(
          "post-insertion watch detected stable correction elapsed_ms={} polls={} "
          "changed_reads={} inserted={} corrected_words={} corrected={} replaces_earlier={} "
          "analysis={}",
          elapsed_ms(desktop, started), polls, changed_reads, text_log_fingerprint(inserted),
          count_words(pending->correction), text_log_fingerprint(pending->correction),
          handed.has_value(), describe_target_change(inserted, initial, latest)));
      hand_over(pending->correction);
    }
    ++reads;
  }

  log_diagnostic_info(fmt::format(
      "post-insertion watch completed elapsed_ms={} polls={} reads={} failed_reads={} "
      "changed_reads={} changed={} miss_reason_if_no_correction={} initial={} latest={}",
      elapsed_ms(desktop, started), polls, reads, failed_reads, changed_reads, latest != initial,
      correction_miss_reason(inserted, initial, latest), text_log_fingerprint(initial),
      text_log_fingerprint(latest)));
  auto correction = settled_state(latest);
  if (!correction) {
    log_diagnostic_info(fmt::format(
        "post-insertion watch found no isolated inserted-text correction reason={} "
        "initial_span_candidates={} latest_span_candidates={} inserted={} initial={} latest={}",
        correction_miss_reason(inserted, initial, latest),
        find_inserted_text_spans(initial, inserted).size(),
        find_inserted_text_spans(latest, inserted).size(), text_log_fingerprint(inserted),
        text_log_fingerprint(initial), text_log_fingerprint(latest)));
    log_summary(handed ? "correction" : "no-correction");
    return;
  }
  if (correction == handed) {
    log_summary("correction");
    return;
  }
  // A text still moving when the window closes is a half-typed edit, not a correction: it is
  // taken only when it has stood for the stability time (reads may have failed since).
  if (!pending || pending->correction != *correction ||
      desktop.now() - pending->since < timings.stable_delay || stopped()) {
    log_diagnostic_info(fmt::format(
        "post-insertion watch skipped unsettled correction at end of window corrected_words={} "
        "corrected={}",
        count_words(*correction), text_log_fingerprint(*correction)));
    log_summary(handed ? "correction" : "unsettled");
    return;
  }
  log_diagnostic_info(fmt::format(
      "post-insertion watch detected correction inserted={} corrected_words={} corrected={} "
      "replaces_earlier={} analysis={}",
      text_log_fingerprint(inserted), count_words(*correction), text_log_fingerprint(*correction),
      handed.has_value(), describe_target_change(inserted, initial, latest)));
  log_summary("correction");
  hand_over(*correction);
}

}  // namespace torvel::insertion
