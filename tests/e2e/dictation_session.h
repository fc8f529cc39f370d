#pragma once

// The desktop a whole dictation needs, private to one test: an X display with a window manager,
// a sound server whose null output "nul" is also the microphone (its monitor), a session bus, and
// a data folder with the tiny generated Parakeet model as the default speech model. The test
// process itself uses them (DISPLAY, PULSE_SERVER and DBUS_SESSION_BUS_ADDRESS are set), so
// programs it starts do too.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "fixtures/desktop_env.h"
#include "fixtures/private_display.h"
#include "fixtures/run_program.h"
#include "fixtures/session_services.h"
#include "fixtures/temp_data_folder.h"
#include "history/queries.h"
#include "history/store.h"
#include "insertion/desktop_session.h"
#include "transcription/parakeet_fixture.h"
#include "transcription/wav_encoding.h"

namespace torvel::testing {

using namespace std::chrono_literals;

// Waits for `condition`, checking every 50 ms, up to `bound`; the last check's answer.
inline bool wait_for(const std::function<bool()>& condition, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class DictationDesktop {
 public:
  // Fails with the reason when a piece cannot be started here (the test then skips). With
  // `own_display` the display has a window manager and is stopped with this object, so only child
  // processes may connect to it; otherwise it is the process's display of insertion tests, which
  // ends with the process (for tests whose own process draws windows on it).
  Result<void> start(bool own_display) {
    for (const char* program : {"pulseaudio", "paplay", "dbus-daemon", "xdotool", "openbox"}) {
      if (!find_program(program)) return fail(std::string(program) + " is not installed");
    }
    if (!std::filesystem::exists(entry_window_program())) {
      return fail("the entry window is not built");
    }
    if (own_display) {
      if (auto shown = own_display_.start({.window_manager = true}); !shown) return shown;
      display_name_ = own_display_.name();
    } else {
      if (!insertion::private_display_started()) return fail("Xvfb or xclip is missing");
      display_name_ = std::getenv("DISPLAY");
    }
    auto pulse = PrivatePulseServer::start({"module-null-sink sink_name=nul"});
    if (!pulse) return fail("pulseaudio did not start");
    pulse_.emplace(std::move(*pulse));
    // A session bus that starts no service on demand.
    folder_.write("bus.conf", quiet_session_bus_config(folder_.file("bus")));
    ChildProcessOptions bus;
    bus.program = *find_program("dbus-daemon");
    bus.arguments = {"--config-file=" + folder_.file("bus.conf").string(), "--nofork",
                     "--nopidfile", "--print-address=1"};
    bus.pipe_stdout = true;
    auto daemon = ChildProcess::start(std::move(bus));
    if (!daemon) return fail(daemon.error());
    bus_.emplace(std::move(*daemon));
    auto address = bus_->stdout_pipe().read_line(std::chrono::milliseconds(20000));
    if (!address || !*address || (*address)->empty()) return fail("dbus-daemon did not start");
    setenv("DISPLAY", display_name_.c_str(), 1);
    setenv("PULSE_SERVER", pulse_->server().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", (**address).c_str(), 1);
    // The program's toolkit exposes its windows as on any desktop, wherever a bus is there.
    unsetenv("NO_AT_BRIDGE");

    if (!write_parakeet_models(folder_.file("Torvel/models/parakeet-tdt-0.6b-v3-int8"))) {
      return fail("the test speech model could not be written");
    }
    // The setup check wants the voice-activity model beside it; this build only looks for it.
    folder_.write("Torvel/models/silero_vad.onnx", "stand-in voice-activity model");
    // Muting other applications would silence the speech played into the null output. The
    // microphone is the null output's monitor, picked by name: a monitor is never the default.
    folder_.write(
        "Torvel/settings.json",
        R"({"MuteSystemSoundsDuringDictation": false, "SelectedMicrophone": "nul.monitor"})");
    return {};
  }

  ~DictationDesktop() {
    if (bus_) bus_->terminate(std::chrono::seconds(2));
  }

  const TempDataFolder& folder() const { return folder_; }
  // xcompmgr on the desktop's own display (see PrivateDisplay).
  Result<void> start_compositor() { return own_display_.start_compositor(); }
  void stop_compositor() { own_display_.stop_compositor(); }
  // Runs /usr/bin/<program> on the display; its standard output, nothing when it failed.
  std::optional<std::string> run_on_display(const std::string& program,
                                            const std::vector<std::string>& args) const {
    return testing::run_on_display(display_name_, program, args);
  }

  static std::filesystem::path entry_window_program() {
    return std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tests/insertion/torvel_entry_window";
  }

  // Plays a second and a half of voiced sound into the null output and waits until it has been
  // played; the tiny model hears "hello world." in it.
  bool speak() const {
    std::vector<float> samples(24000, 0.0F);
    for (std::size_t i = 4000; i < 20000; ++i) {
      samples[i] = 0.3F * std::sin(static_cast<float>(i) * 0.09F) *
                   (0.6F + 0.4F * std::sin(static_cast<float>(i) * 0.002F));
    }
    const auto path = folder_.file("speech.wav");
    std::ofstream(path, std::ios::binary) << transcription::encode_wav_16k_mono(samples);
    ProgramOptions options;
    options.args = {"--device=nul", path.string()};
    return run_program(*find_program("paplay"), options).exit_code == 0;
  }

  // The history entries, newest first ("" for an entry when the store cannot be read).
  std::vector<std::string> history_texts() const {
    auto entries =
        history::query_history(history::history_store_for_path(folder_.file("Torvel/history.db")),
                               10, std::nullopt, std::nullopt);
    std::vector<std::string> texts;
    if (!entries) return texts;
    for (const auto& entry : *entries)
      texts.push_back(entry.text);
    return texts;
  }

  std::string log() const {
    const auto path = folder_.file("Torvel/logs/torvel.log");
    return std::filesystem::exists(path) ? folder_.read("Torvel/logs/torvel.log") : "";
  }

  // Every value of `key=` in the log lines that contain `marker`, in order.
  std::vector<std::string> logged_values(const std::string& marker, const std::string& key) const {
    std::vector<std::string> values;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (line.find(marker) == std::string::npos) continue;
      const auto at = line.find(" " + key + "=");
      if (at == std::string::npos) continue;
      const auto start = at + key.size() + 2;
      values.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return values;
  }

 private:
  TempDataFolder folder_;
  PrivateDisplay own_display_;
  std::string display_name_;
  std::optional<PrivatePulseServer> pulse_;
  std::optional<ChildProcess> bus_;
};

// An accessibility bus of this desktop alone, on its session bus: the program exposes its windows
// there, and reads the fields it pastes into through it. Programs this process starts later join
// it.
inline Result<ChildProcess> start_accessibility_bus(const DictationDesktop& desktop) {
  const auto runtime = desktop.folder().file("runtime");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ChildProcessOptions launcher;
  launcher.program = "/usr/libexec/at-spi-bus-launcher";
  launcher.arguments = {"--launch-immediately"};
  launcher.environment = {{"XDG_RUNTIME_DIR", runtime.string()}};
  auto started = ChildProcess::start(std::move(launcher));
  return started;
}

// Starts torvel_voice on the desktop with the desktop's data folder and private runtime, data
// and cache folders.
inline Result<ChildProcess> start_voice_program(const DictationDesktop& desktop) {
  const auto& folder = desktop.folder();
  ChildProcessOptions options;
  options.program = TORVEL_VOICE_PATH;
  options.environment = {{"APPDATA", folder.path().string()},
                         {"XDG_RUNTIME_DIR", folder.file("runtime").string()},
                         {"XDG_DATA_HOME", folder.file("share").string()},
                         {"XDG_CACHE_HOME", folder.file("cache").string()},
                         {"XDG_CONFIG_HOME", folder.file("config").string()}};
  std::filesystem::create_directories(folder.file("runtime"));
  std::filesystem::permissions(folder.file("runtime"), std::filesystem::perms::owner_all);
  return ChildProcess::start(std::move(options));
}

// Focuses a window of a display with a window manager and waits until it is the active one.
// Each request is given time to take effect before it is sent again: on a busy machine the
// window manager answers late, and a request it only gets to once the test has moved on takes
// the focus from whatever window the test opened since.
inline bool activate_window(const DictationDesktop& desktop, std::uint64_t window) {
  auto is_active = [&] {
    auto active = desktop.run_on_display("xdotool", {"getactivewindow"});
    return active && std::stoull("0" + *active) == window;
  };
  return wait_for(
      [&] {
        if (is_active()) return true;
        (void)desktop.run_on_display("xdotool", {"windowactivate", std::to_string(window)});
        return wait_for(is_active, 5s);
      },
      60s);
}

}  // namespace torvel::testing
