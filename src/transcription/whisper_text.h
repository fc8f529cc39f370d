#pragma once

// Tidying of whisper.cpp's raw transcript, and the text checks of its segment strings.

#include <optional>
#include <string>
#include <string_view>

namespace torvel::transcription {

// Drops empty lines, lines that start with "whisper_" or "system_info:", and a leading
// "[... --> ...]" time range; joins the rest with one space.
std::string clean_whisper_text(std::string_view raw);

// The whisper binding's message for a segment text that is not UTF-8; nothing when it is valid.
std::optional<std::string> whisper_utf8_error(std::string_view text);

}  // namespace torvel::transcription
