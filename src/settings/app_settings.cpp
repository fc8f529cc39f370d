/*
 * Turns the two overlay enumerations into text and back, and hands out the default settings
 * records. The enumerator's number is the index into a table of names, so one table serves both
 * directions of a conversion. Reading a name scans that table and turns the matching index back
 * into an enumerator. An unknown name becomes an InvalidInput error that lists the accepted ones.
 */
#include "settings/app_settings.h"

#include <fmt/format.h>
#include <array>

namespace torvel::settings {
namespace {

// The order must follow the declaration order of OverlayAppearance, because the position in the
// table is the enumerator's value.
constexpr std::array<std::string_view, 2> kAppearanceNames = {"full", "minimal"};
// Same order as OverlayPosition: BottomCenter is 4, and entry 4 here is "bottom-center". A new
// position needs an entry at the same place in both position tables.
constexpr std::array<std::string_view, 6> kPositionNames = {
    "top-left", "top-center", "top-right", "bottom-left", "bottom-center", "bottom-right"};
constexpr std::array<std::string_view, 6> kPositionVariantNames = {
    "TopLeft", "TopCenter", "TopRight", "BottomLeft", "BottomCenter", "BottomRight"};

}  // namespace

std::string_view overlay_appearance_name(OverlayAppearance appearance) {
  return kAppearanceNames[static_cast<size_t>(appearance)];
}

std::string_view overlay_position_name(OverlayPosition position) {
  return kPositionNames[static_cast<size_t>(position)];
}

std::string_view overlay_position_variant_name(OverlayPosition position) {
  return kPositionVariantNames[static_cast<size_t>(position)];
}

Result<OverlayAppearance> overlay_appearance_from_name(std::string_view name) {
  for (size_t i = 0; i < kAppearanceNames.size(); ++i) {
    if (kAppearanceNames[i] == name) return static_cast<OverlayAppearance>(i);
  }
  return fail(fmt::format("unknown variant `{}`, expected `full` or `minimal`", name),
              ErrorKind::InvalidInput);
}

Result<OverlayPosition> overlay_position_from_name(std::string_view name) {
  for (size_t i = 0; i < kPositionNames.size(); ++i) {
    if (kPositionNames[i] == name) return static_cast<OverlayPosition>(i);
  }
  return fail(fmt::format("unknown variant `{}`, expected one of `top-left`, `top-center`, "
                          "`top-right`, `bottom-left`, `bottom-center`, `bottom-right`",
                          name),
              ErrorKind::InvalidInput);
}

// The member initialisers of the records are the defaults; these constructors name them.
AppSettings default_app_settings() {
  return AppSettings{};
}
WritingStyles default_writing_styles() {
  return WritingStyles{};
}
AiPostProcessingSettings default_ai_post_processing() {
  return AiPostProcessingSettings{};
}

}  // namespace torvel::settings
