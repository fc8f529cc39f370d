// The rule-based clean-up from transcript to styled text, as the dictation pipeline runs it:
// phrases, spans, named rules and dictionary replacements, natural punctuation, vocabulary
// correction, spoken times and the writing style. Run with --benchmark_repetitions to see medians.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "settings/app_settings.h"
#include "text_cleanup/cleanup_stage.h"
#include "text_cleanup/spoken_times.h"
#include "text_cleanup/vocabulary_correction.h"
#include "text_cleanup/writing_style.h"

namespace {

using namespace torvel;

// 200 entries: 120 replacements and 80 vocabulary words, a few of which the dictation uses.
settings::AppSettings benchmark_settings() {
  settings::AppSettings settings;
  // These 120 entries, the one for "teh" and the 79 vocabulary words below make the 200. None of
  // "wrd0" to "wrd119" occurs in kDictation, so they add lookup work without changing the text.
  for (int i = 0; i < 120; ++i) {
    settings.user_dictionary.push_back(
        settings::ReplacementEntry{"wrd" + std::to_string(i), "word" + std::to_string(i), false});
  }
  settings.user_dictionary.push_back(settings::ReplacementEntry{"teh", "the", false});
  const std::vector<std::string> names = {"Kubernetes", "GitHub",     "Visual Studio Code",
                                          "ATT&CK",     "PostgreSQL", "Terraform",
                                          "Grafana",    "Prometheus"};
  // The first eight words are the real names; from i = 8 on they are made up, such as
  // "Projectnamei8" and "Projectnamea26". The number at the end keeps them distinct once the
  // letter repeats after 26.
  for (int i = 0; i < 79; ++i) {
    const std::string word =
        i < static_cast<int>(names.size())
            ? names[static_cast<std::size_t>(i)]
            : "Projectname" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
    settings.user_dictionary.push_back(settings::VocabularyEntry{word, i % 7 == 0});
  }
  for (int i = 0; i < 50; ++i) {
    settings.phrases.push_back(
        {"shortcut" + std::to_string(i), "expanded text " + std::to_string(i)});
  }
  // Of the 51 phrases, "brb" is the one that kDictation contains.
  settings.phrases.push_back({"brb", "be right back"});
  settings.writing_styles.messaging = "very-casual";
  return settings;
}

// About sixty words with fillers, a repeat, a link, a quotation, a time and misheard names.
const std::string kDictation =
    "um so I think that I think that we should deploy the new kubernetis cluster at three thirty "
    "pm today , uh and then push it to git hub . the the config lives in ~/infra/main.tf and the "
    "dashboard is at https://grafana.example.com/d/abc. brb , she said \"ship it\" and teh team "
    "agreed we can we can finish before the review with visual studio code open";

std::string long_text() {
  std::string text;
  // Whole copies are added until the text holds at least 12000 bytes, counting six per word with
  // its space. One copy is 347 bytes plus the space, so the loop stops after 35 copies, at 12180
  // bytes.
  while (text.size() < 2000 * 6)
    text += kDictation + " ";
  return text;
}

// Each step works on the text the step before returned, so the order is part of what is measured.
// The dictionary terms are gathered anew on each call, and their cost counts too.
std::string run_all(const std::string& transcript, const settings::AppSettings& settings) {
  auto stage = text_cleanup::apply_cleanup_rules(transcript, settings);
  auto vocabulary = text_cleanup::apply_vocabulary(stage.text, settings.user_dictionary);
  std::string text = text_cleanup::normalize_spoken_times(vocabulary.text);
  return text_cleanup::apply_writing_style(
      text, settings.writing_styles.messaging,
      text_cleanup::dictionary_terms(settings.user_dictionary));
}

void BM_Dictation60Words(benchmark::State& state) {
  // Built before the loop, so filling the 200 entries is not timed.
  const auto settings = benchmark_settings();
  for (auto _ : state)
    benchmark::DoNotOptimize(run_all(kDictation, settings));
}
BENCHMARK(BM_Dictation60Words)->Unit(benchmark::kMicrosecond);

// Runs the first step of run_all alone on the same text and settings; what BM_Dictation60Words
// takes beyond this is the cost of the later steps.
void BM_RuleStageOnly60Words(benchmark::State& state) {
  const auto settings = benchmark_settings();
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_cleanup::apply_cleanup_rules(kDictation, settings));
  }
}
BENCHMARK(BM_RuleStageOnly60Words)->Unit(benchmark::kMicrosecond);

void BM_Text2000Words(benchmark::State& state) {
  const auto settings = benchmark_settings();
  const std::string text = long_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(run_all(text, settings));
}
BENCHMARK(BM_Text2000Words)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
