/*
 * Explains in plain words why a data file cannot be used, and keeps what the main window and the
 * log need to know about such files. describe_unusable_file looks at the files on disk first, then
 * at their folder, and last at the text of the open error; the first cause that fits supplies both
 * reason and advice. The set-aside notices and the state logged last per feature live in two
 * guarded statics for the life of the process. log_store_state compares against the latter, so a
 * repeated failure is not logged again.
 */
#include "settings/data_file_issues.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/guarded.h"
#include "core/log.h"
#include "settings/data_paths.h"

namespace torvel::settings {
namespace {

std::string user_name(uid_t uid) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user does not exist and then leaves found null, so both are
  // tested. Without an entry the number itself serves as the name, which chown accepts too.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  std::array<char, 4096> buffer{};
  group entry{};
  group* found = nullptr;
  // As for users: a zero result with a null pointer means no such group, and the numeric id is
  // used.
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

// A path as a shell command takes it: quoted when it holds anything but plain characters.
std::string shell_word(const std::string& text) {
  // Empty text does not count as plain: it has to come out as a pair of quotes, or the word would
  // vanish from the command.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789/._-+:@%") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes the quoting, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A path with the lstat result taken for it, so the checks that follow need no second lookup of
// type and owner.
struct Look {
  std::filesystem::path path;
  struct stat info {};
};

// The file and the companions SQLite keeps beside a database, those that exist.
std::vector<Look> present_files(const std::filesystem::path& path) {
  std::vector<Look> found;
  // For history.db the names tried include history.db-wal, history.db-shm and history.db-journal.
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    Look look{std::filesystem::path(path.string() + std::string(suffix)), {}};
    // lstat does not follow symbolic links, so a link is described as itself and later fails the
    // regular-file test. A name whose lstat fails is left out.
    if (::lstat(look.path.c_str(), &look.info) == 0) found.push_back(std::move(look));
  }
  return found;
}

// Asks the kernel instead of reading the mode bits, so access lists and read-only mounts count as
// well.
bool usable(const std::filesystem::path& path, int mode) {
  return ::access(path.c_str(), mode) == 0;
}

}  // namespace

std::string_view feature_name(DataFeature feature) {
  switch (feature) {
    case DataFeature::History:
      return "history";
    case DataFeature::UserData:
      return "userData";
    case DataFeature::Settings:
      return "settings";
  }
  // Reached only by a value outside the enumeration.
  return "history";
}

std::string_view issue_kind_name(IssueKind kind) {
  return kind == IssueKind::SetAside ? "setAside" : "unavailable";
}

// The order of the checks decides the answer. Files of the wrong type come first, then files this
// user cannot read and write, then an unwritable folder, a newer format, damage, and finally the
// bare error. The error text goes into the reason in each case, so the original message is not
// lost.
DataFileIssue describe_unusable_file(DataFeature feature, const std::filesystem::path& path,
                                     const Error& error) {
  DataFileIssue issue;
  issue.feature = feature;
  issue.kind = IssueKind::Unavailable;
  issue.file = path.filename().string();
  issue.path = path_to_string(path);
  const std::string& message = error.message;
  const std::string me = user_name(::geteuid());
  const std::string my_group = group_name(::getegid());

  // A file of the set that this user cannot read and write: someone else's, or closed to them.
  std::vector<std::string> foreign;
  std::vector<std::string> closed;
  // A folder or special file returns at once, while files without access are collected to the end,
  // so that a single command can repair the whole set.
  for (const auto& look : present_files(path)) {
    const std::string name = look.path.filename().string();
    if (S_ISDIR(look.info.st_mode)) {
      issue.reason = fmt::format("{} is a folder where Torvel keeps a file ({}).", name, message);
      issue.advice =
          fmt::format("Move the folder {} out of the way (it is not Torvel's), then try again.",
                      path_to_string(look.path));
      return issue;
    }
    if (!S_ISREG(look.info.st_mode)) {
      issue.reason = fmt::format("{} is not a regular file ({}).", name, message);
      issue.advice =
          fmt::format("Move {} out of the way, then try again.", path_to_string(look.path));
      return issue;
    }
    // Read and write access are both required; a file that has them is not the cause, and the
    // search goes on.
    if (usable(look.path, R_OK | W_OK)) continue;
    if (look.info.st_uid != ::geteuid()) {
      foreign.push_back(path_to_string(look.path));
      // The first file without access supplies the reason; later ones are still added to the
      // command.
      if (issue.reason.empty()) {
        issue.reason = fmt::format("{} is owned by another user ({}), so {} cannot open it ({}).",
                                   name, user_name(look.info.st_uid), me, message);
      }
    } else {
      closed.push_back(path_to_string(look.path));
      if (issue.reason.empty()) {
        issue.reason = fmt::format("{} may not be read or written ({}).", name, message);
      }
    }
  }
  if (!foreign.empty()) {
    std::string words;
    // Each word brings its own leading space, which is why the format below has none before the
    // last field. Two files give "chown user:group /d/history.db /d/history.db-wal".
    for (const auto& file : foreign)
      words += " " + shell_word(file);
    issue.advice = fmt::format(
        "It was probably made while Torvel ran under sudo. Give it back to you: run `sudo chown "
        "{}:{}{}`, then try again.",
        me, my_group, words);
    return issue;
  }
  // These files belong to this user already, so chmod is enough and sudo is not needed.
  if (!closed.empty()) {
    std::string words;
    for (const auto& file : closed)
      words += " " + shell_word(file);
    issue.advice =
        fmt::format("Allow yourself to use it: run `chmod u+rw{}`, then try again.", words);
    return issue;
  }

  // A bare file name has no parent path; its folder is the working folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  struct stat folder_info {};
  // Damage is told from the wording of the error, case-sensitively. It is worked out before the
  // folder check because that check words its reason by it: "cannot set aside the damaged" or
  // "cannot open".
  const bool damaged = contains(message, "not a database") || contains(message, "malformed") ||
                       contains(message, "corrupt") || contains(message, "damaged");
  // Creating or renaming a file in a folder takes write and search permission on the folder
  // itself. A folder that cannot be examined at all is passed over here, and the later checks
  // decide.
  if (::stat(folder.c_str(), &folder_info) == 0 && !usable(folder, W_OK | X_OK)) {
    issue.reason = fmt::format("The folder {} is read-only, so Torvel cannot {} {} ({}).",
                               path_to_string(folder), damaged ? "set aside the damaged" : "open",
                               issue.file, message);
    issue.advice = folder_info.st_uid != ::geteuid()
                       ? fmt::format(
                             "Give the folder back to you: run `sudo chown -R {}:{} {}`, then try "
                             "again.",
                             me, my_group, shell_word(path_to_string(folder)))
                       : fmt::format("Make it writable: run `chmod u+rwx {}`, then try again.",
                                     shell_word(path_to_string(folder)));
    return issue;
  }
  // Either sign is enough: the error kind, or the text "is newer than".
  if (error.kind == ErrorKind::Unsupported || contains(message, "is newer than")) {
    issue.reason = fmt::format("{} was made by a newer Torvel ({}).", issue.file, message);
    issue.advice = fmt::format(
        "Use the newer Torvel again, or move {} out of the way to start with an empty one (the "
        "moved file keeps everything), then try again.",
        issue.path);
    return issue;
  }
  if (damaged) {
    issue.reason =
        fmt::format("{} is damaged and could not be set aside ({}).", issue.file, message);
    issue.advice = fmt::format(
        "Move {} out of the way (for example to {}.damaged) to start with an empty one, then try "
        "again.",
        issue.path, issue.path);
    return issue;
  }
  // No known cause fits, so the error text has to speak for itself.
  issue.reason = fmt::format("{} could not be opened ({}).", issue.file, message);
  issue.advice = "Check the file and its folder, then try again.";
  return issue;
}

namespace {

// A function-local static is built on the first call, so it does not depend on the order in which
// other files initialise theirs.
Guarded<std::vector<DataFileIssue>>& kept_notices() {
  static Guarded<std::vector<DataFileIssue>> notices("Set-aside data file notices");
  return notices;
}

Guarded<std::map<DataFeature, std::string>>& logged_states() {
  static Guarded<std::map<DataFeature, std::string>> logged("Logged data store states");
  return logged;
}

}  // namespace

void remember_set_aside_files(std::vector<DataFileIssue> notices) {
  // Replaces the whole list rather than adding to it. When the lock yields nothing, the new
  // notices are dropped.
  if (auto kept = kept_notices().lock()) **kept = std::move(notices);
}

std::vector<DataFileIssue> set_aside_files() {
  // Returns a copy, so the caller can go through it without the lock. A failed lock reads as no
  // notices.
  if (auto kept = kept_notices().lock()) return **kept;
  return {};
}

void log_store_state(DataFeature feature, const DataFileIssue* issue) {
  auto logged = logged_states().lock();
  if (!logged) return;
  // The first lookup of a feature inserts an empty text, which stands for "available". A store
  // that opens properly the first time therefore logs nothing.
  auto& last = (**logged)[feature];
  // Only the reason is compared: a change in the advice or the path alone is not logged.
  const std::string now = issue != nullptr ? issue->reason : std::string();
  if (now == last) return;
  if (issue != nullptr) {
    log_diagnostic_info(fmt::format("{} unavailable file={} reason={}", feature_name(feature),
                                    issue->path, issue->reason));
  } else {
    log_diagnostic_info(fmt::format("{} available again", feature_name(feature)));
  }
  last = now;
}

}  // namespace torvel::settings
