/*
 * Exercises named threads: the names they run under, how an escaping exception reaches the joiner,
 * stack size, creation failure, and what happens when a handle is dropped, joined twice or joined
 * by its own thread. Workers pass results back either through captured locals, which are read only
 * after join, or through channels where no join can take place. Waits on a channel by the test
 * thread have a time limit, so a broken worker fails the test instead of hanging it.
 */
#include "core/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/channel.h"
#include "core/log.h"
#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

// Asks the system for the calling thread's name, so it has to run inside the worker. Linux keeps
// at most 15 bytes and a NUL, which fits the buffer with room to spare.
std::string os_thread_name() {
  char buffer[32] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

// The full name survives in current_thread_name, while the system name is cut to 15 bytes:
// "Torvel." is 7 and "Insertio" is 8.
TEST(NamedThread, RunsTheBodyUnderItsNames) {
  struct Case {
    std::string name;
    std::string system_name;
  };
  for (const Case& c :
       {Case{"short", "short"}, Case{"Torvel.Insertion.PostWatch", "Torvel.Insertio"},
        Case{"exactly15bytes!", "exactly15bytes!"},
        // "é" takes bytes 14 and 15: it must not be split.
        Case{"Torvel.Dictatxé", "Torvel.Dictatx"}}) {
    std::string seen_full;
    std::string seen_os;
    auto thread = spawn_named_thread(c.name, [&] {
      seen_full = current_thread_name();
      seen_os = os_thread_name();
    });
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->name(), c.name);
    // The join must come before the captured strings are read; it is what makes the worker's
    // writes visible here.
    EXPECT_TRUE(thread->join().has_value());
    EXPECT_EQ(seen_full, c.name);
    EXPECT_EQ(seen_os, c.system_name);
    EXPECT_EQ(system_thread_name(c.name), c.system_name);
  }
}

TEST(NamedThread, CatchesWhatEscapesLogsItAndReportsItOnJoin) {
  testing::TempDataFolder folder;
  ASSERT_TRUE(install_log_file(folder.file("torvel.log")).has_value());
  auto thread = spawn_named_thread("Torvel.Test.Failing",
                                   [] { throw std::runtime_error("model file vanished"); });
  ASSERT_TRUE(thread.has_value());
  // Joining first ensures that the worker has ended, and the log is detached before the assertions
  // below can leave the test early.
  auto joined = thread->join();
  uninstall_log_sink();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "model file vanished");
  EXPECT_NE(folder.read("torvel.log")
                .find("[INFO] thread panicked name=Torvel.Test.Failing error=model file vanished"),
            std::string::npos);

  // An int carries no message, so the error falls back to a fixed text.
  auto odd = spawn_named_thread("odd", [] { throw 3; });
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->join().error().message, "unknown exception");
}

TEST(NamedThread, HonoursALargeStack) {
  std::size_t stack_size = 0;
  auto thread = spawn_named_thread(
      "generated shell context creation",
      [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        // Volatile keeps the compiler from dropping the writes to both ends, which really touch
        // the 4 MiB.
        volatile char big[4 * 1024 * 1024];  // would overflow many default stacks
        big[0] = 1;
        big[sizeof big - 1] = big[0];
      },
      ThreadOptions{8 * 1024 * 1024});
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->join().has_value());
  // At least, not exactly: the system may round the size up.
  EXPECT_GE(stack_size, 8u * 1024 * 1024);
}

// No address space can hold such a stack, so the failure must come back as an error value.
TEST(NamedThread, ReportsTheSystemReasonWhenCreationFails) {
  auto thread = spawn_named_thread(
      "too big", [] {}, ThreadOptions{std::numeric_limits<std::size_t>::max() / 2});
  ASSERT_FALSE(thread.has_value());
  EXPECT_FALSE(thread.error().message.empty());
}

TEST(NamedThread, ADroppedThreadKeepsRunningDetached) {
  Channel<int> done;
  {
    // The channel is captured by value; the copies share one queue, so the worker needs nothing
    // from the handle that dies at the end of the block.
    auto thread = spawn_named_thread("detached", [done] { done.send(1); });
    ASSERT_TRUE(thread.has_value());
  }
  EXPECT_EQ(done.receive_for(std::chrono::seconds(10)), 1);
}

TEST(NamedThread, JoinTwiceIsAnErrorNotACrash) {
  auto thread = spawn_named_thread("once", [] {});
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->join().has_value());
  EXPECT_FALSE(thread->joinable());
  EXPECT_FALSE(thread->join().has_value());
}

// An owner dropped on its own worker (the last reference to it held by a job) joins that worker
// from itself: an error, and the thread is let go rather than left unjoined.
TEST(NamedThread, JoiningItselfIsAnErrorAndLetsTheThreadGo) {
  Channel<NamedThread> handed;
  Channel<std::string> result;
  // The worker blocks until its own handle arrives, so it can't try to join before the move below.
  // A second channel carries the outcome, since no other thread holds the handle any more.
  auto thread = spawn_named_thread("self", [handed, result] {
    auto self = handed.receive();
    auto joined = self->join();
    result.send(joined ? std::string("joined") : joined.error().message);
  });
  ASSERT_TRUE(thread.has_value());
  handed.send(std::move(*thread));
  EXPECT_EQ(result.receive_for(std::chrono::seconds(10)), "A thread cannot wait for its own end.");
}

}  // namespace
}  // namespace torvel
