#pragma once

// Debian's own applications on a private display with a window manager, for the tests and the
// benchmark that paste into them: a GTK editor, a Qt editor, xterm, a Ctrl+Shift+V terminal
// (LXTerminal) and Chromium with a textarea, each with a way to read back exactly what it received,
// and a clipboard manager running in the background.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "fixtures/clipboard_managers.h"
#include "fixtures/desktop_env.h"
#include "fixtures/private_display.h"
#include "fixtures/run_program.h"
#include "insertion/desktop.h"
#include "platform/clipboard.h"
#include "platform/input_synth.h"
#include "platform/window_system.h"

namespace torvel::insertion::apps {

using namespace std::chrono_literals;

// Polls `done` every 50 ms until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// FNV-1a over UTF-16 code units, as the textarea page reports its value in its title.
inline std::string utf16_fnv(const std::string& utf8, std::size_t& units) {
  std::uint32_t hash = 0x811c9dc5u;
  units = 0;
  auto mix = [&](std::uint32_t unit) {
    hash ^= unit;
    hash *= 0x01000193u;
    ++units;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      mix(0xD800 + (cp >> 10));
      mix(0xDC00 + (cp & 0x3FF));
    } else {
      mix(cp);
    }
  }
  char text[16];
  std::snprintf(text, sizeof text, "%x", hash);
  return text;
}

// Puts text up as PRIMARY with xclip, which serves it until another program takes it.
inline bool xclip_put_primary(const std::string& text) {
  return testing::put_selection_text("primary", text, "");
}

using testing::put_clipboard_text;

// Starts `display` with a window manager, names it in DISPLAY for this process, and gives the
// desktop of it: its accessibility reads listen for focus from then on.
inline Result<Desktop> start_managed_desktop(testing::PrivateDisplay& display) {
  auto started = display.start({.window_manager = true, .until_process_ends = true});
  if (!started) return fail(started.error());
  setenv("DISPLAY", display.name().c_str(), 1);
  return current_desktop();
}

// The X11 facilities of the display named by DISPLAY, owned here (not the process-wide ones, which
// stay bound to the first display they saw).
struct X11Desktop {
  std::unique_ptr<platform::WindowSystem> windows;
  std::unique_ptr<platform::Clipboard> clipboard;
  std::unique_ptr<platform::Clipboard> primary;
  std::unique_ptr<platform::InputSynth> input;

  Result<Desktop> open() {
    auto w = platform::make_x11_window_system();
    if (!w) return fail(w.error());
    auto c = platform::make_x11_clipboard();
    if (!c) return fail(c.error());
    auto p = platform::make_x11_primary_selection();
    if (!p) return fail(p.error());
    auto i = platform::make_xtest_input();
    if (!i) return fail(i.error());
    windows = std::move(*w);
    clipboard = std::move(*c);
    primary = std::move(*p);
    input = std::move(*i);
    return Desktop{windows.get(), clipboard.get(), input.get(),  nullptr,
                   sleep_for,     steady_now,      primary.get()};
  }
};

// How a test reads back what an application received.
enum class Readback { SavedFile, TerminalFile, PageTitle };

struct AppSpec {
  std::string name;          // for test names: "mousepad"
  std::string program;       // under /usr/bin
  std::string window_class;  // WM_CLASS class name, to find its window
  Readback readback;
  // Whether the paste keys still paste while Super is held (xterm's Shift+Insert ignores it).
  bool pastes_with_super_held = false;
  // What the application holds after paste keys it did not take: a terminal passes them on to
  // its program (LXTerminal: Ctrl+V as a control byte).
  std::string keys_left_unpasted;
};

inline const std::vector<AppSpec>& app_table() {
  static const std::vector<AppSpec> table = {
      {"mousepad", "mousepad", "Mousepad", Readback::SavedFile},
      {"featherpad", "featherpad", "FeatherPad", Readback::SavedFile},
      {"xterm", "xterm", "XTerm", Readback::TerminalFile, true},
      {"lxterminal", "lxterminal", "Lxterminal", Readback::TerminalFile, false, "\x16"},
      {"chromium", "chromium", "Chromium", Readback::PageTitle},
  };
  return table;
}

// The page with a textarea that puts its value's length and hash into the title.
inline constexpr const char* kTextareaPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>empty</title></head><body>
<textarea id="t" autofocus style="width:90vw;height:80vh"></textarea>
<script>
const t = document.getElementById('t');
function report() {
  let h = 0x811c9dc5;
  for (let i = 0; i < t.value.length; i++) {
    h ^= t.value.charCodeAt(i); h = Math.imul(h, 0x01000193) >>> 0;
  }
  document.title = 'n=' + t.value.length + ' h=' + h.toString(16);
}
t.addEventListener('input', report); report(); t.focus();
</script></body></html>
)";

// One running application with its window in front, on the display of `desktop`.
class RunningApp {
 public:
  RunningApp(const AppSpec& spec, const std::filesystem::path& folder) : spec_(spec) {
    std::filesystem::create_directories(folder);
    file_ = folder / (spec.name + ".txt");
    std::ofstream(file_).flush();
    ChildProcessOptions options;
    options.program = "/usr/bin/" + spec.program;
    options.environment = {{"LC_ALL", "C.UTF-8"},
                           {"HOME", folder.string()},
                           {"XDG_CONFIG_HOME", (folder / "config").string()},
                           {"NO_AT_BRIDGE", "1"}};
    // Shows a line to select, notes an interrupt (Ctrl+C) in a file, and reads what it gets,
    // exactly: no line editing, no echo, carriage returns made line feeds.
    interrupted_ = folder / "interrupted";
    const std::string terminal_reader =
        "trap \"echo INT > '" + interrupted_.string() +
        "'\" INT; stty -icanon -echo icrnl -ixon; printf 'quiet words\\n'; printf 'ready\\n' > '" +
        (folder / "ready").string() + "'; cat > '" + file_.string() + "'; sleep 600";
    switch (spec.readback) {
      case Readback::SavedFile:
        // A window of its own: both editors otherwise hand the file to a running instance of
        // another test (on another display) through the session bus and end.
        if (spec.program == "mousepad") {
          options.arguments = {"--disable-server", file_.string()};
        } else if (spec.program == "featherpad") {
          options.arguments = {"--standalone", file_.string()};
        } else {
          options.arguments = {file_.string()};
        }
        break;
      case Readback::TerminalFile:
        if (spec.program == "xterm") {
          options.arguments = {"-u8", "-e", "/bin/sh", "-c", terminal_reader};
        } else {
          // A window of its own: without --no-remote a running LXTerminal (of another test)
          // would open it. No menu bar: the first line of text is where the tests click.
          std::filesystem::create_directories(folder / "config/lxterminal");
          std::ofstream(folder / "config/lxterminal/lxterminal.conf")
              << "[general]\nhidemenubar=true\nhidescrollbar=true\n";
          options.arguments = {"--no-remote", "-e", "/bin/sh", "-c", terminal_reader};
        }
        break;
      case Readback::PageTitle: {
        const auto page = folder / "textarea.html";
        std::ofstream(page) << kTextareaPage;
        options.arguments = {"--no-sandbox",
                             "--disable-gpu",
                             "--user-data-dir=" + (folder / "chromium").string(),
                             "--no-first-run",
                             "--disable-background-networking",
                             "--disable-component-update",
                             "--disable-sync",
                             "--password-store=basic",
                             "--new-window",
                             "file://" + page.string()};
        break;
      }
    }
    auto started = ChildProcess::start(std::move(options));
    if (!started) {
      error_ = started.error().message;
      return;
    }
    process_.emplace(std::move(*started));
    ready_folder_ = folder;
  }

  ~RunningApp() {
    if (process_) process_->terminate(5s);
  }

  const std::string& error() const { return error_; }

  // Waits for the window to show and take the focus; its handle, 0 when it never did.
  platform::WindowHandle wait_for_window(const Desktop& desktop, const std::string& display) {
    if (!process_) return 0;
    platform::WindowHandle found = 0;
    wait_until(
        [&] {
          auto ids = testing::run_on_display(
              display, "xdotool",
              {"search", "--onlyvisible", "--class", "^" + spec_.window_class + "$"});
          if (!ids || ids->empty()) return false;
          found = std::stoull(ids->substr(0, ids->find('\n')));
          if (desktop.windows->active_window() != found) {
            (void)desktop.windows->activate_window(found);
            return false;
          }
          return true;
        },
        60s);
    if (found == 0 || desktop.windows->active_window() != found) return 0;
    window_ = found;
    if (spec_.readback == Readback::TerminalFile) {
      if (!wait_until([&] { return std::filesystem::exists(ready_folder_ / "ready"); }, 30s)) {
        return 0;
      }
    }
    if (spec_.readback == Readback::PageTitle) {
      if (!wait_until([&] { return title().starts_with("n=0 "); }, 60s)) return 0;
    }
    // Give a just-mapped window a moment to take keys: wait until a title read answers twice
    // alike (the program's main loop is running).
    std::this_thread::sleep_for(500ms);
    return window_;
  }

  platform::WindowHandle window() const { return window_; }
  std::uint32_t process_id() const {
    return process_ ? static_cast<std::uint32_t>(process_->pid()) : 0;
  }
  // Whether the program in the terminal got an interrupt.
  bool interrupted() const { return std::filesystem::exists(interrupted_); }

  std::string title() {
    auto out = testing::run_on_display(std::getenv("DISPLAY"), "xdotool",
                                       {"getwindowname", std::to_string(window_)});
    if (!out) return {};
    std::string text = *out;
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

  // Whether the application holds exactly `expected` (saving first where it is an editor).
  bool holds(const Desktop& desktop, const std::string& expected, std::string* seen = nullptr) {
    switch (spec_.readback) {
      case Readback::SavedFile: {
        (void)desktop.input->send_chord({true, false, "s"});
        // An editor may end the saved file with a line break of its own.
        bool same = wait_until(
            [&] {
              const std::string saved = read_file(file_);
              return saved == expected || saved == expected + "\n";
            },
            15s);
        if (seen) *seen = read_file(file_);
        return same;
      }
      case Readback::TerminalFile: {
        bool same = wait_until([&] { return read_file(file_) == expected; }, 15s);
        if (seen) *seen = read_file(file_);
        return same;
      }
      case Readback::PageTitle: {
        std::size_t units = 0;
        const std::string hash = utf16_fnv(expected, units);
        const std::string want = "n=" + std::to_string(units) + " h=" + hash;
        bool same = wait_until([&] { return title().starts_with(want + " "); }, 15s);
        if (seen) *seen = title() + " (want " + want + ")";
        return same;
      }
    }
    return false;
  }

 private:
  AppSpec spec_;
  std::filesystem::path file_;
  std::filesystem::path ready_folder_;
  std::filesystem::path interrupted_;
  std::optional<ChildProcess> process_;
  platform::WindowHandle window_ = 0;
  std::string error_;
};

}  // namespace torvel::insertion::apps
