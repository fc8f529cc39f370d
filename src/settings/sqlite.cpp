/*
 * Opens SQLite databases, runs scripts and prepared statements, and wraps transactions, turning
 * SQLite's result codes into Result errors of kind Io. A connection prepares a statement, the
 * caller binds its parameters and steps it, then reads columns of the current row until the next
 * step or reset. Bind calls return the statement so they can be chained, and their failure is held
 * back until step. A transaction works through the connection it was begun on, which must outlive
 * it and stay where it is.
 */
#include "settings/sqlite.h"

#include <fmt/format.h>

namespace torvel::settings::sqlite {

Result<Connection> Connection::open(const std::filesystem::path& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes ownership before the code is checked, because SQLite usually hands back a handle even
  // when opening fails, and that handle must be closed too. It is null only when SQLite could not
  // allocate one.
  Connection connection(raw);
  if (code != SQLITE_OK) {
    return fail(raw ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(code)),
                ErrorKind::Io);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  return connection;
}

std::string Connection::last_error() const {
  return sqlite3_errmsg(db_.get());
}

Result<void> Connection::execute(std::string_view sql) {
  // sqlite3_exec reads up to a terminating NUL, which a string_view need not have.
  std::string script(sql);
  char* message = nullptr;
  int code = sqlite3_exec(db_.get(), script.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    return fail(std::move(text), ErrorKind::Io);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement in the text is
  // compiled.
  int code = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(last_error(), ErrorKind::Io);
  }
  return Statement(db_.get(), raw);
}

Result<std::int64_t> Connection::user_version() {
  auto statement = prepare("PRAGMA user_version");
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("PRAGMA user_version returned no row", ErrorKind::Io);
  return statement->integer(0);
}

void Statement::note_bind(int code) {
  // Keeps the first failure: if index 9 is out of range and a later bind succeeds, step still
  // reports the range error and the statement does not run.
  if (code != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = code;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step.
  note_bind(sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(statement_.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind_null(index);
  return bind(index, std::string_view(*text));
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(statement_.get(), index));
  return *this;
}

Result<bool> Statement::step() {
  if (bind_error_ != SQLITE_OK) return fail(sqlite3_errstr(bind_error_), ErrorKind::Io);
  int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_), ErrorKind::Io);
}

Result<void> Statement::run() {
  auto row = step();
  if (!row) return fail(row.error());
  return {};
}

Result<void> Statement::reset() {
  sqlite3_reset(statement_.get());
  // sqlite3_reset alone keeps the old values; after clearing, a parameter not bound again is NULL.
  sqlite3_clear_bindings(statement_.get());
  bind_error_ = SQLITE_OK;
  return {};
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

namespace {
Error column_error(sqlite3_stmt* statement, int column, std::string_view expected) {
  const char* name = sqlite3_column_name(statement, column);
  return Error{fmt::format("Invalid column type at index {} ({}): expected {}", column,
                           name ? name : "?", expected),
               ErrorKind::Io};
}
}  // namespace

Result<std::string> Statement::text(int column) const {
  // Checked before the read because SQLite would otherwise convert: an integer 5 would come back
  // as "5".
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_TEXT) {
    return fail(column_error(statement_.get(), column, "text"));
  }
  const auto* data = sqlite3_column_text(statement_.get(), column);
  // Asked for after the text, so it is the size of that UTF-8 form; using it keeps embedded NULs.
  int size = sqlite3_column_bytes(statement_.get(), column);
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>{};
  auto value = text(column);
  if (!value) return fail(value.error());
  return std::optional<std::string>{std::move(*value)};
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER) {
    return fail(column_error(statement_.get(), column, "integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), column));
}

Result<Transaction> Transaction::begin(Connection& connection, bool immediate) {
  // IMMEDIATE takes the write lock now; DEFERRED takes no lock until the first statement that
  // needs one.
  if (auto begun = connection.execute(immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !begun) {
    return fail(begun.error());
  }
  return Transaction(connection);
}

Transaction::~Transaction() {
  // open_ is false after a commit, a rollback or a move, so the transaction is not ended twice.
  if (open_) (void)connection_->execute("ROLLBACK");
}

void Transaction::rollback() {
  if (open_) (void)connection_->execute("ROLLBACK");
  open_ = false;
}

Result<void> Transaction::commit() {
  auto committed = connection_->execute("COMMIT");
  // A failed COMMIT, for example on a busy database, can leave the transaction open, so it is
  // rolled back to let the connection begin another. The caller gets the COMMIT error.
  if (!committed) {
    (void)connection_->execute("ROLLBACK");
    open_ = false;
    return committed;
  }
  open_ = false;
  return {};
}

}  // namespace torvel::settings::sqlite
