#include "history/migrations.h"

#include <array>

namespace torvel::history {
namespace {

constexpr std::array<std::string_view, 5> kHistorySteps = {
    R"sql(
CREATE TABLE IF NOT EXISTS history_entries (
  id TEXT PRIMARY KEY NOT NULL,
  timestamp_utc TEXT NOT NULL,
  sort_key TEXT NOT NULL,
  process_name TEXT NOT NULL,
  window_title TEXT,
  browser_url TEXT,
  browser_host TEXT,
  text TEXT NOT NULL,
  duration_ms REAL
);
CREATE INDEX IF NOT EXISTS idx_history_entries_sort_key ON history_entries(sort_key DESC);
CREATE INDEX IF NOT EXISTS idx_history_entries_process_name ON history_entries(process_name);
CREATE TABLE IF NOT EXISTS history_metadata (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS history_stats_totals (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  total_dictations INTEGER NOT NULL DEFAULT 0,
  total_words INTEGER NOT NULL DEFAULT 0,
  total_duration_ms REAL NOT NULL DEFAULT 0,
  first_dictated_at TEXT,
  last_dictated_at TEXT
);
INSERT OR IGNORE INTO history_stats_totals (id) VALUES (1);
CREATE TABLE IF NOT EXISTS history_stats_days (
  day_key TEXT PRIMARY KEY NOT NULL,
  dictations INTEGER NOT NULL DEFAULT 0,
  words INTEGER NOT NULL DEFAULT 0,
  duration_ms REAL NOT NULL DEFAULT 0
);
)sql",
    "ALTER TABLE history_entries ADD COLUMN raw_text TEXT;",
    // A trigram index over each row's searched fields joined by single spaces, kept by triggers.
    // It only narrows a search down to candidate rows: the search's own matcher still decides,
    // so results stay exactly those of a full scan. A replaced row (INSERT OR REPLACE deletes
    // without firing delete triggers) loses its entry before the new one is added.
    R"sql(
CREATE VIRTUAL TABLE history_search USING fts5(body, tokenize = 'trigram');
INSERT INTO history_search (rowid, body)
  SELECT rowid, id || ' ' || process_name || ' ' || coalesce(window_title, '') || ' ' ||
                coalesce(browser_url, '') || ' ' || coalesce(browser_host, '') || ' ' || text ||
                ' ' || timestamp_utc
  FROM history_entries;
CREATE TRIGGER history_search_replace BEFORE INSERT ON history_entries BEGIN
  DELETE FROM history_search WHERE rowid IN (SELECT rowid FROM history_entries WHERE id = new.id);
END;
CREATE TRIGGER history_search_insert AFTER INSERT ON history_entries BEGIN
  INSERT INTO history_search (rowid, body) VALUES (new.rowid,
    new.id || ' ' || new.process_name || ' ' || coalesce(new.window_title, '') || ' ' ||
    coalesce(new.browser_url, '') || ' ' || coalesce(new.browser_host, '') || ' ' || new.text ||
    ' ' || new.timestamp_utc);
END;
CREATE TRIGGER history_search_delete AFTER DELETE ON history_entries BEGIN
  DELETE FROM history_search WHERE rowid = old.rowid;
END;
CREATE TRIGGER history_search_update AFTER UPDATE ON history_entries BEGIN
  DELETE FROM history_search WHERE rowid = old.rowid;
  INSERT INTO history_search (rowid, body) VALUES (new.rowid,
    new.id || ' ' || new.process_name || ' ' || coalesce(new.window_title, '') || ' ' ||
    coalesce(new.browser_url, '') || ' ' || coalesce(new.browser_host, '') || ' ' || new.text ||
    ' ' || new.timestamp_utc);
END;
)sql",
    // The index holds the fields under full Unicode case folding (history_search_fold, which
    // every connection registers), so that a search for "Привет" or "strasse" finds its
    // candidates there whatever the case of the stored letters; the trigrams then compare
    // exactly. The matcher still decides.
    R"sql(
DROP TRIGGER history_search_replace;
DROP TRIGGER history_search_insert;
DROP TRIGGER history_search_delete;
DROP TRIGGER history_search_update;
DROP TABLE history_search;
CREATE VIRTUAL TABLE history_search USING fts5(body, tokenize = 'trigram case_sensitive 1');
INSERT INTO history_search (rowid, body)
  SELECT rowid, history_search_fold(id || ' ' || process_name || ' ' ||
                coalesce(window_title, '') || ' ' || coalesce(browser_url, '') || ' ' ||
                coalesce(browser_host, '') || ' ' || text || ' ' || timestamp_utc)
  FROM history_entries;
CREATE TRIGGER history_search_replace BEFORE INSERT ON history_entries BEGIN
  DELETE FROM history_search WHERE rowid IN (SELECT rowid FROM history_entries WHERE id = new.id);
END;
CREATE TRIGGER history_search_insert AFTER INSERT ON history_entries BEGIN
  INSERT INTO history_search (rowid, body) VALUES (new.rowid, history_search_fold(
    new.id || ' ' || new.process_name || ' ' || coalesce(new.window_title, '') || ' ' ||
    coalesce(new.browser_url, '') || ' ' || coalesce(new.browser_host, '') || ' ' || new.text ||
    ' ' || new.timestamp_utc));
END;
CREATE TRIGGER history_search_delete AFTER DELETE ON history_entries BEGIN
  DELETE FROM history_search WHERE rowid = old.rowid;
END;
CREATE TRIGGER history_search_update AFTER UPDATE ON history_entries BEGIN
  DELETE FROM history_search WHERE rowid = old.rowid;
  INSERT INTO history_search (rowid, body) VALUES (new.rowid, history_search_fold(
    new.id || ' ' || new.process_name || ' ' || coalesce(new.window_title, '') || ' ' ||
    coalesce(new.browser_url, '') || ' ' || coalesce(new.browser_host, '') || ' ' || new.text ||
    ' ' || new.timestamp_utc));
END;
)sql",
};

}  // namespace

sqlite::MigrationList history_migrations(std::span<const std::string_view> steps) {
  return sqlite::MigrationList{std::vector<std::string_view>(steps.begin(), steps.end())};
}

const sqlite::MigrationList& history_store_migrations() {
  static const sqlite::MigrationList list = history_migrations(kHistorySteps);
  return list;
}

}  // namespace torvel::history
