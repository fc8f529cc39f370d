/*
 * Holds the built-in expressions in one function-local static, which C++ initializes once even
 * when several threads make the first call.
 */
#include "text_cleanup/cleanup_patterns.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace torvel::text_cleanup {

Regex compile_fixed_pattern(std::string_view pattern, RegexOptions options) {
  auto compiled = Regex::compile(pattern, options);
  if (!compiled) {
    // A string_view need not end in a null character, so %s is given a std::string copy.
    std::fprintf(stderr, "built-in pattern failed to compile: %s (%s)\n",
                 std::string(pattern).c_str(), compiled.error().message.c_str());
    std::abort();
  }
  return std::move(*compiled);
}

const CleanupPatterns& cleanup_patterns() {
  // Code fences match lazily across lines, each ending at the nearest closing fence. The
  // space_after_punct rule needs a letter after the mark and leaves out the full stop, so "3:30",
  // "1,000" and "example.com" do not match.
  static const CleanupPatterns patterns{
      .code_fence = compile_fixed_pattern(R"((?s)```.*?```)"),
      .inline_code = compile_fixed_pattern(R"(`[^`\n]+`)"),
      .double_quoted = compile_fixed_pattern(R"("[^"\n]*")"),
      .file_path = compile_fixed_pattern(R"((?:[A-Za-z]:[\\/]|/|~/|\./|\.\./)[^\s'"`]+)"),
      .blank_lines = compile_fixed_pattern(R"(\n{3,})"),
      .space_before_punct = compile_fixed_pattern(R"([ \t]+([,.;:!?]))"),
      .space_after_punct = compile_fixed_pattern(R"(([,;:!?])([A-Za-z]))"),
      .inline_spaces = compile_fixed_pattern(R"([ \t]{2,})"),
      .hesitation = compile_fixed_pattern(R"((^|[\s,;])(?:um|uh|uhm|erm|er|ah)([\s,;.!?]|$))"),
      .comma_run = compile_fixed_pattern(R"(,(\s*,)+)"),
      .false_start = compile_fixed_pattern(R"((?i)\b([A-Za-z]{2,4})\s+([A-Za-z]{3,})\b)"),
  };
  return patterns;
}

}  // namespace torvel::text_cleanup
