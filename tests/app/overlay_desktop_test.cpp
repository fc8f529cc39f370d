// The overlay pill, the mascot and the recipe picker's shortcut on a real X server with a window
// manager: a private Xvfb and openbox, started and stopped by the test. When TORVEL_SCREENSHOT_DIR
// is set, the screen is captured in each state (scripts/screenshots.sh uses this).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/desktop_runtime.h"
#include "app/recipe_picker_hotkey.h"
#include "core/log.h"
#include "dictation/controller_state.h"
#include "fixtures/private_display.h"
#include "fixtures/temp_data_folder.h"
#include "gtk_main_thread.h"
#include "gtk_test_display.h"
#include "platform/global_shortcut.h"
#include "program_pages.h"
#include "shell/builder.h"

// Xlib's macros clash with names above: kept last.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace torvel::app {
namespace {

using namespace std::chrono_literals;
using settings::AppSettings;
using testing::on_main;

// Looks at the given path only: a tool installed elsewhere counts as missing, even though the
// commands are later run by bare name.
bool installed(const char* path) {
  return std::filesystem::exists(path);
}

// The geometry and map state of a client window, from xwininfo.
struct WindowFacts {
  // These defaults remain when xwininfo fails or prints nothing, so a window that is gone reads as
  // not viewable, with no size.
  int x = -1;
  int y = -1;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

WindowFacts facts_of(const testing::PrivateDisplay& display, const std::string& id) {
  WindowFacts facts;
  // A failed command becomes empty text, which leaves the loop nothing to read and the defaults in
  // place.
  std::istringstream in(display.run("xwininfo", {"-id", id}).value_or(""));
  for (std::string line; std::getline(in, line);) {
    // Takes the number after the first colon of the current line; atoi skips the padding in front
    // of it.
    auto value = [&line] { return std::atoi(line.substr(line.find(':') + 1).c_str()); };
    // xwininfo also prints coordinates relative to the parent. Only the absolute ones are screen
    // positions, whatever frame the window manager added.
    if (line.find("Absolute upper-left X:") != std::string::npos) facts.x = value();
    if (line.find("Absolute upper-left Y:") != std::string::npos) facts.y = value();
    if (line.find("  Width:") != std::string::npos) facts.width = value();
    if (line.find("  Height:") != std::string::npos) facts.height = value();
    if (line.find("Map State: IsViewable") != std::string::npos) facts.viewable = true;
  }
  return facts;
}

// Whether the window's input region holds the screen point (x, y): a click there goes to it.
bool takes_clicks_at(const testing::PrivateDisplay& display, const std::string& id, int x, int y) {
  // The position is needed because the shape rectangles count from the window's own corner, not
  // from the screen's.
  const WindowFacts facts = facts_of(display, id);
  // A connection of its own, apart from GTK's, lets the script thread ask without going through
  // the main thread.
  Display* connection = XOpenDisplay(display.name().c_str());
  if (connection == nullptr) return false;
  int count = 0;
  int ordering = 0;
  // The id must be a number: std::stoul throws on an empty string, so the window has to be found
  // first.
  XRectangle* rectangles = XShapeGetRectangles(connection, static_cast<Window>(std::stoul(id)),
                                               ShapeInput, &count, &ordering);
  bool inside = false;
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rectangles[i];
    // For a window at (690, 798), the screen point (960, 1030) becomes (270, 232) inside it.
    const int px = x - facts.x;
    const int py = y - facts.y;
    // The left and top edges belong to a rectangle, the right and bottom ones do not. One matching
    // rectangle is enough.
    if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height) inside = true;
  }
  if (rectangles != nullptr) XFree(rectangles);
  XCloseDisplay(connection);
  return inside;
}

// The tools end their output with a newline, which would spoil comparisons of window ids. Only the
// end is trimmed, so several ids stay on separate lines.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Gives the test a private display, a log in a temporary folder, and helpers that look at windows
// from outside through X tools. Most helpers may run on the script thread; those that touch GTK or
// GDK go through, or need, the main thread.
class OverlayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"}) {
      // Skipping leaves SetUp at once, with display_ still null, and gtest does not run the test
      // body.
      if (!installed(tool)) GTEST_SKIP() << tool << " is missing";
    }
    auto display = testing::gtk_test_display();
    if (!display) GTEST_SKIP() << display.error().message;
    display_ = *display;
    ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
  }

  // The sink is removed before folder_ is destroyed, so the log's folder outlives its use.
  void TearDown() override { uninstall_log_sink(); }

  static std::optional<std::filesystem::path> screenshots() {
    const char* dir = std::getenv("TORVEL_SCREENSHOT_DIR");
    // An empty variable counts as unset, so no pictures end up in the working directory by
    // accident.
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return std::filesystem::path(dir);
  }

  // The screen region `crop` into <dir>/window-<name>-<light|dark>.png, once with the desktop's
  // light theme and once with its dark one (the pages follow it through prefers-color-scheme).
  void capture(shell::App& app, const std::string& name, const std::string& crop) {
    auto dir = screenshots();
    // Without a folder or the ImageMagick tools this does nothing, so an ordinary run neither
    // waits here nor depends on them.
    if (!dir || !installed("/usr/bin/import") || !installed("/usr/bin/convert")) return;
    std::filesystem::create_directories(*dir);
    for (const bool dark : {false, true}) {
      // GTK settings belong to the main thread, while capture is called from the script thread.
      on_main(app, [dark] {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                     nullptr);
      });
      // The pages need time to follow the theme and draw again before the picture is taken.
      settle();
      const auto file = (*dir / ("window-" + name + (dark ? "-dark" : "-light") + ".png")).string();
      ASSERT_TRUE(display_->run("import", {"-window", "root", file}).has_value()) << name;
      // The crop is written over the full picture. "+repage" drops the offset that cropping would
      // otherwise leave in the file.
      EXPECT_TRUE(display_->run("convert", {file, "-crop", crop, "+repage", file}).has_value())
          << name;
    }
    // Back to the light theme, so that the steps after a capture start from the same look.
    on_main(app, [] {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    });
  }

  // Tries up to 100 times with 50 ms between tries, so a window that is still being created gets
  // at least five seconds. The result is empty when none appears, and callers that convert it to a
  // number must check that.
  std::string find_window(const std::string& title) {
    std::string id;
    for (int i = 0; i < 100 && id.empty(); ++i) {
      // xdotool takes the name as a pattern; the anchors keep it from matching longer titles that
      // merely contain this one.
      id = trimmed(display_->run("xdotool", {"search", "--name", "^" + title + "$"}).value_or(""));
      // Several matches come one per line; the first is taken.
      if (id.find('\n') != std::string::npos) id = id.substr(0, id.find('\n'));
      if (id.empty()) std::this_thread::sleep_for(50ms);
    }
    return id;
  }

  // The id is text in xdotool's decimal form, so two calls can be compared as strings. It is empty
  // when the command fails.
  std::string focused() {
    return trimmed(display_->run("xdotool", {"getwindowfocus"}).value_or(""));
  }

  // Where a window's top-level ancestor (its frame, when managed) stands among the root's
  // children, from the bottom of the stack (0) up. Main thread only.
  static int stack_index(unsigned long xid) {
    // This is GDK's own connection, hence the limit to the main thread.
    Display* display = gdk_x11_get_default_xdisplay();
    const ::Window root_window = DefaultRootWindow(display);
    ::Window top = xid;
    // Climbs from the client window to the ancestor directly below the root. A window manager may
    // wrap the client in a frame, and only that frame appears among the root's children.
    for (;;) {
      ::Window root = 0;
      ::Window parent = 0;
      ::Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, top, &root, &parent, &children, &count)) return -1;
      // Each successful query allocates a new list, even though only the parent is wanted here.
      if (children != nullptr) XFree(children);
      if (parent == root_window || parent == 0) break;
      top = parent;
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // X lists children from the bottom of the stack to the top, so a larger index means nearer to
    // the viewer.
    if (!XQueryTree(display, root_window, &root, &parent, &children, &count)) return -1;
    // Stays -1 when the window is not among the children, the same value as for a failed query.
    int index = -1;
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == top) index = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
    return index;
  }

  // A fixed wait for work that reports no end: the window manager, the pages and X events all act
  // after the call that caused them has returned.
  void settle() { std::this_thread::sleep_for(600ms); }

  const testing::PrivateDisplay* display_ = nullptr;
  testing::TempDataFolder folder_;
};

// Notes, when released, whether the overlay window still exists.
struct WindowsAtRelease {
  WindowsAtRelease(shell::App* app, bool* alive) : app(app), alive(alive) {}
  // Runs when the application's state lets go of the object. The flag it writes belongs to the
  // test body, which outlives the application.
  ~WindowsAtRelease() { *alive = app->window(kOverlayWindowLabel) != nullptr; }
  shell::App* app;
  bool* alive;
};

OverlayDictationState in_state(std::string state) {
  OverlayDictationState dictation;
  dictation.state = std::move(state);
  return dictation;
}

// The steps run on a thread of their own because the main thread is busy in the GTK loop until the
// program ends. From there they reach GTK through on_main and judge the result from outside, by
// window facts, focus and clicks. The steps build on each other: settings, click counts and the
// text window carry over from one block to the next.
TEST_F(OverlayDesktop, PillMascotAndPickerShortcutOnARealDesktop) {
  AppContext context = build_app_context();
  shell::ShellContext shell_context = program_pages_context(context, "torvel.desktop.test");

  // Atomic because the main thread counts the clicks while the script thread reads them.
  std::atomic<int> clicks_below{0};
  bool overlay_alive_at_release = false;
  std::atomic<int> pickers_opened{0};
  std::thread script;
  shell::ShellHandlers handlers;
  PagesLoaded pages;
  handlers.invoke = pages.watcher();
  handlers.setup = [&](shell::App& app) -> Result<void> {
    // The script outlives this handler, so app is bound anew to the application object and does
    // not rely on the handler's parameter.
    script = std::thread([&, &app = app] {
      // Declared outside the inner lambda, so the cleanup after it can reach both even when an
      // assertion left the steps early.
      std::shared_ptr<DesktopRuntime> runtime;
      GtkWidget* text_window = nullptr;
      // The steps stop at a failed assertion; the program ends all the same.
      [&] {
        // A focused text window under the place where the pill appears.
        unsigned long text_id = 0;
        on_main(app, [&] {
          GtkWidget* window = text_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
          gtk_window_set_title(GTK_WINDOW(window), "Torvel Test Text");
          gtk_window_set_default_size(GTK_WINDOW(window), 760, 200);
          gtk_window_move(GTK_WINDOW(window), 580, 860);
          GtkWidget* entry = gtk_entry_new();
          gtk_container_add(GTK_CONTAINER(window), entry);
          g_signal_connect(entry, "button-press-event",
                           G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                             // Only counts: returning FALSE lets the entry handle the click as
                             // usual.
                             ++*static_cast<std::atomic<int>*>(count);
                             return FALSE;
                           }),
                           &clicks_below);
          gtk_widget_show_all(window);
          gtk_window_present(GTK_WINDOW(window));
          // The X id can be read only now, as showing the window is what creates its X window.
          text_id = gdk_x11_window_get_xid(gtk_widget_get_window(window));
        });
        settle();
        EXPECT_TRUE(
            display_->run("xdotool", {"mousemove", "960", "1030", "click", "1"}).has_value());
        settle();
        // Proves that this spot reaches the entry before any pill is there, and resets the count
        // so that later checks see only later clicks.
        EXPECT_EQ(clicks_below.exchange(0), 1) << "the text window takes clicks on its own";
        const std::string text_focus = focused();
        // The "0" stands in for a failed query, because std::stoul would throw on empty text.
        EXPECT_EQ(std::stoul(text_focus.empty() ? "0" : text_focus), text_id);

        runtime = testing::start_runtime_on_main(app);
        // A failed assertion returns from the inner lambda only, so the cleanup and the exit
        // request below still run.
        ASSERT_TRUE(runtime);
        ASSERT_TRUE(eventually([&] { return pages.both(); }, 30s));
        AppSettings settings;
        // Takes the same route as a settings change in the runtime, then waits, so each block can
        // look at the windows straight away. The return value is dropped since the blocks check
        // the windows themselves.
        auto apply = [&](const AppSettings& next, const OverlayDictationState& state) {
          (void)apply_settings_to_runtime(*runtime, next, state, false, {});
          settle();
        };

        {
          SCOPED_TRACE("listening pill above the text window, focus kept, clicks pass through");
          apply(settings, in_state("Listening"));
          const auto pill_id = find_window("Torvel Overlay");
          ASSERT_FALSE(pill_id.empty());
          const auto pill = facts_of(*display_, pill_id);
          EXPECT_TRUE(pill.viewable);
          EXPECT_EQ(pill.x, 790);  // bottom centre of a 1920 x 1080 work area, 340 x 72
          // There is no panel on this display, so the pill is measured from the full height: 1080
          // - 72 - 12 = 996.
          EXPECT_EQ(pill.y, 1080 - 72 - 12);
          EXPECT_EQ(pill.width, 340);
          EXPECT_EQ(pill.height, 72);
          EXPECT_EQ(focused(), text_focus);
          int pill_at = -1;
          int text_at = -1;
          // stack_index uses GDK's connection, so both lookups are made on the main thread.
          on_main(app, [&] {
            pill_at = stack_index(std::stoul(pill_id));
            text_at = stack_index(text_id);
          });
          EXPECT_GT(pill_at, text_at);
          // Without this a text window that was not found, at -1, would let the comparison above
          // pass.
          EXPECT_GE(text_at, 0);
          // The region is width x height + x + y: it covers x 610 to 1310 and y 680 to 1080, which
          // holds each pill placed at the bottom centre.
          capture(app, "overlay-listening", "700x400+610+680");

          EXPECT_TRUE(
              display_->run("xdotool", {"mousemove", "960", "1030", "click", "1"}).has_value());
          settle();
          // The pill covers (960, 1030) now, yet the entry counted the click: it passed through.
          EXPECT_EQ(clicks_below.load(), 1);
          EXPECT_EQ(focused(), text_focus);
        }
        {
          SCOPED_TRACE("processing pill");
          apply(settings, in_state("Processing"));
          capture(app, "overlay-processing", "700x400+610+680");
        }
        {
          SCOPED_TRACE("a password whose typing stopped: dots and the reason");
          OverlayDictationState stopped = in_state("FocusLost");
          // The pending text is the placeholder constant, so the picture shows dots and no
          // password.
          stopped.pending_final_text = std::string(dictation::kHiddenDictationText);
          stopped.pending_text_available = true;
          stopped.pending_reason =
              "Typing stopped: the focus left the password field. Click into it and insert the "
              "rest.";
          apply(settings, stopped);
          capture(app, "overlay-password-stopped", "700x400+610+680");
        }
        {
          SCOPED_TRACE("pending text: the pill has buttons and takes the click");
          OverlayDictationState pending = in_state("Idle");
          pending.pending_final_text = "Meet me at the station at five.";
          pending.pending_text_available = true;
          apply(settings, pending);
          const auto pill = facts_of(*display_, find_window("Torvel Overlay"));
          EXPECT_EQ(pill.width, 540);
          EXPECT_EQ(pill.height, 270);
          EXPECT_EQ(pill.x, 690);
          // With (1920 - 540) / 2 = 690 and 1080 - 270 - 12 = 798, the card again covers the point
          // (960, 1030).
          EXPECT_EQ(pill.y, 1080 - 270 - 12);
          capture(app, "overlay-pending", "700x400+610+680");
          // The pill takes clicks once its page has told the window where its buttons are.
          const std::string pill_window = find_window("Torvel Overlay");
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          // Stops at the deadline without failing by itself; the click count below shows whether
          // the pill took the click.
          while (!takes_clicks_at(*display_, pill_window, 960, 1030) &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          EXPECT_TRUE(
              display_->run("xdotool", {"mousemove", "960", "1030", "click", "1"}).has_value());
          settle();
          // Still the one click from the listening block: this time the pill kept it from the
          // entry.
          EXPECT_EQ(clicks_below.load(), 1);
          EXPECT_EQ(focused(), text_focus);  // a click on the pill never takes the focus
        }
        {
          SCOPED_TRACE("dictionary notice");
          ipc::OverlayPayload notice = build_overlay_payload();
          notice.visible = true;
          notice.accent_tone = "success";
          notice.status_text = "Dictionary updated";
          notice.headline_text = "Learned “Torvel”";
          notice.badge_text = "Learned";
          insertion::update_overlay(overlay_notifier(runtime->overlay), notice, false);
          // The refresh must keep the notice's own size, which the checks below compare with 520 x
          // 82.
          refresh_overlay_geometry(runtime->overlay);  // the controller thread's periodic refresh
          settle();
          const auto pill = facts_of(*display_, find_window("Torvel Overlay"));
          EXPECT_EQ(pill.width, 520);
          EXPECT_EQ(pill.height, 82);
          capture(app, "overlay-notice", "700x400+610+680");
        }
        {
          SCOPED_TRACE("the configured corner");
          settings.overlay_position = settings::OverlayPosition::TopRight;
          apply(settings, in_state("Listening"));
          const auto pill = facts_of(*display_, find_window("Torvel Overlay"));
          // x is 1920 - 340 - 12 = 1568, with the same margin of 12 from the top.
          EXPECT_EQ(pill.x, 1920 - 340 - 12);
          EXPECT_EQ(pill.y, 12);
          settings.overlay_position = settings::OverlayPosition::BottomCenter;
          apply(settings, in_state("Idle"));
          // Hidden, the pill's window may stay mapped, but out of sight.
          const auto hidden = facts_of(*display_, find_window("Torvel Overlay"));
          // Either unmapped, or wholly beyond the left or top edge. A window 340 wide at x = -340
          // ends at 0 and counts as out of sight.
          EXPECT_TRUE(!hidden.viewable || hidden.x + hidden.width <= 0 ||
                      hidden.y + hidden.height <= 0)
              << hidden.x << "," << hidden.y;
        }
        {
          SCOPED_TRACE("the mascot follows its setting");
          settings.mascot_enabled = true;
          apply(settings, in_state("Idle"));
          const auto mascot_id = find_window("Torvy");
          const auto mascot = facts_of(*display_, mascot_id);
          EXPECT_TRUE(mascot.viewable);
          // The margin is 18 here: x is 1654 and y is 924, lower than on a screen with a panel.
          EXPECT_EQ(mascot.x, 1920 - 248 - 18);
          EXPECT_EQ(mascot.y, 1080 - 138 - 18);
          EXPECT_EQ(focused(), text_focus);
          capture(app, "mascot-idle", "400x300+1520+780");
          // These states add pictures and no checks, so a run without screenshots saves their
          // waiting time.
          if (screenshots()) {
            // The first value is the dictation state, the second the name in the file, so
            // "NoSpeech" is saved as the error picture.
            const std::pair<const char*, const char*> states[] = {
                {"Listening", "listening"}, {"Processing", "processing"}, {"NoSpeech", "error"}};
            for (const auto& [state, name] : states) {
              OverlayDictationState dictation = in_state(state);
              dictation.last_transcript = OverlayTranscript{"unix-ms:1", ""};
              apply(settings, dictation);
              capture(app, std::string("mascot-") + name, "400x300+1520+780");
            }
          }
          settings.mascot_enabled = false;
          apply(settings, in_state("Idle"));
          EXPECT_FALSE(facts_of(*display_, mascot_id).viewable);
        }
        {
          SCOPED_TRACE("recipe picker shortcut");
          auto service = platform::make_x11_global_shortcuts(
              [&app](const platform::Shortcut& shortcut, platform::ShortcutState state) {
                on_recipe_picker_hotkey(app, shortcut, state);
              });
          ASSERT_TRUE(service);
          // The hotkey functions are given only app, so the service and the opener are put into
          // its state before the shortcut is applied.
          app.state().manage(std::shared_ptr<platform::GlobalShortcuts>(std::move(*service)));
          app.state().manage(std::make_shared<RecipePickerOpener>(
              RecipePickerOpener{[&pickers_opened](shell::App&) { ++pickers_opened; }}));
          // The result holds an error when there is one, so false means that the shortcut was
          // registered.
          EXPECT_FALSE(
              apply_recipe_picker_hotkey(app, settings.recipe_picker_hotkey, true, "setup"));
          EXPECT_TRUE(display_->run("xdotool", {"key", "ctrl+alt+r"}).has_value());
          settle();
          EXPECT_EQ(pickers_opened.load(), 1);

          // Another program holds Ctrl+Shift+P.
          auto other = platform::make_x11_global_shortcuts({});
          ASSERT_TRUE(other);
          ASSERT_TRUE((*other)->register_shortcut({true, true, false, "KeyP"}));
          // The flags stand for Ctrl, Shift and Alt, in that order; the code 0x50 is the letter P.
          auto refused = apply_recipe_picker_hotkey(app, {true, true, false, 0x50}, true, "save");
          ASSERT_TRUE(refused.has_value());
          EXPECT_EQ(refused->message,
                    "Failed to register recipe picker hotkey: Ctrl+Shift+KeyP is already "
                    "registered by another program.");

          // A changed shortcut works at once; the old one no longer does.
          EXPECT_FALSE(apply_recipe_picker_hotkey(app, {true, false, true, 0x54}, true, "save"));
          EXPECT_TRUE(display_->run("xdotool", {"key", "ctrl+alt+r"}).has_value());
          EXPECT_TRUE(display_->run("xdotool", {"key", "ctrl+alt+t"}).has_value());
          settle();
          // One from the first shortcut and one from the new one. Had the old combination still
          // worked, the count would be 3.
          EXPECT_EQ(pickers_opened.load(), 2);
        }
      }();
      // Gone with the test, not left on the display for the tests after it in this process.
      on_main(app, [&] {
        // Null when the steps ended before the window was made.
        if (text_window != nullptr) gtk_widget_destroy(text_window);
      });
      // Shared state goes before the windows when the application ends: the runtime's threads
      // stop while the windows they draw into still exist.
      app.state().manage(runtime);
      app.state().manage(std::make_shared<WindowsAtRelease>(&app, &overlay_alive_at_release));
      // Drops the script's own reference, so that the runtime's life ends with the application's
      // state and not with this thread.
      runtime.reset();
      app.request_exit(0);
    });
    // Returns at once while the script runs on: the main loop has to start before on_main calls
    // can be served.
    return {};
  };
  // Blocks until the script asks for the exit.
  auto outcome = shell::run_gtk_app(std::move(shell_context), {}, handlers);
  // The thread uses locals of this test, so it must end before they do. It is not joinable if
  // setup never ran.
  if (script.joinable()) script.join();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->fatal.has_value());
  EXPECT_TRUE(overlay_alive_at_release);
}

}  // namespace
}  // namespace torvel::app
