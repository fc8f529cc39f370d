// ONNX Runtime loads the generated models and runs them with the expected results.

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <vector>

#include "fixtures/temp_data_folder.h"
#include "tiny_onnx.h"

namespace torvel::testing {
namespace {

Ort::SessionOptions cpu_options() {
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  return options;
}

TEST(OnnxEngine, LoadsAndRunsTheScaleModel) {
  TempDataFolder folder;
  const auto path = folder.file("scale.onnx");
  ASSERT_TRUE(write_tiny_onnx("scale", path).has_value());
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "torvel-tests");
  Ort::Session session(env, path.c_str(), cpu_options());

  std::array<float, 3> x = {1.0F, -2.0F, 0.5F};
  const std::array<int64_t, 2> shape = {1, 3};
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor wraps the memory of x without copying it, so x has to outlive the Run call.
  Ort::Value input = Ort::Value::CreateTensor<float>(memory, x.data(), x.size(), shape.data(), 2);
  const char* input_names[] = {"x"};
  const char* output_names[] = {"y"};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
  // The pointer belongs to outputs[0] and is valid only while outputs lives. The model doubles its
  // input: 1 gives 2, -2 gives -4 and 0.5 gives 1.
  const float* y = outputs[0].GetTensorData<float>();
  EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{2.0F, -4.0F, 1.0F}));
}

TEST(OnnxEngine, LoadsTheParakeetShapedModels) {
  TempDataFolder folder;
  const auto dir = folder.file("parakeet");
  // The two options decide the shapes expected below: four channels for each frame, and one frame
  // for every two samples.
  ASSERT_TRUE(write_tiny_onnx("parakeet", dir, {"--dim", "4", "--stride", "2"}).has_value());
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "torvel-tests");
  Ort::Session preprocessor(env, (dir / "preprocessor.onnx").c_str(), cpu_options());
  Ort::Session encoder(env, (dir / "encoder.onnx").c_str(), cpu_options());
  Ort::Session joint(env, (dir / "decoder_joint.onnx").c_str(), cpu_options());
  // This model is only loaded and its inputs and outputs counted; the run below goes through the
  // preprocessor and the encoder.
  EXPECT_EQ(joint.GetInputCount(), 5U);
  EXPECT_EQ(joint.GetOutputCount(), 3U);

  // Four samples: two frames of stride 2, each the mean of its samples times (channel + 1).
  std::array<float, 4> samples = {1.0F, 3.0F, -2.0F, 0.0F};
  std::array<int64_t, 1> count = {4};
  const std::array<int64_t, 2> wave_shape = {1, 4};
  const std::array<int64_t, 1> len_shape = {1};
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // Both tensors borrow the arrays above, which must stay in place until the preprocessor has run.
  // The second one carries the sample count, 4.
  std::array<Ort::Value, 2> wave = {
      Ort::Value::CreateTensor<float>(memory, samples.data(), 4, wave_shape.data(), 2),
      Ort::Value::CreateTensor<int64_t>(memory, count.data(), 1, len_shape.data(), 1)};
  const char* pre_in[] = {"waveforms", "waveforms_lens"};
  const char* pre_out[] = {"features", "features_lens"};
  auto features = preprocessor.Run(Ort::RunOptions{nullptr}, pre_in, wave.data(), 2, pre_out, 2);

  const char* enc_in[] = {"audio_signal", "length"};
  const char* enc_out[] = {"outputs", "encoded_lengths"};
  // The preprocessor's outputs are passed straight on as encoder inputs. This works because
  // pre_out and enc_in list the features and their length in the same order.
  auto encoded = encoder.Run(Ort::RunOptions{nullptr}, enc_in, features.data(), 2, enc_out, 2);
  const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
  // The axes are batch, channel and frame: one recording, --dim 4 channels, and 4 samples / stride
  // 2 = 2 frames.
  EXPECT_EQ(shape, (std::vector<int64_t>{1, 4, 2}));
  const float* frames = encoded[0].GetTensorData<float>();
  // Frame 0 is the mean of 1 and 3, which is 2; frame 1 is the mean of -2 and 0, which is -1.
  // Channel 0 multiplies them by 1.
  EXPECT_FLOAT_EQ(frames[0], 2.0F);      // channel 0, frame 0
  EXPECT_FLOAT_EQ(frames[1], -1.0F);     // channel 0, frame 1
  // Values are stored channel by channel, so the index is channel * 2 + frame. Channel 3
  // multiplies the mean 2 by 4, giving 8.
  EXPECT_FLOAT_EQ(frames[3 * 2], 8.0F);  // channel 3, frame 0
  EXPECT_EQ(encoded[1].GetTensorData<int64_t>()[0], 2);
}

}  // namespace
}  // namespace torvel::testing
