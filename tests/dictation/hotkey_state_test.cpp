/*
 * Drives the hotkey state machine with scripted key sequences, without a keyboard or a thread.
 * run() keeps its own set of held keys, passes each step to apply_key_event() and writes the
 * resulting events as a string, "A" for Activated and "D" for Deactivated. The case table covers
 * hold mode (0) and toggle mode (nonzero), and the last tests cover clearing and reconfiguring the
 * state. The state belongs to the caller and lasts between runs, while the held keys start empty
 * in each run.
 */
#include "dictation/hotkey_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace torvel::dictation {
namespace {

// One step of a key sequence: a key goes down or up; the held set follows the keys, so the live
// modifier state reads as a real keyboard would after the event.
struct Step {
  int virtual_key;
  bool down;
};

// Maps the left and right codes of a modifier to its side-neutral code: 160 and 161 give 16
// (shift), 162 and 163 give 17 (ctrl), 164 and 165 give 18 (alt). Other keys, the left and right
// Win keys included, stay distinct.
int generic_of(int vk) {
  switch (vk) {
    case 160:
    case 161:
    case 16:
      return 16;
    case 162:
    case 163:
    case 17:
      return 17;
    case 164:
    case 165:
    case 18:
      return 18;
    default:
      return vk;
  }
}

std::string run(HotkeyHookState& state, const std::vector<Step>& steps) {
  std::multiset<int> held;
  std::string events;
  for (const Step& step : steps) {
    if (step.down) {
      // A repeated key-down leaves a single entry, as a held key is still one key.
      if (!held.contains(step.virtual_key)) held.insert(step.virtual_key);
    } else {
      held.erase(step.virtual_key);
    }
    // Built after the held set was updated, so a modifier's own release already reads as up. With
    // 163 held, asking for 17 gives true.
    auto modifier_held = [&held](int generic) {
      for (int key : held) {
        if (generic_of(key) == generic) return true;
      }
      return false;
    };
    // A step that causes no event adds nothing, so a string can be shorter than its sequence: six
    // steps of press, repeat and release give "AD".
    if (auto event = apply_key_event(state, step.virtual_key, step.down, modifier_held)) {
      events += *event == HotkeyEvent::Activated ? "A" : "D";
    }
  }
  return events;
}

constexpr int kLCtrl = 162, kRCtrl = 163, kLShift = 160, kLAlt = 164, kWin = 0x5B, kRWin = 0x5C;

// The flags come in the order ctrl, shift, alt, so hotkey(0, 'R', true, false, true) is ctrl+alt+R
// in hold mode.
HotkeyHookState hotkey(int mode, int vk, bool ctrl, bool shift = false, bool alt = false) {
  HotkeyHookState state;
  state.mode = mode;
  state.virtual_key = vk;
  state.ctrl = ctrl;
  state.shift = shift;
  state.alt = alt;
  return state;
}

TEST(HotkeyState, KeySequences) {
  struct Case {
    const char* name;
    HotkeyHookState state;
    std::vector<Step> steps;
    const char* events;
  };
  const Case cases[] = {
      {"hold ctrl+win: press, repeat, release",
       hotkey(0, kWin, true),
       {{kLCtrl, true}, {kWin, true}, {kWin, true}, {kWin, true}, {kWin, false}, {kLCtrl, false}},
       "AD"},
      {"hold: win first, ctrl second does not start",
       hotkey(0, kWin, true),
       {{kWin, true}, {kLCtrl, true}, {kLCtrl, false}, {kWin, false}},
       ""},
      {"hold: releasing ctrl first ends the dictation once",
       hotkey(0, kWin, true),
       {{kLCtrl, true}, {kWin, true}, {kLCtrl, false}, {kWin, false}},
       "AD"},
      {"hold: extra modifiers do not prevent a match",
       hotkey(0, kWin, true),
       {{kLCtrl, true}, {kLShift, true}, {kWin, true}, {kWin, false}},
       "AD"},
      {"hold: right ctrl satisfies ctrl",
       hotkey(0, kWin, true),
       {{kRCtrl, true}, {kWin, true}, {kWin, false}},
       "AD"},
      {"hold: right win is not the left win",
       hotkey(0, kWin, true),
       {{kLCtrl, true}, {kRWin, true}, {kRWin, false}},
       ""},
      {"hold: key 17 without modifiers matches either ctrl",
       hotkey(0, 17, false),
       {{kRCtrl, true}, {kRCtrl, false}, {kLCtrl, true}, {kLCtrl, false}},
       "ADAD"},
      {"hold: missing modifier does not start",
       hotkey(0, 'R', true, false, true),
       {{kLCtrl, true}, {'R', true}, {'R', false}},
       ""},
      {"hold: ctrl+alt+R",
       hotkey(0, 'R', true, false, true),
       {{kLCtrl, true}, {kLAlt, true}, {'R', true}, {kLAlt, false}, {'R', false}},
       "AD"},
      {"hold: releasing an unconfigured modifier changes nothing",
       hotkey(0, kWin, true),
       {{kLCtrl, true}, {kLShift, true}, {kWin, true}, {kLShift, false}, {kWin, false}},
       "AD"},
      {"hold: release with nothing pressed sends nothing",
       hotkey(0, kWin, true),
       {{kWin, false}, {kLCtrl, false}},
       ""},
      {"toggle: press, release, press, release",
       hotkey(1, kWin, true),
       {{kLCtrl, true}, {kWin, true}, {kWin, false}, {kWin, true}, {kWin, false}},
       "AD"},
      {"toggle: repeats while held send nothing",
       hotkey(1, kWin, true),
       {{kLCtrl, true}, {kWin, true}, {kWin, true}, {kWin, false}},
       "A"},
      {"toggle: releasing a modifier has no effect",
       hotkey(1, kWin, true),
       {{kLCtrl, true}, {kWin, true}, {kLCtrl, false}, {kWin, false}},
       "A"},
      {"toggle: any nonzero mode toggles",
       hotkey(7, 'D', false),
       {{'D', true}, {'D', false}, {'D', true}, {'D', false}, {'D', true}},
       "ADA"},
  };
  for (const Case& c : cases) {
    // run() changes the state it is given, so each case works on a copy.
    HotkeyHookState state = c.state;
    EXPECT_EQ(run(state, c.steps), c.events) << c.name;
  }
}

TEST(HotkeyState, ResetAfterFailedToggleStartActivatesAgain) {
  HotkeyHookState state = hotkey(1, kWin, true);
  EXPECT_EQ(run(state, {{kLCtrl, true}, {kWin, true}, {kWin, false}}), "A");
  // The controller clears the state after a start that failed.
  state.toggled = false;
  // Already false after the key's release above; toggled is the flag that matters here. Left true,
  // it would make the next press end a dictation and give "D" instead of "A".
  state.pressed = false;
  EXPECT_EQ(run(state, {{kLCtrl, true}, {kWin, true}, {kWin, false}}), "A");
}

TEST(HotkeyState, ReconfigureClearsTheModeStateOnlyOnChange) {
  HotkeyHookState state = hotkey(1, kWin, true);
  state.toggled = true;
  state.pressed = true;
  // The same values as the current hotkey: the call returns false and a running dictation keeps
  // its state.
  EXPECT_FALSE(reconfigure_hotkey_state(state, {1, kWin, true, false, false}));
  EXPECT_TRUE(state.toggled);
  EXPECT_TRUE(state.pressed);
  // Only the mode differs, from 1 to 0, and that is enough to clear toggled and pressed.
  EXPECT_TRUE(reconfigure_hotkey_state(state, {0, kWin, true, false, false}));
  EXPECT_EQ(state.mode, 0);
  EXPECT_FALSE(state.toggled);
  EXPECT_FALSE(state.pressed);
  EXPECT_TRUE(reconfigure_hotkey_state(state, {0, 'R', true, false, true}));
  EXPECT_EQ(state.virtual_key, 'R');
  EXPECT_TRUE(state.alt);
}

}  // namespace
}  // namespace torvel::dictation
