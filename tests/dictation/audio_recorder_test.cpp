/*
 * Checks the path of microphone audio from raw device samples to a finished recording, with a fake
 * audio host in place of real devices. Blocks are converted to mono floats, appended to shared
 * buffers by the data callback and handed over when the recording is finished. The first tests
 * call the conversion, the callback and the device choice directly. The later ones start a worker
 * on the fake host, deliver blocks by hand and check the samples, the errors and the release of
 * the stream.
 */
#include "dictation/audio_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dictation/audio_conversion.h"
#include "platform/fake/dictation_fakes.h"

namespace torvel::dictation {
namespace {

using platform::FakeAudioInputHost;
using platform::FakeDeviceSpec;
using platform::InputConfig;
using platform::SampleFormat;

// Signed samples are divided by 32767, so -32768 lands just below -1. Unsigned samples are spread
// over -1 to 1 with no exact zero: 32768 / 32767.5 - 1 is about 0.0000153. Floats pass through
// unclipped.
TEST(AudioConversion, SingleSamples) {
  EXPECT_FLOAT_EQ(convert_i16(32767), 1.0f);
  EXPECT_FLOAT_EQ(convert_i16(-32768), -32768.0f / 32767.0f);
  EXPECT_FLOAT_EQ(convert_i16(0), 0.0f);
  EXPECT_FLOAT_EQ(convert_u16(0), -1.0f);
  EXPECT_FLOAT_EQ(convert_u16(65535), 1.0f);
  EXPECT_NEAR(convert_u16(32768), 0.0000153f, 1e-7f);
  EXPECT_EQ(convert_f32(1.5f), 1.5f);
}

TEST(AudioConversion, DownmixAndPeak) {
  struct Case {
    const char* name;
    std::vector<float> input;  // F32
    std::uint16_t channels;
    std::vector<float> mono;
    float peak;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The peak is the largest absolute value after mixing: the stereo pairs average to 0.375 and
  // -0.5, so it is 0.5 although the input held -1.0. A last sample without its partner is divided
  // by the one sample present, so 0.9 stays 0.9.
  const Case cases[] = {
      {"stereo pairs", {0.5f, 0.25f, -1.0f, 0.0f}, 2, {0.375f, -0.5f}, 0.5f},
      {"5 samples, 2 channels: the last alone",
       {0.1f, 0.3f, 0.2f, 0.4f, 0.9f},
       2,
       {0.2f, 0.3f, 0.9f},
       0.9f},
      {"0 channels count as 1", {0.1f, -0.7f}, 0, {0.1f, -0.7f}, 0.7f},
      {"unclipped above 1", {1.5f}, 1, {1.5f}, 1.5f},
      {"NaN leaves the peak", {nan, 0.25f}, 1, {nan, 0.25f}, 0.25f},
      {"empty block", {}, 2, {}, 0.0f},
  };
  for (const Case& c : cases) {
    auto block = downmix_block(SampleFormat::F32, c.input.data(), c.input.size(), c.channels);
    ASSERT_TRUE(block.has_value()) << c.name;
    ASSERT_EQ(block->samples.size(), c.mono.size()) << c.name;
    for (std::size_t i = 0; i < c.mono.size(); ++i) {
      // NaN is unequal to everything, itself included, so it needs a check of its own.
      if (std::isnan(c.mono[i])) {
        EXPECT_TRUE(std::isnan(block->samples[i])) << c.name;
      } else {
        EXPECT_NEAR(block->samples[i], c.mono[i], 1e-6f) << c.name << " #" << i;
      }
    }
    EXPECT_FLOAT_EQ(block->peak, c.peak) << c.name;
  }
}

// The two extremes do not cancel out: (-32768 / 32767 + 1) / 2 is about -0.0000153, and the peak
// is the same value without its sign.
TEST(AudioConversion, I16StereoExtremes) {
  const std::int16_t pair[] = {-32768, 32767};
  auto block = downmix_block(SampleFormat::I16, pair, 2, 2);
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->samples.size(), 1u);
  EXPECT_NEAR(block->samples[0], -0.0000153f, 1e-7f);
  EXPECT_NEAR(block->peak, 0.0000153f, 1e-7f);
  // An unsupported format gives no block at all, which differs from the empty block that zero
  // samples give.
  EXPECT_FALSE(downmix_block(SampleFormat::F64, pair, 2, 2).has_value());
}

TEST(MicrophoneDataCallback, AppendsAndStoresTheClampedLevel) {
  RecorderBuffers buffers;
  const float loud[] = {1.5f};
  microphone_data_callback(buffers, SampleFormat::F32, 1, loud, 1);
  // The recording keeps the sample at 1.5; only the level shown to the user is held at 1.0. The
  // first star opens the result of the lock and the second reaches the guarded value.
  EXPECT_EQ(**buffers.samples.lock(), std::vector<float>{1.5f});
  EXPECT_EQ(**buffers.level.lock(), 1.0);
  // An empty block adds no samples but still sets the level, which falls to 0.
  microphone_data_callback(buffers, SampleFormat::F32, 1, loud, 0);  // empty block
  EXPECT_EQ((*buffers.samples.lock())->size(), 1u);
  EXPECT_EQ(**buffers.level.lock(), 0.0);
}

TEST(MicrophoneDataCallback, StopsAtTheLimitAndReportsOnce) {
  RecorderBuffers buffers;
  // With room for five samples, the first block of three fits, the second is cut to two and the
  // third adds nothing. The limit is reported on the second block and not again on the third.
  buffers.max_samples = 5;
  int reports = 0;
  buffers.on_limit_reached = [&reports] { ++reports; };
  const float block[] = {0.1f, 0.2f, 0.3f};
  microphone_data_callback(buffers, SampleFormat::F32, 1, block, 3);
  EXPECT_EQ(reports, 0);
  microphone_data_callback(buffers, SampleFormat::F32, 1, block, 3);
  microphone_data_callback(buffers, SampleFormat::F32, 1, block, 3);
  EXPECT_EQ((**buffers.samples.lock()), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.1f, 0.2f}));
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(buffers.limit_reached.load());
}

TEST(MicrophoneNames, MatchRules) {
  struct Case {
    const char* device;
    const char* selection;
    bool matches;
  };
  // Ä and ä do not match each other, while the ASCII letters around them match in either case.
  const Case cases[] = {
      {"USB Microphone", "usb microphone", true},
      {"USB Microphone", "USB Microphone ", false},  // trimming is the caller's
      {"Mikrofon Ä", "mikrofon ä", false},           // only ASCII letters fold
      {"Mikrofon Ä", "MIKROFON Ä", true},
      {"Mic", "Mic2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(microphone_name_matches(c.device, c.selection), c.matches)
        << c.device << " / " << c.selection;
  }
}

// The first device has no name, so a search by name has to cope with that. The default is the
// second device, so falling back to it cannot be confused with taking the first in the list.
FakeAudioInputHost three_devices() {
  FakeAudioInputHost host;
  host.devices = {FakeDeviceSpec{std::nullopt}, FakeDeviceSpec{"Built-in Audio"},
                  FakeDeviceSpec{"USB Microphone"}};
  host.default_index = 1;
  return host;
}

TEST(SelectInputDevice, ChoosesByNameOrFallsBackToTheDefault) {
  struct Case {
    const char* selection;
    const char* chosen;
  };
  // The selection is trimmed here before names are compared, including the tab and the no-break
  // spaces. An empty or unknown name gives the default device.
  const Case cases[] = {
      {"  usb microphone\t", "USB Microphone"},
      {"", "Built-in Audio"},
      {"Headset", "Built-in Audio"},
      {"\u00A0USB MICROPHONE\u00A0", "USB Microphone"},
  };
  for (const Case& c : cases) {
    FakeAudioInputHost host = three_devices();
    auto device = select_input_device(host, c.selection);
    ASSERT_TRUE(device.has_value()) << c.selection;
    EXPECT_EQ((*device)->name(), c.chosen) << c.selection;
  }
  // The wanted microphone exists, but the list cannot be read, so the default device is used and
  // no error is returned.
  FakeAudioInputHost failing = three_devices();
  failing.list_fails = true;
  auto fallback = select_input_device(failing, "USB Microphone");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ((*fallback)->name(), "Built-in Audio");
}

TEST(StartMicrophoneWorker, ErrorTexts) {
  struct Case {
    const char* name;
    FakeDeviceSpec device;
    bool has_default;
    const char* error;
  };
  // Each case fails at a later step of the start than the one before: finding the device, reading
  // its config, accepting the format, building the stream and starting it. The last two values of
  // a device are its build error and its start error.
  const Case cases[] = {
      {"no device", FakeDeviceSpec{"Mic"}, false, "No input device found."},
      {"config unreadable",
       FakeDeviceSpec{"Mic", fail(std::string(platform::kDeviceGoneDescription))}, true,
       "Failed to read default microphone config: The requested device is no longer available. For "
       "example, it has been unplugged."},
      {"F64", FakeDeviceSpec{"Mic", InputConfig{2, 48000, SampleFormat::F64}}, true,
       "Unsupported microphone sample format: F64"},
      {"I32", FakeDeviceSpec{"Mic", InputConfig{2, 48000, SampleFormat::I32}}, true,
       "Unsupported microphone sample format: I32"},
      {"build",
       FakeDeviceSpec{"Mic", InputConfig{}, "Adding a new stream ID would cause an overflow"}, true,
       "Failed to build microphone stream: Adding a new stream ID would cause an overflow"},
      {"start",
       FakeDeviceSpec{"Mic", InputConfig{}, std::nullopt,
                      "the device associated with the stream is no longer available"},
       true,
       "Failed to start microphone stream: the device associated with the stream is no longer "
       "available"},
  };
  for (const Case& c : cases) {
    FakeAudioInputHost host;
    host.devices = {c.device};
    // In the "no device" case the host does list a microphone. Without a selection or a default,
    // it is still not chosen.
    if (c.has_default) host.default_index = 0;
    auto recorder = start_microphone_worker(host, "");
    ASSERT_FALSE(recorder.has_value()) << c.name;
    EXPECT_EQ(recorder.error().message, c.error) << c.name;
  }
}

TEST(StartMicrophoneWorker, RecordsUntilFinishedAndKeepsStreamErrors) {
  FakeAudioInputHost host;
  host.devices = {FakeDeviceSpec{"Mic", InputConfig{2, 44100, SampleFormat::I16}}};
  host.default_index = 0;
  auto recorder = start_microphone_worker(host, "");
  ASSERT_TRUE(recorder.has_value()) << recorder.error().message;
  EXPECT_EQ(recorder->sample_rate(), 44100u);
  // Three stereo frames of equal pairs, which mix down to 1, 0 and -1.
  const std::int16_t block[] = {32767, 32767, 0, 0, -32767, -32767};
  host.deliver(block, 6);
  EXPECT_DOUBLE_EQ(recorder->level(), 1.0);
  // A stream error is noted but does not end the recording. The two samples delivered after it add
  // one more frame, the fourth value in the result.
  host.report_error(std::string(platform::kDeviceGoneDescription));
  host.deliver(block, 2);
  // Finishing takes the recorder over by move, so it must not be used afterwards.
  FinishedRecording finished = finish_recording(std::move(*recorder));
  EXPECT_EQ(finished.audio.sample_rate, 44100u);
  EXPECT_EQ(finished.audio.samples, (std::vector<float>{1.0f, 0.0f, -1.0f, 1.0f}));
  EXPECT_EQ(finished.stream_errors,
            std::vector<std::string>{std::string(platform::kDeviceGoneDescription)});
  EXPECT_FALSE(finished.reached_limit);
  // The worker released the stream before it ended.
  std::lock_guard lock(host.stream->mutex);
  // The stream state is shared with the worker, so it is read under its mutex.
  EXPECT_TRUE(host.stream->released);
}

TEST(StartMicrophoneWorker, ReleasingWithoutFinishingStopsTheWorker) {
  FakeAudioInputHost host;
  host.devices = {FakeDeviceSpec{"Mic"}};
  host.default_index = 0;
  {
    auto recorder = start_microphone_worker(host, "");
    ASSERT_TRUE(recorder.has_value());
    // The worker has to follow the recorder to its new owner. When the block ends, the moved
    // recorder must stop it, and the emptied one must do no harm as it is destroyed.
    NativeAudioRecorder moved = std::move(*recorder);
    EXPECT_TRUE(moved.active());
  }
  std::lock_guard lock(host.stream->mutex);
  // This is checked right after the block, so the recorder's destructor has to wait until the
  // stream is released.
  EXPECT_TRUE(host.stream->released);
}

TEST(StartMicrophoneWorker, MaximumLengthEndsTheRecordingWithoutLosingWhatCame) {
  FakeAudioInputHost host;
  host.devices = {FakeDeviceSpec{"Mic", InputConfig{1, 1000, SampleFormat::F32}}};
  host.default_index = 0;
  // The callback holds a copy of the channel, and what it sends through the copy arrives at this
  // one.
  Channel<bool> limit;
  RecorderOptions options;
  options.max_length = std::chrono::milliseconds(10);  // 10 samples at 1 kHz
  options.on_limit_reached = [limit] { limit.send(true); };
  auto recorder = start_microphone_worker(host, "", options);
  ASSERT_TRUE(recorder.has_value());
  // Two blocks of eight make 16 samples against a limit of 10. The first stays below it; the
  // second is cut after two samples and sets off the report.
  std::vector<float> block(8, 0.5f);
  host.deliver(block.data(), block.size());
  EXPECT_FALSE(limit.try_receive().has_value());
  host.deliver(block.data(), block.size());
  // try_receive does not wait, so the report must already have been sent when deliver returns.
  EXPECT_TRUE(limit.try_receive().has_value());
  FinishedRecording finished = finish_recording(std::move(*recorder));
  // Reaching the limit does not discard the recording: finishing still returns the ten samples and
  // says that the limit was reached.
  EXPECT_EQ(finished.audio.samples.size(), 10u);
  EXPECT_TRUE(finished.reached_limit);
}

}  // namespace
}  // namespace torvel::dictation
