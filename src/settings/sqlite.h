#pragma once

// A thin SQLite layer: one connection per use, statements with bound parameters only, errors as
// values carrying SQLite's own message.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace torvel::settings::sqlite {

class Statement;

class Connection {
 public:
  // Opens read-write, creating the file when missing, with the given busy time-out.
  static Result<Connection> open(const std::filesystem::path& path, int busy_timeout_ms);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs a fixed script of one or more statements that take no parameters.
  Result<void> execute(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  Result<std::int64_t> user_version();

  // SQLite's message for the last failure on this connection.
  std::string last_error() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

// A prepared statement. Bind values by 1-based index, then `step` until it reports no row.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);

  // true: a row is ready; false: done. A failed bind surfaces here.
  Result<bool> step();
  // Steps once and expects no row.
  Result<void> run();
  Result<void> reset();

  bool is_null(int column) const;
  // Type-checked column reads: a NULL or another type fails the read.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  void note_bind(int code);
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  int bind_error_ = SQLITE_OK;
};

// Rolls back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, bool immediate = false);
  Transaction(Transaction&& other) noexcept
      : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();
  // Ends the transaction now, undoing its changes.
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection), open_(true) {}
  Connection* connection_;
  bool open_;
};

}  // namespace torvel::settings::sqlite
