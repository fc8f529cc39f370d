#pragma once

// The middle of the clean-up stage: protect spans, run the named rules in table order, apply the
// dictionary's replacements, restore the spans.

#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "text_cleanup/text_transform.h"

namespace torvel::text_cleanup {

struct RulePipelineResult {
  std::string text;
  // "rule" transforms in table order (their texts hold placeholders), then "vocabulary"
  // transforms in text order.
  std::vector<TextTransform> transforms;
};

RulePipelineResult run_rule_pipeline(std::string_view text,
                                     const std::vector<settings::UserDictionaryEntry>& dictionary);

}  // namespace torvel::text_cleanup
