/*
 * Decides from an environment variable whether progress lines are wanted, by comparing its trimmed
 * value with a fixed list of spellings.
 */
#include "log_switch.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "core/text.h"

namespace torvel::llama_helper {

bool llama_logs_enabled() {
  const char* raw = std::getenv("TORVEL_DETORVEL_LLAMA_LOGS");
  if (raw == nullptr) return false;
  const std::string_view value(raw);
  if (!is_valid_utf8(value)) return false;
  static constexpr std::array<std::string_view, 7> kOn = {"1",   "on",   "ON",  "yes",
                                                          "YES", "true", "TRUE"};
  // The match is exact apart from the trimming: " yes " turns the log on, "Yes" and "True" do not.
  const std::string_view trimmed = trim(value);
  for (std::string_view on : kOn) {
    if (trimmed == on) return true;
  }
  return false;
}

}  // namespace torvel::llama_helper
