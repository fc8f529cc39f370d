// The pure parts of speech recognition: resampling, settings names, text tidying, WAV encoding,
// the cloud form's fields, the vocabulary and the transcript segments.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "transcription/accelerators.h"
#include "transcription/cloud_transcription.h"
#include "transcription/parakeet_text.h"
#include "transcription/resample.h"
#include "transcription/vocabulary.h"
#include "transcription/wav_encoding.h"
#include "transcription/whisper_text.h"

namespace torvel::transcription {
namespace {

// Output sample i sits at input position i * rate / 16000, and a position between two samples is
// interpolated in a straight line. Since no low-pass filter runs, every expected value can be
// worked out by hand and compared exactly.
TEST(Resample, LinearWithoutFilter) {
  // Whole numbers up to 47999 fit a float exactly, so the comparison below needs no tolerance.
  std::vector<float> ramp(48000);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<float>(i);
  // 48000 to 16000 is a ratio of exactly 3: output i must equal input 3 * i, with no averaging of
  // the neighbours in between.
  const auto down = resample_to_16k(ramp, 48000);
  ASSERT_EQ(down.size(), 16000U);
  for (std::size_t i = 0; i < down.size(); i += 997)
    EXPECT_EQ(down[i], ramp[3 * i]);

  // Doubling the rate reads positions 0, 0.5, 1 and 1.5. The second lies halfway between 1 and 3
  // and gives 2; the last has no right-hand neighbour, so the final sample is held.
  EXPECT_EQ(resample_to_16k(std::vector<float>{1.0F, 3.0F}, 8000),
            (std::vector<float>{1.0F, 2.0F, 3.0F, 3.0F}));
  EXPECT_EQ(resample_to_16k(std::vector<float>{0.5F, -1.0F}, 16000),
            (std::vector<float>{0.5F, -1.0F}));
  // Three samples at 44100 Hz make about 1.09 samples at 16000 Hz, so just one comes out.
  EXPECT_EQ(resample_to_16k(std::vector<float>{0.25F, 1.0F, 1.0F}, 44100),
            (std::vector<float>{0.25F}));
  EXPECT_TRUE(resample_to_16k({}, 48000).empty());
  // A rate of 0 counts as 1 Hz.
  EXPECT_EQ(resample_to_16k(std::vector<float>{2.0F}, 0).size(), 16000U);
}

// Case, surrounding spaces and underscores do not matter in the names tested. A name the parser
// does not know, or an empty setting, yields Auto and not an error, so a mistyped setting still
// leaves a usable choice.
TEST(Accelerators, SettingNamesMapToValues) {
  const std::vector<std::pair<std::string, OrtAccelerator>> ort = {
      {" CPU ", OrtAccelerator::Cpu},
      {"cpu_only", OrtAccelerator::Cpu},
      {"TENSOR_RT", OrtAccelerator::TensorRt},
      {"trt", OrtAccelerator::TensorRt},
      {"dml", OrtAccelerator::DirectMl},
      {"Direct_ML", OrtAccelerator::DirectMl},
      {"core_ml", OrtAccelerator::CoreMl},
      {"web_gpu", OrtAccelerator::WebGpu},
      {"rocm", OrtAccelerator::Rocm},
      {"xnnpack", OrtAccelerator::XnnPack},
      {"cuda", OrtAccelerator::Cuda},
      {"npu", OrtAccelerator::Auto},
      {"", OrtAccelerator::Auto},
  };
  for (const auto& [text, value] : ort)
    EXPECT_EQ(parse_ort_accelerator(text), value) << text;
  // Whisper has its own, shorter list: a backend name such as "vulkan" is unknown here and falls
  // back to Auto, although "gpu" is accepted.
  const std::vector<std::pair<std::string, WhisperAccelerator>> whisper = {
      {"cpuonly", WhisperAccelerator::Cpu},
      {" Gpu", WhisperAccelerator::Gpu},
      {"vulkan", WhisperAccelerator::Auto},
      {"", WhisperAccelerator::Auto}};
  for (const auto& [text, value] : whisper) {
    EXPECT_EQ(parse_whisper_accelerator(text), value) << text;
  }
  EXPECT_EQ(ort_accelerator_display_name(OrtAccelerator::TensorRt), "TensorRT");
}

TEST(WhisperText, CleaningDropsLogLinesAndTimeRanges) {
  // The log line vanishes whole, while a time range loses just its bracket and the words after it
  // stay. What is left of the lines is trimmed and joined with one space.
  EXPECT_EQ(clean_whisper_text("Hello world.\r\n[00:00:01.000 --> 00:00:02.000]  Again.\n"
                               "whisper_print_timings: total\n"),
            "Hello world. Again.");
  // A bracket without an arrow is spoken content or a sound note and must survive.
  EXPECT_EQ(clean_whisper_text("[music] playing"), "[music] playing");
  // The arrow alone marks a range; the two sides need not be times. When nothing remains the
  // result is an empty string.
  EXPECT_EQ(clean_whisper_text("system_info: n_threads\n\n  [a --> b]  \n"), "");
}

TEST(WhisperText, InvalidUtf8Messages) {
  EXPECT_EQ(whisper_utf8_error("fine é"), std::nullopt);
  // The literal is split because a hex escape takes in as many hex digits as follow, and c and d
  // are hex digits. Index counts bytes: "ab" fills 0 and 1, so the bad byte is at 2.
  EXPECT_EQ(whisper_utf8_error("ab\xff"
                               "cd"),
            "Invalid UTF-8 detected in a string from Whisper. Index: 2, Length: 1.");
  // These two bytes begin a three-byte character that the end of the text cuts off. Nothing is
  // wrong yet, only incomplete, so the message carries no length.
  EXPECT_EQ(whisper_utf8_error("ab\xe2\x82"),
            "Invalid UTF-8 detected in a string from Whisper. Index: 2.");
}

// The fixed 44-byte header is followed by two bytes per sample, so 7 samples take 14 bytes. The
// size is asserted first because the readers below index the string without a bounds check.
TEST(WavEncoding, HeaderAndSampleConversion) {
  const std::vector<float> samples = {
      0.0F, 1.0F, -1.0F, 2.0F, 0.5F, std::numeric_limits<float>::quiet_NaN(), -0.5F};
  const std::string wav = encode_wav_16k_mono(samples);
  ASSERT_EQ(wav.size(), 44U + 14U);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  // Reads a little-endian number byte by byte. The cast to unsigned char comes first because a
  // plain char may be signed, and a byte above 127 would then spread its sign over the higher
  // bits.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  auto i16 = [&](std::size_t index) {
    const std::size_t at = 44 + 2 * index;
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) |
                                     static_cast<unsigned char>(wav[at + 1]) << 8);
  };
  // The RIFF size leaves out its own 8 bytes at the front: 58 - 8 = 50, which is 14 + 36.
  EXPECT_EQ(u32(4), 14U + 36U);
  EXPECT_EQ(u32(24), 16000U);
  // Bytes per second: 16000 samples of 2 bytes on one channel.
  EXPECT_EQ(u32(28), 32000U);
  EXPECT_EQ(u32(40), 14U);
  // Full scale is uneven, 32767 up and -32768 down. 2.0 is clamped to the top instead of wrapping
  // round, and NaN turns into silence.
  const std::vector<std::int16_t> expected = {0, 32767, -32768, 32767, 16384, 0, -16384};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(i16(i), expected[i]) << i;
}

TEST(CloudForm, ModelLengthLanguageAndKeywords) {
  // The lower-case prefix is removed and the spaces trimmed. A prefix in capitals, an empty
  // setting or a local model's path all end at "fast", whereas the bare name "legacy" passes
  // through.
  EXPECT_EQ(choose_elvar_transcription_model("elvar:balanced "), "balanced");
  EXPECT_EQ(choose_elvar_transcription_model("ELVAR:balanced"), "fast");
  EXPECT_EQ(choose_elvar_transcription_model(""), "fast");
  EXPECT_EQ(choose_elvar_transcription_model(" legacy"), "legacy");
  EXPECT_EQ(choose_elvar_transcription_model("models\\ggml-base.en.bin"), "fast");

  // Seconds are samples divided by rate, written with at most three decimals and no trailing
  // zeros: 40000 / 16000 gives "2.5" and 1 / 3 gives "0.333".
  EXPECT_EQ(elvar_audio_seconds(RecordedAudio{std::vector<float>(96000), 48000}), "2");
  EXPECT_EQ(elvar_audio_seconds(RecordedAudio{std::vector<float>(40000), 16000}), "2.5");
  EXPECT_EQ(elvar_audio_seconds(RecordedAudio{std::vector<float>(1), 3}), "0.333");
  // Without samples or without a rate there is no length to state, so no value is returned; the
  // zero rate must be caught before the division.
  EXPECT_EQ(elvar_audio_seconds(RecordedAudio{{}, 16000}), std::nullopt);
  EXPECT_EQ(elvar_audio_seconds(RecordedAudio{std::vector<float>(5), 0}), std::nullopt);

  // A code of two or three letters passes, with a two-letter region if present, in lower case.
  // Empty means "en", but "auto" and shapes outside that pattern give no field at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> languages = {
      {"EN-us", "en-us"},
      {"de", "de"},
      {"", "en"},
      {"auto", std::nullopt},
      {"zh-hant", std::nullopt},
      {"en-us-x", std::nullopt},
      {"e1", std::nullopt},
      {"yue", "yue"}};
  for (const auto& [text, field] : languages)
    EXPECT_EQ(elvar_language_field(text), field) << text;

  std::vector<settings::UserDictionaryEntry> dictionary = {
      settings::VocabularyEntry{"Kubernetes"},
      settings::VocabularyEntry{"kubernetes"},
      settings::ReplacementEntry{"k eights", " K8s "},
      settings::VocabularyEntry{"a<b"},
      settings::VocabularyEntry{"two\nlines"},
      settings::VocabularyEntry{std::string(81, 'x')},
      settings::VocabularyEntry{"   "}};
  // Duplicates are found regardless of case and the first spelling wins. A replacement entry
  // offers its trimmed result, not the spoken form. Entries with an angle bracket, a line break,
  // 81 characters or only spaces are dropped.
  EXPECT_EQ(collect_elvar_keywords(dictionary), (std::vector<std::string>{"Kubernetes", "K8s"}));
  std::vector<settings::UserDictionaryEntry> many;
  for (int i = 0; i < 150; ++i)
    many.push_back(settings::VocabularyEntry{"term" + std::to_string(i)});
  // The list stops at 100 and keeps dictionary order, so entries term100 to term149 are the ones
  // lost.
  const auto keywords = collect_elvar_keywords(many);
  ASSERT_EQ(keywords.size(), 100U);
  EXPECT_EQ(keywords.back(), "term99");
}

TEST(Vocabulary, LineRules) {
  const std::string text =
      "\u2581the 5\r\n"
      "a\n"
      "a b 7\n"
      "x -3\n"
      "t\t6\n"
      "z +4\n"
      " 9\n"
      "<blk> 8192\n"
      "late 5   \n"
      "big 18446744073709551616\n"
      "last 2";
  // A usable line is a piece and an id. Lines with no id, an extra field, a negative id or one too
  // large for 64 bits are skipped without failing the parse.
  const auto vocabulary = parse_vocabulary(text);
  // The table is sized by the highest id plus one, here 8192 + 1, and ids that no line fills hold
  // empty strings.
  ASSERT_EQ(vocabulary.pieces.size(), 8193U);
  EXPECT_EQ(vocabulary.blank_idx, 8192);
  // Id 5 appears twice and the later line wins; its trailing spaces are ignored.
  EXPECT_EQ(vocabulary.pieces[5], "late");
  EXPECT_EQ(vocabulary.pieces[4], "z");
  EXPECT_EQ(vocabulary.pieces[9], "");
  EXPECT_EQ(vocabulary.pieces[2], "last");
  EXPECT_EQ(vocabulary.pieces[7], "");
  // The word-start mark U+2581 becomes a plain space, which the decoder and the segment builder
  // use to find word starts.
  EXPECT_EQ(parse_vocabulary("\u2581the 5\n").pieces[5], " the");
  EXPECT_EQ(parse_vocabulary("a 0\nb 7\n").pieces.size(), 8U);
  EXPECT_EQ(parse_vocabulary("").pieces.size(), 1U);
  // Ids past the bound are skipped instead of sizing the table.
  EXPECT_EQ(parse_vocabulary("a 0\nb 2000000\n").pieces.size(), 1U);
}

TEST(ParakeetDecoding, TokenChoiceAndText) {
  const std::vector<float> logits = {0.1F, 3.0F, 3.0F, 9.0F};
  EXPECT_EQ(choose_token(logits, 3), 2);  // tie: later index; the 4th value is not a candidate
  // A count larger than the scores is cut to their number, so all four compete and index 3 wins.
  EXPECT_EQ(choose_token(logits, 10), 3);
  EXPECT_EQ(choose_token({}, 3), std::nullopt);

  const std::vector<std::string> vocab = {" Hello", " world", " .", " a", " ", " b"};
  const std::vector<std::int32_t> ids = {0, 1, 2};
  const std::vector<std::size_t> frames = {5, 6, 8};
  const auto result = decode_tokens(ids, frames, vocab);
  // The space before the full stop and the one at the start are removed.
  EXPECT_EQ(result.text, "Hello world.");
  // One frame lasts 0.08 seconds, so frame 5 is at 0.4.
  EXPECT_FLOAT_EQ(result.timestamps[0], 0.4F);
  EXPECT_EQ(
      decode_tokens(std::vector<std::int32_t>{3, 4, 5}, std::vector<std::size_t>{0, 0, 0}, vocab)
          .text,
      "a b");
  // An id without a slot keeps its time but gives no piece.
  const auto gap =
      decode_tokens(std::vector<std::int32_t>{0, 42}, std::vector<std::size_t>{1, 2}, vocab);
  EXPECT_EQ(gap.tokens.size(), 1U);
  EXPECT_EQ(gap.timestamps.size(), 2U);
}

TEST(ParakeetSegments, WordsSentencesAndShift) {
  auto segments = build_segments(std::vector<std::string>{" Hello", " world", "."},
                                 std::vector<float>{0.40F, 0.48F, 0.64F});
  ASSERT_EQ(segments.size(), 1U);
  EXPECT_EQ(segments[0].text, "Hello world.");
  // Times are moved 0.25 seconds earlier: 0.40 becomes 0.15. The last token has no following time,
  // so it ends 0.05 after its own: 0.64 + 0.05 - 0.25 = 0.44.
  EXPECT_FLOAT_EQ(segments[0].start, 0.15F);
  EXPECT_FLOAT_EQ(segments[0].end, 0.44F);

  segments = build_segments(std::vector<std::string>{" Hi", "!", " Yes"},
                            std::vector<float>{0.1F, 0.2F, 0.3F});
  ASSERT_EQ(segments.size(), 2U);
  EXPECT_EQ(segments[0].text, "Hi!");
  EXPECT_EQ(segments[1].text, "Yes");
  EXPECT_FLOAT_EQ(segments[0].start, 0.0F);  // never negative

  segments = build_segments(std::vector<std::string>{" It", " is", " 3", ".5", " ok"},
                            std::vector<float>{1, 2, 3, 4, 5});
  // The point does not cut 3.5 in two, yet the segment closes once that word is complete, leaving
  // " ok" for the second.
  ASSERT_EQ(segments.size(), 2U);
  EXPECT_EQ(segments[0].text, "It is 3.5");

  // A lone space is skipped and does not start a word.
  segments = build_segments(std::vector<std::string>{" fo", " ", "o"}, std::vector<float>{1, 2, 3});
  ASSERT_EQ(segments.size(), 1U);
  EXPECT_EQ(segments[0].text, "foo");

  // More times than pieces: the last paired token ends at the next time.
  segments = build_segments(std::vector<std::string>{" a"}, std::vector<float>{1.0F, 2.0F});
  // The next time is 2.0, and the same shift makes it 1.75.
  EXPECT_FLOAT_EQ(segments[0].end, 1.75F);
  EXPECT_TRUE(build_segments({}, std::vector<float>{1.0F}).empty());
}

}  // namespace
}  // namespace torvel::transcription
