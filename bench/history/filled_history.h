#pragma once

// A history store in a fresh temporary folder (removed when the program ends), filled with
// `count` entries made by `entry_number(0)` to `entry_number(count - 1)`, for the history
// benchmarks. A failure ends the program with its message.

#include <functional>
#include <span>

#include "history/history_entry.h"
#include "history/store.h"

namespace torvel::history::bench {

HistoryStore filled_history_store(int count, const std::function<HistoryEntry(int)>& entry_number);

// How a benchmark's dictations look. Entry i comes `spacing_ms` after entry i - 1, in one of
// three programs by turns, in one of 50 windows; its text is 12 of `words` (the w-th is
// words[(7 i + word_step w) % words.size()]) and a label with its number (`even_label` for even
// i, `odd_label` for odd); it lasted 1 to 6 seconds.
struct DictationPattern {
  std::span<const char* const> words;
  int word_step;
  long long spacing_ms;
  const char* third_program;
  const char* even_label;
  const char* odd_label;
};

HistoryEntry patterned_entry(int i, const DictationPattern& pattern);

}  // namespace torvel::history::bench
