/*
 * Builds entries and opens the database file directly, so tests can write and read rows apart from
 * the store's own opening work. The SQL reader records trouble as a test failure and still returns
 * a string, so the caller's comparison goes on. The time zone guard acts on the whole process, so
 * nested ones must end in reverse order.
 */
#include "history_test_support.h"

#include <gtest/gtest.h>

#include <ctime>

#include "history/search_match.h"

namespace torvel::history::testing {

HistoryEntry make_entry(std::string id, std::string timestamp, std::string text,
                        std::string process) {
  HistoryEntry entry;
  entry.id = std::move(id);
  entry.timestamp_utc = std::move(timestamp);
  entry.process_name = std::move(process);
  entry.text = std::move(text);
  return entry;
}

sqlite::Connection raw_connection(const std::filesystem::path& path) {
  auto connection = sqlite::Connection::open(path, 5000);
  EXPECT_TRUE(connection.has_value()) << connection.error().message;
  EXPECT_TRUE(register_history_search_fold(*connection).has_value());
  return std::move(*connection);
}

std::string scalar(const std::filesystem::path& path, const std::string& sql) {
  auto connection = raw_connection(path);
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << statement.error().message;
  if (!statement) return "";
  auto row = statement->step();
  EXPECT_TRUE(row.has_value());
  if (!row || !*row) return "";
  if (statement->is_null(0)) return "NULL";
  // This is a C string, so a value holding a NUL is cut there: abc, NUL, def reads as abc.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement->handle(), 0));
  return text != nullptr ? text : "";
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // Copied now, since setenv may change the string getenv points to.
  if (const char* old = std::getenv("TZ")) previous_ = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_) {
    ::setenv("TZ", previous_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace torvel::history::testing
