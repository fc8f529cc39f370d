// Every JSON reader of the data folder against mutated copies of real files, for a bounded time:
// whatever a file holds, the reader answers with a value or an error and never throws, crashes
// or hangs. The seeds and the inputs that once broke a reader live in
// tests/fixtures/fuzz/data-folder/<reader>/. TORVEL_FUZZ_SECONDS sets the time per reader (2 s
// by default) and TORVEL_FUZZ_SEED the start of the random sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/window_state.h"
#include "core/file_io.h"
#include "detorvel/verification.h"
#include "dictation/audio_sessions.h"
#include "history/history_json.h"
#include "settings/settings_file.h"
#include "settings/stored_settings.h"

namespace torvel {
namespace {

const std::filesystem::path kFuzzFolder =
    std::filesystem::path(TORVEL_TEST_SOURCE_DIR) / "tests/fixtures/fuzz/data-folder";

// Reads the stored inputs of one reader. The paths are sorted because directory_iterator promises
// no order and seeds are later picked by index: the same random seed repeats its sequence only
// over the same list. A file that cannot be read is left out.
std::vector<std::string> seeds_of(const std::string& reader) {
  std::vector<std::string> seeds;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kFuzzFolder / reader))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    if (auto text = read_file(file)) seeds.push_back(std::move(*text));
  }
  return seeds;
}

// Pieces that JSON readers trip over: structure, numbers at the edges of their types, escapes
// that make no character, bytes that make no UTF-8.
const std::vector<std::string> kTokens = {"{",
                                          "}",
                                          "[",
                                          "]",
                                          "\"",
                                          ":",
                                          ",",
                                          "null",
                                          "true",
                                          "false",
                                          "0",
                                          "-1",
                                          "1e400",
                                          "-0.0",
                                          "18446744073709551616",
                                          "9223372036854775807",
                                          "1.5",
                                          "\"\"",
                                          "\\u0000",
                                          "\\ud800",
                                          "\\",
                                          "\xff",
                                          "\xc3",
                                          "\xef\xbb\xbf",
                                          " ",
                                          "\n",
                                          "{\"a\":",
                                          "[[[[[[[[",
                                          "\"streams\"",
                                          "\"wasMuted\"",
                                          "\"muted\"",
                                          "\"savedMutes\"",
                                          "\"server\"",
                                          "\"instanceId\"",
                                          "\"key\""};

// Makes one to four random edits, each on the result of the one before. All choices come from
// `rng`, so a sequence can be repeated from its seed. `seeds` must not be empty, since the splice
// below takes an element of it without a check.
std::string mutate(std::string input, const std::vector<std::string>& seeds, std::mt19937_64& rng) {
  // Gives an index from 0 to bound - 1. A bound of 0 is answered with 0, because bound - 1 would
  // wrap round to the largest size_t.
  auto pick = [&](std::size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng);
  };
  const std::size_t steps = 1 + pick(4);
  for (std::size_t step = 0; step < steps; ++step) {
    // The position may equal the size, so an edit can also land at the very end; insert, erase,
    // resize and substr all accept that position.
    const std::size_t at = pick(input.size() + 1);
    switch (pick(7)) {
      case 0:  // flip a bit
        // Flips one of the byte's eight bits: '{' is 0x7b, and with bit 1 flipped it becomes 0x79,
        // a 'y'.
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:  // a token in
        input.insert(at, kTokens[pick(kTokens.size())]);
        break;
      case 2:  // a stretch out
        // Asks for 1 to 16 bytes; erase stops at the end of the string if fewer are left.
        input.erase(at, pick(16) + 1);
        break;
      case 3:  // a stretch twice
        // Repeats up to 32 bytes in place: "abcd" with position 1 and length 2 becomes "abcbcd".
        // At the end of the input there is nothing to repeat.
        if (at < input.size()) input.insert(at, input.substr(at, pick(32) + 1));
        break;
      case 4:  // cut short
        input.resize(at);
        break;
      case 5: {  // the rest of another file
        const std::string& other = seeds[pick(seeds.size())];
        // Joins a head of this input to a tail of a seed. Either part can be empty.
        input = input.substr(0, at) + other.substr(pick(other.size() + 1));
        break;
      }
      default:  // a random byte
        input.insert(at, 1, static_cast<char>(pick(256)));
        break;
    }
  }
  return input;
}

// Makes an input readable in a failure message. The backslash is escaped too, as \x5c, so a \x in
// the output can only be an escape. The loop variable is unsigned so that bytes from 0x80 up are
// not taken for negative numbers.
std::string printable(const std::string& input) {
  std::string out;
  for (unsigned char c : input)
    out += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, static_cast<char>(c))
                                              : fmt::format("\\x{:02x}", c);
  return out;
}

// Pairs a seed folder with the call it feeds. The call drops its result, since an error value is
// as good an answer as a parsed one.
struct Reader {
  std::string folder;
  std::function<void(const std::string&)> read;
};

// Each reader first gets its stored inputs unchanged, then mutated ones until its time is up. Only
// a thrown std::exception is counted as a failure here; a crash ends the test program itself.
TEST(DataFolderFuzz, EveryReaderAnswersWhateverTheFileHolds) {
  const char* seconds_text = std::getenv("TORVEL_FUZZ_SECONDS");
  // atof gives 0 for text that is no number. With 0 seconds only the stored inputs run.
  const double seconds = seconds_text != nullptr ? std::atof(seconds_text) : 2.0;
  const char* seed_text = std::getenv("TORVEL_FUZZ_SEED");
  const std::uint64_t seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 38;
  const std::vector<Reader> readers = {
      {"mute-record", [](const std::string& text) { (void)dictation::mute_state_from_json(text); }},
      {"settings", [](const std::string& text) { (void)settings::parse_stored_settings(text); }},
      {"verification-record",
       [](const std::string& text) { (void)detorvel::parse_verification_record(text); }},
      {"window-state", [](const std::string& text) { (void)app::remove_mascot_entry(text); }},
      {"legacy-history",
       [](const std::string& text) { (void)history::parse_legacy_history_line(text); }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.folder);
    auto seeds = seeds_of(reader.folder);
    if (reader.folder == "settings")
      seeds.push_back(settings::serialize_settings_json(settings::StoredAppSettings{}));
    // With no seeds, seeds.size() - 1 below would wrap round and the pick would read past the end.
    ASSERT_FALSE(seeds.empty());
    // Each reader gets a fresh generator from the same seed, so its sequence does not depend on
    // how many inputs the readers before it got through.
    std::mt19937_64 rng(seed);
    std::size_t inputs = 0;
    std::size_t failures = 0;
    auto run = [&](const std::string& input) {
      ++inputs;
      try {
        reader.read(input);
      } catch (const std::exception& error) {
        // Five failures are reported in full; later ones are only counted.
        if (++failures <= 5)
          ADD_FAILURE() << "threw " << error.what() << " on \"" << printable(input) << "\"";
      }
    };
    for (const auto& stored : seeds)
      run(stored);
    // The clock starts after the stored inputs, so they take nothing from the time for mutations.
    // The cast is needed because a duration in double does not convert to the clock's whole ticks
    // by itself.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < deadline) {
      std::string input =
          seeds[std::uniform_int_distribution<std::size_t>(0, seeds.size() - 1)(rng)];
      // Each round mutates the result of the last, so one input can gather up to 8 x 4 = 32 edits
      // before a new seed is picked.
      for (int round = 0; round < 8 && failures == 0; ++round) {
        input = mutate(std::move(input), seeds, rng);
        run(input);
      }
    }
    // The seed is printed so that a run can be repeated through TORVEL_FUZZ_SEED. The number of
    // inputs varies with the machine's speed.
    std::printf("fuzz reader=%s seconds=%.1f inputs=%zu failures=%zu seed=%llu\n",
                reader.folder.c_str(), seconds, inputs, failures,
                static_cast<unsigned long long>(seed));
  }
}

}  // namespace
}  // namespace torvel
