/*
 * Cuts the text before the caret out of a whole-field read, turning character offsets into byte
 * offsets so that no UTF-8 character is split.
 */
#include "platform/accessibility.h"

#include <vector>

#include "core/text.h"

namespace torvel::platform {

// For readers that only know a field's whole text: the characters before its caret.
Result<std::string> Accessibility::focused_text_before_insertion(WindowHandle window,
                                                                 std::uint32_t process_id,
                                                                 std::size_t max_chars) {
  auto field = focused_text(window, process_id);
  if (!field) return fail(field.error());
  if (!field->caret) return fail("caret-unknown");
  std::vector<std::size_t> starts;  // byte offset of each character
  for (std::size_t at = 0; at < field->text.size();) {
    starts.push_back(at);
    at += decode_utf8(field->text, at).length;
  }
  const std::size_t caret = *field->caret;
  if (caret > starts.size()) return fail("caret-outside-text");
  const std::size_t end = caret == starts.size() ? field->text.size() : starts[caret];
  // Compared first because the unsigned subtraction would wrap: caret 7 with max_chars 5 gives 2,
  // caret 3 gives 0.
  const std::size_t first = caret > max_chars ? caret - max_chars : 0;
  // An empty text, or max_chars 0 with the caret at the end, has no entry in starts to index.
  const std::size_t begin = first == starts.size() ? field->text.size() : starts[first];
  return field->text.substr(begin, end - begin);
}

}  // namespace torvel::platform
