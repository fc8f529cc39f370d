#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/file_io.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"

namespace torvel::platform {
namespace {

constexpr std::size_t kMaxMessage = 256 * 1024;
constexpr int kIoTimeoutMs = 3000;
constexpr auto kConnectPatience = std::chrono::seconds(10);
constexpr std::string_view kAck = "ok\n";
// A later start that asks for it gets the running instance's data folder after the
// acknowledgement, as one JSON line.
constexpr std::string_view kAskDataFolder = "tellDataFolder";
constexpr std::size_t kMaxReply = 64 * 1024;
// The data folder's lock file names the running instance's socket on its one line.
constexpr std::size_t kMaxLockRecord = 4096;

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

bool peer_is_same_user(int fd) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == getuid();
}

// Reads until end of stream, the limit or the time-out.
bool read_all(int fd, std::string& out, std::size_t limit) {
  char buffer[4096];
  while (out.size() <= limit) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, kIoTimeoutMs) <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return fail(fmt::format("The instance socket path is too long: {}", text), ErrorKind::Io);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Each later start is read without ever blocking the main loop: its socket is watched on the
// loop, and a peer that has not sent its whole message within this bound is dropped.
constexpr guint kReadBoundMs = 1000;
// Peers being read at once; more are turned away until one finishes.
constexpr std::size_t kMaxPendingPeers = 16;

class LinuxClaim final : public InstanceClaim {
 public:
  LinuxClaim(int lock_fd, int data_lock_fd, int listen_fd, std::filesystem::path socket_path,
             std::filesystem::path data_folder, SecondStartHandler handler)
      : lock_fd_(lock_fd),
        data_lock_fd_(data_lock_fd),
        listen_fd_(listen_fd),
        socket_path_(std::move(socket_path)),
        data_folder_(std::move(data_folder)),
        handler_(std::move(handler)) {
    source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &LinuxClaim::on_ready, this);
  }

  ~LinuxClaim() override {
    if (source_ != 0) g_source_remove(source_);
    while (!peers_.empty())
      drop(peers_.front().get());
    close(listen_fd_);
    unlink(socket_path_.c_str());
    if (data_lock_fd_ >= 0) close(data_lock_fd_);
    close(lock_fd_);  // releases the locks
  }

 private:
  struct Peer {
    LinuxClaim* owner = nullptr;
    int fd = -1;
    std::string message;
    guint read_source = 0;
    guint deadline_source = 0;
  };

  static gboolean on_ready(gint, GIOCondition, gpointer self) {
    static_cast<LinuxClaim*>(self)->accept_pending();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_peer_readable(gint, GIOCondition, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    peer->owner->read_peer(peer);
    return G_SOURCE_CONTINUE;  // read_peer removes the source when the peer is done
  }

  static gboolean on_peer_deadline(gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    peer->deadline_source = 0;  // ends with this call
    peer->owner->drop(peer);
    return G_SOURCE_REMOVE;
  }

  void accept_pending() {
    while (true) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (!peer_is_same_user(fd) || peers_.size() >= kMaxPendingPeers) {
        close(fd);
        continue;
      }
      auto peer = std::make_unique<Peer>();
      peer->owner = this;
      peer->fd = fd;
      peer->read_source =
          g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                        &LinuxClaim::on_peer_readable, peer.get());
      peer->deadline_source =
          g_timeout_add(kReadBoundMs, &LinuxClaim::on_peer_deadline, peer.get());
      peers_.push_back(std::move(peer));
    }
  }

  // Takes what has arrived; at the end of the peer's stream the message is complete.
  void read_peer(Peer* peer) {
    char buffer[4096];
    while (true) {
      const ssize_t n = read(peer->fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) return drop(peer);
      if (n == 0) break;
      peer->message.append(buffer, static_cast<std::size_t>(n));
      if (peer->message.size() > kMaxMessage) return drop(peer);
    }
    bool tell_data_folder = false;
    std::optional<SecondStart> start = parse(peer->message, tell_data_folder);
    if (start) write_all(peer->fd, reply(tell_data_folder));
    drop(peer);
    if (start && handler_) handler_(std::move(*start));
  }

  void drop(Peer* peer) {
    if (peer->read_source != 0) g_source_remove(peer->read_source);
    if (peer->deadline_source != 0) g_source_remove(peer->deadline_source);
    close(peer->fd);
    std::erase_if(peers_, [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
  }

  std::string reply(bool tell_data_folder) const {
    std::string text(kAck);
    if (!tell_data_folder || data_folder_.empty()) return text;
    const nlohmann::json told{{"dataFolder", data_folder_.string()}};
    return text + told.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }

  static std::optional<SecondStart> parse(const std::string& message, bool& tell_data_folder) {
    const auto json = nlohmann::json::parse(message, nullptr, false);
    if (!json.is_object() || !json.contains("args") || !json["args"].is_array() ||
        !json.contains("cwd") || !json["cwd"].is_string()) {
      return std::nullopt;
    }
    tell_data_folder = json.contains(kAskDataFolder) && json[kAskDataFolder] == true;
    SecondStart start;
    for (const auto& arg : json["args"]) {
      if (!arg.is_string()) return std::nullopt;
      start.args.push_back(arg.get<std::string>());
    }
    start.cwd = json["cwd"].get<std::string>();
    return start;
  }

  int lock_fd_;
  int data_lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::filesystem::path data_folder_;
  SecondStartHandler handler_;
  guint source_ = 0;
  std::vector<std::unique_ptr<Peer>> peers_;
};

// The socket named in the data folder's lock file, once its holder has written it whole.
std::optional<std::filesystem::path> socket_named_in(const std::filesystem::path& data_lock_path) {
  auto text = read_whole_file(data_lock_path, kMaxLockRecord);
  if (!text || text->size() < 2 || !text->ends_with('\n')) return std::nullopt;
  text->pop_back();
  if (text->find('\n') != std::string::npos || !text->starts_with('/')) return std::nullopt;
  return std::filesystem::path(*text);
}

// The running instance's answer: the acknowledgement alone (an instance that tells no data
// folder), or followed by the line naming its data folder. Nothing for any other answer.
std::optional<std::optional<std::filesystem::path>> read_reply(const std::string& reply) {
  if (reply == kAck) return std::optional<std::filesystem::path>();
  if (!reply.starts_with(kAck) || !reply.ends_with('\n')) return std::nullopt;
  const auto json = nlohmann::json::parse(reply.substr(kAck.size()), nullptr, false);
  if (!json.is_object() || !json.contains("dataFolder") || !json["dataFolder"].is_string() ||
      json["dataFolder"].get<std::string>().empty()) {
    return std::nullopt;
  }
  return std::optional(std::filesystem::path(json["dataFolder"].get<std::string>()));
}

// `target` names the running instance's socket, or nothing while it is not known yet. Returns the
// data folder it told.
Result<std::optional<std::filesystem::path>> hand_over(
    const std::function<std::optional<std::filesystem::path>()>& target, const SecondStart& self) {
  nlohmann::json json{{"args", self.args}, {"cwd", self.cwd}, {kAskDataFolder, true}};
  const std::string message = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // The running instance may still be starting: its socket appears a moment after its lock.
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  int last_error = ENOENT;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto socket_path = target();
    if (!socket_path) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto address = socket_address(*socket_path);
    if (!address) return fail(address.error());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("Cannot create a socket: " + os_error(errno), ErrorKind::Io);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      std::string reply;
      const bool sent = peer_is_same_user(fd) && write_all(fd, message) &&
                        shutdown(fd, SHUT_WR) == 0 && read_all(fd, reply, kMaxReply);
      close(fd);
      auto told = sent ? read_reply(reply) : std::nullopt;
      if (told) return *told;
      return fail("The running instance did not accept the hand-over.", ErrorKind::Io);
    }
    last_error = errno;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("The running instance cannot be reached: " + os_error(last_error), ErrorKind::Io);
}

// Which instance runs is decided twice: by a lock in the runtime folder, where the running
// instance listens, and by a lock in the data folder, so that two starts with different runtime
// folders (another session's, a changed XDG_RUNTIME_DIR) never run side by side on one data
// folder. The data folder's lock file names the running instance's socket, so a later start
// hands over to it wherever it listens.
class LinuxSingleInstance final : public SingleInstance {
 public:
  explicit LinuxSingleInstance(std::filesystem::path data_folder)
      : data_folder_(std::move(data_folder)) {}

  Result<InstanceOutcome> acquire(const std::string& identifier, const SecondStart& self,
                                  SecondStartHandler on_second_start) override {
    auto dir = runtime_dir();
    if (!dir) return fail(dir.error());
    const auto lock_path = *dir / (identifier + ".lock");
    const auto socket_path = *dir / (identifier + ".sock");

    auto lock_fd = take_lock(lock_path);
    if (!lock_fd) return fail(lock_fd.error());
    if (*lock_fd < 0) {
      auto handed = hand_over([&] { return std::optional(socket_path); }, self);
      if (!handed) return fail(handed.error());
      return InstanceOutcome{InstanceRole::HandedOver, nullptr, std::move(*handed)};
    }

    int data_lock_fd = -1;
    if (!data_folder_.empty()) {
      const auto data_lock_path = data_folder_ / (identifier + ".lock");
      auto made = create_folders(data_folder_, 0700);
      auto data_lock = made ? take_lock(data_lock_path) : Result<int>(fail(made.error()));
      if (!data_lock) {
        close(*lock_fd);
        return fail(data_lock.error());
      }
      if (*data_lock < 0) {
        close(*lock_fd);
        auto handed = hand_over([&] { return socket_named_in(data_lock_path); }, self);
        if (!handed) return fail(handed.error());
        return InstanceOutcome{InstanceRole::HandedOver, nullptr, std::move(*handed)};
      }
      data_lock_fd = *data_lock;
      (void)ftruncate(data_lock_fd, 0);  // an earlier instance's socket is no longer there
    }
    const auto give_up = [&](Error error) -> Result<InstanceOutcome> {
      if (data_lock_fd >= 0) close(data_lock_fd);
      close(*lock_fd);
      return fail(std::move(error));
    };

    auto address = socket_address(socket_path);
    if (!address) return give_up(address.error());
    unlink(socket_path.c_str());  // left behind by an instance that died; we hold the lock now
    const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t old_mask = umask(0077);
    const bool bound =
        listen_fd >= 0 &&
        bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
        listen(listen_fd, 8) == 0;
    const int error = errno;
    umask(old_mask);
    if (!bound) {
      if (listen_fd >= 0) close(listen_fd);
      return give_up(
          Error{fmt::format("Cannot listen on {}: {}", socket_path.string(), os_error(error)),
                ErrorKind::Io});
    }
    if (data_lock_fd >= 0) {
      const std::string record = socket_path.string() + "\n";
      if (pwrite(data_lock_fd, record.data(), record.size(), 0) !=
          static_cast<ssize_t>(record.size())) {
        const int write_error = errno;
        close(listen_fd);
        unlink(socket_path.c_str());
        return give_up(Error{
            fmt::format("Cannot write {}: {}", (data_folder_ / (identifier + ".lock")).string(),
                        os_error(write_error)),
            ErrorKind::Io});
      }
    }
    return InstanceOutcome{
        InstanceRole::Primary,
        std::make_unique<LinuxClaim>(*lock_fd, data_lock_fd, listen_fd, socket_path, data_folder_,
                                     std::move(on_second_start))};
  }

 private:
  // The descriptor holding the lock on `path`, -1 while another process holds it.
  static Result<int> take_lock(const std::filesystem::path& path) {
    auto opened = open_regular_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!opened) {
      return fail(fmt::format("Cannot open {}: {}", path.string(), opened.error().message),
                  ErrorKind::Io);
    }
    if (flock(*opened, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(*opened);
      if (error != EWOULDBLOCK) {
        return fail(fmt::format("Cannot lock {}: {}", path.string(), os_error(error)),
                    ErrorKind::Io);
      }
      return -1;
    }
    return *opened;
  }

  std::filesystem::path data_folder_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_linux_single_instance(std::filesystem::path data_folder) {
  return std::make_unique<LinuxSingleInstance>(std::move(data_folder));
}

}  // namespace torvel::platform
