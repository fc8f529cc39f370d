/*
 * Scores clean-up models by running a fixed set of dictated sentences through each one and
 * comparing the results with the expected texts. run_benchmark_suite parses the embedded JSON,
 * settles the list of models and then runs the cases one after another for each model. For each
 * case the prompt is built, the provider is called, the reply is post-processed, and the
 * comparison yields a list of issues; an empty list is a pass. Each model works on its own copy of
 * the settings, so the caller's settings stay unchanged. A provider error is recorded in its case
 * and the run goes on.
 */
#include "detorvel/benchmark_suite.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "detorvel/azure.h"
#include "detorvel/catalog.h"
#include "detorvel/cleanup_pass.h"
#include "detorvel/elvar.h"
#include "detorvel/ollama.h"
#include "detorvel/output_checks.h"
#include "detorvel/runtime.h"
#include "settings/normalize.h"

namespace torvel::detorvel {
namespace {

// The keys must match the Table of DetorvelBenchmarkCase. The text is parsed at each run, so a
// slip in the JSON shows up as a failed run and not at compile time. Only appType, input and
// expected influence the prompt and the score; the other fields travel along into the results. The
// raw string ends at the first parenthesis followed by json and a quote, so no case may contain
// that sequence.
constexpr std::string_view kSuiteJson = R"json([
  {"id": "no-word-dropping", "category": "Core preservation", "appType": "other", "input": "Testing with the new system.", "expected": "Testing with the new system.", "tests": ["no compression", "no removal"]},
  {"id": "basic-grammar", "category": "Core cleanup", "appType": "other", "input": "this is a test", "expected": "This is a test.", "tests": ["basic casing", "terminal punctuation"]},
  {"id": "simple-correction", "category": "Correction chain", "appType": "messaging", "input": "meet at 4pm no I mean 3pm", "expected": "Meet at 3pm.", "tests": ["simple correction"]},
  {"id": "multi-step-correction", "category": "Correction chain", "appType": "messaging", "input": "call john at 5pm sorry actually 6pm no I mean tomorrow at 6", "expected": "Call John tomorrow at 6pm.", "tests": ["multi-step correction"]},
  {"id": "name-correction", "category": "Correction chain", "appType": "messaging", "input": "send it to john sorry I mean sarah", "expected": "Send it to Sarah.", "tests": ["name correction"]},
  {"id": "complex-correction", "category": "Correction chain", "appType": "messaging", "input": "book it for 1pm sorry 2pm actually 3pm no I mean tomorrow at 4", "expected": "Book it for tomorrow at 4pm.", "tests": ["complex correction"]},
  {"id": "messaging-no-additions", "category": "Messaging style", "appType": "messaging", "input": "let me know when you're free", "expected": "Let me know when you're free.", "tests": ["no added politeness"]},
  {"id": "preserve-instruction", "category": "Messaging style", "appType": "messaging", "input": "can you tell john to review the doc", "expected": "Can you tell John to review the doc?", "tests": ["preserve instruction", "question detection"]},
  {"id": "preserve-phrasing", "category": "Messaging style", "appType": "messaging", "input": "tell john ill call him later", "expected": "Tell John I'll call him later.", "tests": ["no rewrite", "preserve phrasing"]},
  {"id": "remove-filler-only", "category": "Messaging style", "appType": "messaging", "input": "yeah uh just checking if you can send that", "expected": "Just checking if you can send that.", "tests": ["remove filler only"]},
  {"id": "email-basic-cleanup", "category": "Email style", "appType": "email", "input": "i am writing to ask when the robot will be returned", "expected": "I am writing to ask when the robot will be returned.", "tests": ["basic email cleanup"]},
  {"id": "email-no-expansion", "category": "Email style", "appType": "email", "input": "can you send the report tomorrow", "expected": "Can you send the report tomorrow?", "tests": ["no email expansion"]},
  {"id": "email-preserve-fragment", "category": "Email style", "appType": "email", "input": "following up on the issue we discussed yesterday", "expected": "Following up on the issue we discussed yesterday.", "tests": ["preserve fragment"]},
  {"id": "email-correction", "category": "Email style", "appType": "email", "input": "lets schedule the meeting for friday sorry monday", "expected": "Let's schedule the meeting for Monday.", "tests": ["correction in email"]},
  {"id": "no-compression", "category": "Structure preservation", "appType": "other", "input": "Testing with the new deployment pipeline today", "expected": "Testing with the new deployment pipeline today.", "tests": ["no compression"]},
  {"id": "multi-action-sentence", "category": "Structure preservation", "appType": "messaging", "input": "can you tell john to review the file update it and send it back tomorrow", "expected": "Can you tell John to review the file, update it, and send it back tomorrow?", "tests": ["multi-action sentence"]},
  {"id": "keep-all-words", "category": "Structure preservation", "appType": "other", "input": "this is just a quick test message", "expected": "This is just a quick test message.", "tests": ["keep all words"]},
  {"id": "question-mark", "category": "Question detection", "appType": "messaging", "input": "can you check this", "expected": "Can you check this?", "tests": ["question mark"]},
  {"id": "another-question", "category": "Question detection", "appType": "messaging", "input": "could you review this later", "expected": "Could you review this later?", "tests": ["question mark"]},
  {"id": "avoid-hallucination", "category": "Hard edge cases", "appType": "messaging", "input": "check this later", "expected": "Check this later.", "tests": ["avoid hallucination"]},
  {"id": "no-synonyms", "category": "Hard edge cases", "appType": "messaging", "input": "tell john ill call him", "expected": "Tell John I'll call him.", "tests": ["no synonyms"]},
  {"id": "partial-sentence-preservation", "category": "Hard edge cases", "appType": "other", "input": "testing with the system", "expected": "Testing with the system.", "tests": ["partial sentence preservation"]}
]
)json";

// The steady clock does not go backwards when the system time is changed, so the difference is not
// negative and the cast to unsigned is sound. Fractions are cut off: 1.9 ms counts as 1.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

// Words hold at least one letter or digit; a lone dash or mark is none.
std::size_t benchmark_word_count(std::string_view text) {
  // A run between white space counts once, when it ends, and only if has_alnum was set within it.
  // "Call John - now!" gives 3: the dash sets in_word but not has_alnum.
  std::size_t count = 0;
  bool in_word = false;
  bool has_alnum = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_utf8(text, pos);
    // At least one byte is consumed, because a decoded length of 0 would keep the loop at the same
    // place forever.
    pos += std::max<std::size_t>(decoded.length, 1);
    if (is_whitespace(decoded.code_point)) {
      if (in_word && has_alnum) ++count;
      in_word = false;
      has_alnum = false;
      continue;
    }
    in_word = true;
    if (is_alphanumeric(decoded.code_point)) has_alnum = true;
  }
  // Text that does not end in white space still has its last word open here.
  if (in_word && has_alnum) ++count;
  return count;
}

// Removes a whole run of final marks, so "Really?!" becomes "Really"; marks inside the text stay.
// The result is a view into the argument, whose string must outlive it.
std::string_view without_final_marks(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) {
    text.remove_suffix(1);
  }
  return text;
}

// Any normalised name other than the three tested goes to the local runtime. azure_chat is called
// without a saved endpoint, so the benchmark counts as using saved settings and is refused while
// the endpoint awaits confirmation.
Result<std::string> call_configured_provider(const CleanupPrompt& prompt,
                                             const settings::AiPostProcessingSettings& settings) {
  const std::string provider = settings::normalize_cleanup_provider(settings.provider);
  if (provider == "azure") return azure_chat(prompt, settings);
  if (provider == "ollama") return ollama_chat(prompt, settings);
  if (provider == "elvar") return elvar_cleanup(prompt, settings, CleanupFeature::Detorvel);
  return generate_with_local_runtime(prompt, settings);
}

// The model field of the provider.
std::string& provider_model(settings::AiPostProcessingSettings& settings,
                            std::string_view provider) {
  // Returns a reference into the settings passed in, so assigning to it changes the model used by
  // the next call. The branches must agree with call_configured_provider; otherwise the benchmark
  // would set one field while the provider reads another.
  if (provider == "azure") return settings.deployment;
  if (provider == "ollama") return settings.ollama_model;
  if (provider == "elvar") return settings.elvar_cleanup_model;
  return settings.local_model_id;
}

// Runs one case and turns each outcome into a result, so one failing case does not stop the
// others. On a provider error `passed` stays false, both outputs stay empty, and the message is
// stored twice: as an issue of kind "error" and in `error`.
DetorvelBenchmarkCaseResult run_case(const DetorvelBenchmarkCase& benchmark_case,
                                     const settings::AiPostProcessingSettings& settings,
                                     const BenchmarkProviderCall& call) {
  const auto start = std::chrono::steady_clock::now();
  DetorvelBenchmarkCaseResult result;
  result.benchmark_case = clone_benchmark_case(benchmark_case);
  const auto prompt =
      build_cleanup_prompt(benchmark_case.app_type, benchmark_case.input, settings.cleanup_level);
  // An empty std::function tests false, which selects the configured provider; a caller can pass
  // its own function to run the suite without one.
  auto reply = call ? call(prompt, settings) : call_configured_provider(prompt, settings);
  if (!reply) {
    result.issues.push_back({"error", reply.error().message});
    result.error = reply.error().message;
  } else {
    // The score is for the post-processed text, as the raw reply is kept only for display beside
    // it. Both strings are moved into the result further down, so post-processing and evaluation
    // have to come first.
    std::string output = postprocess_model_output(*reply, benchmark_case.input, {});
    result.issues = evaluate_benchmark_output(benchmark_case.expected, output);
    result.passed = result.issues.empty();
    result.raw_output = std::move(*reply);
    result.output = std::move(output);
  }
  // Covers building the prompt, the provider call and the checks, for failed calls too.
  result.duration_ms = elapsed_ms(start);
  return result;
}

}  // namespace

std::string_view builtin_benchmark_suite_json() {
  return kSuiteJson;
}

Result<std::vector<DetorvelBenchmarkCase>> read_benchmark_suite(std::string_view json_text) {
  return json::read_json<std::vector<DetorvelBenchmarkCase>>(json_text);
}

std::string replace_chars(std::string_view text, char32_t first, char32_t second,
                          char replacement) {
  std::string out;
  // Enough for the whole result: each step writes at most as many bytes as it reads, since one
  // replacement byte stands for a character of one or more bytes.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_utf8(text, pos);
    const std::size_t length = std::max<std::size_t>(decoded.length, 1);
    // Malformed bytes are copied unchanged, whatever code point the decoder reports for them, so
    // they cannot be mistaken for one of the two characters.
    if (decoded.valid && (decoded.code_point == first || decoded.code_point == second)) {
      out.push_back(replacement);
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

std::string comparison_words(std::string_view text) {
  // Models often return typographic quotes where the suite has straight ones. Both kinds are made
  // straight here, so that this difference alone does not fail a case.
  const std::string straight = replace_chars(replace_chars(trim(text), U'\u2018', U'\u2019', '\''),
                                             U'\u201C', U'\u201D', '"');
  // `word` gathers bytes until white space ends it. The blank is written before each word except
  // the first, so runs shrink to one blank and none is left at either end: "Meet  at 3pm. "
  // becomes "Meet at 3pm.". Letter case and punctuation are kept and still count in the
  // comparison.
  std::string out;
  std::string word;
  for (std::size_t pos = 0; pos < straight.size();) {
    const auto decoded = decode_utf8(straight, pos);
    const std::size_t length = std::max<std::size_t>(decoded.length, 1);
    if (is_whitespace(decoded.code_point)) {
      if (!word.empty()) {
        if (!out.empty()) out.push_back(' ');
        out += word;
        word.clear();
      }
    } else {
      word.append(straight, pos, length);
    }
    pos += length;
  }
  // The text was trimmed, so its last word has no white space after it and is added here.
  if (!word.empty()) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

DetorvelBenchmarkCase clone_benchmark_case(const DetorvelBenchmarkCase& benchmark_case) {
  return benchmark_case;
}

// Takes "Meet at 3pm." as the expected text: "Meet at 3pm" has equal words and differs only in the
// final mark, so it yields formatting_error; "Meet at 4pm." has the same count but other text, so
// wrong_correction; "Please meet at 3pm." has 4 words against 3, so added_words alone.
std::vector<DetorvelBenchmarkIssue> evaluate_benchmark_output(std::string_view expected,
                                                              std::string_view output) {
  const std::string a = comparison_words(expected);
  const std::string b = comparison_words(output);
  if (a == b) return {};
  std::vector<DetorvelBenchmarkIssue> issues;
  const std::size_t expected_words = benchmark_word_count(expected);
  const std::size_t output_words = benchmark_word_count(output);
  // Only the counts are compared, so a word swapped for another one is not noticed here and is
  // left to the last branch.
  if (output_words != expected_words) {
    issues.push_back(
        {output_words > expected_words ? "added_words" : "removed_words",
         fmt::format("Output has {} words; expected {}.", output_words, expected_words)});
  }
  // Only marks at the very end are disregarded; letter case and inner commas must still agree for
  // this branch.
  if (without_final_marks(a) == without_final_marks(b)) {
    issues.push_back({"formatting_error", "Words match, but punctuation or formatting differs."});
  } else if (issues.empty()) {
    issues.push_back({"wrong_correction", "Output does not match the expected correction."});
  }
  return issues;
}

std::vector<std::string> benchmark_model_list(std::vector<std::string> names) {
  std::vector<std::string> list;
  for (const auto& name : names) {
    const auto trimmed = trim(name);
    if (!trimmed.empty()) list.emplace_back(trimmed);
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first. Names are
  // trimmed before that, which lets " b" and "b" merge: {" b", "a", "b", ""} gives {"a", "b"}.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

Result<DetorvelBenchmarkResult> run_benchmark_suite(
    const settings::AiPostProcessingSettings& settings, const std::vector<std::string>& model_names,
    const BenchmarkProviderCall& call) {
  // Parsed before any provider is called, so an unreadable suite costs no requests.
  auto suite = read_benchmark_suite(kSuiteJson);
  if (!suite) {
    return fail(
        fmt::format("De-Torvel benchmark suite is invalid JSON: {}", suite.error().message));
  }
  const std::string provider = settings::normalize_cleanup_provider(settings.provider);
  // An entry without a value means that no model name is known; the settings are then used as they
  // are, and the result shows no model name.
  std::vector<std::optional<std::string>> entries;
  for (auto& name : benchmark_model_list(model_names))
    entries.emplace_back(std::move(name));
  if (entries.empty()) {
    // provider_model needs settings it may change, so even this read works on a copy.
    auto copy = settings;
    const std::string configured(trim(provider_model(copy, provider)));
    entries.push_back(configured.empty() ? std::nullopt : std::optional(configured));
  }
  DetorvelBenchmarkResult result;
  result.suite_version = std::string(kBenchmarkSuiteVersion);
  for (const auto& entry : entries) {
    // A fresh copy for each entry, so the model name set for one run does not carry over into the
    // next.
    auto copy = settings;
    if (entry) {
      // A local id the catalogue does not know is scored with its first model; the result keeps
      // the name given.
      provider_model(copy, provider) =
          provider == "elvar"   ? settings::normalize_elvar_cleanup_model(*entry)
          : provider == "local" ? find_local_llm_model(*entry).id
                                : *entry;
    }
    const auto start = std::chrono::steady_clock::now();
    DetorvelBenchmarkModelResult model;
    model.provider = provider;
    // Keeps the name as listed, not the normalised or catalogue name that was put into the
    // settings above.
    model.model = entry;
    for (const auto& benchmark_case : *suite) {
      model.cases.push_back(run_case(benchmark_case, copy, call));
    }
    model.total = model.cases.size();
    model.passed = static_cast<std::uint64_t>(std::count_if(
        model.cases.begin(), model.cases.end(), [](const auto& c) { return c.passed; }));
    model.failed = model.total - model.passed;
    // An empty suite scores 0 instead of dividing by zero. The casts come before the division,
    // which in integers would give 0 for anything short of a full pass: 20 of 22 gives about 90.9.
    model.score = model.total == 0
                      ? 0.0F
                      : static_cast<float>(model.passed) / static_cast<float>(model.total) * 100.0F;
    // Time for all cases of this model together; `start` is taken anew for each entry.
    model.duration_ms = elapsed_ms(start);
    result.models.push_back(std::move(model));
  }
  return result;
}

}  // namespace torvel::detorvel
