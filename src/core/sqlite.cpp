/*
 * Wraps SQLite handles in owning types and turns return codes into results that carry a message. A
 * Connection prepares a Statement; values are bound, step moves from row to row, and the column
 * readers check a value's stored type before converting it. Statement and Transaction keep a
 * pointer to their Connection, so it must neither move nor go away while they are in use. A
 * Transaction undoes its work unless commit succeeded. database_damage stands apart: it opens a
 * connection of its own and reports damage, not locks or access trouble.
 */
#include "core/sqlite.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "core/file_io.h"
#include "core/text.h"

namespace torvel::sqlite {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Narrows the database file to `mode` when it allows more. By path only: opening and closing a
// descriptor of the file would drop the POSIX locks that other connections of this process hold
// on it. SQLite gives journal files the database file's permissions when it creates them.
void narrow_file_mode(const std::filesystem::path& path, mode_t mode) {
  // Both names stand for SQLite's temporary databases, not for a file at that path.
  if (path.empty() || path == ":memory:") return;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // Bits are only taken away. With mode 0600, a 0644 file has 0044 too much and becomes 0600,
  // while a 0400 file has nothing to lose and stays as it is.
  if ((info.st_mode & 07777 & ~mode) != 0) (void)::chmod(path.c_str(), info.st_mode & 07777 & mode);
}

// SQLite opens whatever the name holds: a FIFO there would hold its first read forever, a device
// would be read as a database. Nothing at the path is fine (the file is made), and a folder fails
// in SQLite's own words.
std::optional<Error> not_a_database_file(const std::filesystem::path& path) {
  if (path.empty() || path == ":memory:") return std::nullopt;
  struct stat info {};
  // A failed stat counts as nothing there, which leaves the reason for SQLite to report when it
  // opens the path.
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  return Error{fmt::format("unable to open database file: {}", kNotARegularFile), ErrorKind::Io};
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Result<Connection> Connection::open(const std::filesystem::path& path, int busy_timeout_ms,
                                    mode_t mode) {
  if (auto refused = not_a_database_file(path)) return fail(std::move(*refused));
  sqlite3* handle = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes ownership before the code is checked: SQLite usually hands out a handle even when
  // opening fails, and it must be closed. The message is copied into a string first, since it
  // belongs to the handle.
  Connection connection(handle);
  if (code != SQLITE_OK) {
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    return fail(std::move(message), ErrorKind::Io);
  }
  // Done after the open, so that a file SQLite has just created is narrowed as well.
  narrow_file_mode(path, mode);
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, busy_timeout_ms);
  return connection;
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path,
                                              int busy_timeout_ms) {
  if (auto refused = not_a_database_file(path)) return fail(std::move(*refused));
  sqlite3* handle = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error. The file's mode is left alone here,
  // unlike in open.
  int code =
      sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(handle);
  if (code != SQLITE_OK) {
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    return fail(std::move(message), ErrorKind::Io);
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, busy_timeout_ms);
  return connection;
}

void Connection::close() {
  if (handle_ != nullptr) {
    // With statements not yet finalized, close_v2 defers the real close until the last of them is
    // gone, where plain sqlite3_close would refuse.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
}

std::string Connection::last_error() const {
  return handle_ != nullptr ? sqlite3_errmsg(handle_) : "database connection is closed";
}

Result<void> Connection::execute(std::string_view sql) {
  // sqlite3_exec reads up to a terminating zero, which a string_view need not have.
  std::string text(sql);
  char* message = nullptr;
  int code = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    std::string error = message != nullptr ? message : sqlite3_errstr(code);
    // The message was allocated by SQLite and is freed here, after its copy was made; freeing null
    // does nothing.
    sqlite3_free(message);
    return fail(std::move(error), ErrorKind::Io);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  int code =
      sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(last_error(), ErrorKind::Io);
  }
  return Statement(*this, statement);
}

Result<std::int64_t> Connection::user_version() {
  auto statement = prepare("PRAGMA user_version");
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return 0;
  return statement->integer_column(0);
}

Result<void> Statement::check_bind(int code) {
  if (code != SQLITE_OK) return fail(connection_->last_error(), ErrorKind::Io);
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before the
  // statement is stepped.
  return check_bind(sqlite3_bind_text64(handle_, index, value.data(), value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  if (!value) return check_bind(sqlite3_bind_null(handle_, index));
  return bind_text(index, *value);
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(handle_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(handle_, index, value));
}

Result<void> Statement::bind_optional_double(int index, std::optional<double> value) {
  if (!value) return check_bind(sqlite3_bind_null(handle_, index));
  return bind_double(index, *value);
}

Result<bool> Statement::step() {
  int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(connection_->last_error(), ErrorKind::Io);
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

Result<void> Statement::reset() {
  // The code is ignored because sqlite3_reset repeats the failure of the last step, which step has
  // already returned. Clearing the bindings turns every parameter into NULL, so no value carries
  // over into the next run.
  sqlite3_reset(handle_);
  return check_bind(sqlite3_clear_bindings(handle_));
}

Error Statement::column_type_error(int index, std::string_view wanted) const {
  const char* name = sqlite3_column_name(handle_, index);
  return Error{fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                           storage_class_name(sqlite3_column_type(handle_, index)), index,
                           name != nullptr ? name : "?", wanted),
               ErrorKind::InvalidInput};
}

Result<std::string> Statement::text_column(int index) const {
  // The type is read before the value is fetched: after a conversion SQLite no longer defines what
  // sqlite3_column_type answers.
  if (sqlite3_column_type(handle_, index) != SQLITE_TEXT)
    return fail(column_type_error(index, "Text"));
  // The text is fetched before its length, since sqlite3_column_bytes then counts the bytes of
  // that same UTF-8 form. Using the count keeps zero bytes inside the text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
  std::string value(bytes != nullptr ? bytes : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(handle_, index)));
  if (!is_valid_utf8(value)) {
    const char* name = sqlite3_column_name(handle_, index);
    return fail(fmt::format("Invalid UTF-8 text at index: {}, name: {}", index,
                            name != nullptr ? name : "?"),
                ErrorKind::InvalidInput);
  }
  return value;
}

Result<std::optional<std::string>> Statement::optional_text_column(int index) const {
  // NULL is picked out first because text_column would refuse it as a wrong type.
  if (is_null(index)) return std::optional<std::string>{};
  auto value = text_column(index);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::integer_column(int index) const {
  if (sqlite3_column_type(handle_, index) != SQLITE_INTEGER) {
    return fail(column_type_error(index, "Integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(handle_, index));
}

Result<double> Statement::real_column(int index) const {
  int type = sqlite3_column_type(handle_, index);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(handle_, index);
  // SQLite may store a whole number as an integer even where reals are expected; a stored 3 is
  // returned as 3.0.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(handle_, index));
  return fail(column_type_error(index, "Real"));
}

Result<std::optional<double>> Statement::optional_real_column(int index) const {
  if (is_null(index)) return std::optional<double>{};
  auto value = real_column(index);
  if (!value) return fail(value.error());
  return std::optional<double>(*value);
}

Result<Transaction> Transaction::begin(Connection& connection) {
  if (auto begun = connection.execute("BEGIN DEFERRED"); !begun) return fail(begun.error());
  return Transaction(connection);
}

Result<Transaction> Transaction::begin_immediate(Connection& connection) {
  if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  return Transaction(connection);
}

Result<void> Transaction::commit() {
  // A transaction that has already ended has nothing to commit, and this counts as success.
  if (connection_ == nullptr) return {};
  auto committed = connection_->execute("COMMIT");
  if (!committed) {
    // A COMMIT refused because the database is busy leaves the transaction open, so it is ended
    // here. The error is already held in committed, so the ROLLBACK cannot replace its message.
    rollback();
    return committed;
  }
  // Forgetting the connection keeps the destructor from rolling back.
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (connection_ == nullptr) return;
  // After some errors, such as a full disk, SQLite may have rolled back by itself; a ROLLBACK
  // would then fail for want of a transaction.
  if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
  connection_ = nullptr;
}

std::optional<std::string> database_damage(const std::filesystem::path& path, int busy_timeout_ms,
                                           const std::atomic<bool>* stop) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  sqlite3* handle = nullptr;
  // Read and write: a file left with a write-ahead log is read through it.
  const int opened =
      sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(handle);
  auto damaged = [](int code) {
    // The low byte of an extended code is its primary code: SQLITE_CORRUPT_INDEX is 779, and 779 &
    // 0xff is 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
  };
  if (opened != SQLITE_OK) {
    if (!damaged(opened)) return std::nullopt;
    return handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(opened);
  }
  struct Stop {
    const std::atomic<bool>* flag;
    int busy_timeout_ms;
  } looks{stop, busy_timeout_ms};
  // A connection has one busy handler, and sqlite3_busy_timeout installs its own in that place, so
  // just one of the two is set.
  if (stop == nullptr) {
    sqlite3_busy_timeout(handle, busy_timeout_ms);
  } else {
    // A non-zero answer interrupts the check (SQLITE_INTERRUPT, which is no damage).
    constexpr int kStepsBetweenLooks = 10000;
    sqlite3_progress_handler(
        handle, kStepsBetweenLooks,
        [](void* data) -> int { return static_cast<Stop*>(data)->flag->load() ? 1 : 0; }, &looks);
    // The wait for a lock another connection holds ends as soon as `stop` is set, too.
    sqlite3_busy_handler(
        handle,
        [](void* data, int attempts) -> int {
          constexpr int kBusyStepMs = 10;
          const auto* looking = static_cast<Stop*>(data);
          // SQLite counts attempts from 0. With a time-out of 50, attempts 0 to 4 sleep 10 ms each
          // and attempt 5 gives up, after about 50 ms. Answering 0 makes the statement fail as
          // busy, which is no damage.
          if (looking->flag->load() || attempts * kBusyStepMs >= looking->busy_timeout_ms) return 0;
          sqlite3_sleep(kBusyStepMs);
          return 1;
        },
        &looks);
  }
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(handle, "PRAGMA quick_check(1)", -1, &statement, nullptr);
  std::optional<std::string> verdict;
  if (code == SQLITE_OK) {
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      // A sound database answers with the single row "ok". The argument 1 limits the report to the
      // first problem, whose text becomes the verdict.
      if (text == nullptr || std::string_view(text) != "ok")
        verdict = text != nullptr ? text : "quick check failed";
      code = SQLITE_OK;
    }
  }
  // Reached when the check itself failed. Only the two damage codes count; busy, interrupted or
  // unreadable gives no verdict. The message is copied before the statement is finalized.
  if (!verdict && damaged(code)) verdict = sqlite3_errmsg(handle);
  sqlite3_finalize(statement);
  return verdict;
}

}  // namespace torvel::sqlite
