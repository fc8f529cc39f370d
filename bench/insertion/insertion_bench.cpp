// One insertion's own work on the fake desktop: everything but the fixed waits (the clock does not
// sleep), from the blank check through the clipboard snapshot, the paste and the restore.

#include <benchmark/benchmark.h>

#include "insertion/fake_desktop.h"  // tests/insertion
#include "insertion/insert_text.h"
#include "insertion/log_text.h"
#include "insertion/post_watch.h"

namespace {

using namespace torvel;

// The fake desktop of the tests, with the target window in front and fetching every paste.
struct Bench : insertion::FakeDesktop {
  Bench() {
    windows.windows[5] = {100, "Quarterly report - Editor", "/usr/bin/gedit", std::nullopt};
    windows.active = 5;
    input.on_chord = [this](char) { (void)clipboard.fetch({0, 100}); };
  }
};

void BM_InsertText(benchmark::State& state) {
  Bench bench;
  const auto desktop = bench.desktop();
  const platform::ClipboardSnapshot before{
      {platform::ClipboardFormat{"UTF8_STRING", "UTF8_STRING", 8, "what was copied before"},
       platform::ClipboardFormat{"image/png", "image/png", 8, std::string(64 * 1024, 'p')}}};
  const std::string text =
      "Thanks for the update, I will send the revised figures to Jon tomorrow morning.";
  insertion::InsertionTarget target;
  target.hwnd = 5;
  target.process_id = 100;
  target.process_name = "gedit";
  for (auto _ : state) {
    bench.clipboard.contents = before;
    auto outcome = insertion::insert_text(desktop, text, target);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_InsertText)->Unit(benchmark::kMicrosecond);

void BM_FindInsertedSpans(benchmark::State& state) {
  std::string field;
  for (int i = 0; i < 40; ++i)
    field += "Some earlier paragraph text with words. ";
  const std::string inserted = "send the revised figures to Jon tomorrow";
  field += inserted + " and more text after it.";
  for (auto _ : state) {
    benchmark::DoNotOptimize(insertion::find_inserted_text_spans(field, inserted));
  }
}
BENCHMARK(BM_FindInsertedSpans)->Unit(benchmark::kMicrosecond);

void BM_TextFingerprint(benchmark::State& state) {
  const std::string text(400, 'a');
  for (auto _ : state)
    benchmark::DoNotOptimize(insertion::text_log_fingerprint(text));
}
BENCHMARK(BM_TextFingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
