// The recorder, the mute and the sounds against a real sound server: the one the test
// environment starts (a null output "nul" whose monitor is the microphone), or one a test starts
// for itself. Tests skip when no server can be reached.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <set>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/child_process.h"
#include "core/file_io.h"
#include "core/text.h"
#include "dictation/audio_recorder.h"
#include "dictation/audio_services.h"
#include "dictation/audio_sessions.h"
#include "dictation/audio_work.h"
#include "dictation/recording_trim.h"
#include "fixtures/desktop_env.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "platform/audio_streams.h"
#include "platform/sound_output.h"
#include "platform/wav_data.h"
#include "settings/data_paths.h"

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;

class ScopedPulseServer {
 public:
  explicit ScopedPulseServer(const std::string& server) {
    if (const char* old = getenv("PULSE_SERVER")) old_ = old;
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~ScopedPulseServer() {
    if (old_)
      setenv("PULSE_SERVER", old_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }

 private:
  std::optional<std::string> old_;
};

bool server_reachable() {
  auto control = platform::make_pulse_playback_stream_control(2s);
  return control->list_streams().has_value();
}

// A sine tone as a 16-bit stereo WAV file.
std::string tone_wav(double frequency, double seconds, std::uint32_t rate = 44100) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> mono(frames);
  for (std::size_t i = 0; i < frames; ++i)
    mono[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * frequency * i / rate));
  return platform::encode_wav_f32_mono(mono, rate);
}

// The pitch from the median distance between rising zero crossings: a loaded machine can leave
// gaps or jumps in the playback, which must not move the result.
double dominant_frequency(const std::vector<float>& samples, std::uint32_t rate) {
  std::vector<std::size_t> periods;
  std::size_t last = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      if (last != 0) periods.push_back(i - last);
      last = i;
    }
  }
  if (periods.empty()) return 0.0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return static_cast<double>(rate) / static_cast<double>(periods[periods.size() / 2]);
}

struct Player {
  std::optional<ChildProcess> process;
  explicit Player(std::vector<std::string> arguments, const std::string& program = "pacat") {
    auto path = testing::find_program(program);
    if (!path) return;
    ChildProcessOptions options;
    options.program = *path;
    options.arguments = std::move(arguments);
    auto started = ChildProcess::start(std::move(options));
    if (started) process = std::move(*started);
  }
  ~Player() {
    if (process) process->kill();
  }
};

class LinuxAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_reachable()) GTEST_SKIP() << "no sound server";
  }
};

// A null output of this test's own: other tests play sounds into the shared one at the same time.
struct PrivateNullOutput {
  std::string name = "torvel_tone_" + std::to_string(getpid());
  std::string module;
  PrivateNullOutput() {
    auto ran = testing::run_program(
        "/usr/bin/pactl", {.args = {"load-module", "module-null-sink", "sink_name=" + name}});
    if (ran.exit_code == 0) module = std::string(trim(ran.out));
  }
  ~PrivateNullOutput() {
    if (!module.empty())
      testing::run_program("/usr/bin/pactl", {.args = {"unload-module", module}});
  }
};

TEST_F(LinuxAudioTest, ToneIntoTheNullOutputIsCapturedFromItsMonitor) {
  testing::TempDataFolder scratch;
  scratch.write("tone.wav", tone_wav(440.0, 4.0));
  PrivateNullOutput sink;
  if (sink.module.empty()) GTEST_SKIP() << "pactl could not add a null output";
  auto host = platform::make_pulse_audio_input_host();
  // Spaces and case in the chosen name do not matter.
  std::string selection = "  " + sink.name + ".MONITOR ";
  auto recorder = start_microphone_worker(*host, selection);
  ASSERT_TRUE(recorder.has_value()) << recorder.error().message;
  Player player(
      {"--playback", "-d", sink.name, "--file-format=wav", scratch.file("tone.wav").string()});
  if (!player.process) GTEST_SKIP() << "pacat is missing";
  double peak = 0.0;
  for (int i = 0; i < 150; ++i) {
    std::this_thread::sleep_for(20ms);
    peak = std::max(peak, recorder->level());
  }
  FinishedRecording finished = finish_recording(std::move(*recorder));
  EXPECT_TRUE(finished.stream_errors.empty());
  RecordedAudio audio = finished.audio;
  trim_silence(audio, 0.5f, 0);
  ASSERT_GE(audio.samples.size(), audio.sample_rate / 4)
      << "samples in: " << finished.audio.samples.size();
  EXPECT_NEAR(dominant_frequency(audio.samples, audio.sample_rate), 440.0, 5.0)
      << "rate " << audio.sample_rate << ", samples " << audio.samples.size();
  EXPECT_GT(peak, 0.3);
  EXPECT_LE(peak, 1.0);
}

TEST_F(LinuxAudioTest, DevicesAreMatchedByDescriptionOrServerName) {
  auto host = platform::make_pulse_audio_input_host();
  auto devices = host->input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().message;
  for (const char* selection : {"monitor of null output", "nul.monitor"}) {
    auto device = select_input_device(*host, selection);
    ASSERT_TRUE(device.has_value()) << selection;
    EXPECT_EQ((*device)->alternative_names(), std::vector<std::string>{"nul.monitor"}) << selection;
  }
}

TEST_F(LinuxAudioTest, BoundPortsRecordThroughTheSoundServer) {
  testing::TempDataFolder data;  // the mute record of a previous run is looked for here
  DictationPorts ports;
  bind_audio_services(ports);
  auto session = ports.start_microphone("nul.monitor");
  ASSERT_TRUE(session.has_value()) << session.error().message;
  std::this_thread::sleep_for(300ms);
  RecordedAudio audio = session->finish();
  EXPECT_GT(audio.sample_rate, 0u);
  EXPECT_TRUE(session->stream_errors().empty());
  auto second = ports.start_microphone("");
  ASSERT_TRUE(second.has_value());
  second->release();
  EXPECT_FALSE(ports.media_worker_started());
}

// A monitor records what the speakers play: it is the microphone only when picked by name.
TEST(LinuxAudioMicrophoneChoice, MonitorsAreNeverTheDefaultMicrophone) {
  struct Case {
    const char* name;
    std::vector<std::string> modules;
    const char* default_source;  // set on the server before choosing; nullptr: the server's own
    const char* selection;
    const char* chosen;  // the server's name of the source recorded, nullptr: no input device
  };
  const std::string remap = "module-remap-source master=nul.monitor source_name=mic";
  const Case cases[] = {
      {"no source at all", {}, nullptr, "", nullptr},
      {"no source, a name picked", {}, nullptr, "Some Microphone", nullptr},
      {"only a monitor", {"module-null-sink sink_name=nul"}, nullptr, "", nullptr},
      {"only a monitor, another name picked",
       {"module-null-sink sink_name=nul"},
       nullptr,
       "Some Microphone",
       nullptr},
      {"the monitor picked by name",
       {"module-null-sink sink_name=nul"},
       nullptr,
       " NUL.monitor ",
       "nul.monitor"},
      {"the server's default is the monitor",
       {"module-null-sink sink_name=nul", remap},
       "nul.monitor",
       "",
       "mic"},
      {"the server's default is the microphone",
       {"module-null-sink sink_name=nul", remap},
       "mic",
       "",
       "mic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = testing::PrivatePulseServer::start(c.modules);
    if (!server) GTEST_SKIP() << "pulseaudio cannot be started here";
    ScopedPulseServer use(server->server());
    if (c.default_source != nullptr) {
      auto set = testing::run_program("/usr/bin/pactl",
                                      {.args = {"set-default-source", c.default_source}});
      ASSERT_EQ(set.exit_code, 0) << set.err;
    }
    auto host = platform::make_pulse_audio_input_host();
    auto recorder = start_microphone_worker(*host, c.selection);
    if (c.chosen == nullptr) {
      ASSERT_FALSE(recorder.has_value());
      EXPECT_EQ(recorder.error().message, "No input device found.");
      continue;
    }
    ASSERT_TRUE(recorder.has_value()) << recorder.error().message;
    auto device = select_input_device(*host, c.selection);
    ASSERT_TRUE(device.has_value()) << device.error().message;
    EXPECT_EQ((*device)->alternative_names(), std::vector<std::string>{c.chosen});
  }
}

// A microphone whose device buffer the test fills: the sound server reads the pipe as a device's
// driver reads its buffer, so what was written is what the device captured. The last words are
// written while the server is held still, so when the key is let go they are captured but not
// yet delivered; the recording must keep them.
TEST(LinuxAudioRecordingTail, RecordingKeepsWhatWasCapturedButNotYetDelivered) {
  testing::TempDataFolder folder;
  const auto fifo = folder.file("line.fifo");
  constexpr std::uint32_t kRate = 48000;
  auto server = testing::PrivatePulseServer::start(
      {"module-pipe-source source_name=line format=float32le channels=1 rate=48000 file=" +
       fifo.string()});
  if (!server) GTEST_SKIP() << "pulseaudio cannot be started here";
  ScopedPulseServer use(server->server());
  // The server's socket comes before its later modules: the pipe is there once this one loaded.
  for (int i = 0; i < 400 && !std::filesystem::exists(fifo); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The server holds the pipe open for reading, so this does not wait.
  const int pipe = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(pipe, 0) << std::strerror(errno);
  auto write_all = [pipe](const float* samples, std::size_t count) {
    const char* bytes = reinterpret_cast<const char*>(samples);
    std::size_t left = count * sizeof(float);
    while (left > 0) {
      const ssize_t written = ::write(pipe, bytes, left);
      if (written <= 0) return false;
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
    return true;
  };
  auto unread = [pipe] {
    int bytes = 0;
    return ::ioctl(pipe, FIONREAD, &bytes) == 0 ? bytes : -1;
  };
  auto host = platform::make_pulse_audio_input_host();
  for (const int seconds : {1, 3}) {
    SCOPED_TRACE(seconds);
    auto recorder =
        start_microphone_worker(*host, "line", RecorderOptions{.tail_drain_limit = 30s});
    ASSERT_TRUE(recorder.has_value()) << recorder.error().message;
    ASSERT_EQ(recorder->sample_rate(), kRate);
    // A ramp, so the last sample shows where the recording ends; the last tenth of a second is
    // the tail.
    const std::size_t total = static_cast<std::size_t>(seconds) * kRate;
    const std::size_t tail = kRate / 10;
    std::vector<float> ramp(total);
    for (std::size_t i = 0; i < total; ++i)
      ramp[i] = static_cast<float>(i + 1) / static_cast<float>(total);
    ASSERT_TRUE(write_all(ramp.data(), total - tail)) << std::strerror(errno);
    for (int i = 0; i < 2000 && unread() != 0; ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(unread(), 0);
    server->freeze(true);
    ASSERT_TRUE(write_all(ramp.data() + total - tail, tail)) << std::strerror(errno);
    // The key is let go now; the server moves on again only while the recording is stopping.
    auto finishing = std::async(std::launch::async,
                                [&recorder] { return finish_recording(std::move(*recorder)); });
    (void)finishing.wait_for(300ms);
    server->freeze(false);
    FinishedRecording finished = finishing.get();
    const auto& samples = finished.audio.samples;
    // The server hands its streams fragments of about 20 ms.
    const std::size_t fragment = kRate / 50;
    EXPECT_GE(samples.size() + fragment, total) << "kept " << samples.size() << " of " << total;
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(samples.back(), 1.0f, static_cast<float>(fragment) / static_cast<float>(total));
  }
  ::close(pipe);
}

TEST(LinuxAudioNoServer, WaitsAreBoundedAndReportTheServer) {
  ScopedPulseServer use("unix:/nonexistent/torvel/native");
  const auto begin = std::chrono::steady_clock::now();
  auto control = platform::make_pulse_playback_stream_control(1s);
  auto streams = control->list_streams();
  ASSERT_FALSE(streams.has_value());
  EXPECT_TRUE(streams.error().message.starts_with("Unable to connect to the sound server: "))
      << streams.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

bool stream_muted(platform::PlaybackStreamControl& control, std::int64_t pid) {
  auto streams = control.list_streams();
  if (!streams) return false;
  for (const auto& stream : *streams) {
    if (stream.process_id == pid) return stream.muted;
  }
  ADD_FAILURE() << "no stream of process " << pid;
  return false;
}

std::optional<std::uint32_t> stream_of(platform::PlaybackStreamControl& control, std::int64_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (auto streams = control.list_streams()) {
      for (const auto& stream : *streams) {
        if (stream.process_id == pid) return stream.index;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// A sound server of the test's own, run as a desktop runs it: its restore module saves each
// application's volume and mute and starts the application's new streams with them. Muting
// streams there changes what the shared server of the other tests would start their players with.
class LinuxAudioMuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testing::PrivatePulseServer::start_desktop({"module-null-sink sink_name=nul"});
    if (!server) GTEST_SKIP() << "pulseaudio cannot be started here";
    server_.emplace(std::move(*server));
    use_.emplace(server_->server());
    if (!testing::find_program("pacat")) GTEST_SKIP() << "pacat is missing";
    control_ = platform::make_pulse_playback_stream_control();
  }

  // A player of `application` that plays silence until it is stopped, with its stream up.
  std::unique_ptr<Player> play(const std::string& application) {
    auto player = std::make_unique<Player>(std::vector<std::string>{
        "--playback", "-d", "nul", "--client-name=" + application, "/dev/zero"});
    EXPECT_TRUE(player->process && stream_of(*control_, player->process->pid()))
        << application << " did not start playing";
    return player;
  }
  bool muted(const Player& player) {
    return player.process && stream_muted(*control_, player.process->pid());
  }
  SystemAudioMute make_mute() {
    return SystemAudioMute(
        [] {
          return Result<std::unique_ptr<platform::PlaybackStreamControl>>(
              platform::make_pulse_playback_stream_control());
        },
        folder_.file("muted-audio-streams.json"), static_cast<std::int64_t>(getpid()));
  }
  void pactl(std::vector<std::string> args) {
    auto ran = testing::run_program("/usr/bin/pactl", {.args = std::move(args)});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
  }

  std::optional<testing::PrivatePulseServer> server_;
  std::optional<ScopedPulseServer> use_;
  std::unique_ptr<platform::PlaybackStreamControl> control_;
  testing::TempDataFolder folder_;
};

TEST_F(LinuxAudioMuteTest, OtherStreamsAreMutedAndRestoredAndTheUsersMuteStays) {
  auto first = play("Jukebox");
  auto second = play("Radio");
  ASSERT_TRUE(control_->set_muted(*stream_of(*control_, second->process->pid()), true));

  SystemAudioMute mute = make_mute();
  ASSERT_TRUE(mute.mute());
  EXPECT_TRUE(muted(*first));
  EXPECT_TRUE(muted(*second));
  ASSERT_TRUE(mute.restore());
  EXPECT_FALSE(muted(*first));
  EXPECT_TRUE(muted(*second));         // the user muted it
  EXPECT_TRUE(muted(*play("Radio")));  // and the radio's next stream starts muted, as before
}

// The dictation's own ports: the mute at the key-down and the restore at the key-up return at
// once and run on the audio thread, in order, over one connection; the user's mute stays.
TEST_F(LinuxAudioMuteTest, ThePortsMuteAndRestoreOnTheAudioThread) {
  testing::TempDataFolder data;  // the process's mute record is kept here
  auto jukebox = play("Jukebox");
  auto radio = play("Radio");
  ASSERT_TRUE(control_->set_muted(*stream_of(*control_, radio->process->pid()), true));
  DictationPorts ports;
  bind_audio_services(ports);
  for (int dictation = 0; dictation < 2; ++dictation) {
    SCOPED_TRACE("dictation " + std::to_string(dictation + 1));
    ASSERT_TRUE(ports.mute_system_audio());
    ASSERT_TRUE(audio_work().wait_idle(60s));
    EXPECT_TRUE(muted(*jukebox));
    ASSERT_TRUE(ports.restore_system_audio());
    ASSERT_TRUE(ports.mute_system_audio());  // the next key-down, right after
    ASSERT_TRUE(ports.restore_system_audio());
    ASSERT_TRUE(audio_work().wait_idle(60s));
    EXPECT_FALSE(muted(*jukebox));
    EXPECT_TRUE(muted(*radio));
  }
  EXPECT_FALSE(system_audio_mute().outstanding());
}

TEST_F(LinuxAudioMuteTest, NoApplicationIsLeftMutedAfterADictation) {
  auto first = play("Jukebox");
  SystemAudioMute mute = make_mute();
  ASSERT_TRUE(mute.mute());
  ASSERT_TRUE(muted(*first));
  // A stream the application opens during the dictation is not touched.
  auto second = play("Jukebox");
  EXPECT_FALSE(muted(*second));
  // The muted stream changes (its volume), which has the server save its mute for the
  // application once more: a stream opened now starts muted. Then the muted stream ends.
  pactl({"set-sink-input-volume", std::to_string(*stream_of(*control_, first->process->pid())),
         "80%"});
  auto third = play("Jukebox");
  first.reset();

  ASSERT_TRUE(mute.restore());
  EXPECT_FALSE(muted(*second));
  EXPECT_FALSE(muted(*third));
  EXPECT_FALSE(muted(*play("Jukebox")));
}

TEST_F(LinuxAudioMuteTest, NoApplicationIsLeftMutedAfterACrash) {
  auto first = play("Jukebox");
  {
    SystemAudioMute crashed = make_mute();
    ASSERT_TRUE(crashed.mute());
    ASSERT_TRUE(muted(*first));
  }  // Torvel ends without a restore; the record stays in the data folder
  auto opened_meanwhile = play("Jukebox");
  first.reset();
  SystemAudioMute next = make_mute();
  ASSERT_TRUE(next.restore_left_over());
  EXPECT_FALSE(muted(*opened_meanwhile));
  EXPECT_FALSE(muted(*play("Jukebox")));
}

// After a crash the user mutes an application's new stream on purpose: the next start unmutes
// only the stream Torvel muted.
TEST_F(LinuxAudioMuteTest, AStreamTheUserMutedAfterACrashStaysMuted) {
  auto first = play("Jukebox");
  {
    SystemAudioMute crashed = make_mute();
    ASSERT_TRUE(crashed.mute());
    ASSERT_TRUE(muted(*first));
  }
  auto second = play("Jukebox");
  ASSERT_FALSE(muted(*second));
  pactl(
      {"set-sink-input-mute", std::to_string(*stream_of(*control_, second->process->pid())), "1"});
  ASSERT_TRUE(muted(*second));

  SystemAudioMute next = make_mute();
  ASSERT_TRUE(next.restore_left_over());
  EXPECT_FALSE(muted(*first));
  EXPECT_TRUE(muted(*second));
}

// The sound server started anew after the crash: the recorded streams are gone and their
// identities mean nothing now. No stream is touched; the saved mute that still holds Torvel's
// mute is put back, so the application's next streams start unmuted.
TEST_F(LinuxAudioMuteTest, ARecordFromAnEarlierRunOfTheServerUnmutesNoStream) {
  auto jukebox = play("Jukebox");
  auto radio = play("Radio");
  {
    SystemAudioMute crashed = make_mute();
    ASSERT_TRUE(crashed.mute());
    ASSERT_TRUE(muted(*jukebox) && muted(*radio));
  }
  // The muted jukebox changes its volume, which has the server save its mute once more.
  pactl({"set-sink-input-volume", std::to_string(*stream_of(*control_, jukebox->process->pid())),
         "80%"});
  jukebox.reset();
  radio.reset();
  control_.reset();
  ASSERT_TRUE(server_->restart());
  control_ = platform::make_pulse_playback_stream_control();

  auto users_radio = play("Radio");
  ASSERT_FALSE(muted(*users_radio));
  pactl({"set-sink-input-mute", std::to_string(*stream_of(*control_, users_radio->process->pid())),
         "1"});
  auto muted_jukebox = play("Jukebox");
  ASSERT_TRUE(muted(*muted_jukebox));  // started with the mute the server saved for it

  SystemAudioMute next = make_mute();
  ASSERT_TRUE(next.restore_left_over());
  EXPECT_TRUE(muted(*users_radio));
  EXPECT_FALSE(muted(*play("Jukebox")));
  EXPECT_FALSE(std::filesystem::exists(folder_.file("muted-audio-streams.json")));
}

// A crash of a version whose record named no server run, while a stream played muted: after the
// upgrade, torvel_devtool restore-audio unmutes the stream still muted and reports it restored
// only then; the record is gone.
TEST_F(LinuxAudioMuteTest, AnOlderRecordWithoutTheServerIsRestoredByTheDevtool) {
  const auto devtool =
      std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool";
  if (!std::filesystem::exists(devtool)) GTEST_SKIP() << "torvel_devtool is not built";
  auto paths = settings::resolve_data_paths();
  ASSERT_TRUE(paths);
  const auto record_file = settings::data_root(*paths) / kMuteStateFileName;
  auto jukebox = play("Jukebox");
  auto radio = play("Radio");
  ASSERT_TRUE(control_->set_muted(*stream_of(*control_, radio->process->pid()), true));
  {
    SystemAudioMute crashed(
        [] {
          return Result<std::unique_ptr<platform::PlaybackStreamControl>>(
              platform::make_pulse_playback_stream_control());
        },
        record_file, static_cast<std::int64_t>(getpid()));
    ASSERT_TRUE(crashed.mute());
    ASSERT_TRUE(muted(*jukebox));
  }
  // The record as the previous version wrote it: no "server".
  auto record = nlohmann::json::parse(read_file(record_file).value_or(""), nullptr, false);
  ASSERT_TRUE(record.is_object() && record.contains("server")) << record.dump();
  record.erase("server");
  ASSERT_TRUE(write_file_atomically(record_file, record.dump(), 0600));

  auto restored = testing::run_program(devtool, {.args = {"restore-audio"}});
  ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find(R"("restored":true)"), std::string::npos) << restored.out;
  EXPECT_FALSE(muted(*jukebox));
  EXPECT_TRUE(muted(*radio));  // muted before the dictation
  EXPECT_FALSE(std::filesystem::exists(record_file));
}

TEST_F(LinuxAudioTest, FeedbackSoundPlaysWithoutHoldingTheCaller) {
  testing::TempDataFolder scratch;
  scratch.write("long.wav", tone_wav(660.0, 3.0));
  auto output = platform::make_pulse_sound_output();
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(output->play_file_async(scratch.file("long.wav")));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  scratch.write("broken.wav", "RIFF....WAVEjunk");
  EXPECT_FALSE(output->play_file_async(scratch.file("broken.wav")));
  EXPECT_FALSE(output->play_file_async(scratch.file("missing.wav")));
}

// The clients of this process's playback streams, as the server names them in their identity.
std::set<std::string> own_sound_clients(platform::PlaybackStreamControl& control) {
  std::set<std::string> clients;
  if (auto streams = control.list_streams()) {
    for (const auto& stream : *streams) {
      if (stream.process_id != getpid()) continue;
      const auto at = stream.identity.find(" client:");
      clients.insert(stream.identity.substr(at, stream.identity.find(' ', at + 1) - at));
    }
  }
  return clients;
}

bool wait_for_clients(platform::PlaybackStreamControl& control, bool playing,
                      std::set<std::string>* seen = nullptr) {
  for (int i = 0; i < 1000; ++i) {
    auto clients = own_sound_clients(control);
    if (clients.empty() != playing) {
      if (seen) *seen = std::move(clients);
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The stop sound at a key-up plays over the connection an earlier sound opened: no sound waits
// for a connection of its own.
TEST_F(LinuxAudioTest, FeedbackSoundsShareOneConnection) {
  testing::TempDataFolder scratch;
  scratch.write("short.wav", tone_wav(880.0, 0.5));
  auto control = platform::make_pulse_playback_stream_control();
  ASSERT_TRUE(wait_for_clients(*control, false));  // an earlier test's sound has ended
  auto output = platform::make_pulse_sound_output();
  std::set<std::string> first;
  std::set<std::string> second;
  ASSERT_TRUE(output->play_file_async(scratch.file("short.wav")));
  ASSERT_TRUE(wait_for_clients(*control, true, &first));
  ASSERT_TRUE(wait_for_clients(*control, false));
  ASSERT_TRUE(output->play_file_async(scratch.file("short.wav")));
  ASSERT_TRUE(wait_for_clients(*control, true, &second));
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace torvel::dictation
