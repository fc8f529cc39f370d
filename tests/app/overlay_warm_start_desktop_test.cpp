// The pill's window on a real X server (private Xvfb and openbox, started by the test): it is
// made and mapped at start-up, out of sight and cut to nothing, and stays mapped so between
// dictations, so a dictation shows it by a change of shape and place; nothing of a hidden pill is
// seen or takes a click; a hidden pill costs no work; and wherever it was last, a pill appears at
// its own place.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/desktop_runtime.h"
#include "core/log.h"
#include "fixtures/private_display.h"
#include "fixtures/temp_data_folder.h"
#include "gtk_main_thread.h"
#include "gtk_test_display.h"
#include "program_pages.h"
#include "shell/builder.h"

// Xlib's macros clash with names above: kept last.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace torvel::app {
namespace {

using namespace std::chrono_literals;
using settings::AppSettings;
using testing::on_main;

struct WindowFacts {
  bool exists = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  int drawn_rectangles = 0;  // of its bounding shape: none when it is cut to nothing
  int input_rectangles = 0;  // of its input shape: none when every click goes through

  // Whether any part of it lies on the 1920 x 1080 screen.
  bool on_screen() const { return x < 1920 && y < 1080 && x + width > 0 && y + height > 0; }
  // Whether a user sees any of it.
  bool seen() const { return viewable && on_screen() && drawn_rectangles > 0; }
  // Mapped all the same, yet neither seen nor taking clicks: a pill hidden between dictations.
  bool mapped_unseen() const { return viewable && !seen() && input_rectangles == 0; }
};

int shape_rectangles(Display* display, ::Window window, int kind) {
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, kind, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  return count;
}

// CPU time used so far by this process and its children that still run (the web processes).
double cpu_seconds_with_children() {
  auto used = [](const std::filesystem::path& stat) -> std::pair<long, double> {
    // A process may end between listing and reading: its file then reads as nothing (reading
    // through the stream buffer directly would throw instead).
    std::ifstream in(stat);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {0, 0.0};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long parent = 0;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 4) parent = std::stol(field);
      if (i == 14 || i == 15) ticks += std::stod(field);
      if (i == 15) break;
    }
    return {parent, ticks / static_cast<double>(sysconf(_SC_CLK_TCK))};
  };
  const long self = getpid();
  double seconds = used("/proc/self/stat").second;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto [parent, child_seconds] = used(entry.path() / "stat");
    if (parent == self) seconds += child_seconds;
  }
  return seconds;
}

OverlayDictationState in_state(std::string state) {
  OverlayDictationState dictation;
  dictation.state = std::move(state);
  return dictation;
}

class OverlayWarmStartDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = testing::gtk_test_display();
    if (!display) GTEST_SKIP() << display.error().message;
    display_ = *display;
    ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
  }

  void TearDown() override { uninstall_log_sink(); }

  // The window of that title, read straight from the X server (quick enough to catch a state
  // that lasts only a moment, also on a busy machine).
  WindowFacts facts(const std::string& title) {
    WindowFacts facts;
    Display* display = XOpenDisplay(display_->name().c_str());
    if (display == nullptr) return facts;
    const ::Window root = DefaultRootWindow(display);
    if (auto window = find_named(display, root, title)) {
      XWindowAttributes attributes;
      ::Window child = 0;
      if (XGetWindowAttributes(display, *window, &attributes) &&
          XTranslateCoordinates(display, *window, root, 0, 0, &facts.x, &facts.y, &child)) {
        facts.exists = true;
        facts.width = attributes.width;
        facts.height = attributes.height;
        facts.viewable = attributes.map_state == IsViewable;
        facts.drawn_rectangles = shape_rectangles(display, *window, ShapeBounding);
        facts.input_rectangles = shape_rectangles(display, *window, ShapeInput);
      }
    }
    XCloseDisplay(display);
    return facts;
  }

  static std::optional<::Window> find_named(Display* display, ::Window parent,
                                            const std::string& name) {
    ::Window root = 0;
    ::Window up = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
    std::optional<::Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* title = nullptr;
      if (XFetchName(display, children[i], &title) && title != nullptr) {
        if (name == title) found = children[i];
        XFree(title);
      }
      if (!found) found = find_named(display, children[i], name);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The checks, run on the test's own thread while the program runs.
  void steps(shell::App& app, std::shared_ptr<DesktopRuntime>& runtime);

  const testing::PrivateDisplay* display_ = nullptr;
  testing::TempDataFolder folder_;
};

TEST_F(OverlayWarmStartDesktop, PillWindowIsReadyBeforeTheFirstDictationAndShowsInItsPlace) {
  AppContext context = build_app_context();
  shell::ShellContext shell_context = program_pages_context(context, "torvel.warm.test");

  std::thread script;
  shell::ShellHandlers handlers;
  handlers.setup = [&](shell::App& app) -> Result<void> {
    script = std::thread([&, &app = app] {
      std::shared_ptr<DesktopRuntime> runtime;
      // The steps stop at a failed assertion; the program ends all the same.
      steps(app, runtime);
      app.state().manage(runtime);
      runtime.reset();
      app.request_exit(0);
    });
    return {};
  };
  auto outcome = shell::run_gtk_app(std::move(shell_context), {}, handlers);
  if (script.joinable()) script.join();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->fatal.has_value());
}

void OverlayWarmStartDesktop::steps(shell::App& app, std::shared_ptr<DesktopRuntime>& runtime) {
  runtime = testing::start_runtime_on_main(app);
  ASSERT_TRUE(runtime);
  const AppSettings settings;
  auto draw = [&](const OverlayDictationState& state) {
    (void)apply_settings_to_runtime(*runtime, settings, state, false, {});
  };
  auto pill = [&] { return facts("Torvel Overlay"); };

  {
    SCOPED_TRACE("before any dictation the window is mapped, unseen and taking no click");
    bool seen_on_screen = false;
    EXPECT_TRUE(eventually(
        [&] {
          const WindowFacts now = pill();
          if (now.seen()) seen_on_screen = true;
          return now.exists && now.mapped_unseen() && !on_main(app, [&] {
                   return app.window(kOverlayWindowLabel)->is_visible().value_or(true);
                 });
        },
        30s));
    EXPECT_FALSE(seen_on_screen);
  }
  {
    SCOPED_TRACE("the first listening pill at the bottom centre");
    draw(in_state("Listening"));
    EXPECT_TRUE(eventually(
        [&] {
          const WindowFacts now = pill();
          return now.seen() && now.x == 790 && now.y == 1080 - 72 - 12 && now.width == 340 &&
                 now.height == 72;
        },
        30s))
        << pill().x << "," << pill().y;
  }
  {
    SCOPED_TRACE("after a larger pill hid, the next one shows at its own place");
    OverlayDictationState pending = in_state("Idle");
    pending.pending_final_text = "Meet me at the station at five.";
    pending.pending_text_available = true;
    draw(pending);
    EXPECT_TRUE(eventually(
        [&] {
          const WindowFacts now = pill();
          return now.seen() && now.x == 690 && now.y == 1080 - 270 - 12;
        },
        30s));
    draw(in_state("Idle"));
    EXPECT_TRUE(eventually([&] { return pill().mapped_unseen(); }, 30s));
    draw(in_state("Listening"));
    EXPECT_TRUE(eventually(
        [&] {
          const WindowFacts now = pill();
          return now.seen() && now.x == 790 && now.y == 1080 - 72 - 12 && now.width == 340;
        },
        30s))
        << pill().x << "," << pill().y;
    draw(in_state("Idle"));
    EXPECT_TRUE(eventually([&] { return pill().mapped_unseen(); }, 30s));
  }
  {
    SCOPED_TRACE("a hidden pill leaves the program and its pages at rest");
    // Its fade-out and the notices' timers are long over by then.
    std::this_thread::sleep_for(2s);
    const double before = cpu_seconds_with_children();
    std::this_thread::sleep_for(3s);
    const double used = cpu_seconds_with_children() - before;
    // Idle, they use next to nothing; a page pictured over and over takes a whole core.
    EXPECT_LT(used, 1.0) << "CPU seconds used in 3 s while the pill was hidden";
  }
  {
    SCOPED_TRACE("a window shown or hidden while it is being readied out of sight");
    shell::WindowConfig config = overlay_window_config();
    config.label = "warm_probe";
    config.title = "Torvel Warm Probe";
    ASSERT_TRUE(on_main(app, [&] { return app.create_window(config).has_value(); }));
    auto probe = [&] { return facts("Torvel Warm Probe"); };
    auto call = [&](auto&& operation) {
      on_main(app, [&] { (void)operation(*app.window("warm_probe")); });
    };
    call([](shell::Window& window) { return window.realize(); });
    // Once its page has loaded, it is mapped, out of sight and cut to nothing.
    ASSERT_TRUE(eventually([&] { return probe().mapped_unseen() && !probe().on_screen(); }, 30s));
    // Hidden, it stays so; readied again, nothing changes.
    call([](shell::Window& window) { return window.hide(); });
    EXPECT_TRUE(eventually([&] { return probe().mapped_unseen(); }, 30s));
    call([](shell::Window& window) { return window.realize(); });
    ASSERT_TRUE(eventually([&] { return probe().mapped_unseen(); }, 30s));
    EXPECT_FALSE(
        on_main(app, [&] { return app.window("warm_probe")->is_visible().value_or(true); }));
    call([](shell::Window& window) { return window.set_position({100, 120}); });
    EXPECT_FALSE(probe().seen());  // placed while hidden, it waits out of sight
    call([](shell::Window& window) { return window.show(); });
    EXPECT_TRUE(eventually(
        [&] {
          const WindowFacts now = probe();
          return now.seen() && now.x == 100 && now.y == 120;
        },
        30s));
    EXPECT_TRUE(
        on_main(app, [&] { return app.window("warm_probe")->is_visible().value_or(false); }));
    call([](shell::Window& window) { return window.hide(); });
    EXPECT_TRUE(eventually([&] { return probe().mapped_unseen(); }, 30s));
    call([](shell::Window& window) { return window.close(); });
  }
}

}  // namespace
}  // namespace torvel::app
