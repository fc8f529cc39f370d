/*
 * Checks how the text sent to a model is put together: the app context becomes one of a few app
 * types, the level picks one of two system prompts, and the dictated text is wrapped in a fixed
 * user message. The tests call the pure functions directly, so they need no fixture and no order.
 */
#include "detorvel/prompts.h"

#include <gtest/gtest.h>

namespace torvel::detorvel {
namespace {

// The context is trimmed and matched without regard to case, but as a whole: "chat" counts as
// messaging in the last test, while "chat app" falls to other.
TEST(Prompts, AppTypeForContext) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Slack", "messaging"},   {" email ", "email"},
      {"general", "other"},     {"", "other"},
      {"SMS", "messaging"},     {"teams", "messaging"},
      {"discord", "messaging"}, {"message", "messaging"},
      {"chat app", "other"},    {"e-mail", "other"}};
  for (const auto& [context, expected] : cases) {
    EXPECT_EQ(app_type_name(app_type_for(context)), expected) << context;
  }
}

TEST(Prompts, LevelSelectsTheSystemPrompt) {
  // The level ignores case but, unlike the context, is not trimmed, so "polished " gets the strict
  // prompt.
  const std::vector<std::pair<std::string, bool>> cases = {{"Polished", true},   {"POLISHED", true},
                                                           {"polished ", false}, {"full", false},
                                                           {"minimal", false},   {"", false}};
  for (const auto& [level, polished] : cases) {
    const CleanupPrompt prompt = build_cleanup_prompt("other", "text", level);
    EXPECT_EQ(prompt.system_prompt,
              polished ? writing_assistant_prompt() : strict_correction_prompt())
        << level;
  }
  EXPECT_TRUE(
      strict_correction_prompt().starts_with("You are Torvel, a strict text correction engine."));
  EXPECT_TRUE(writing_assistant_prompt().starts_with(
      "You are Torvel, a writing assistant that turns dictated speech into clean written text."));
  EXPECT_NE(strict_correction_prompt().find("Output ONLY the corrected text."), std::string::npos);
  EXPECT_NE(writing_assistant_prompt().find("Output ONLY the rewritten text."), std::string::npos);
}

TEST(Prompts, UserMessage) {
  EXPECT_EQ(build_cleanup_prompt("chat", "  hello there ", "minimal").user_message,
            "AppType: messaging\n\nText:\nhello there\n\nCorrected text only:");
  // The leading non-breaking space is trimmed like a plain one, while the line break inside the
  // text stays.
  EXPECT_EQ(build_cleanup_prompt("", "\u00a0line one\nline two\t", "polished").user_message,
            "AppType: other\n\nText:\nline one\nline two\n\nCorrected text only:");
}

}  // namespace
}  // namespace torvel::detorvel
