/*
 * Runs a transcript through phrase expansion, the rule pipeline and final punctuation, each step
 * working on the text the one before it produced. Each change is recorded as a transform with the
 * text before and after it. The order matters: expanded phrases are still subject to the rules and
 * the dictionary, and the closing full stop is judged on the finished wording.
 */
#include "text_cleanup/cleanup_stage.h"

#include <fmt/format.h>

#include "core/regex.h"
#include "text_cleanup/rule_pipeline.h"
#include "text_cleanup/unicode_text.h"

namespace torvel::text_cleanup {

namespace {

// Looking at one byte is enough even in UTF-8 text, since the bytes of multi-byte characters are
// all 0x80 or above and cannot equal these marks.
bool ends_sentence(char c) {
  return c == '.' || c == '!' || c == '?' || c == ':' || c == ';';
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The current text lower-cased in ASCII, when it is all ASCII: then Unicode case folding reduces
// to the ASCII rule, and a plain search tells exactly whether a trigger occurs, so the expression
// is built only for triggers that do.
struct AsciiIndex {
  bool usable = false;
  std::string lowered;

  void reset(std::string_view text) {
    usable = is_ascii(text);
    lowered = usable ? ascii_lower(text) : std::string();
  }
  // True means only that the trigger cannot be ruled out. Non-ASCII text has to go to the
  // expression, because a character such as the Kelvin sign folds to an ASCII "k" that the plain
  // search would miss.
  bool may_occur(std::string_view trigger) const {
    if (!usable || !is_ascii(trigger)) return true;
    return lowered.find(ascii_lower(trigger)) != std::string::npos;
  }
};

}  // namespace

PhraseExpansion expand_phrases(std::string_view transcript,
                               const std::vector<settings::PhraseEntry>& phrases) {
  PhraseExpansion result{std::string(trim_white_space(transcript)), {}, std::nullopt, {}};
  AsciiIndex index;
  index.reset(result.text);
  for (const auto& entry : phrases) {
    std::string_view trigger = trim_white_space(entry.phrase);
    std::string_view expansion = trim_white_space(entry.text);
    if (trigger.empty() || expansion.empty()) continue;
    if (!index.may_occur(trigger)) continue;
    // Compiled per call: the phrase list is the user's and changes between dictations.
    auto pattern =
        Regex::compile(trigger, {.case_insensitive = true, .literal = true, .jit = false});
    if (!pattern) continue;
    auto replaced = pattern->replace_all_literal(result.text, expansion);
    // A failed replacement, or one that leaves the text as it was, records nothing, so phrase_used
    // and phrase_texts name only phrases with an effect.
    if (!replaced || *replaced == result.text) continue;
    result.transforms.push_back(
        {"phrase", fmt::format("{} -> {}", trigger, expansion), result.text, *replaced});
    // Only the first effective phrase is kept here, together with the whole text just after it was
    // applied. The copies of *replaced must be made before it is moved into result.text below.
    if (!result.phrase_used) result.phrase_used = PhraseUse{entry.phrase, *replaced};
    result.phrase_texts.emplace_back(expansion);
    result.text = std::move(*replaced);
    // Later phrases search the text as already expanded, so a trigger that came in with an earlier
    // expansion must be found too; a stale index would skip it.
    index.reset(result.text);
  }
  return result;
}

std::string append_natural_punctuation(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  // A trailing comma (or several) gives way to the full stop instead of standing before it.
  std::string_view body = trimmed;
  bool had_comma = false;
  // Spaces between commas go as well: "hello, ," becomes "hello" and then "hello.". Text made only
  // of commas becomes ".", while empty text stays empty.
  while (!body.empty() && body.back() == ',') {
    had_comma = true;
    body = trim_white_space_end(body.substr(0, body.size() - 1));
  }
  if (body.empty()) return had_comma ? std::string(".") : std::string();
  if (ends_sentence(body.back())) return std::string(body);
  return fmt::format("{}.", body);
}

CleanupStageResult apply_cleanup_rules(std::string_view transcript,
                                       const settings::AppSettings& settings) {
  CleanupStageResult result;
  PhraseExpansion phrases = expand_phrases(transcript, settings.phrases);
  result.transforms = std::move(phrases.transforms);
  result.phrase_used = std::move(phrases.phrase_used);
  result.phrase_texts = std::move(phrases.phrase_texts);

  RulePipelineResult pipeline = run_rule_pipeline(phrases.text, settings.user_dictionary);
  std::vector<TextTransform> dictionary;
  // Dictionary changes are set aside under their new stage name so that they follow all the other
  // rule changes, whatever their place in the pipeline's list.
  for (auto& transform : pipeline.transforms) {
    if (transform.stage == "vocabulary") {
      transform.stage = "dictionary";
      dictionary.push_back(std::move(transform));
    } else {
      result.transforms.push_back(std::move(transform));
    }
  }
  // Copied, not moved, because the same transforms are handed to dictionary_replacements next.
  for (const auto& transform : dictionary)
    result.transforms.push_back(transform);
  result.dictionary_replacements = std::move(dictionary);

  std::string punctuated = append_natural_punctuation(pipeline.text);
  if (punctuated != pipeline.text) {
    result.transforms.push_back({"punctuation", "Natural punctuation", pipeline.text, punctuated});
  }
  result.text = std::move(punctuated);
  return result;
}

}  // namespace torvel::text_cleanup
