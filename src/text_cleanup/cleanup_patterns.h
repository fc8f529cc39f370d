#pragma once

// The fixed regular expressions of the rule stage, compiled once per process on first use and then
// shared read-only by every thread.

#include "core/regex.h"

namespace torvel::text_cleanup {

struct CleanupPatterns {
  // Protected spans.
  Regex code_fence;
  Regex inline_code;
  Regex double_quoted;
  Regex file_path;
  // Named rules.
  Regex blank_lines;
  Regex space_before_punct;
  Regex space_after_punct;
  Regex inline_spaces;
  Regex hesitation;
  Regex comma_run;
  Regex false_start;
};

const CleanupPatterns& cleanup_patterns();

// Compiles a pattern that is part of the program; one that fails is a programming error and stops
// the process.
Regex compile_fixed_pattern(std::string_view pattern, RegexOptions options = {});

}  // namespace torvel::text_cleanup
