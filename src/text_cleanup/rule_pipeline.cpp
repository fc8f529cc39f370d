/*
 * Chains the clean-up steps, handing the output of one to the next, and collects a
 * before-and-after record of the changes. The spans cut out at the start are kept until the end,
 * since restoring needs them by index.
 */
#include "text_cleanup/rule_pipeline.h"

#include "text_cleanup/dictionary_replacements.h"
#include "text_cleanup/rules.h"
#include "text_cleanup/spans.h"

namespace torvel::text_cleanup {

RulePipelineResult run_rule_pipeline(std::string_view text,
                                     const std::vector<settings::UserDictionaryEntry>& dictionary) {
  ProtectedText protected_text = protect_spans(text);
  RulePipelineResult result;
  std::string current = std::move(protected_text.text);
  for (const CleanupRule& rule : cleanup_rule_table()) {
    RuleOutcome next = rule.apply(current);
    // A rule may hand back text equal to its input, so the texts are compared to keep empty
    // changes out of the record.
    if (!next || *next == current) continue;
    result.transforms.push_back({"rule", std::string(rule.name), current, *next});
    current = std::move(*next);
  }
  ReplacementResult replaced =
      apply_dictionary_replacements(current, dictionary_replacement_pairs(dictionary));
  for (auto& transform : replaced.transforms)
    result.transforms.push_back(std::move(transform));
  result.text = restore_spans(replaced.text, protected_text.spans);
  return result;
}

}  // namespace torvel::text_cleanup
