/*
 * Finds out which window text is meant for and what is known of it: process, title, browser
 * address and whether the focused field takes a password. A capture starts from the active window
 * and ends early when there is none; a detail that cannot be read stays unset and does not fail
 * the capture. A password check without an answer can be repeated later on the same target. The
 * context for a target reuses what the capture found, reads the gaps and derives the host from the
 * address.
 */
#include "insertion/target.h"

#include "core/log.h"
#include "core/text.h"

namespace torvel::insertion {

std::optional<std::string> process_stem(std::string_view image_path) {
  std::string path = utf8_lossy(image_path);
  std::string_view name = path;
  // Both separators count, so Windows and Unix paths work alike: "C:\Apps\Code.exe" gives "Code".
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string_view stem = name;
  // Only the last extension goes: "a.tar.gz" gives "a.tar". A dot in first place is part of the
  // name, so ".tool" stays whole, and ".." is exempt because its second dot would otherwise be cut
  // off as an extension.
  if (name != "..") {
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
      stem = name.substr(0, dot);
    }
  }
  if (trim(stem).empty()) return std::nullopt;
  return std::string(stem);
}

// Compares the whole name, ignoring case and outer white space, and expects a stem as
// process_stem() gives it: "Chrome" matches, "chrome.exe" does not.
bool is_supported_browser(std::string_view process_name) {
  std::string name = ascii_lower(trim(process_name));
  return name == "chrome" || name == "msedge" || name == "google chrome" ||
         name == "microsoft edge";
}

std::optional<std::string> accept_browser_address(std::string_view output) {
  std::string_view trimmed = trim(output);
  if (trimmed.empty()) return std::nullopt;
  for (std::string_view scheme : {"http://", "https://", "file://"}) {
    if (trimmed.starts_with(scheme)) return std::string(trimmed);
  }
  // Without a scheme, only the part before the first slash, question mark or hash has to look like
  // a host. "a.b/c d" passes, as its space comes later, while a typed search such as "new shoes"
  // has no dot there and is refused.
  std::string_view head = trimmed.substr(0, trimmed.find_first_of("/?#"));
  if (head.find('.') == std::string_view::npos || head.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> browser_host(std::string_view url) {
  std::string_view rest = trim(url);
  if (rest.empty() || rest.starts_with("file://")) return std::nullopt;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  rest = trim(rest.substr(0, rest.find_first_of("/?#")));
  if (rest.empty()) return std::nullopt;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    while (!rest.empty() && (rest.front() == '[' || rest.front() == ']'))
      rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '[' || rest.back() == ']'))
      rest.remove_suffix(1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  rest = trim(rest);
  // A final dot only marks a name as fully qualified, so "a.b." and "a.b" must give the same host.
  while (!rest.empty() && rest.back() == '.')
    rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  std::string host = ascii_lower(rest);
  if (host.starts_with("www.")) host.erase(0, 4);
  if (host.find(' ') != std::string::npos) return std::nullopt;
  return host;
}

std::optional<std::string> process_name_for_pid(const Desktop& desktop, std::uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  auto path = desktop.windows->process_image_path(process_id);
  if (!path || path->empty()) return std::nullopt;
  return process_stem(*path);
}

std::optional<std::string> window_title_for_hwnd(const Desktop& desktop,
                                                 platform::WindowHandle hwnd) {
  if (hwnd == 0) return std::nullopt;
  auto title = desktop.windows->window_title(hwnd);
  if (!title) return std::nullopt;
  std::string_view trimmed = trim(*title);
  // A blank title counts as no title, so callers need not test for both.
  if (trimmed.empty()) return std::nullopt;
  return utf8_lossy(trimmed);
}

std::optional<std::string> read_browser_url(const Desktop& desktop,
                                            const std::optional<std::string>& process_name,
                                            platform::WindowHandle hwnd, std::uint32_t process_id) {
  // Tested before accessibility is asked, so that windows of other programs do not pay for the
  // read.
  if (!process_name || hwnd == 0 || !is_supported_browser(*process_name)) return std::nullopt;
  if (desktop.accessibility == nullptr) return std::nullopt;
  auto address = desktop.accessibility->browser_address(hwnd, process_id);
  if (!address) return std::nullopt;
  return accept_browser_address(*address);
}

InsertionTarget capture_window_in_front(const Desktop& desktop) {
  InsertionTarget target;
  target.hwnd = desktop.windows->active_window();
  // The other members keep their defaults; callers recognise this case by the zero handle.
  if (target.hwnd == 0) return target;
  target.process_id = desktop.windows->window_process_id(target.hwnd);
  target.process_name = process_name_for_pid(desktop, target.process_id);
  target.window_title = window_title_for_hwnd(desktop, target.hwnd);
  return target;
}

InsertionTarget capture_foreground_window(const Desktop& desktop) {
  InsertionTarget target = capture_window_in_front(desktop);
  if (target.hwnd == 0) return target;
  target.browser_url =
      read_browser_url(desktop, target.process_name, target.hwnd, target.process_id);
  return target;
}

namespace {

// Asks the bus whether the focused field of the window in front is a password field.
void check_password_field(const Desktop& desktop, InsertionTarget& target) {
  std::string field;
  switch (desktop.accessibility->focused_password_field(target.hwnd, target.process_id,
                                                        kPasswordCheckLimit, field)) {
    case platform::PasswordCheck::Password:
      // `password_unconfirmed` is left alone here, which marks the answer as settled:
      // confirm_password_target() then returns the target as it is.
      target.password_field = true;
      target.password_field_id = std::move(field);
      break;
    case platform::PasswordCheck::NotPassword:
      break;
    case platform::PasswordCheck::NotExposed:
      // Nothing can be known of this field (no accessibility bus, or a program not on it): as
      // before there was a check at all.
      log_diagnostic_info("dictation target password check: the field is not readable");
      break;
    case platform::PasswordCheck::NoAnswer:
      // The field may be a password field: its text is kept as a password's would be.
      target.password_field = true;
      // Marks the password handling as provisional and is what makes confirm_password_target() ask
      // again.
      target.password_unconfirmed = true;
      log_diagnostic_info(
          "dictation target password check gave no answer; the text is handled as a password");
      break;
  }
}

}  // namespace

InsertionTarget capture_dictation_target(const Desktop& desktop) {
  // The window first, then the password check, and only then a browser's address: the check
  // never waits behind that read.
  InsertionTarget target = capture_window_in_front(desktop);
  if (target.hwnd == 0) return target;
  // check_password_field() uses the accessibility pointer without testing it, so this test must
  // stay. Without accessibility the password members keep their defaults.
  if (desktop.accessibility != nullptr) check_password_field(desktop, target);
  target.browser_url =
      read_browser_url(desktop, target.process_name, target.hwnd, target.process_id);
  return target;
}

// Asks a second time, under its own time limit, for a target whose first check gave no answer.
// Works on its own copy, so the caller must use the returned target.
InsertionTarget confirm_password_target(const Desktop& desktop, InsertionTarget target) {
  if (!target.password_unconfirmed || desktop.accessibility == nullptr) return target;
  std::string field;
  switch (desktop.accessibility->focused_password_field(target.hwnd, target.process_id,
                                                        kPasswordConfirmLimit, field)) {
    case platform::PasswordCheck::Password:
      target.password_unconfirmed = false;
      target.password_field_id = std::move(field);
      log_diagnostic_info("dictation target password check answered: a password field");
      break;
    case platform::PasswordCheck::NotPassword:
      // Both flags are dropped together: the text is no longer handled as a password's.
      target.password_field = false;
      target.password_unconfirmed = false;
      log_diagnostic_info("dictation target password check answered: an ordinary field");
      break;
    // In the first check an unreadable field counts as ordinary; here it does not lift the earlier
    // doubt, so both flags stay set.
    case platform::PasswordCheck::NotExposed:  // still nothing known of the field
    case platform::PasswordCheck::NoAnswer:
      log_diagnostic_info(
          "dictation target password check gave no answer again; the text stays hidden");
      break;
  }
  return target;
}

TargetContext capture_target_context(const Desktop& desktop, const InsertionTarget& target) {
  TargetContext context;
  // What the capture found takes precedence. Gaps are read through the target's own process id and
  // handle, not from the window that is in front by now.
  context.process_name =
      target.process_name ? target.process_name : process_name_for_pid(desktop, target.process_id);
  context.window_title =
      target.window_title ? target.window_title : window_title_for_hwnd(desktop, target.hwnd);
  // Uses the process name settled above, which may have been looked up only now, so that step has
  // to come first.
  context.browser_url = target.browser_url ? target.browser_url
                                           : read_browser_url(desktop, context.process_name,
                                                              target.hwnd, target.process_id);
  context.browser_host = context.browser_url ? browser_host(*context.browser_url) : std::nullopt;
  return context;
}

InsertionTarget capture_foreground_window() {
  auto desktop = current_desktop();
  // No desktop gives an empty target and no error.
  if (!desktop) return {};
  return capture_foreground_window(*desktop);
}

TargetContext capture_target_context(const InsertionTarget& target) {
  auto desktop = current_desktop();
  if (!desktop) {
    // With no desktop to ask, the context holds just what the target carries. The host can still
    // be derived, since browser_host() only works on the text.
    TargetContext context{target.process_name, target.window_title, target.browser_url, {}};
    if (context.browser_url) context.browser_host = browser_host(*context.browser_url);
    return context;
  }
  return capture_target_context(*desktop, target);
}

}  // namespace torvel::insertion
