// The CLIPBOARD selection. Torvel owns it through a hidden window whose own connection and thread
// answer other programs' requests; reads of another owner's contents go through a second
// connection used by the calling thread.

#include <X11/Xatom.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/thread.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11::XConnection;
using x11::XErrorTrap;

constexpr std::chrono::milliseconds kConvertTimeout{400};
constexpr std::chrono::milliseconds kSnapshotBudget{2000};

// Targets that describe the selection or act on it rather than hold data.
bool is_meta_target(const std::string& name) {
  static const std::set<std::string> meta = {
      "TARGETS", "TIMESTAMP",        "MULTIPLE",        "SAVE_TARGETS",
      "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "_GTK_SAVE_TARGETS"};
  return meta.contains(name);
}

Window make_hidden_window(Display* display) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  return window;
}

// Waits until the connection has an event or the deadline passes; false on time-out.
bool wait_for_event(Display* display, Clock::time_point deadline) {
  while (XPending(display) == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
  return true;
}

// 32-bit items come from Xlib as longs; they are kept as 4-byte values.
std::string pack_items(const unsigned char* data, unsigned long items, int format) {
  if (data == nullptr) return {};
  if (format != 32) return std::string(reinterpret_cast<const char*>(data), items * (format / 8));
  std::string out(items * 4, '\0');
  const auto* longs = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < items; ++i) {
    auto value = static_cast<std::uint32_t>(longs[i]);
    std::memcpy(out.data() + i * 4, &value, 4);
  }
  return out;
}

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(XConnection serve, XConnection read)
      : serve_(std::move(serve)), read_(std::move(read)) {
    Display* s = serve_.get();
    owner_window_ = make_hidden_window(s);
    clipboard_ = x11::intern_atom(s, "CLIPBOARD");
    targets_ = x11::intern_atom(s, "TARGETS");
    timestamp_ = x11::intern_atom(s, "TIMESTAMP");
    utf8_ = x11::intern_atom(s, "UTF8_STRING");
    incr_ = x11::intern_atom(s, "INCR");
    XFlush(s);
    reader_window_ = make_hidden_window(read_.get());
    transfer_property_ = x11::intern_atom(read_.get(), "TORVEL_CLIPBOARD_TRANSFER");
    XFlush(read_.get());
  }

  ~X11Clipboard() override {
    stop_ = true;
    if (wake_[1] >= 0) {
      char byte = 1;
      (void)!write(wake_[1], &byte, 1);
    }
    if (server_.joinable()) (void)server_.join();
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  Result<void> start() {
    if (pipe(wake_) != 0) return fail("Unable to start the clipboard owner.");
    auto thread = spawn_named_thread("Torvel.Clipboard.Owner", [this] { serve_loop(); });
    if (!thread) return fail(thread.error());
    server_ = std::move(*thread);
    return {};
  }

  Result<std::optional<std::string>> read_text() override {
    std::lock_guard reader(reader_mutex_);
    Display* d = read_.get();
    const Window owner = XGetSelectionOwner(d, clipboard_);
    if (owner == None) return std::optional<std::string>{};
    if (auto ours = served_formats(owner)) {
      for (const auto& format : *ours) {
        if (format.target == "UTF8_STRING") return std::optional<std::string>(format.bytes);
      }
      return std::optional<std::string>{};
    }
    auto text = convert(utf8_, Clock::now() + kConvertTimeout);
    if (!text) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text->bytes));
  }

  Result<ClipboardSnapshot> snapshot() override {
    std::lock_guard reader(reader_mutex_);
    Display* d = read_.get();
    ClipboardSnapshot snapshot;
    const Window owner = XGetSelectionOwner(d, clipboard_);
    if (owner == None) return snapshot;
    if (auto ours = served_formats(owner)) return ClipboardSnapshot{std::move(*ours)};
    const auto deadline = Clock::now() + kSnapshotBudget;
    auto offered = convert(targets_, std::min(deadline, Clock::now() + kConvertTimeout));
    if (!offered || offered->item_bits != 32) {
      return fail("The clipboard owner did not say what it holds.", ErrorKind::Timeout);
    }
    std::vector<Atom> atoms;
    for (std::size_t at = 0; at + 4 <= offered->bytes.size(); at += 4) {
      std::uint32_t value = 0;
      std::memcpy(&value, offered->bytes.data() + at, 4);
      atoms.push_back(value);
    }
    for (Atom atom : atoms) {
      std::string name = x11::atom_name(d, atom);
      if (name.empty() || is_meta_target(name)) continue;
      if (Clock::now() >= deadline) {
        return fail("The clipboard owner answered too slowly to save its contents.",
                    ErrorKind::Timeout);
      }
      auto format = convert(atom, std::min(deadline, Clock::now() + kConvertTimeout));
      if (!format) continue;  // a target it offers but cannot give; nothing to restore
      format->target = std::move(name);
      snapshot.formats.push_back(std::move(*format));
    }
    return snapshot;
  }

  Result<void> set_text(const std::string& text) override {
    std::vector<ClipboardFormat> formats;
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}) {
      formats.push_back(ClipboardFormat{target, "UTF8_STRING", 8, text});
    }
    // STRING is Latin-1: offered only when the text reads the same in it.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) formats.push_back(ClipboardFormat{"STRING", "STRING", 8, text});
    return own(std::move(formats));
  }

  Result<void> restore(const ClipboardSnapshot& snapshot) override {
    if (snapshot.formats.empty()) {
      // It was empty: give the selection up so that it is empty again.
      std::lock_guard lock(mutex_);
      Display* s = serve_.get();
      if (owned_) {
        XSetSelectionOwner(s, clipboard_, None, CurrentTime);
        XFlush(s);
      }
      owned_ = false;
      formats_.clear();
      ++ownership_;
      taken_ = 0;
      return {};
    }
    return own(snapshot.formats);
  }

  bool owned_by_us() override {
    std::lock_guard reader(reader_mutex_);
    return XGetSelectionOwner(read_.get(), clipboard_) == owner_window_;
  }

  std::uint64_t times_taken() override {
    std::lock_guard lock(mutex_);
    return taken_;
  }

  bool wait_taken(std::uint64_t seen, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    return taken_changed_.wait_for(lock, limit, [&] { return taken_ > seen; });
  }

 private:
  Result<void> own(std::vector<ClipboardFormat> formats) {
    Display* s = serve_.get();
    {
      std::lock_guard lock(mutex_);
      formats_ = std::move(formats);
      owned_ = true;
      taken_ = 0;
      ++ownership_;
      XErrorTrap trap(s);
      XSetSelectionOwner(s, clipboard_, owner_window_, CurrentTime);
      if (auto error = trap.check()) {
        owned_ = false;
        return fail("Unable to take the clipboard: " + error->text);
      }
    }
    wake_server();
    std::lock_guard reader(reader_mutex_);
    if (XGetSelectionOwner(read_.get(), clipboard_) != owner_window_) {
      std::lock_guard lock(mutex_);
      owned_ = false;
      return fail("Another program kept the clipboard.");
    }
    return {};
  }

  // What Torvel serves, when the server names Torvel's window as the owner (the owner's word
  // counts: a loss of the clipboard may not have reached the serving thread yet).
  std::optional<std::vector<ClipboardFormat>> served_formats(Window owner) {
    if (owner != owner_window_) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!owned_) return std::nullopt;
    return formats_;
  }

  // Events read by another thread's sync wait in Xlib's queue, out of poll's sight.
  void wake_server() {
    if (wake_[1] < 0) return;
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
  }

  // Asks the owner for one target and reads the answer (incremental transfers included).
  std::optional<ClipboardFormat> convert(Atom target, Clock::time_point deadline) {
    Display* d = read_.get();
    XErrorTrap trap(d);
    XDeleteProperty(d, reader_window_, transfer_property_);
    XConvertSelection(d, clipboard_, target, transfer_property_, reader_window_, CurrentTime);
    XFlush(d);
    for (;;) {
      if (!wait_for_event(d, deadline)) return std::nullopt;
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != SelectionNotify || event.xselection.requestor != reader_window_) continue;
      if (event.xselection.property == None) return std::nullopt;
      break;
    }
    auto first = take_property(d);
    if (!first) return std::nullopt;
    if (first->type != "INCR") return first;
    // Incremental: each chunk arrives as a new value of the property; an empty one ends it.
    ClipboardFormat whole{{}, {}, 8, {}};
    for (;;) {
      if (!wait_for_event(d, deadline)) return std::nullopt;
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != PropertyNotify || event.xproperty.window != reader_window_ ||
          event.xproperty.atom != transfer_property_ || event.xproperty.state != PropertyNewValue) {
        continue;
      }
      auto chunk = take_property(d);
      if (!chunk) return std::nullopt;
      if (chunk->bytes.empty()) return whole;
      whole.type = chunk->type;
      whole.item_bits = chunk->item_bits;
      whole.bytes += chunk->bytes;
    }
  }

  std::optional<ClipboardFormat> take_property(Display* d) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(d, reader_window_, transfer_property_, 0, 1L << 28, True,
                                    AnyPropertyType, &type, &format, &items, &remaining, &data);
    if (status != Success || type == None) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    ClipboardFormat result{{}, x11::atom_name(d, type), format, pack_items(data, items, format)};
    if (data != nullptr) XFree(data);
    return result;
  }

  void serve_loop() {
    Display* s = serve_.get();
    while (!stop_) {
      while (XPending(s) > 0) {
        XEvent event;
        XNextEvent(s, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
          std::lock_guard lock(mutex_);
          owned_ = false;
          formats_.clear();
        }
      }
      pollfd fds[2] = {{ConnectionNumber(s), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN) != 0) {
        char drain[64];
        (void)!read(wake_[0], drain, sizeof drain);
      }
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    Display* s = serve_.get();
    Atom property = request.property != None ? request.property : request.target;
    bool delivered = false;
    bool counted = false;
    {
      std::lock_guard lock(mutex_);
      XErrorTrap trap(s);
      if (owned_ && request.selection == clipboard_) {
        if (request.target == targets_) {
          std::vector<long> atoms{static_cast<long>(targets_), static_cast<long>(timestamp_)};
          for (const auto& format : formats_) {
            atoms.push_back(static_cast<long>(x11::intern_atom(s, format.target.c_str())));
          }
          XChangeProperty(s, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(atoms.data()),
                          static_cast<int>(atoms.size()));
          delivered = true;
        } else if (request.target == timestamp_) {
          long time = CurrentTime;
          XChangeProperty(s, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&time), 1);
          delivered = true;
        } else {
          std::string target = x11::atom_name(s, request.target);
          for (const auto& format : formats_) {
            if (format.target != target) continue;
            delivered = put_format(request.requestor, property, format);
            counted = delivered;
            break;
          }
        }
      }
      if (trap.check()) delivered = false;
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = delivered ? property : None;
    reply.xselection.time = request.time;
    XErrorTrap trap(s);
    XSendEvent(s, request.requestor, False, NoEventMask, &reply);
    XFlush(s);
    if (trap.check()) counted = false;
    if (counted) {
      std::lock_guard lock(mutex_);
      ++taken_;
      taken_changed_.notify_all();
    }
  }

  bool put_format(Window requestor, Atom property, const ClipboardFormat& format) {
    Display* s = serve_.get();
    long max_bytes =
        (XExtendedMaxRequestSize(s) != 0 ? XExtendedMaxRequestSize(s) : XMaxRequestSize(s)) * 4 -
        1024;
    if (static_cast<long>(format.bytes.size()) > max_bytes) return false;
    Atom type = x11::intern_atom(s, format.type.c_str());
    if (format.item_bits == 32) {
      std::vector<long> items(format.bytes.size() / 4);
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::uint32_t value = 0;
        std::memcpy(&value, format.bytes.data() + i * 4, 4);
        items[i] = static_cast<long>(value);
      }
      XChangeProperty(s, requestor, property, type, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(items.data()),
                      static_cast<int>(items.size()));
      return true;
    }
    int unit = format.item_bits == 16 ? 2 : 1;
    XChangeProperty(s, requestor, property, type, format.item_bits == 16 ? 16 : 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(format.bytes.data()),
                    static_cast<int>(format.bytes.size() / unit));
    return true;
  }

  XConnection serve_;
  XConnection read_;
  Window owner_window_ = None;
  Window reader_window_ = None;
  Atom clipboard_ = None;
  Atom targets_ = None;
  Atom timestamp_ = None;
  Atom utf8_ = None;
  Atom incr_ = None;
  Atom transfer_property_ = None;

  std::mutex reader_mutex_;
  std::mutex mutex_;
  std::condition_variable taken_changed_;
  std::vector<ClipboardFormat> formats_;
  bool owned_ = false;
  std::uint64_t taken_ = 0;
  std::uint64_t ownership_ = 0;

  std::atomic<bool> stop_ = false;
  int wake_[2] = {-1, -1};
  NamedThread server_;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> make_x11_clipboard() {
  auto serve = x11::open_x_display();
  if (!serve) return fail(serve.error());
  auto read = x11::open_x_display();
  if (!read) return fail(read.error());
  auto clipboard = std::make_unique<X11Clipboard>(std::move(*serve), std::move(*read));
  if (auto started = clipboard->start(); !started) return fail(started.error());
  return std::unique_ptr<Clipboard>(std::move(clipboard));
}

}  // namespace torvel::platform
