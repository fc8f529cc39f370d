// Saving what a slow clipboard owner holds: an owner on a busy machine answers some asks late or
// never. The saved contents keep every format with its own bytes, and contents marked as a
// password stay marked, so that putting them back never shows a password to a manager.

// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Kept after GoogleTest.
#include "on_private_display.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_display.h"

#include <X11/Xatom.h>

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How the owner answers the asks for one target, in turn: a delay, or never. Asks past the list
// are answered at once.
constexpr int kNever = -1;

// Owns the clipboard on a connection of its own and answers from its own thread.
class SlowOwner {
 public:
  SlowOwner(std::vector<ClipboardFormat> formats, std::map<std::string, std::vector<int>> delays)
      : formats_(std::move(formats)), delays_(std::move(delays)) {}
  ~SlowOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool start() {
    auto opened = x11::open_x_display();
    if (!opened) return false;
    connection_ = std::move(*opened);
    Display* d = connection_.get();
    window_ = XCreateSimpleWindow(d, connection_.root(), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d, "CLIPBOARD", False);
    XSetSelectionOwner(d, clipboard_, window_, CurrentTime);
    XSync(d, False);
    if (XGetSelectionOwner(d, clipboard_) != window_) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

 private:
  struct Late {
    Clock::time_point at;
    XSelectionRequestEvent request;
  };

  void serve() {
    Display* d = connection_.get();
    std::vector<Late> late;
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        const std::string target = atom_name(request.target);
        const int ask = asks_[target]++;
        const auto& delays = delays_[target];
        const int delay = ask < static_cast<int>(delays.size()) ? delays[ask] : 0;
        if (delay == kNever) continue;
        late.push_back(Late{Clock::now() + std::chrono::milliseconds(delay), request});
      }
      for (auto it = late.begin(); it != late.end();) {
        if (Clock::now() < it->at) {
          ++it;
          continue;
        }
        answer(it->request);
        it = late.erase(it);
      }
      XFlush(d);
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 5);
    }
  }

  std::string atom_name(Atom atom) {
    char* name = XGetAtomName(connection_.get(), atom);
    std::string result = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return result;
  }

  void answer(const XSelectionRequestEvent& request) {
    Display* d = connection_.get();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const std::string target = atom_name(request.target);
    if (target == "TARGETS") {
      std::vector<long> atoms = {static_cast<long>(request.target)};
      for (const auto& format : formats_)
        atoms.push_back(static_cast<long>(XInternAtom(d, format.target.c_str(), False)));
      XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()),
                      static_cast<int>(atoms.size()));
      reply.xselection.property = request.property;
    }
    for (const auto& format : formats_) {
      if (format.target != target) continue;
      XChangeProperty(d, request.requestor, request.property,
                      XInternAtom(d, format.type.c_str(), False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(format.bytes.data()),
                      static_cast<int>(format.bytes.size()));
      reply.xselection.property = request.property;
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  }

  std::vector<ClipboardFormat> formats_;
  std::map<std::string, std::vector<int>> delays_;
  std::map<std::string, int> asks_;
  x11::XConnection connection_;
  Window window_ = 0;
  Atom clipboard_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

using X11ClipboardSlowOwner = testing::OnPrivateDisplay;

TEST_F(X11ClipboardSlowOwner, SavesEveryFormatWithItsOwnBytesAndKeepsAPasswordMarked) {
  const std::string hint = kPasswordManagerHintTarget;
  const std::string hidden = kCopyQHiddenTarget;
  // What a password manager puts up.
  const std::vector<ClipboardFormat> password = {
      {"UTF8_STRING", "UTF8_STRING", 8, "MANAGER-SECRET-8812"},
      {hint, hint, 8, "secret"},
      {hidden, hidden, 8, "1"},
  };
  struct Case {
    const char* name;
    std::map<std::string, std::vector<int>> delays;
  };
  const Case cases[] = {
      {"answered at once", {}},
      // The late answer to the mark comes while the next target's answer is awaited.
      {"the mark answered late once, the next target slowly", {{hint, {700}}, {hidden, {350}}}},
      {"the text answered late once", {{"UTF8_STRING", {700}}}},
      {"what it holds answered late once", {{"TARGETS", {700}}}},
      {"the marks never answered", {{hint, {kNever, kNever}}, {hidden, {kNever, kNever}}}},
  };
  auto clipboard = make_x11_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error().message;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowOwner owner(password, c.delays);
    ASSERT_TRUE(owner.start());
    auto saved = (*clipboard)->snapshot();
    ASSERT_TRUE(saved) << saved.error().message;
    std::map<std::string, std::string> bytes;
    for (const auto& format : saved->formats)
      bytes[format.target] = format.bytes;
    EXPECT_EQ(bytes, (std::map<std::string, std::string>{
                         {"UTF8_STRING", "MANAGER-SECRET-8812"}, {hint, "secret"}, {hidden, "1"}}));
    EXPECT_TRUE(marked_secret(saved->formats));
  }
}

}  // namespace
}  // namespace torvel::platform
