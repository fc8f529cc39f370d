#include <gtest/gtest.h>

#include <string>

#include "commands/window_rows.h"

namespace torvel::commands {
namespace {

TEST(ClientDiagnostic, SourceKeepsItsCharacterSet) {
  const std::pair<const char*, const char*> cases[] = {
      {"  overlay ", "overlay"},
      {"main window", "main_window"},
      {"page:settings-1.2_x", "page:settings-1.2_x"},
      {"héllo", "h_llo"},  // one "_" per character, also outside ASCII
      {"a\nb", "a_b"},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(client_diagnostic_source(in), out) << in;
  }
}

TEST(ClientDiagnostic, MessageCannotForgeLogLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"  padded  ", "padded"},
      {"first\n[2026-01-01][00:00:00][torvel_shell_lib][ERROR] forged",
       "first\\n[2026-01-01][00:00:00][torvel_shell_lib][ERROR] forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"bell\x07 and \x1b[31mred", "bell\\u{7} and \\u{1b}[31mred"},
      {"next\u2028line", "next\\u{2028}line"},
      {"ünïcödé stays", "ünïcödé stays"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(client_diagnostic_message(in), out) << in;
  }
}

TEST(ClientDiagnostic, MessageIsCappedByCharacters) {
  EXPECT_EQ(client_diagnostic_message(std::string(kClientDiagnosticMaxChars, 'x')),
            std::string(kClientDiagnosticMaxChars, 'x'));
  EXPECT_EQ(client_diagnostic_message(std::string(kClientDiagnosticMaxChars + 1, 'x')),
            std::string(kClientDiagnosticMaxChars, 'x') + "...");
  std::string wide;
  for (std::size_t i = 0; i < kClientDiagnosticMaxChars + 5; ++i) wide += "é";
  const std::string capped = client_diagnostic_message(wide);
  EXPECT_EQ(capped.size(), kClientDiagnosticMaxChars * 2 + 3);  // never cut inside a character
}

}  // namespace
}  // namespace torvel::commands
