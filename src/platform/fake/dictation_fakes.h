/*
 * Lets a test script keys, captured audio, playback streams and media players in memory and then
 * inspect what was asked of them. The keyboard, capture, playback and player fakes keep their
 * state behind a shared_ptr, so a test can hold it however long the fake lives; the audio host and
 * sound output expose theirs as members. On the capture path the host makes a device from a spec,
 * the device puts the caller's callbacks into the shared stream state, and deliver() calls them
 * from there. Failures are set up beforehand through flags, sets and optional messages.
 */
#pragma once

// In-memory stand-ins for the keyboard, microphone, playback streams and media players.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "platform/audio_input.h"
#include "platform/audio_streams.h"
#include "platform/keyboard_monitor.h"
#include "platform/media_players.h"
#include "platform/sound_output.h"

namespace torvel::platform {

// Key events pushed by the test are delivered on the hook thread; held modifiers are set by the
// test too.
class FakeKeyboardMonitor final : public KeyboardMonitor {
 public:
  struct Shared {
    Channel<std::optional<KeyboardKeyEvent>> events;  // nothing = stop
    std::mutex mutex;
    std::set<int> held;
    Channel<bool> handled;  // one value after each delivered event
    std::atomic<bool> grabbed_elsewhere{false};
    std::atomic<int> grab_checks{0};
  };
  explicit FakeKeyboardMonitor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void run(const std::function<void(const KeyboardKeyEvent&)>& on_key) override {
    // receive() gives an optional around an optional: an empty outer one ends the loop here, an
    // empty inner one is the marker from stop() and leaves through the return.
    while (auto next = shared_->events.receive()) {
      if (!*next) return;
      on_key(**next);
      // Sent only once on_key has returned, so a test that waits for this value can check the
      // handler's effects without racing it. The stop marker gets no such answer.
      shared_->handled.send(true);
    }
  }
  void stop() override { shared_->events.send(std::nullopt); }
  // The code is looked up as given, with no translation between sides: when 17 (Ctrl) is asked
  // for, 162 (left Ctrl) in `held` gives false. Tests must insert the generic code.
  bool modifier_held(int generic_virtual_key) override {
    std::lock_guard lock(shared_->mutex);
    return shared_->held.contains(generic_virtual_key);
  }
  bool keyboard_grabbed_elsewhere() override {
    // Counts the question whatever the answer, so a test can tell whether the caller asked at all.
    ++shared_->grab_checks;
    return shared_->grabbed_elsewhere.load();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class FakeCaptureStream final : public CaptureStream {
 public:
  struct Shared {
    std::mutex mutex;
    CaptureDataCallback on_data;
    CaptureErrorCallback on_error;
    bool started = false;
    bool released = false;
  };
  FakeCaptureStream(std::shared_ptr<Shared> shared, std::optional<std::string> start_error)
      : shared_(std::move(shared)), start_error_(std::move(start_error)) {}
  ~FakeCaptureStream() override {
    // deliver() holds this mutex during its callback, so destruction waits for a running callback
    // to finish before clearing it. `released` stays readable afterwards because the test shares
    // the state.
    std::lock_guard lock(shared_->mutex);
    shared_->released = true;
    shared_->on_data = nullptr;
    shared_->on_error = nullptr;
  }
  Result<void> start() override {
    // Returns before `started` is set, so that flag tells of successful starts only. The error is
    // kept, and a repeated start() fails again.
    if (start_error_) return fail(*start_error_);
    std::lock_guard lock(shared_->mutex);
    shared_->started = true;
    return {};
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::optional<std::string> start_error_;
};

// Scripts one device, which can fail at three separate stages: giving its config, building the
// stream and starting it. With the defaults all three succeed.
struct FakeDeviceSpec {
  FakeDeviceSpec(std::optional<std::string> name, Result<InputConfig> config = InputConfig{},
                 std::optional<std::string> build_error = {},
                 std::optional<std::string> start_error = {})
      : name(std::move(name)),
        config(std::move(config)),
        build_error(std::move(build_error)),
        start_error(std::move(start_error)) {}
  std::optional<std::string> name;
  Result<InputConfig> config;
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
};

class FakeInputDevice final : public InputDevice {
 public:
  FakeInputDevice(FakeDeviceSpec spec, std::shared_ptr<FakeCaptureStream::Shared> stream)
      : spec_(std::move(spec)), stream_(std::move(stream)) {}
  std::optional<std::string> name() const override { return spec_.name; }
  Result<InputConfig> default_input_config() override { return spec_.config; }
  Result<std::unique_ptr<CaptureStream>> build_input_stream(
      const InputConfig&, CaptureDataCallback on_data, CaptureErrorCallback on_error) override {
    // Comes before the callbacks are stored, so a failed build leaves the shared stream state
    // untouched.
    if (spec_.build_error) return fail(*spec_.build_error);
    {
      // The host's devices all share this state, and a stream's destructor clears the callbacks in
      // it. Destroy one stream before building the next, or the later one loses its callbacks.
      std::lock_guard lock(stream_->mutex);
      stream_->on_data = std::move(on_data);
      stream_->on_error = std::move(on_error);
    }
    // A start error does not fail the build: it travels with the stream and shows only when
    // start() is called.
    return std::unique_ptr<CaptureStream>(
        std::make_unique<FakeCaptureStream>(stream_, spec_.start_error));
  }

 private:
  FakeDeviceSpec spec_;
  std::shared_ptr<FakeCaptureStream::Shared> stream_;
};

// Devices by spec; default_index picks the default device (nothing: no default). The stream of
// the last device built is reachable through `stream` to feed blocks.
class FakeAudioInputHost final : public AudioInputHost {
 public:
  std::vector<FakeDeviceSpec> devices;
  std::optional<std::size_t> default_index;
  bool list_fails = false;
  std::shared_ptr<FakeCaptureStream::Shared> stream = std::make_shared<FakeCaptureStream::Shared>();
  std::vector<std::string> opened;  // names of the devices handed out, in order

  Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() override {
    if (list_fails) return fail("listing failed");
    std::vector<std::unique_ptr<InputDevice>> out;
    // Listing makes every device, so each call adds all the names to `opened`: a named "Mic" and a
    // nameless device add "Mic" and "<unnamed>".
    for (const auto& spec : devices)
      out.push_back(make(spec));
    return out;
  }
  Result<std::optional<std::unique_ptr<InputDevice>>> default_input_device() override {
    // Having no default device is a success that holds nothing. An index past the end of `devices`
    // makes at() below throw std::out_of_range.
    if (!default_index) return std::optional<std::unique_ptr<InputDevice>>();
    return std::optional<std::unique_ptr<InputDevice>>(make(devices.at(*default_index)));
  }

  // Delivers one block as the capture thread would.
  void deliver(const void* data, std::size_t count) {
    // Held through the callback, which therefore must not destroy the stream or build another:
    // both lock this same mutex. `started` is not consulted, so blocks arrive as soon as a stream
    // is built.
    std::lock_guard lock(stream->mutex);
    if (stream->on_data) stream->on_data(data, count);
  }
  void report_error(const std::string& description) {
    // A report made before a stream is built, or after it is destroyed, is dropped.
    std::lock_guard lock(stream->mutex);
    if (stream->on_error) stream->on_error(description);
  }

 private:
  std::unique_ptr<InputDevice> make(const FakeDeviceSpec& spec) {
    opened.push_back(spec.name.value_or("<unnamed>"));
    return std::make_unique<FakeInputDevice>(spec, stream);
  }
};

class FakeSoundOutput final : public SoundOutput {
 public:
  Result<void> play_file_async(const std::filesystem::path& path) override {
    // Recorded before the failure is looked at, so `played` lists attempts, failed ones included.
    played.push_back(path);
    if (failure) return fail(*failure);
    return {};
  }
  std::vector<std::filesystem::path> played;
  std::optional<std::string> failure;
};

// Streams by index; the test edits `streams` between calls.
class FakePlaybackStreamControl final : public PlaybackStreamControl {
 public:
  // Has no mutex: the test must not touch it while another thread is calling the control.
  struct State {
    std::vector<PlaybackStream> streams;
    bool list_fails = false;
    std::set<std::uint32_t> refuse;        // set_muted fails for these
    std::set<std::uint32_t> end_when_set;  // these end as set_muted reaches them
    int calls = 0;
    // The restore module's saved mute per application key, which set_muted changes as the real
    // one does; nothing: the server keeps no saved settings.
    std::optional<std::map<std::string, bool>> saved;
    std::string instance = "fake server 1";  // changes when the server "restarts"
  };
  explicit FakePlaybackStreamControl(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Result<std::vector<PlaybackStream>> list_streams() override {
    ++state_->calls;
    if (state_->list_fails)
      return fail("Listing the sound server's playback streams failed: timed out");
    return state_->streams;
  }
  Result<void> set_muted(std::uint32_t index, bool muted) override {
    ++state_->calls;
    // Refusal wins over ending: an index in both sets fails here and its stream stays listed.
    if (state_->refuse.contains(index)) return fail("refused");
    if (state_->end_when_set.contains(index)) {
      // Plays a stream that ends between listing and muting. With streams 3 and 5 and 5 in
      // end_when_set, muting 5 leaves only 3 listed, and the saved mutes stay as they were.
      std::erase_if(state_->streams, [&](const PlaybackStream& s) { return s.index == index; });
      return fail("no such stream");
    }
    for (auto& stream : state_->streams) {
      if (stream.index == index) {
        stream.muted = muted;
        // A stream with an empty key has nothing to be saved under. Streams that share a key share
        // one saved value, so the last call decides it.
        if (state_->saved && !stream.settings_key.empty())
          (*state_->saved)[stream.settings_key] = muted;
        return {};
      }
    }
    return fail("no such stream");
  }
  Result<std::vector<SavedStreamSetting>> saved_settings() override {
    ++state_->calls;
    // No map and an empty map differ: the first fails as Unsupported, the second succeeds with an
    // empty list.
    if (!state_->saved) return fail("no restore module", ErrorKind::Unsupported);
    std::vector<SavedStreamSetting> settings;
    for (const auto& [key, muted] : *state_->saved)
      settings.push_back({key, muted});
    return settings;
  }
  Result<void> set_saved_mute(const std::string& key, bool muted) override {
    ++state_->calls;
    if (!state_->saved) return fail("no restore module", ErrorKind::Unsupported);
    // Unmuting a key that was never saved adds no entry. From an empty map, false for "a" leaves
    // it empty, true stores true, and a later false overwrites that with false but keeps the
    // entry.
    if (!state_->saved->contains(key) && !muted) return {};
    (*state_->saved)[key] = muted;
    return {};
  }
  Result<std::string> server_instance() override {
    ++state_->calls;
    // Shares its switch with list_streams(), while the other calls still work when it is set.
    if (state_->list_fails) return fail("Asking the sound server who it is failed: timed out");
    return state_->instance;
  }

 private:
  std::shared_ptr<State> state_;
};

class FakeMediaPlayers final : public MediaPlayers {
 public:
  struct State {
    std::mutex mutex;
    std::vector<MediaPlayer> players;
    bool list_fails = false;
    std::set<std::string> refuse_pause;
    std::vector<std::string> calls;  // "pause :1.2", "play :1.2", "list"
  };
  explicit FakeMediaPlayers(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Result<std::vector<MediaPlayer>> list_players() override {
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("list");
    if (state_->list_fails) return fail("Timeout was reached");
    return state_->players;
  }
  // Leaves no trace in `calls` and ignores list_fails, unlike list_players().
  Result<PlaybackStatus> status(const std::string& id) override {
    std::lock_guard lock(state_->mutex);
    for (const auto& player : state_->players) {
      if (player.id == id) return player.status;
    }
    return fail("no such player");
  }
  Result<void> pause(const std::string& id) override {
    return set(id, "pause", PlaybackStatus::Paused);
  }
  Result<void> play(const std::string& id) override {
    return set(id, "play", PlaybackStatus::Playing);
  }

 private:
  // Logs first, so refused calls and unknown ids appear in `calls` too. With ":1.2" in
  // refuse_pause, pause() logs "pause :1.2" and fails with the status unchanged, while play() on
  // the same id still goes through.
  Result<void> set(const std::string& id, const char* verb, PlaybackStatus status) {
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back(std::string(verb) + " " + id);
    if (status == PlaybackStatus::Paused && state_->refuse_pause.contains(id))
      return fail("refused");
    for (auto& player : state_->players) {
      if (player.id == id) {
        player.status = status;
        return {};
      }
    }
    return fail("no such player");
  }
  std::shared_ptr<State> state_;
};

}  // namespace torvel::platform
