#pragma once

// The two messages of every language-model clean-up, the application type the prompts and the
// call records name, and the prompt of a dictation clean-up.

#include <string>
#include <string_view>

namespace torvel::detorvel {

struct CleanupPrompt {
  std::string system_prompt;
  std::string user_message;
};

enum class AppType { Email, Messaging, Other };

// "email", "messaging", "other".
std::string_view app_type_name(AppType type);

// Trimmed, ASCII case ignored, whole text: sms, chat, slack, teams, message, discord and
// messaging give Messaging; email gives Email; anything else Other.
AppType app_type_for(std::string_view context);

// The strict-correction prompt, and the writing-assistant prompt of the "polished" level.
std::string_view strict_correction_prompt();
std::string_view writing_assistant_prompt();

// The writing-assistant prompt when `cleanup_level` is "polished" (ASCII case ignored, not
// trimmed), else the strict one; the user message carries the app type and the trimmed text.
CleanupPrompt build_cleanup_prompt(std::string_view context, std::string_view text,
                                   std::string_view cleanup_level);

}  // namespace torvel::detorvel
