#pragma once

// The one SQLite layer: a connection owned by one thread, fixed statements with bound parameters,
// transactions that roll back unless committed. Every failure comes back as SQLite's own message.

#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace torvel::sqlite {

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Opens (and creates) a database file for reading and writing; waits up to `busy_timeout_ms`
  // for a lock another connection holds. Databases are private: once open, a file that allows
  // more than `mode` (a new one, or one an older version left) is narrowed to it.
  static Result<Connection> open(const std::filesystem::path& path, int busy_timeout_ms,
                                 mode_t mode = 0600);
  // Opens an existing database file for reading only; never creates one.
  static Result<Connection> open_read_only(const std::filesystem::path& path, int busy_timeout_ms);

  // How long a statement waits for a lock another connection holds, from now on.
  void set_busy_timeout(int busy_timeout_ms) { sqlite3_busy_timeout(handle_, busy_timeout_ms); }

  // Runs a batch of statements separated by semicolons, without parameters.
  Result<void> execute(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // The schema version kept in the file's header (PRAGMA user_version).
  Result<std::int64_t> user_version();
  // The message of the connection's last failure.
  std::string last_error() const;
  std::int64_t changes() const { return sqlite3_changes64(handle_); }
  bool in_transaction() const { return handle_ != nullptr && sqlite3_get_autocommit(handle_) == 0; }
  sqlite3* handle() const { return handle_; }
  void close();

 private:
  sqlite3* handle_ = nullptr;
};

class Statement {
 public:
  Statement(Connection& connection, sqlite3_stmt* handle)
      : connection_(&connection), handle_(handle) {}
  Statement(Statement&& other) noexcept
      : connection_(other.connection_), handle_(std::exchange(other.handle_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement() { sqlite3_finalize(handle_); }

  // Parameters are numbered from 1.
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_optional_text(int index, const std::optional<std::string>& value);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_optional_double(int index, std::optional<double> value);

  // Binds the values to ?1, ?2, ... in order; stops at the first failure.
  template <typename... Values>
  Result<void> bind_all(const Values&... values) {
    int index = 0;
    Result<void> result;
    ((result ? (result = bind_value(++index, values), 0) : 0), ...);
    return result;
  }

  // True while a row is available, false once the statement is done.
  Result<bool> step();
  // Runs the statement to the end, ignoring rows.
  Result<void> run();
  Result<void> reset();

  // Column readers check the stored type; a value of another storage class, NULL in a required
  // column or text that is not UTF-8 is an error naming the column.
  Result<std::string> text_column(int index) const;
  Result<std::optional<std::string>> optional_text_column(int index) const;
  Result<std::int64_t> integer_column(int index) const;
  // A real, or an integer converted to a double.
  Result<double> real_column(int index) const;
  Result<std::optional<double>> optional_real_column(int index) const;
  bool is_null(int index) const { return sqlite3_column_type(handle_, index) == SQLITE_NULL; }
  sqlite3_stmt* handle() const { return handle_; }

 private:
  Result<void> bind_value(int index, std::string_view value) { return bind_text(index, value); }
  Result<void> bind_value(int index, const std::string& value) { return bind_text(index, value); }
  Result<void> bind_value(int index, const std::optional<std::string>& value) {
    return bind_optional_text(index, value);
  }
  Result<void> bind_value(int index, std::int64_t value) { return bind_int64(index, value); }
  Result<void> bind_value(int index, bool value) { return bind_int64(index, value ? 1 : 0); }
  Result<void> bind_value(int index, double value) { return bind_double(index, value); }
  Result<void> bind_value(int index, std::optional<double> value) {
    return bind_optional_double(index, value);
  }

  Error column_type_error(int index, std::string_view wanted) const;
  Result<void> check_bind(int code);

  Connection* connection_;
  sqlite3_stmt* handle_;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  // "BEGIN DEFERRED": for readers that want one consistent view.
  static Result<Transaction> begin(Connection& connection);
  // "BEGIN IMMEDIATE": every writer, so that a second writer waits for the busy time-out at the
  // start instead of failing at once when its read lock cannot be upgraded midway.
  static Result<Transaction> begin_immediate(Connection& connection);
  Transaction(Transaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  // Commits; when the commit fails with the transaction still open it is rolled back.
  Result<void> commit();
  // Ends the transaction now, undoing its changes; nothing happens once it has ended.
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// Why the database file at `path` can never be used, however long one waits: it is no database,
// or SQLite's quick check finds its pages damaged. Nothing when it is sound, missing, or only
// out of reach for now (locked by another process, no access). Reads the whole file, unless
// `stop` is set meanwhile: the check then ends early, with no verdict (nothing).
std::optional<std::string> database_damage(const std::filesystem::path& path, int busy_timeout_ms,
                                           const std::atomic<bool>* stop = nullptr);

}  // namespace torvel::sqlite
