// Whatever a lent-keys record holds, the start that gives it back changes no code of the keyboard
// map but the ones a run really lent, sends no request it did not build itself (the root window's
// name stays as it was), and neither hangs nor ends: crafted, damaged and special files, on a
// display of the test's own.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "fixtures/temp_data_folder.h"
#include "on_private_display.h"
#include "platform/input_synth.h"
#include "platform/lent_key_record.h"
#include "platform/linux/x11_lent_keys.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace torvel::platform {
namespace {

namespace fs = std::filesystem;

// The core keyboard map, row by row from the lowest key code.
struct KeyMap {
  // Key codes start at min_code, so rows[i] belongs to code min_code + i. With a min_code of 8,
  // code 10 is rows[2].
  int min_code = 0;
  // Keysyms the server reports for each code, the same for the whole map, so every row has this
  // length.
  int per_code = 0;
  std::vector<std::vector<KeySym>> rows;

  // Does no range check: the code must lie between min_code and the code of the last row.
  const std::vector<KeySym>& row(KeyCode code) const { return rows[code - min_code]; }
};

// Xlib returns one flat array with per_code keysyms for each code. With a per_code of 7, the row
// at i = 2 is elements 14 to 20. The rows are copies, so they outlive the XFree.
KeyMap read_map(Display* d) {
  KeyMap map;
  int max_code = 0;
  XDisplayKeycodes(d, &map.min_code, &max_code);
  const int count = max_code - map.min_code + 1;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(map.min_code), count, &map.per_code);
  for (int i = 0; i < count; ++i)
    map.rows.emplace_back(syms + i * map.per_code, syms + (i + 1) * map.per_code);
  XFree(syms);
  return map;
}

// A root window without a name leaves the pointer null, which reads as an empty string.
std::string root_name(Display* d) {
  char* name = nullptr;
  XFetchName(d, DefaultRootWindow(d), &name);
  std::string text = name != nullptr ? name : "";
  if (name != nullptr) XFree(name);
  return text;
}

// Gives the pid of a child that has ended and been waited for, so a record naming it has a lender
// that no longer runs. The child leaves through _exit so that it runs none of the test program's
// exit handlers.
std::uint32_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

class LentKeyRecordContents : public testing::OnPrivateDisplay {};

TEST_F(LentKeyRecordContents, NoRecordChangesMoreThanTheCodesReallyLent) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XStoreName(d, DefaultRootWindow(d), "the root as it was");
  XSync(d, False);
  // Taken before anything is bound: every case is compared with this one map.
  const KeyMap original = read_map(d);
  KeyCode lent_code = 0;
  // Searches from the top for a code whose whole row is empty. 0 stands for "none found", as X key
  // codes begin at 8.
  for (KeyCode code = 255; code > original.min_code && lent_code == 0; --code) {
    const auto& row = original.row(code);
    if (std::all_of(row.begin(), row.end(), [](KeySym s) { return s == NoSymbol; }))
      lent_code = code;
  }
  ASSERT_NE(lent_code, 0) << "the display's keyboard has no spare key code";
  auto secret = x11::lent_keys_secret(d, true);
  ASSERT_TRUE(secret && secret->size() == x11::kLentKeysSecretSize);
  const std::uint32_t ended = ended_process();
  const std::string display = std::getenv("DISPLAY");

  // What a run that was killed while typing a "q" left: the code bound, the record naming it.
  const std::vector<KeySym> lent_syms{XK_q, XK_Q};
  // The proof is computed from the entry and the keysyms its code holds now, so a case that edits
  // the before list has to prove the entry again.
  const auto proved = [&](LentKeyCode key) {
    key.proof = lent_key_proof(*secret, key, {XK_q, XK_Q});
    return key;
  };
  // Its before list is empty, so giving it back leaves the code without a symbol.
  const LentKeyCode really_lent = proved({lent_code, {}, {}});
  // Makes a proof in the usual way but from another secret, so the secret is what is wrong with
  // it.
  const auto forged = [&](LentKeyCode key, std::vector<std::uint64_t> held) {
    key.proof = lent_key_proof("not the display's key!", key, held);
    return key;
  };

  // Where the genuine entry stands: in the display's record, written by plant itself, or in the
  // older shared file, for cases whose plant puts something unusable at the display's path.
  enum class Lent { InTheRecord, InTheOlderRecord };
  struct Case {
    const char* name;
    Lent where;
    // Puts what the case is about at the display's record.
    std::function<void(const fs::path&, const LentKeyRecord& lent)> plant;
    KeySym lent_code_after;  // the first keysym of the lent code once given back
  };
  // A failed ASSERT here leaves only this lambda, not the test.
  const auto write = [](const fs::path& path, const LentKeyRecord& record) {
    ASSERT_TRUE(write_lent_key_record(path, record));
  };
  const auto with = [](LentKeyRecord record, std::vector<LentKeyCode> more) {
    record.keys.insert(record.keys.end(), more.begin(), more.end());
    return record;
  };
  const Case cases[] = {
      {"a before list of 65,536 keysyms, which would wrap the request's length", Lent::InTheRecord,
       [&](const fs::path& path, const LentKeyRecord& lent) {
         // An X request counts its length in 4-byte units in 16 bits: 2 + 65,536 wraps to 2, and
         // the server would read the keysyms as further requests. The code already holds q, so
         // this case rests on the other codes and the root's name.
         LentKeyRecord record = lent;
         record.keys[0].before.assign(65536, XK_q);
         record.keys[0] = proved(record.keys[0]);
         write(path, record);
       },
       XK_q},
      {"a proved entry with more keysyms than a code holds", Lent::InTheRecord,
       [&](const fs::path& path, const LentKeyRecord& lent) {
         // A request's count of keysyms per code is one byte, at most 255. The code was bound to
         // q, so finding w afterwards shows that the entry was still given back.
         LentKeyRecord record = lent;
         record.keys[0].before.assign(300, XK_w);
         record.keys[0] = proved(record.keys[0]);
         write(path, record);
       },
       XK_w},
      {"codes never lent: a letter, Return and Shift", Lent::InTheRecord,
       [&](const fs::path& path, const LentKeyRecord& lent) {
         const KeyCode a = XKeysymToKeycode(d, XK_a);
         const KeyCode ret = XKeysymToKeycode(d, XK_Return);
         const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
         // In turn: no proof, a proof from another secret, a made-up proof, and a second entry for
         // the lent code. Were that last one honoured, the code would end as Return instead of
         // empty.
         write(path, with(lent, {{a, {XK_q}, {}},
                                 forged({ret, {}, {}}, {XK_Return}),
                                 {shift, {}, "0123456789abcdef"},
                                 forged({lent_code, {XK_Return}, {}}, {XK_q, XK_Q})}));
       },
       NoSymbol},
      {"an entry for each of 248 codes", Lent::InTheRecord,
       [&](const fs::path& path, const LentKeyRecord& lent) {
         LentKeyRecord record = lent;
         for (std::uint32_t code = 8; code <= 255; ++code) {
           if (code != lent_code) record.keys.push_back({code, {}, {}});
         }
         // Beyond the 8 bits of a key code: cut to a KeyCode, 300 would become 44.
         record.keys.push_back({300, {}, {}});
         write(path, record);
       },
       NoSymbol},
      {"a FIFO", Lent::InTheOlderRecord,
       [](const fs::path& path, const LentKeyRecord&) {
         // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       NoSymbol},
      {"a link to /dev/zero", Lent::InTheOlderRecord,
       [](const fs::path& path, const LentKeyRecord&) { fs::create_symlink("/dev/zero", path); },
       NoSymbol},
      {"damaged JSON", Lent::InTheOlderRecord,
       [](const fs::path& path, const LentKeyRecord&) {
         ASSERT_TRUE(write_whole_file(path, "{\"pid\": 12, \"display\": \":1\", \"keys\": [{\"co"));
       },
       NoSymbol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    torvel::testing::TempDataFolder folder;
    const auto older = folder.file("Torvel/lent-keys.json");
    const auto ours = lent_key_record_for_display(older, display);
    // Needed before plant runs: mkfifo and create_symlink make no parent folders.
    ASSERT_TRUE(create_folders(older.parent_path()));
    const LentKeyRecord lent{ended, display, {really_lent}};
    XChangeKeyboardMapping(d, lent_code, 2, const_cast<KeySym*>(lent_syms.data()), 1);
    // Xlib buffers requests. Without the sync, give_back_lent_keys, which is not handed this
    // connection, could still see the code unbound.
    XSync(d, False);
    if (c.where == Lent::InTheOlderRecord) {
      ASSERT_TRUE(write_lent_key_record(older, lent));
    }
    c.plant(ours, lent);

    auto given = give_back_lent_keys(older);
    ASSERT_TRUE(given) << given.error().message;

    const KeyMap after = read_map(d);
    for (std::size_t i = 0; i < after.rows.size(); ++i) {
      const auto code = static_cast<KeyCode>(original.min_code + static_cast<int>(i));
      if (code == lent_code) continue;
      EXPECT_EQ(after.rows[i], original.rows[i]) << "key code " << int(code) << " changed";
    }
    EXPECT_EQ(after.row(lent_code)[0], c.lent_code_after);
    EXPECT_EQ(root_name(d), "the root as it was");
    // Nothing is left at the path that a later start would trip over again.
    std::error_code error;
    // symlink_status looks at the link itself, so a link left behind is found whatever it points
    // to.
    EXPECT_EQ(fs::symlink_status(ours, error).type(), fs::file_type::not_found);
    if (c.where == Lent::InTheOlderRecord) {
      EXPECT_FALSE(fs::exists(older));
    }

    // Some cases leave q or w on the code. Emptying the whole row brings back the original map for
    // the next case.
    std::vector<KeySym> nothing(static_cast<std::size_t>(original.per_code), NoSymbol);
    XChangeKeyboardMapping(d, lent_code, original.per_code, nothing.data(), 1);
    XSync(d, False);
  }
  XCloseDisplay(d);
}

}  // namespace
}  // namespace torvel::platform
