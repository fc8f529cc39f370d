// The record of lent key codes: the user's alone, gone once nothing is lent, and given back only
// for a process that no longer runs and only on the display it names.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/file_io.h"
#include "fixtures/temp_data_folder.h"
#include "on_private_display.h"
#include "platform/input_synth.h"
#include "platform/lent_key_record.h"
#include "platform/linux/x11_lent_keys.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace torvel::platform {
namespace {

TEST(LentKeyRecord, IsWrittenForTheUserAloneAndRemovedOnceNothingIsLent) {
  torvel::testing::TempDataFolder folder;
  const auto path = folder.file("Torvel/lent-keys.json");
  const LentKeyRecord record{4242, ":7", {{201, {}}, {202, {0x61, 0x41}}}};
  ASSERT_TRUE(write_lent_key_record(path, record));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto read = read_lent_key_record(path);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, record);

  ASSERT_TRUE(write_lent_key_record(path, LentKeyRecord{4242, ":7", {}}));
  EXPECT_FALSE(std::filesystem::exists(path));
  read = read_lent_key_record(path);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, std::nullopt);
}

// A process that ended but was not yet waited for counts as ended: a typing program killed by
// its parent is given back for before the parent has reaped it.
TEST(LentKeyRecord, AProcessThatEndedDoesNotRun) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Ended, not yet waited for.
  for (int i = 0; i < 200 && process_running(static_cast<std::uint32_t>(child)); ++i)
    ::usleep(10000);
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(child)));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(child)));
  EXPECT_TRUE(process_running(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(process_running(0));
}

// A record names the process that lent the keys by its pid, start, program and boot: a process
// that got the pid later is not the lender, and does not keep a key lent. A record of an older
// run names the pid alone; a process that started after the record was written is not its
// lender either.
TEST(LentKeyRecord, ThePidAloneDoesNotMakeAProcessTheLender) {
  const auto parent = static_cast<std::uint32_t>(::getppid());
  const auto start = process_start_time(parent);
  ASSERT_TRUE(start);
  const std::string program = process_executable(parent);
  ASSERT_FALSE(program.empty());
  const LentKeyRecord ours = lender_identity();
  ASSERT_FALSE(ours.boot_id.empty());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const auto ended = static_cast<std::uint32_t>(child);

  const auto now = std::filesystem::file_time_type::clock::now();
  const auto long_ago = now - std::chrono::hours(24 * 365 * 20);
  const auto lender = [&](std::uint32_t pid, std::uint64_t start_time, std::string executable,
                          std::string boot) {
    return LentKeyRecord{pid, ":0", {{201, {}}}, start_time, executable, boot};
  };
  struct Case {
    const char* name;
    LentKeyRecord record;
    std::filesystem::file_time_type written;
    bool running;
  };
  const Case cases[] = {
      {"the lender, still running", lender(parent, *start, program, ours.boot_id), now, true},
      {"another start under its pid", lender(parent, *start + 1, program, ours.boot_id), now,
       false},
      {"another program under its pid", lender(parent, *start, "/usr/bin/other", ours.boot_id), now,
       false},
      {"another boot", lender(parent, *start, program, "00000000-0000-0000-0000-000000000000"), now,
       false},
      {"the lender, ended", lender(ended, *start, program, ours.boot_id), now, false},
      {"an older run's record written while the process ran", lender(parent, 0, "", ""), now, true},
      {"an older run's record written before the process started", lender(parent, 0, "", ""),
       long_ago, false},
      {"an older run's record of a process that ended", lender(ended, 0, "", ""), now, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lender_still_running(c.record, c.written), c.running);
  }

  // A record this process writes names it, and proves it the lender.
  EXPECT_EQ(ours.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(ours.start_time, process_start_time(ours.pid));
  EXPECT_EQ(ours.executable, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(lender_still_running(ours, now));
}

// A lender that keeps its memory private, as Torvel does, hides its program from the user's other
// processes: a program that cannot be read is not another program. A kernel thread stands in for
// it here, whose program nobody can read.
TEST(LentKeyRecord, ALenderWhoseProgramCannotBeReadStillLends) {
  constexpr std::uint32_t kKernelThreads = 2;
  const auto start = process_start_time(kKernelThreads);
  if (!start || !process_executable(kKernelThreads).empty()) {
    GTEST_SKIP() << "process 2 is no kernel thread here";
  }
  const LentKeyRecord record{
      kKernelThreads,           ":0", {{201, {}}}, *start, "/usr/bin/torvel_voice",
      lender_identity().boot_id};
  EXPECT_TRUE(lender_still_running(record, std::filesystem::file_time_type::clock::now()));
}

// A record of an older run, without the process's marks, reads as it was written.
TEST(LentKeyRecord, ARecordOfAnOlderRunIsRead) {
  torvel::testing::TempDataFolder folder;
  const auto path = folder.file("Torvel/lent-keys-_7.json");
  ASSERT_TRUE(create_folders(path.parent_path()));
  ASSERT_TRUE(write_file_atomically(
      path, R"({"pid":4242,"display":":7","keys":[{"code":201,"before":[]}]})", 0600));
  auto read = read_lent_key_record(path);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, (LentKeyRecord{4242, ":7", {{201, {}}}}));
}

// What give_back_lent_keys leaves alone: the record of a process that still runs (it gives back
// its own), and a record of another display; both stay for later.
TEST(LentKeyRecord, ARunningProcessOrAnotherDisplayKeepsItsRecord) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
  torvel::testing::TempDataFolder folder;
  const auto path = folder.file("Torvel/lent-keys.json");
  struct Case {
    const char* name;
    LentKeyRecord record;
  };
  LentKeyRecord marked = lender_identity();
  marked.pid = static_cast<std::uint32_t>(::getppid());
  marked.start_time = process_start_time(marked.pid).value_or(0);
  marked.executable = process_executable(marked.pid);
  marked.display = display;
  marked.keys = {{201, {}}};
  const Case cases[] = {
      {"a running process", {static_cast<std::uint32_t>(::getppid()), display, {{201, {}}}}},
      {"a running process named by every mark", marked},
      {"another display", {999999999u, ":4093", {{201, {}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_lent_key_record(path, c.record));
    auto given = give_back_lent_keys(path);
    ASSERT_TRUE(given) << given.error().message;
    EXPECT_EQ(*given, 0);
    auto kept = read_lent_key_record(path);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept, c.record);
  }
}

// Every way of naming a display gives one record, and each display has its own.
TEST(LentKeyRecord, EachDisplayHasItsOwnRecord) {
  const std::filesystem::path base = "/data/Torvel/lent-keys.json";
  struct Case {
    const char* display;
    const char* identity;
    const char* file;
  };
  const Case cases[] = {
      {":0", ":0", "lent-keys-_0.json"},
      {":0.0", ":0", "lent-keys-_0.json"},
      {"unix:0.1", ":0", "lent-keys-_0.json"},
      {":93", ":93", "lent-keys-_93.json"},
      {"localhost:10.0", "localhost:10", "lent-keys-localhost_10.json"},
      {"", "", "lent-keys-.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(display_identity(c.display), c.identity);
    EXPECT_EQ(lent_key_record_for_display(base, c.display), base.parent_path() / c.file);
  }
}

// Key codes of the display's keyboard without any symbol, as a run lends them.
std::vector<KeyCode> spare_key_codes(Display* d) {
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  std::vector<KeyCode> spare;
  for (int code = max_code; code >= min_code && spare.size() < 2; --code) {
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &per_code);
    bool empty = true;
    for (int i = 0; syms != nullptr && i < per_code; ++i)
      empty = empty && syms[i] == NoSymbol;
    if (syms != nullptr) XFree(syms);
    if (empty) spare.push_back(static_cast<KeyCode>(code));
  }
  return spare;
}

KeySym first_symbol(Display* d, KeyCode code) {
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(d, code, 1, &per_code);
  const KeySym first = syms != nullptr && per_code > 0 ? syms[0] : NoSymbol;
  if (syms != nullptr) XFree(syms);
  return first;
}

// The tests that bind spare key codes do it on a display of their own: on the shared one, a test
// typing beside them lends the same spare codes.
class LentKeyRecordOnItsDisplay : public torvel::testing::OnPrivateDisplay {};

// The next start on a display gives back what its record names, and what the one file that
// served every display names, and leaves another display's record for that display's next start.
TEST_F(LentKeyRecordOnItsDisplay, TheNextStartGivesBackItsDisplaysRecordAndLeavesAnothers) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const auto spare = spare_key_codes(d);
  ASSERT_EQ(spare.size(), 2u) << "the display's keyboard has no spare key codes";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const auto ended = static_cast<std::uint32_t>(child);
  torvel::testing::TempDataFolder folder;
  const auto base = folder.file("Torvel/lent-keys.json");
  const auto ours = lent_key_record_for_display(base, display);
  const auto theirs = lent_key_record_for_display(base, ":4093");
  // What a killed run left: two spare codes bound to letters of a password, named in the records.
  for (const KeyCode code : spare) {
    KeySym sym = code == spare[0] ? XK_q : XK_w;
    XChangeKeyboardMapping(d, code, 1, &sym, 1);
  }
  XSync(d, False);
  // Each entry proves what its code holds, as a lending run writes it.
  auto secret = x11::lent_keys_secret(d, true);
  ASSERT_TRUE(secret) << secret.error().message;
  const auto lent = [&](KeyCode code) {
    LentKeyCode key{code, {}, {}};
    key.proof = lent_key_proof(*secret, key, x11::first_group_keysyms(d, code));
    return key;
  };
  ASSERT_TRUE(write_lent_key_record(ours, {ended, display, {lent(spare[0])}}));
  // The other names a pid another program runs under now: a process that started after the
  // lender ended.
  LentKeyRecord reused = lender_identity();
  reused.pid = static_cast<std::uint32_t>(::getppid());
  reused.start_time = process_start_time(reused.pid).value_or(0) + 1;
  reused.display = std::string(display) + ".0";
  reused.keys = {lent(spare[1])};
  ASSERT_TRUE(write_lent_key_record(base, reused));
  const LentKeyRecord other{ended, ":4093", {{201, {}}}};
  ASSERT_TRUE(write_lent_key_record(theirs, other));
  EXPECT_EQ(first_symbol(d, spare[0]), static_cast<KeySym>(XK_q));

  auto given = give_back_lent_keys(base);
  ASSERT_TRUE(given) << given.error().message;
  EXPECT_EQ(*given, 2);
  EXPECT_EQ(first_symbol(d, spare[0]), static_cast<KeySym>(NoSymbol));
  EXPECT_EQ(first_symbol(d, spare[1]), static_cast<KeySym>(NoSymbol));
  XCloseDisplay(d);
  EXPECT_FALSE(std::filesystem::exists(ours));
  EXPECT_FALSE(std::filesystem::exists(base));
  auto kept = read_lent_key_record(theirs);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, other);
}

// A start while another run on the display types (or is stopped while it types, holding its
// turn) does not wait for it: it gives nothing back then, and the record waits for the next start.
TEST_F(LentKeyRecordOnItsDisplay, AStartWhileAnotherRunTypesDoesNotWaitForItsTurn) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const auto spare = spare_key_codes(d);
  ASSERT_FALSE(spare.empty()) << "the display's keyboard has no spare key codes";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  torvel::testing::TempDataFolder folder;
  const auto base = folder.file("Torvel/lent-keys.json");
  KeySym sym = XK_q;
  XChangeKeyboardMapping(d, spare[0], 1, &sym, 1);
  XSync(d, False);
  auto secret = x11::lent_keys_secret(d, true);
  ASSERT_TRUE(secret) << secret.error().message;
  LentKeyCode key{spare[0], {}, {}};
  key.proof = lent_key_proof(*secret, key, x11::first_group_keysyms(d, spare[0]));
  ASSERT_TRUE(write_lent_key_record(lent_key_record_for_display(base, display),
                                    {static_cast<std::uint32_t>(child), display, {key}}));

  auto typing = x11::take_lent_keys_turn(display);
  ASSERT_TRUE(typing) << typing.error().message;
  auto given = give_back_lent_keys(base);
  ASSERT_TRUE(given) << given.error().message;
  EXPECT_EQ(*given, 0);
  EXPECT_EQ(first_symbol(d, spare[0]), static_cast<KeySym>(XK_q));

  typing->release();
  given = give_back_lent_keys(base);
  ASSERT_TRUE(given) << given.error().message;
  EXPECT_EQ(*given, 1);
  EXPECT_EQ(first_symbol(d, spare[0]), static_cast<KeySym>(NoSymbol));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace torvel::platform
