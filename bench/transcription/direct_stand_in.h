/*
 * Makes a test tone and turns samples into token ids by chaining three sessions: the first yields
 * features, the second encodes them into frames, and the third is run step by step over those
 * frames. Each of its runs gets one frame, the last token and two state arrays, and its highest
 * score decides whether a token is added or the next frame is taken. The caller creates the
 * sessions and keeps them; nothing is held between calls.
 */
#pragma once

// What the transcription benchmarks share: a tone to transcribe, and the greedy decoding Torvel
// runs on the generated Parakeet stand-in, written directly against ONNX Runtime, to time
// Torvel's engine against.

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvel::bench {

// The tone is 16000 samples a second, so 5 seconds give 80000. A step of 0.05 radians per sample
// is about 127 Hz.
inline std::vector<float> seconds_of_tone(int seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds) * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.2F * std::sin(static_cast<float>(i) * 0.05F);
  }
  return samples;
}

// The greedy decoding Torvel runs, written directly against the three sessions.
inline std::vector<int> decode_stand_in(Ort::Session& pre, Ort::Session& enc, Ort::Session& joint,
                                        const std::vector<float>& samples) {
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const int blank = 9;
  const std::size_t vocab = 10;
  // A quarter of a second of silence goes first: 80000 samples become 84000, and the length passed
  // on counts it.
  std::vector<float> padded(4000, 0.0F);
  padded.insert(padded.end(), samples.begin(), samples.end());
  std::array<std::int64_t, 1> n = {static_cast<std::int64_t>(padded.size())};
  std::array<std::int64_t, 2> wave_shape = {1, n[0]};
  std::array<std::int64_t, 1> one = {1};
  // These tensors point into `padded` and `n` instead of copying them, so both must stay alive and
  // unmoved until the run ends.
  std::vector<Ort::Value> pin;
  pin.push_back(
      Ort::Value::CreateTensor<float>(memory, padded.data(), padded.size(), wave_shape.data(), 2));
  pin.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, n.data(), 1, one.data(), 1));
  const char* pin_names[] = {"waveforms", "waveforms_lens"};
  const char* pout_names[] = {"features", "features_lens"};
  auto features = pre.Run(Ort::RunOptions{nullptr}, pin_names, pin.data(), 2, pout_names, 2);
  const char* ein_names[] = {"audio_signal", "length"};
  const char* eout_names[] = {"outputs", "encoded_lengths"};
  // The features and their length go in by position, so pout_names and ein_names must keep the
  // same order.
  auto encoded = enc.Run(Ort::RunOptions{nullptr}, ein_names, features.data(), 2, eout_names, 2);
  const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
  const auto dim = static_cast<std::size_t>(shape[1]);
  const auto frames = static_cast<std::size_t>(shape[2]);
  const float* out = encoded[0].GetTensorData<float>();
  const auto length = static_cast<std::size_t>(encoded[1].GetTensorData<std::int64_t>()[0]);
  std::vector<float> s1(2 * 3, 0.0F);
  std::vector<float> s2(2 * 3, 0.0F);
  std::array<std::int64_t, 3> state_shape = {2, 1, 3};
  std::array<std::int64_t, 3> frame_shape = {1, static_cast<std::int64_t>(dim), 1};
  std::array<std::int64_t, 2> target_shape = {1, 1};
  std::vector<int> tokens;
  std::vector<float> frame(dim);
  std::size_t t = 0;
  int emitted = 0;
  const char* jin_names[] = {"encoder_outputs", "targets", "target_length", "input_states_1",
                             "input_states_2"};
  const char* jout_names[] = {"outputs", "output_states_1", "output_states_2"};
  while (t < length) {
    // Time is the last axis, so one frame's values lie `frames` apart: with 6 frames, value 1 of
    // frame 2 is out[8].
    for (std::size_t k = 0; k < dim; ++k)
      frame[k] = out[k * frames + t];
    std::int32_t target = tokens.empty() ? blank : tokens.back();
    std::int32_t target_length = 1;
    std::vector<Ort::Value> in;
    in.push_back(Ort::Value::CreateTensor<float>(memory, frame.data(), dim, frame_shape.data(), 3));
    in.push_back(
        Ort::Value::CreateTensor<std::int32_t>(memory, &target, 1, target_shape.data(), 2));
    in.push_back(Ort::Value::CreateTensor<std::int32_t>(memory, &target_length, 1, one.data(), 1));
    in.push_back(
        Ort::Value::CreateTensor<float>(memory, s1.data(), s1.size(), state_shape.data(), 3));
    in.push_back(
        Ort::Value::CreateTensor<float>(memory, s2.data(), s2.size(), state_shape.data(), 3));
    auto res = joint.Run(Ort::RunOptions{nullptr}, jin_names, in.data(), 5, jout_names, 3);
    const float* logits = res[0].GetTensorData<float>();
    std::size_t best = 0;
    for (std::size_t i = 1; i < vocab; ++i) {
      // On a tie the higher index wins, so blank, the last one, beats an equal token.
      if (logits[i] >= logits[best]) best = i;
    }
    if (static_cast<int>(best) != blank) {
      const float* n1 = res[1].GetTensorData<float>();
      const float* n2 = res[2].GetTensorData<float>();
      // The states move on only with a token; after a blank the next frame starts from the same
      // ones.
      s1.assign(n1, n1 + s1.size());
      s2.assign(n2, n2 + s2.size());
      tokens.push_back(static_cast<int>(best));
      // At most ten tokens per frame, so the loop ends even if blank never wins.
      if (++emitted == 10) {
        ++t;
        emitted = 0;
      }
    } else {
      ++t;
      emitted = 0;
    }
  }
  return tokens;
}

}  // namespace torvel::bench
