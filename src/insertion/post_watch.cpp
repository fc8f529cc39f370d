#include <fmt/format.h>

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

}  // namespace

Result<std::string> read_target_text(const Desktop& desktop, platform::WindowHandle hwnd,
                                     std::uint32_t process_id) {
  if (hwnd == 0) return fail("target-hwnd-empty");
  if (desktop.accessibility == nullptr) return fail("accessibility-unavailable");
  auto text = desktop.accessibility->focused_text(hwnd, process_id);
  if (!text) return fail(truncate_for_log(text.error().message));
  if (!is_valid_utf8(*text)) return fail("stdout-utf8-failed error=invalid UTF-8");
  if (trim(*text).empty()) return fail("target-text-empty-output");
  return text;
}

void schedule_post_insertion_watch(std::string inserted, InsertionTarget target) {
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
  auto thread = spawn_named_thread(
      "Torvel.Insertion.PostWatch",
      [desktop = *desktop, inserted = std::move(inserted), target = std::move(target), timings] {
        run_post_insertion_watch(desktop, inserted, target, timings, learn_from_correction);
      });
  if (!thread) {
    log_diagnostic_info("post-insertion watch thread spawn failed error=" + thread.error().message);
    return;
  }
  thread->detach();
}

void run_post_insertion_watch(const Desktop& desktop, const std::string& inserted,
                              const InsertionTarget& target, const WatchTimings& timings,
                              const CorrectionHandler& on_correction) {
  const auto started = desktop.now();
  const auto hwnd = static_cast<std::int64_t>(target.hwnd);
  log_diagnostic_info(
      fmt::format("post-insertion watch thread started hwnd={} process_id={} inserted={}", hwnd,
                  target.process_id, text_log_fingerprint(inserted)));
  desktop.sleep(timings.initial_delay);

  // Initial phase: the first read that shows the inserted text.
  const auto initial_started = desktop.now();
  const auto initial_deadline = initial_started + timings.initial_window;
  std::string initial;
  std::size_t initial_spans = 0;
  int attempts = 0;
  for (;;) {
    ++attempts;
    std::string last_error;
    auto text = read_target_text(desktop, target.hwnd, target.process_id);
    if (!text) {
      last_error = text.error().message;
      log_diagnostic_info(fmt::format(
          "post-insertion watch initial target text read failed attempt={} elapsed_ms={} error={}",
          attempts, elapsed_ms(desktop, initial_started), last_error));
    } else {
      auto spans = find_inserted_text_spans(*text, inserted);
      if (trim(*text) == trim(inserted) || !spans.empty()) {
        initial = std::move(*text);
        initial_spans = spans.size();
        break;
      }
      last_error = "inserted-text-not-visible-in-initial-target-text";
      log_diagnostic_info(fmt::format(
          "post-insertion watch initial target text missing inserted text attempt={} "
          "elapsed_ms={} initial={} inserted={} exact_contains_inserted={} span_candidates={}",
          attempts, elapsed_ms(desktop, initial_started), text_log_fingerprint(*text),
          text_log_fingerprint(inserted), text->find(inserted) != std::string::npos, spans.size()));
    }
    if (desktop.now() >= initial_deadline) {
      log_diagnostic_info(fmt::format(
          "post-insertion watch stopped: initial target text read failed attempts={} error={}",
          attempts, last_error));
      return;
    }
    desktop.sleep(timings.initial_retry);
  }
  log_diagnostic_info(
      fmt::format("post-insertion watch initial target text read ok attempts={} span_candidates={}",
                  attempts, initial_spans));
  log_diagnostic_info(fmt::format(
      "post-insertion watch initial read elapsed_ms={} initial={} inserted={} "
      "exact_contains_inserted={} span_candidates={}",
      elapsed_ms(desktop, started), text_log_fingerprint(initial), text_log_fingerprint(inserted),
      initial.find(inserted) != std::string::npos, initial_spans));

  // Poll phase.
  const auto deadline = desktop.now() + timings.poll_window;
  std::string latest = initial;
  std::optional<Pending> pending;
  int polls = 0;
  int reads = 1;
  int failed_reads = 0;
  int changed_reads = 0;
  while (desktop.now() < deadline) {
    desktop.sleep(timings.poll_interval);
    ++polls;
    auto text = read_target_text(desktop, target.hwnd, target.process_id);
    if (!text) {
      ++failed_reads;
      log_diagnostic_info(fmt::format(
          "post-insertion watch read failed poll={} elapsed_ms={} failed_reads={} error={}", polls,
          elapsed_ms(desktop, started), failed_reads, text.error().message));
      continue;
    }
    const bool changed = *text != latest;
    if (!changed) {
      log_diagnostic_info(
          fmt::format("post-insertion watch read unchanged poll={} elapsed_ms={} latest={}", polls,
                      elapsed_ms(desktop, started), text_log_fingerprint(latest)));
    } else {
      ++changed_reads;
      log_diagnostic_info(fmt::format(
          "post-insertion watch read changed poll={} elapsed_ms={} previous={} next={} "
          "span_candidates={}",
          polls, elapsed_ms(desktop, started), text_log_fingerprint(latest),
          text_log_fingerprint(*text), find_inserted_text_spans(*text, inserted).size()));
      latest = std::move(*text);
    }
    auto correction = analyze_target_change(inserted, initial, latest);
    if (!correction) {
      if (changed) pending.reset();
    } else if (!pending || pending->correction != *correction) {
      pending = Pending{std::move(*correction), desktop.now()};
    }
    if (!changed && pending && desktop.now() - pending->since >= timings.stable_delay) {
      log_diagnostic_info(fmt::format(
          "post-insertion watch detected stable correction elapsed_ms={} polls={} "
          "changed_reads={} inserted={} corrected_words={} corrected={} analysis={}",
          elapsed_ms(desktop, started), polls, changed_reads, text_log_fingerprint(inserted),
          count_words(pending->correction), text_log_fingerprint(pending->correction),
          describe_target_change(inserted, initial, latest)));
      on_correction(inserted, pending->correction);
      return;
    }
    ++reads;
  }

  log_diagnostic_info(fmt::format(
      "post-insertion watch completed elapsed_ms={} polls={} reads={} failed_reads={} "
      "changed_reads={} changed={} miss_reason_if_no_correction={} initial={} latest={}",
      elapsed_ms(desktop, started), polls, reads, failed_reads, changed_reads, latest != initial,
      correction_miss_reason(inserted, initial, latest), text_log_fingerprint(initial),
      text_log_fingerprint(latest)));
  auto correction = analyze_target_change(inserted, initial, latest);
  if (!correction) {
    log_diagnostic_info(fmt::format(
        "post-insertion watch found no isolated inserted-text correction reason={} "
        "initial_span_candidates={} latest_span_candidates={} inserted={} initial={} latest={}",
        correction_miss_reason(inserted, initial, latest),
        find_inserted_text_spans(initial, inserted).size(),
        find_inserted_text_spans(latest, inserted).size(), text_log_fingerprint(inserted),
        text_log_fingerprint(initial), text_log_fingerprint(latest)));
    return;
  }
  // A text still moving when the window closes is a half-typed edit, not a correction: it is
  // taken only when it has stood for the stability time (reads may have failed since).
  if (!pending || pending->correction != *correction ||
      desktop.now() - pending->since < timings.stable_delay) {
    log_diagnostic_info(fmt::format(
        "post-insertion watch skipped unsettled correction at end of window corrected_words={} "
        "corrected={}",
        count_words(*correction), text_log_fingerprint(*correction)));
    return;
  }
  log_diagnostic_info(fmt::format(
      "post-insertion watch detected correction inserted={} corrected_words={} corrected={} "
      "analysis={}",
      text_log_fingerprint(inserted), count_words(*correction), text_log_fingerprint(*correction),
      describe_target_change(inserted, initial, latest)));
  on_correction(inserted, *correction);
}

}  // namespace torvel::insertion
