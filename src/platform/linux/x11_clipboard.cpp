// The CLIPBOARD and PRIMARY selections. Torvel owns one through a hidden window whose own
// connection and thread answer other programs' requests (large formats incrementally, MULTIPLE,
// and the hand-over to a clipboard manager); reads of another owner's contents go through a
// second connection used by the calling thread.

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/thread.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11::XConnection;
using x11::XErrorTrap;

// An owner must answer within kConvertTimeout, and keep sending the pieces of a large format
// no slower than that; a whole snapshot takes at most kSnapshotBudget.
constexpr std::chrono::milliseconds kConvertTimeout{400};
constexpr std::chrono::milliseconds kSnapshotBudget{5000};
// Formats above this size go out in pieces (INCR) of kIncrChunk bytes.
constexpr std::size_t kIncrThreshold = 1 << 20;
constexpr std::size_t kIncrChunk = 1 << 18;
// A password's marks stay up this long after the last request when the program leaves, and no
// longer than the limit.
constexpr std::chrono::milliseconds kLeavingQuiet{300};
constexpr std::chrono::milliseconds kLeavingLimit{1000};
// After a paste, another program's request keeps marked contents up this long, for at most the
// limit once the paste's target has been quiet.
constexpr std::chrono::milliseconds kOtherReaderQuiet{250};
constexpr std::chrono::milliseconds kOtherReaderLimit{1000};
// A requestor that stops taking pieces for this long has gone away.
constexpr std::chrono::seconds kIncrIdleLimit{10};

// Targets that describe the selection or act on it rather than hold data.
// Constant data with nothing to destroy: the owner thread may still answer while the process's
// statics are torn down at exit.
bool is_meta_target(const std::string& name) {
  static constexpr std::array<std::string_view, 8> kMeta = {
      "TARGETS", "TIMESTAMP",        "MULTIPLE",        "SAVE_TARGETS",
      "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "_GTK_SAVE_TARGETS"};
  return std::ranges::find(kMeta, name) != kMeta.end();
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

// Writes a run of items as one property value (32-bit items widened to longs for Xlib).
void write_items(Display* display, Window window, Atom property, Atom type, int item_bits,
                 std::string_view bytes, int mode) {
  if (item_bits == 32) {
    std::vector<long> items(bytes.size() / 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::uint32_t value = 0;
      std::memcpy(&value, bytes.data() + i * 4, 4);
      items[i] = static_cast<long>(value);
    }
    XChangeProperty(display, window, property, type, 32, mode,
                    reinterpret_cast<const unsigned char*>(items.data()),
                    static_cast<int>(items.size()));
    return;
  }
  const int unit = item_bits == 16 ? 2 : 1;
  XChangeProperty(display, window, property, type, item_bits == 16 ? 16 : 8, mode,
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size() / unit));
}

using Formats = std::shared_ptr<const std::vector<ClipboardFormat>>;

// One format going out in pieces: the next piece is written when the requestor has deleted the
// last one, and an empty piece ends it.
struct IncrTransfer {
  Window requestor = None;
  Atom property = None;
  Formats formats;
  std::size_t index = 0;
  std::size_t offset = 0;
  bool ended = false;
  Clock::time_point touched;
};

class X11Selection final : public Clipboard {
 public:
  X11Selection(XConnection serve, XConnection read, const char* selection)
      : serve_(std::move(serve)), read_(std::move(read)) {
    Display* s = serve_.get();
    owner_window_ = make_hidden_window(s);
    selection_ = x11::intern_atom(s, selection);
    targets_ = x11::intern_atom(s, "TARGETS");
    timestamp_ = x11::intern_atom(s, "TIMESTAMP");
    multiple_ = x11::intern_atom(s, "MULTIPLE");
    atom_pair_ = x11::intern_atom(s, "ATOM_PAIR");
    utf8_ = x11::intern_atom(s, "UTF8_STRING");
    incr_ = x11::intern_atom(s, "INCR");
    manager_ = x11::intern_atom(s, "CLIPBOARD_MANAGER");
    save_targets_ = x11::intern_atom(s, "SAVE_TARGETS");
    save_property_ = x11::intern_atom(s, "TORVEL_SAVE_TARGETS");
    // The server reports every change of the selection's owner on the serving connection.
    int fixes_event = 0;
    int fixes_error = 0;
    int major = 1;
    int minor = 0;
    if (XFixesQueryExtension(s, &fixes_event, &fixes_error) &&
        XFixesQueryVersion(s, &major, &minor) != 0) {
      XFixesSelectSelectionInput(s, owner_window_, selection_,
                                 XFixesSetSelectionOwnerNotifyMask |
                                     XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
      owner_change_event_ = fixes_event + XFixesSelectionNotify;
    }
    XFlush(s);
    reader_window_ = make_hidden_window(read_.get());
    for (std::size_t i = 0; i < transfer_properties_.size(); ++i) {
      transfer_properties_[i] =
          x11::intern_atom(read_.get(), ("TORVEL_CLIPBOARD_TRANSFER_" + std::to_string(i)).c_str());
    }
    XFlush(read_.get());
  }

  ~X11Selection() override {
    stop_ = true;
    wake_server();
    if (server_.joinable()) (void)server_.join();
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  Result<void> start() {
    // Never blocks a writer: a wake already waiting is as good as another.
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
      return fail("Unable to start the clipboard owner.");
    auto thread = spawn_named_thread("Torvel.Clipboard.Owner", [this] { serve_loop(); });
    if (!thread) return fail(thread.error());
    server_ = std::move(*thread);
    return {};
  }

  Result<std::optional<std::string>> read_text() override {
    std::lock_guard reader(reader_mutex_);
    Display* d = read_.get();
    const Window owner = XGetSelectionOwner(d, selection_);
    if (owner == None) return std::optional<std::string>{};
    if (auto ours = served_formats(owner)) {
      for (const auto& format : *ours) {
        if (format.target == "UTF8_STRING") return std::optional<std::string>(format.bytes);
      }
      return std::optional<std::string>{};
    }
    auto text = convert(utf8_, Clock::now() + kSnapshotBudget);
    if (!text) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text->bytes));
  }

  Result<ClipboardSnapshot> snapshot() override {
    std::lock_guard reader(reader_mutex_);
    Display* d = read_.get();
    ClipboardSnapshot snapshot;
    const Window owner = XGetSelectionOwner(d, selection_);
    if (owner == None) return snapshot;
    if (auto ours = served_formats(owner)) return ClipboardSnapshot{std::move(*ours)};
    const auto deadline = Clock::now() + kSnapshotBudget;
    bool silent = false;
    auto offered = convert(targets_, deadline, &silent);
    if (!offered && silent) offered = convert(targets_, deadline);  // a busy owner, once more
    if (!offered || offered->item_bits != 32) {
      return fail("The clipboard owner did not say what it holds.", ErrorKind::Timeout);
    }
    std::vector<Atom> atoms;
    for (std::size_t at = 0; at + 4 <= offered->bytes.size(); at += 4) {
      std::uint32_t value = 0;
      std::memcpy(&value, offered->bytes.data() + at, 4);
      atoms.push_back(value);
    }
    struct Offered {
      Atom atom = None;
      std::string name;
      std::optional<ClipboardFormat> format;
      bool silent = false;  // no answer in time (not a refusal)
    };
    std::vector<Offered> offers;
    for (Atom atom : atoms) {
      std::string name = x11::atom_name(d, atom);
      if (name.empty() || is_meta_target(name)) continue;
      offers.push_back(Offered{atom, std::move(name), std::nullopt, false});
    }
    for (auto& offer : offers) {
      if (Clock::now() >= deadline) {
        return fail("The clipboard owner answered too slowly to save its contents.",
                    ErrorKind::Timeout);
      }
      offer.format = convert(offer.atom, deadline, &offer.silent);
    }
    // A busy owner answers late now and then: what it was silent on is asked once more, while
    // the budget lasts.
    for (auto& offer : offers) {
      if (offer.format || !offer.silent) continue;
      if (Clock::now() >= deadline) break;
      offer.format = convert(offer.atom, deadline);
    }
    for (auto& offer : offers) {
      // Contents that say they are a password stay marked as one, whatever became of the
      // mark's own answer: put back unmarked, every manager would keep them.
      if (!offer.format) offer.format = secret_mark(offer.name);
      if (!offer.format) continue;  // a target it offers but cannot give; nothing to restore
      offer.format->target = std::move(offer.name);
      snapshot.formats.push_back(std::move(*offer.format));
    }
    return snapshot;
  }

  Result<void> set_text(const std::string& text, ClipboardUse use) override {
    std::vector<ClipboardFormat> formats;
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}) {
      formats.push_back(ClipboardFormat{target, "UTF8_STRING", 8, text});
    }
    // STRING is Latin-1: offered only when the text reads the same in it.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) formats.push_back(ClipboardFormat{"STRING", "STRING", 8, text});
    if (use == ClipboardUse::Secret) {
      // Part of the contents: kept in a snapshot, so contents put back after a paste keep them.
      for (auto& mark : secret_marks())
        formats.push_back(std::move(mark));
    }
    return own(std::move(formats), use == ClipboardUse::Transient);
  }

  Result<void> restore(const ClipboardSnapshot& snapshot) override {
    if (snapshot.formats.empty()) {
      // It was empty: give the selection up so that it is empty again.
      std::unique_lock lock(mutex_);
      wait_out_hold(lock);
      give_up();
      return {};
    }
    // What the user had, exactly: no mark is added, so their managers see it as they did.
    return own(snapshot.formats, false);
  }

  Result<void> restore_when_quiet(const ClipboardSnapshot& snapshot, const ClientIdentity& reader,
                                  std::chrono::milliseconds quiet,
                                  std::chrono::milliseconds limit) override {
    {
      std::lock_guard lock(mutex_);
      // Another program's contents came meanwhile: they are the newer ones and stay.
      if (!owned_) return {};
      const auto now = Clock::now();
      pending_ =
          PendingRestore{std::make_shared<const std::vector<ClipboardFormat>>(snapshot.formats),
                         reader, quiet, now, now + limit};
    }
    wake_server();
    return {};
  }

  void hold_for_reader(const ClientIdentity& reader, std::chrono::milliseconds quiet,
                       std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    if (!owned_) return;
    const auto now = Clock::now();
    hold_ = Hold{reader, quiet, now, now + limit};
  }

  void finish_pending_restore() override {
    std::lock_guard lock(mutex_);
    if (pending_) put_pending_back();
  }

  void wait_for_pending_restore(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !pending_; });
    if (pending_) put_pending_back();
  }

  // After a round trip the server's events up to now are in the queue: the owner changes there
  // are counted here, the others left to the serving thread (which takes each event, and counts
  // it, under the same lock).
  std::optional<std::uint64_t> change_mark() override {
    if (owner_change_event_ < 0) return std::nullopt;
    Display* s = serve_.get();
    std::uint64_t mark = 0;
    {
      std::lock_guard lock(mutex_);
      XSync(s, False);
      XEvent event;
      while (XCheckTypedEvent(s, owner_change_event_, &event))
        note_owner_change(event);
      mark = owner_changes_;
    }
    // The sync may have queued requests where the serving thread's poll does not see them.
    wake_server();
    return mark;
  }

  bool owned_by_us() override {
    std::lock_guard reader(reader_mutex_);
    return XGetSelectionOwner(read_.get(), selection_) == owner_window_;
  }

  ClientIdentity owner() override {
    std::lock_guard reader(reader_mutex_);
    Display* d = read_.get();
    const Window owner = XGetSelectionOwner(d, selection_);
    if (owner == None) return {};
    const auto identity = x11::window_client(d, owner);
    return ClientIdentity{identity.client, identity.pid};
  }

  std::vector<ClipboardRequest> requests() override {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The serving thread tells of each request it answers and of the loss of the selection.
  bool wait_for_request(std::size_t seen, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return requests_.size() != seen || !owned_; });
    return true;
  }

  Result<bool> hand_over_to_manager(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    Display* s = serve_.get();
    // The manager keeps what the user had, not a paste still being served.
    if (pending_) put_pending_back();
    if (!owned_ || !formats_ || selection_ != x11::intern_atom(s, "CLIPBOARD")) return false;
    const std::vector<ClipboardFormat> held = own_formats();
    // A password ends with the program: a manager saves what it is handed, marks or not.
    if (marked_secret(held)) {
      leave_only_the_marks(lock, limit);
      return false;
    }
    XErrorTrap trap(s);
    if (XGetSelectionOwner(s, manager_) == None) return false;
    std::vector<long> atoms;
    for (const auto& format : held)
      atoms.push_back(static_cast<long>(x11::intern_atom(s, format.target.c_str())));
    XChangeProperty(s, owner_window_, save_property_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    XConvertSelection(s, manager_, save_targets_, save_property_, owner_window_, CurrentTime);
    XFlush(s);
    if (auto error = trap.check()) {
      return fail("Unable to hand the clipboard over: " + error->text);
    }
    handover_ = Handover::Waiting;
    lock.unlock();
    wake_server();
    lock.lock();
    // Done when the manager says so, or when it has taken the clipboard over and every piece of
    // the large formats has gone out (some managers never send the answer).
    auto taken_over = [&] { return !owned_ && transfers_.empty(); };
    changed_.wait_for(lock, limit, [&] { return handover_ != Handover::Waiting || taken_over(); });
    const bool saved =
        handover_ == Handover::Saved || (handover_ == Handover::Waiting && taken_over());
    handover_ = Handover::Idle;
    if (!saved) return fail("The clipboard manager did not take the clipboard in time.");
    return true;
  }

 private:
  enum class Handover { Idle, Waiting, Saved, Refused };

  // Saved contents waiting for their reader to go quiet before they are put back.
  struct PendingRestore {
    Formats formats;  // none: the clipboard was empty
    ClientIdentity reader;
    std::chrono::milliseconds quiet{0};
    Clock::time_point last_request;
    Clock::time_point deadline;
    Clock::time_point others_last_request{};  // any other program's, while the paste is marked
  };

  // The reader of the contents just pasted, which Torvel's next change waits for.
  struct Hold {
    ClientIdentity reader;
    std::chrono::milliseconds quiet{0};
    Clock::time_point last_request;
    Clock::time_point deadline;
  };

  // A manager reads a password's formats one after another. Were the program to leave in the
  // middle, the text would be read and the mark not, and the manager would keep the password:
  // the last contents are the marks alone, served until every reader has been quiet.
  void leave_only_the_marks(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
    wait_out_hold(lock);
    // The readers part way through the password read on into the marks.
    auto part_way = std::move(unmarked_readers_);
    if (!install(secret_marks(), false)) return;
    unmarked_readers_ = std::move(part_way);
    const auto now = Clock::now();
    const auto end = now + limit;
    hold_ = Hold{ClientIdentity{}, kLeavingQuiet, now, now + std::min(limit, kLeavingLimit)};
    while (hold_ && owned_) {
      auto until = std::min(hold_->last_request + hold_->quiet, hold_->deadline);
      // A busy manager can pause longer than the quiet between the text and the mark: one that is
      // part way is waited for, up to the limit after its last request.
      for (const auto& [reader, last] : unmarked_readers_)
        until = std::max(until, std::min(last + limit, end));
      if (Clock::now() >= until) break;
      changed_.wait_until(lock, until);
    }
    hold_.reset();
  }

  // Called with mutex_ held, for each request answered from a password's contents.
  void note_secret_read(const ClientIdentity& reader, const std::string& target, bool delivered) {
    if (!reader.known() || is_meta_target(target)) return;
    const bool mark = secret_mark(target).has_value();
    if (!mark && !delivered) return;
    std::erase_if(unmarked_readers_,
                  [&](const auto& entry) { return entry.first.same_as(reader); });
    const bool has_a_mark =
        std::any_of(marked_readers_.begin(), marked_readers_.end(),
                    [&](const ClientIdentity& known) { return known.same_as(reader); });
    // One that has a mark already (it read the marks first) knows the text for a password.
    if (has_a_mark) return;
    if (mark) {
      marked_readers_.push_back(reader);
    } else {
      unmarked_readers_.emplace_back(reader, Clock::now());
    }
  }

  // Waits until the reader holding the contents has been quiet long enough (the serving thread
  // notes its requests meanwhile).
  void wait_out_hold(std::unique_lock<std::mutex>& lock) {
    while (hold_) {
      const auto until = std::min(hold_->last_request + hold_->quiet, hold_->deadline);
      if (Clock::now() >= until) break;
      changed_.wait_until(lock, until);
    }
    hold_.reset();
  }

  // Serves these formats from now on and takes the selection. Called with mutex_ held.
  // Transient contents get the marks of both kinds of manager: KDE's (Klipper and KeePassXC's
  // convention) and CopyQ's, which honours only its own.
  Result<void> install(std::vector<ClipboardFormat> formats, bool transient) {
    Display* s = serve_.get();
    added_marks_.clear();
    if (transient) {
      for (const ClipboardFormat& mark : secret_marks()) {
        const bool offered =
            std::any_of(formats.begin(), formats.end(),
                        [&](const ClipboardFormat& f) { return f.target == mark.target; });
        if (offered) continue;
        added_marks_.push_back(mark.target);
        formats.push_back(mark);
      }
    }
    unmarked_readers_.clear();
    marked_readers_.clear();
    formats_ = std::make_shared<const std::vector<ClipboardFormat>>(std::move(formats));
    owned_ = true;
    pending_.reset();
    hold_.reset();
    requests_.clear();
    clients_.clear();
    XErrorTrap trap(s);
    XSetSelectionOwner(s, selection_, owner_window_, CurrentTime);
    XFlush(s);
    auto error = trap.check();
    // The sync may have queued requests where the serving thread's poll does not see them.
    wake_server();
    if (error) {
      owned_ = false;
      return fail("Unable to take the clipboard: " + error->text);
    }
    return {};
  }

  // Leaves the selection empty. Called with mutex_ held.
  void give_up() {
    Display* s = serve_.get();
    if (owned_) {
      XSetSelectionOwner(s, selection_, None, CurrentTime);
      XFlush(s);
    }
    owned_ = false;
    owned_since_ = CurrentTime;
    formats_.reset();
    pending_.reset();
    hold_.reset();
    requests_.clear();
    clients_.clear();
    unmarked_readers_.clear();
    marked_readers_.clear();
    wake_server();
  }

  // Called with mutex_ held.
  void put_pending_back() {
    const Formats formats = std::move(pending_->formats);
    pending_.reset();
    if (formats->empty()) {
      give_up();
    } else if (auto installed = install(*formats, false); !installed) {
      log_diagnostic_info("clipboard restore after paste failed error=" +
                          installed.error().message);
    }
    changed_.notify_all();
  }

  // Puts pending contents back once their reader has been quiet long enough.
  void settle_pending() {
    std::lock_guard lock(mutex_);
    if (!pending_) return;
    if (Clock::now() >= restore_due(*pending_)) put_pending_back();
  }

  // When pending contents go back if no request comes first: once their reader has been quiet
  // long enough, or at the deadline. Marked contents also wait a moment for another program part
  // way through reading them: a manager would otherwise read the mark from what comes back, find
  // none, and keep the text it read before. A program that reads all the time holds them back
  // only so long.
  static Clock::time_point restore_due(const PendingRestore& pending) {
    const auto target_quiet_since = pending.last_request + pending.quiet;
    const auto others_quiet_since = std::min(pending.others_last_request + kOtherReaderQuiet,
                                             target_quiet_since + kOtherReaderLimit);
    return std::min(pending.deadline, std::max(target_quiet_since, others_quiet_since));
  }

  // How long the serving thread sleeps when no event comes: until pending contents are due back
  // or the oldest idle transfer is given up, and for as long as it takes when neither is open
  // (-1, poll's "no time-out").
  int serve_wait_ms() {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> next;
    if (pending_) next = restore_due(*pending_);
    for (const IncrTransfer& transfer : transfers_) {
      const auto idle_end = transfer.touched + kIncrIdleLimit;
      if (!next || idle_end < *next) next = idle_end;
    }
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
  }

  Result<void> own(std::vector<ClipboardFormat> formats, bool transient) {
    {
      std::unique_lock lock(mutex_);
      wait_out_hold(lock);
      if (auto installed = install(std::move(formats), transient); !installed) return installed;
    }
    wake_server();
    std::lock_guard reader(reader_mutex_);
    if (XGetSelectionOwner(read_.get(), selection_) != owner_window_) {
      std::lock_guard lock(mutex_);
      owned_ = false;
      return fail("Another program kept the clipboard.");
    }
    return {};
  }

  // What Torvel serves, when the server names Torvel's window as the owner (the owner's word
  // counts: a loss of the clipboard may not have reached the serving thread yet). The marks
  // Torvel added itself are left out: they are not part of what the user had.
  // Saved contents waiting to be put back count as what the clipboard holds.
  std::optional<std::vector<ClipboardFormat>> served_formats(Window owner) {
    if (owner != owner_window_) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!owned_ || !formats_) return std::nullopt;
    if (pending_) return *pending_->formats;
    return own_formats();
  }

  // The contents Torvel serves without the marks it added itself. Called with mutex_ held.
  std::vector<ClipboardFormat> own_formats() const {
    std::vector<ClipboardFormat> formats = *formats_;
    std::erase_if(formats, [this](const ClipboardFormat& f) {
      return std::find(added_marks_.begin(), added_marks_.end(), f.target) != added_marks_.end();
    });
    return formats;
  }

  // Events read by another thread's sync wait in Xlib's queue, out of poll's sight.
  void wake_server() {
    if (wake_[1] < 0) return;
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
  }

  // Asks the owner for one target and reads the answer (incremental transfers included), giving
  // up when the owner is silent for kConvertTimeout or the deadline passes (`silent` then says
  // so). Each ask uses the next of several properties, and only the answer to this target
  // counts: a late answer to an earlier ask never passes for this one.
  std::optional<ClipboardFormat> convert(Atom target, Clock::time_point limit,
                                         bool* silent = nullptr) {
    if (silent != nullptr) *silent = false;
    Display* d = read_.get();
    const Atom property = transfer_properties_[next_transfer_++ % transfer_properties_.size()];
    auto deadline = std::min(limit, Clock::now() + kConvertTimeout);
    auto timed_out = [&] {
      if (silent != nullptr) *silent = true;
      return std::nullopt;
    };
    XErrorTrap trap(d);
    XDeleteProperty(d, reader_window_, property);
    XConvertSelection(d, selection_, target, property, reader_window_, CurrentTime);
    XFlush(d);
    for (;;) {
      if (!wait_for_event(d, deadline)) return timed_out();
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != SelectionNotify || event.xselection.requestor != reader_window_ ||
          event.xselection.selection != selection_ || event.xselection.target != target) {
        continue;
      }
      if (event.xselection.property == None) return std::nullopt;
      if (event.xselection.property != property) continue;
      break;
    }
    auto first = take_property(d, property);
    if (!first) return std::nullopt;
    if (first->type != "INCR") return first;
    deadline = std::min(limit, Clock::now() + kConvertTimeout);
    // Incremental: each chunk arrives as a new value of the property; an empty one ends it.
    ClipboardFormat whole{{}, {}, 8, {}};
    for (;;) {
      if (!wait_for_event(d, deadline)) return timed_out();
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != PropertyNotify || event.xproperty.window != reader_window_ ||
          event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) {
        continue;
      }
      auto chunk = take_property(d, property);
      if (!chunk) return std::nullopt;
      if (chunk->bytes.empty()) return whole;
      deadline = std::min(limit, Clock::now() + kConvertTimeout);
      whole.type = chunk->type;
      whole.item_bits = chunk->item_bits;
      whole.bytes += chunk->bytes;
    }
  }

  std::optional<ClipboardFormat> take_property(Display* d, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(d, reader_window_, property, 0, 1L << 28, True, AnyPropertyType,
                                    &type, &format, &items, &remaining, &data);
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
      for (;;) {
        std::lock_guard lock(mutex_);
        if (XPending(s) == 0) break;
        XEvent event;
        XNextEvent(s, &event);
        switch (event.type) {
          case SelectionRequest:
            answer(event.xselectionrequest);
            break;
          case SelectionClear:
            if (event.xselectionclear.selection == selection_) {
              owned_ = false;
              owned_since_ = CurrentTime;
              formats_.reset();
              pending_.reset();
              hold_.reset();
              changed_.notify_all();
            }
            break;
          case PropertyNotify:
            if (event.xproperty.state == PropertyDelete) send_next_piece(event.xproperty);
            break;
          case SelectionNotify:
            if (event.xselection.selection == manager_ && handover_ == Handover::Waiting) {
              handover_ = event.xselection.property != None ? Handover::Saved : Handover::Refused;
              changed_.notify_all();
            }
            break;
          default:
            if (event.type == owner_change_event_) note_owner_change(event);
            break;
        }
      }
      drop_idle_transfers();
      settle_pending();
      pollfd fds[2] = {{ConnectionNumber(s), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, serve_wait_ms()) > 0 && (fds[1].revents & POLLIN) != 0) {
        char drain[64];
        (void)!read(wake_[0], drain, sizeof drain);
      }
    }
  }

  // Called with mutex_ held, for each change of the selection's owner the server reports.
  void note_owner_change(const XEvent& event) {
    ++owner_changes_;
    const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (change.subtype == XFixesSetSelectionOwnerNotify && change.owner == owner_window_) {
      owned_since_ = change.selection_timestamp;
    }
  }

  // A request stamped before the contents were put up was meant for the owner before: a reader
  // still holding that owner's list of formats would take the text without this one's marks.
  bool stamped_too_early(Time requested) const {
    if (owned_since_ == CurrentTime || requested == CurrentTime) return false;
    // Server times wrap around; the difference tells which came first.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(requested - owned_since_)) < 0;
  }

  // Who owns the requesting window, asked of the server once per window and contents.
  ClientIdentity client_of(Window requestor) {
    if (auto found = clients_.find(requestor); found != clients_.end()) return found->second;
    const auto identity = x11::window_client(serve_.get(), requestor);
    return clients_[requestor] = ClientIdentity{identity.client, identity.pid};
  }

  // Called with mutex_ held.
  void answer(const XSelectionRequestEvent& request) {
    Display* s = serve_.get();
    Atom property = request.property != None ? request.property : request.target;
    bool delivered = false;
    if (owned_ && formats_ && request.selection == selection_ && !stamped_too_early(request.time)) {
      XErrorTrap trap(s);
      ClipboardRequest logged{request.requestor, client_of(request.requestor),
                              x11::atom_name(s, request.target), false};
      if (request.target == multiple_ && request.property != None) {
        delivered = answer_multiple(request.requestor, request.property, logged.data);
      } else {
        delivered = put_target(request.requestor, property, request.target, logged.data);
      }
      if (trap.check()) delivered = false;
      if (pending_ && (!pending_->reader.known() || logged.client.same_as(pending_->reader))) {
        pending_->last_request = Clock::now();
      } else if (pending_ && marked_secret(*formats_)) {
        pending_->others_last_request = Clock::now();
      }
      if (hold_ && (!hold_->reader.known() || logged.client.same_as(hold_->reader))) {
        hold_->last_request = Clock::now();
      }
      if (marked_secret(*formats_)) note_secret_read(logged.client, logged.target, delivered);
      requests_.push_back(std::move(logged));
      changed_.notify_all();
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
    (void)trap.check();
  }

  // Writes one target into the requestor's property; `data` is set when it carried contents.
  bool put_target(Window requestor, Atom property, Atom target, bool& data) {
    Display* s = serve_.get();
    if (target == targets_) {
      std::vector<long> atoms{static_cast<long>(targets_), static_cast<long>(timestamp_),
                              static_cast<long>(multiple_)};
      // The marks come first: a manager that keeps every format in the listed order (Xfce's)
      // then has them before the text, even when the contents end while it reads.
      for (const bool marks : {true, false}) {
        for (const auto& format : *formats_) {
          if (secret_mark(format.target).has_value() != marks) continue;
          atoms.push_back(static_cast<long>(x11::intern_atom(s, format.target.c_str())));
        }
      }
      XChangeProperty(s, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()),
                      static_cast<int>(atoms.size()));
      return true;
    }
    if (target == timestamp_) {
      long time = CurrentTime;
      XChangeProperty(s, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      return true;
    }
    const std::string name = x11::atom_name(s, target);
    for (std::size_t i = 0; i < formats_->size(); ++i) {
      const auto& format = (*formats_)[i];
      if (format.target != name) continue;
      data = true;
      if (format.bytes.size() > kIncrThreshold) return start_incr(requestor, property, i);
      write_items(s, requestor, property, x11::intern_atom(s, format.type.c_str()),
                  format.item_bits, format.bytes, PropModeReplace);
      return true;
    }
    return false;
  }

  // MULTIPLE: the property lists (target, property) pairs; each is answered in turn and a pair
  // that cannot be answered gets None as its property.
  bool answer_multiple(Window requestor, Atom property, bool& data) {
    Display* s = serve_.get();
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(s, requestor, property, 0, 1 << 16, False, AnyPropertyType, &type,
                           &format, &items, &remaining, &raw) != Success ||
        raw == nullptr || format != 32) {
      if (raw != nullptr) XFree(raw);
      return false;
    }
    std::vector<long> pairs(reinterpret_cast<long*>(raw), reinterpret_cast<long*>(raw) + items);
    XFree(raw);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      const Atom target = static_cast<Atom>(pairs[i]);
      const Atom into = static_cast<Atom>(pairs[i + 1]);
      if (into == None || target == multiple_ || !put_target(requestor, into, target, data)) {
        pairs[i + 1] = None;
      }
    }
    XChangeProperty(s, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    return true;
  }

  bool start_incr(Window requestor, Atom property, std::size_t index) {
    Display* s = serve_.get();
    // The requestor's deletions of the property say when it wants the next piece.
    XSelectInput(s, requestor, PropertyChangeMask);
    long size = static_cast<long>((*formats_)[index].bytes.size());
    XChangeProperty(s, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    std::erase_if(transfers_, [&](const IncrTransfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    transfers_.push_back(
        IncrTransfer{requestor, property, formats_, index, 0, false, Clock::now()});
    return true;
  }

  // Called with mutex_ held.
  void send_next_piece(const XPropertyEvent& event) {
    auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const IncrTransfer& t) {
      return t.requestor == event.window && t.property == event.atom;
    });
    if (found == transfers_.end()) return;
    Display* s = serve_.get();
    XErrorTrap trap(s);
    if (found->ended) {
      transfers_.erase(found);
      forget_requestor(event.window);
      changed_.notify_all();
      return;
    }
    const auto& format = (*found->formats)[found->index];
    const std::size_t length = std::min(kIncrChunk, format.bytes.size() - found->offset);
    const std::size_t unit = format.item_bits == 32 ? 4 : format.item_bits == 16 ? 2 : 1;
    write_items(s, found->requestor, found->property, x11::intern_atom(s, format.type.c_str()),
                format.item_bits,
                std::string_view(format.bytes).substr(found->offset, length - length % unit),
                PropModeReplace);
    found->offset += length - length % unit;
    // The empty piece that ends the transfer goes out after the last one was taken.
    if (length == 0) found->ended = true;
    found->touched = Clock::now();
    XFlush(s);
    if (trap.check()) {
      transfers_.erase(found);
      forget_requestor(event.window);
    }
  }

  void forget_requestor(Window requestor) {
    const bool still_used =
        std::any_of(transfers_.begin(), transfers_.end(),
                    [&](const IncrTransfer& t) { return t.requestor == requestor; });
    if (still_used) return;
    XErrorTrap trap(serve_.get());
    XSelectInput(serve_.get(), requestor, NoEventMask);
    (void)trap.check();
  }

  void drop_idle_transfers() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now - it->touched < kIncrIdleLimit) {
        ++it;
        continue;
      }
      const Window requestor = it->requestor;
      it = transfers_.erase(it);
      forget_requestor(requestor);
      changed_.notify_all();
    }
  }

  XConnection serve_;
  XConnection read_;
  Window owner_window_ = None;
  Window reader_window_ = None;
  Atom selection_ = None;
  Atom targets_ = None;
  Atom timestamp_ = None;
  Atom multiple_ = None;
  Atom atom_pair_ = None;
  Atom utf8_ = None;
  Atom incr_ = None;
  Atom manager_ = None;
  Atom save_targets_ = None;
  Atom save_property_ = None;
  // The properties answers are read from, in turn (used under reader_mutex_).
  std::array<Atom, 16> transfer_properties_{};
  std::size_t next_transfer_ = 0;

  std::mutex reader_mutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Formats formats_;
  bool owned_ = false;
  // The marks install() added to transient contents: not part of what the user had.
  std::vector<std::string> added_marks_;
  std::vector<ClipboardRequest> requests_;
  std::map<Window, ClientIdentity> clients_;
  std::vector<IncrTransfer> transfers_;
  std::optional<PendingRestore> pending_;
  std::optional<Hold> hold_;
  // Readers that took a password's text and have not asked for its mark since, with the time of
  // their last request.
  std::vector<std::pair<ClientIdentity, Clock::time_point>> unmarked_readers_;
  // Readers that have asked for a mark of the contents served now.
  std::vector<ClientIdentity> marked_readers_;
  Handover handover_ = Handover::Idle;
  // The XFixes event of an owner change (-1 without the extension), and how many came.
  int owner_change_event_ = -1;
  std::uint64_t owner_changes_ = 0;
  // The server's time at which the contents served now were put up, once it has said so.
  Time owned_since_ = CurrentTime;

  std::atomic<bool> stop_ = false;
  int wake_[2] = {-1, -1};
  NamedThread server_;
};

Result<std::unique_ptr<Clipboard>> make_selection(const char* selection) {
  auto serve = x11::open_x_display();
  if (!serve) return fail(serve.error());
  auto read = x11::open_x_display();
  if (!read) return fail(read.error());
  auto owner = std::make_unique<X11Selection>(std::move(*serve), std::move(*read), selection);
  if (auto started = owner->start(); !started) return fail(started.error());
  return std::unique_ptr<Clipboard>(std::move(owner));
}

}  // namespace

Result<std::unique_ptr<Clipboard>> make_x11_clipboard() {
  return make_selection("CLIPBOARD");
}

Result<std::unique_ptr<Clipboard>> make_x11_primary_selection() {
  return make_selection("PRIMARY");
}

}  // namespace torvel::platform
