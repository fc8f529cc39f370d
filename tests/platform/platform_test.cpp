/*
 * Exercises the platform layer against real environment variables, files, locks and Unix sockets,
 * each kept inside a temporary folder where one is needed. The folders in question are found
 * through the environment, so a scoped override has to be in place before the code under test runs
 * and must last until it is done. The single-instance tests play both sides in one process: the
 * running instance answers from the GLib main loop on the test thread, while the later start waits
 * on another thread. The test thread therefore has to keep turning that loop until the other side
 * finishes, or neither would get any further.
 */
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/temp_data_folder.h"
#include "platform/autostart.h"
#include "platform/opener.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"

namespace torvel::platform {
namespace {

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  // The old value is copied into a string before the variable changes, because the pointer from
  // getenv may not stay valid after setenv or unsetenv. A nullopt value removes the variable,
  // which is not the same as setting it to an empty string.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back what the constructor found. Nested overrides of one name unwind correctly because
  // scopes end in reverse order.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  // nullopt means the variable was not set before, so the destructor removes it instead of leaving
  // an empty one.
  std::optional<std::string> old_;
};

// Each block takes away the source that won before it: APPDATA beats XDG_CONFIG_HOME, which beats
// HOME with .config appended, and with none of them there is no folder at all.
TEST(UserDirs, ConfigBaseOrder) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv appdata("APPDATA", "/a");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x");
    EXPECT_EQ(user_config_base(), std::filesystem::path("/a"));
  }
  {
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x");
    EXPECT_EQ(user_config_base(), std::filesystem::path("/x"));
    EXPECT_EQ(autostart_dir(), std::filesystem::path("/x/autostart"));
  }
  {
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(user_config_base(), std::filesystem::path("/home/u/.config"));
    // Hides HOME a second time within the outer override. When the block ends, /home/u comes back
    // first, and the value from before the test only at the end of the test.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(user_config_base(), std::nullopt);
  }
}

TEST(Opener, OnlyWebMailAndTelephoneAddressesLeave) {
  // The upper-case address shows that the scheme is compared without regard to case.
  for (const char* url :
       {"https://torvel.app", "http://x", "mailto:a@b.c", "tel:+4912345", "HTTPS://EXAMPLE.COM"}) {
    EXPECT_TRUE(is_openable_url(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://x",
                          "torvel://app/", "smb://host/share", " https://x", "http\x1a//x", ""}) {
    EXPECT_FALSE(is_openable_url(url)) << url;
  }
}

TEST(Autostart, EntryIsWrittenAndRemoved) {
  testing::TempDataFolder folder;
  // Sends the entry to the temporary folder, so the autostart settings of whoever runs the test
  // stay untouched.
  ScopedEnv xdg("XDG_CONFIG_HOME", folder.path().string());
  // The path holds a space and a dollar sign on purpose, as both need care in the Exec line.
  auto autostart = make_xdg_autostart("Torvel", "/opt/tor vel/$bin/torvel_voice");
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_EQ(autostart->is_enabled(), true);
  // The space requires quotes around the path, and the dollar sign is escaped twice: quoting turns
  // $bin into \$bin, then the escaping of string values in desktop files doubles the backslash.
  // The file thus holds two backslashes before $bin, written as four in this literal.
  EXPECT_EQ(folder.read("autostart/Torvel.desktop"),
            "[Desktop Entry]\nType=Application\nName=Torvel\n"
            "Exec=\"/opt/tor vel/\\\\$bin/torvel_voice\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart->disable().has_value());
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_TRUE(autostart->disable().has_value());  // already off
}

TEST(SingleInstance, SecondStartHandsOverToTheFirst) {
  testing::TempDataFolder folder;
  ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().string());
  auto service = make_linux_single_instance();
  // Declared before the claim whose callback refers to it, so it is destroyed after the claim.
  std::vector<SecondStart> received;
  auto first = service->acquire("test.instance", {},
                                [&](SecondStart start) { received.push_back(std::move(start)); });
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_EQ(first->role, InstanceRole::Primary);

  // The second start waits for the first one's answer, which comes from its main loop.
  auto second = std::async(std::launch::async, [] {
    // A non-ASCII argument and a folder with a space show that both survive the transfer
    // unchanged. No callback is given because this start is expected to hand over, not to receive.
    return make_linux_single_instance()->acquire(
        "test.instance", SecondStart{{"--flag", "é"}, "/work dir"}, nullptr);
  });
  // Waiting on the future alone would block for good, as the answer needs this thread. FALSE keeps
  // the iteration from blocking, so the loop notices a finished start even when no further event
  // arrives.
  while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
  }
  auto outcome = second.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->role, InstanceRole::HandedOver);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"--flag", "é"}));
  EXPECT_EQ(received[0].cwd, "/work dir");

  // Once the first instance ends, the next start becomes the running one.
  first->claim.reset();
  // Runs on the test thread without turning the loop, which works because no running instance is
  // left to wait for.
  auto third = service->acquire("test.instance", {}, nullptr);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->role, InstanceRole::Primary);
}

// The data folder decides as well: a start on the data folder an instance runs on hands over to
// it even from another runtime folder, while starts on two data folders with two runtime folders
// both run.
TEST(SingleInstance, OneInstanceRunsPerDataFolderWhateverTheRuntimeFolder) {
  struct Case {
    const char* name;
    bool same_data_folder;
    bool same_runtime_folder;
    InstanceRole second_role;
  };
  for (const Case& c : {
           Case{"same data, other runtime", true, false, InstanceRole::HandedOver},
           Case{"same data, same runtime", true, true, InstanceRole::HandedOver},
           Case{"other data, other runtime", false, false, InstanceRole::Primary},
       }) {
    SCOPED_TRACE(c.name);
    testing::TempDataFolder folder;
    for (const char* sub : {"run-1", "run-2"})
      std::filesystem::create_directories(folder.file(sub));
    const auto data_1 = folder.file("data-1/Torvel");
    const auto data_2 = c.same_data_folder ? data_1 : folder.file("data-2/Torvel");
    // Wrapped in an optional so that it can be filled inside the block below and still hold its
    // claim after that block has restored the environment.
    std::optional<Result<InstanceOutcome>> first;
    std::vector<SecondStart> received;
    {
      ScopedEnv runtime("XDG_RUNTIME_DIR", folder.file("run-1").string());
      first = make_linux_single_instance(data_1)->acquire(
          "test.data", {}, [&](SecondStart start) { received.push_back(std::move(start)); });
    }
    ASSERT_TRUE(first->has_value()) << (*first).error().message;
    ASSERT_EQ((*first)->role, InstanceRole::Primary);

    // Set before the second thread starts and restored after it has finished, since changing the
    // environment while another thread reads it is a data race.
    ScopedEnv runtime("XDG_RUNTIME_DIR",
                      folder.file(c.same_runtime_folder ? "run-1" : "run-2").string());
    auto second = std::async(std::launch::async, [&] {
      return make_linux_single_instance(data_2)->acquire("test.data", SecondStart{{"--again"}, "/"},
                                                         nullptr);
    });
    while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
    }
    auto outcome = second.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->role, c.second_role);
    // A start that becomes primary itself must leave nothing with the first: one message for the
    // two rows sharing a data folder, none for the last.
    EXPECT_EQ(received.size(), c.second_role == InstanceRole::HandedOver ? 1u : 0u);

    // Once the first instance ends, a start on its data folder from the other runtime folder
    // runs.
    outcome->claim.reset();
    (*first)->claim.reset();
    // The runtime folder of the second start is still set here. In the last row that start was
    // primary there, so its claim had to be released as well as the first one before this start
    // could run.
    auto next = make_linux_single_instance(data_1)->acquire("test.data", {}, nullptr);
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(next->role, InstanceRole::Primary);
  }
}

// Connects to `socket`, sends `message`, ends the sending side and reads the whole answer while
// the main loop runs (the running instance answers from it).
std::string answer_to(const std::filesystem::path& socket_path, const std::string& message) {
  // The exchange blocks in read until the answer is complete, so it gets a thread of its own while
  // the caller turns the loop.
  auto exchange = std::async(std::launch::async, [&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and one byte is left out of the copy, so the path stays
    // terminated. A path that does not fit would be cut short.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // Stays empty when the connection, the write or the shutdown fails, as well as when the peer
    // closes without answering. Shutting down the sending side marks the end of the message while
    // the answer can still be read.
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size()) &&
        shutdown(fd, SHUT_WR) == 0) {
      char buffer[512];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
  });
  while (exchange.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE);
  return exchange.get();
}

// The running instance tells its data folder to a later start that asks for it, and gives a start
// of an earlier version, which does not ask, the one answer it knows.
TEST(SingleInstance, TheRunningInstanceTellsItsDataFolderToAStartThatAsks) {
  testing::TempDataFolder folder;
  ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().string());
  // The quotes in the folder name have to be escaped in the JSON answer, which a plain name would
  // not show.
  const auto data = folder.file("data \"1\"/Torvel");
  auto first = make_linux_single_instance(data)->acquire("test.tell", {}, nullptr);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_EQ(first->role, InstanceRole::Primary);
  const auto socket_path = folder.file("test.tell.sock");
  struct Case {
    const char* name;
    std::string message;
    std::string answer;
  };
  // The acknowledgement is always the first line; the data folder follows as a line of JSON only
  // when asked for. A message whose args is not a list gets no answer.
  const Case cases[] = {
      {"a start that does not ask", R"({"args":[],"cwd":"/"})", "ok\n"},
      {"a start that asks", R"({"args":[],"cwd":"/","tellDataFolder":true})",
       "ok\n" + nlohmann::json{{"dataFolder", data.string()}}.dump() + "\n"},
      {"not a start", R"({"args":"x"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_to(socket_path, c.message), c.answer);
  }

  // A later start hears it, whichever lock it meets.
  for (const auto& second_data : {data, folder.file("data-2/Torvel")}) {
    // With the same data folder the start meets that folder's lock; with data-2 only the shared
    // runtime folder ties it to the first instance.
    SCOPED_TRACE(second_data.string());
    auto second = std::async(std::launch::async, [&] {
      return make_linux_single_instance(second_data)->acquire("test.tell", {}, nullptr);
    });
    while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    auto outcome = second.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->role, InstanceRole::HandedOver);
    // The folder told is the running instance's, even where the later start was given data-2.
    EXPECT_EQ(outcome->running_data_folder, data);
  }
}

// A later start reads what an instance answers: the plain acknowledgement of an earlier version
// (no data folder told), or the acknowledgement and the data folder; anything else is no
// hand-over.
TEST(SingleInstance, ALaterStartReadsTheRunningInstancesAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    bool handed_over;
    std::optional<std::filesystem::path> data_folder;
  };
  const Case cases[] = {
      {"an earlier version's answer", "ok\n", true, std::nullopt},
      {"with the data folder", "ok\n{\"dataFolder\":\"/home/u/.config/Torvel\"}\n", true,
       "/home/u/.config/Torvel"},
      {"an empty data folder", "ok\n{\"dataFolder\":\"\"}\n", false, std::nullopt},
      {"a damaged line", "ok\n{\"dataFolder\":\n", false, std::nullopt},
      {"a refusal", "no\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDataFolder folder;
    ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().string());
    // The running instance: the runtime folder's lock held, answering on its socket.
    const int lock = open(folder.file("test.answer.lock").c_str(), O_RDWR | O_CREAT, 0600);
    // A flock belongs to the open file description, so another open of the same file finds it
    // taken even within this process.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder.file("test.answer.sock").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening begins before the thread exists, so a connection made before accept is reached
    // simply waits in the queue.
    ASSERT_EQ(listen(listener, 1), 0);
    // Reads until the start closes its sending side, and only then answers; closing the socket
    // afterwards marks the end of the answer.
    std::thread instance([&] {
      const int peer = accept(listener, nullptr, nullptr);
      char buffer[512];
      while (read(peer, buffer, sizeof buffer) > 0) {
      }
      (void)write(peer, c.answer.data(), c.answer.size());
      close(peer);
    });
    // Can block on the test thread, because here the answer comes from the thread above and not
    // from the main loop.
    auto outcome = make_linux_single_instance()->acquire("test.answer", {}, nullptr);
    instance.join();
    close(listener);
    close(lock);
    ASSERT_EQ(outcome.has_value(), c.handed_over)
        << (outcome ? "handed over" : outcome.error().message);
    // The refused answers end here, as there is no outcome to look into.
    if (!outcome) continue;
    EXPECT_EQ(outcome->role, InstanceRole::HandedOver);
    EXPECT_EQ(outcome->running_data_folder, c.data_folder);
  }
}

// A later start that connects and then sends nothing must not hold up the running instance's
// main loop, nor keep a well-behaved start from handing over.
TEST(SingleInstance, AStalledPeerNeitherFreezesTheLoopNorBlocksOthers) {
  testing::TempDataFolder folder;
  ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().string());
  std::vector<SecondStart> received;
  auto first = make_linux_single_instance()->acquire(
      "test.stall", {}, [&](SecondStart start) { received.push_back(std::move(start)); });
  ASSERT_TRUE(first.has_value()) << first.error().message;

  const int stalled = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder.path() / "test.stall.sock").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Succeeds although the main loop is not turning, since the kernel queues the connection for the
  // listener.
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The 8 bytes are the start of a JSON object that never ends, and the sending side stays open,
  // so the instance can see neither a whole message nor an end of input.
  ASSERT_EQ(write(stalled, "{\"args\":", 8), 8);

  auto second = std::async(std::launch::async, [] {
    return make_linux_single_instance()->acquire("test.stall", SecondStart{{"--again"}, "/"},
                                                 nullptr);
  });
  // Every turn of the loop stays short while the stalled peer is connected; the stalled peer is
  // let go within a few seconds.
  auto slowest = std::chrono::steady_clock::duration::zero();
  bool stalled_dropped = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  // Ends early only when the stalled peer has been dropped and the second start is done; otherwise
  // the four seconds bound it.
  while (
      std::chrono::steady_clock::now() < until &&
      (!stalled_dropped || second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)) {
    const auto before = std::chrono::steady_clock::now();
    g_main_context_iteration(nullptr, FALSE);
    // Only the iteration is timed, so the wait in poll below does not count towards the slowest
    // turn.
    slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
    pollfd watch{stalled, POLLIN, 0};
    char byte = 0;
    // A read of 0 is the end of the stream, meaning the instance closed its side. The 5 ms poll
    // also paces the loop until then.
    if (!stalled_dropped && poll(&watch, 1, 5) > 0 && read(stalled, &byte, 1) == 0) {
      stalled_dropped = true;
    }
  }
  close(stalled);
  EXPECT_LT(slowest, std::chrono::milliseconds(500));
  EXPECT_TRUE(stalled_dropped);
  // The loop no longer turns during this wait, so it helps only a start that has what it needs
  // from the instance.
  ASSERT_EQ(second.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  auto outcome = second.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->role, InstanceRole::HandedOver);
  // The unfinished message of the stalled peer must never be delivered as a start.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, std::vector<std::string>{"--again"});
}

}  // namespace
}  // namespace torvel::platform
