/*
 * Spells a key chord as text, raising only a lone ASCII letter: "v" becomes "V", "Insert" stays.
 */
#include "platform/input_synth.h"

namespace torvel::platform {

std::string KeyChord::describe() const {
  std::string out;
  if (control) out += "Ctrl+";
  if (shift) out += "Shift+";
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    out.push_back(static_cast<char>(key[0] - 'a' + 'A'));
  } else {
    out += key;
  }
  return out;
}

}  // namespace torvel::platform
