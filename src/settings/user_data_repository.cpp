/*
 * Loads and saves the dictionary, phrases and recipes in SQLite. A save rewrites its whole table:
 * it reads the old rows, matches the new entries to them by folded key, carries over what a row
 * should keep, merges duplicates in PendingRows, then deletes everything and inserts the result.
 * Reading has to come first, because the DELETE destroys the ids, creation times and usage counts.
 * Saves that take a path wrap these steps in a transaction; those that take a connection rely on
 * the caller's. The migrating loads first fill an empty table with entries from the settings file.
 */
#include "settings/user_data_repository.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/text.h"
#include "settings/user_data_db.h"

namespace torvel::settings {
namespace {

// What a save keeps of a row that exists when it begins.
struct StoredRow {
  std::string id;
  std::int64_t created_at = 0;
  std::int64_t usage_count = 1;
};

// A row about to be written, merged by id within one save.
template <typename Columns>
struct PendingRow {
  std::string id;
  std::int64_t created_at = 0;
  Columns columns;
};

// Collects the rows of one save in the order in which their ids first appear. index_ maps an id to
// its position in rows_; the positions stay right because rows are appended and never removed or
// reordered.
template <typename Columns>
class PendingRows {
 public:
  // A later entry with the same id replaces the earlier one's columns and keeps its creation time.
  void put(std::string id, std::int64_t created_at, Columns columns) {
    if (auto found = index_.find(id); found != index_.end()) {
      rows_[found->second].columns = std::move(columns);
      return;
    }
    // The index has to copy the id, and take the size as the new row's position, before the next
    // line moves the id away.
    index_.emplace(id, rows_.size());
    rows_.push_back(PendingRow<Columns>{std::move(id), created_at, std::move(columns)});
  }
  const std::vector<PendingRow<Columns>>& rows() const { return rows_; }

 private:
  std::vector<PendingRow<Columns>> rows_;
  std::unordered_map<std::string, size_t> index_;
};

// The optional columns follow the CHECK of the table: a replacement sets from_text and to_text and
// leaves word empty, a vocabulary entry does the reverse. Another mix would make the INSERT fail.
struct DictionaryColumns {
  std::string type;
  std::optional<std::string> from_text;
  std::optional<std::string> to_text;
  std::optional<std::string> word;
  bool ai_learned = false;
  std::int64_t usage_count = 1;
};

struct PhraseColumns {
  std::string phrase;
  std::string text;
  std::int64_t usage_count = 1;
};

// sort_order is the recipe's position in the list being saved, and load_recipes sorts by it.
struct RecipeColumns {
  std::string name;
  std::string description;
  std::string prompt;
  std::int64_t sort_order = 0;
};

// Counts below 2, zero and negative ones included, become 1, which is also the column's default: 0
// gives 1, 7 stays 7.
std::int64_t kept_usage_count(std::int64_t stored) {
  return stored >= 2 ? stored : 1;
}

// Reads every row's key and identity; a later row with the same key replaces an earlier one.
template <typename KeyOf>
Result<std::pair<std::unordered_map<std::string, StoredRow>,
                 std::unordered_map<std::string, std::int64_t>>>
read_stored_rows(sqlite::Connection& db, std::string_view sql, KeyOf key_of) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(statement.error());
  std::unordered_map<std::string, StoredRow> by_key;
  std::unordered_map<std::string, std::int64_t> created_by_id;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto key = key_of(*statement);
    if (!key) return fail(key.error());
    auto row_info = key->second;
    // Filled before row_info is moved in the next line. Ids are the primary key, so this map keeps
    // all rows, even one whose key a later row takes over in by_key.
    created_by_id[row_info.id] = row_info.created_at;
    by_key[key->first] = std::move(row_info);
  }
  return std::pair{std::move(by_key), std::move(created_by_id)};
}

// Replaces the table's rows with `rows` inside the open transaction. Every old row goes first, so
// names that move between rows (renames, swaps, re-creations) never meet the unique indexes.
template <typename Columns, typename Bind>
Result<void> replace_rows(sqlite::Connection& db, std::string_view delete_sql,
                          std::string_view insert_sql, const std::vector<PendingRow<Columns>>& rows,
                          Bind bind) {
  // From here on the table is empty or partly filled until the last insert, so an error has to end
  // in the caller rolling back.
  if (auto cleared = db.execute(delete_sql); !cleared) return cleared;
  auto insert = db.prepare(insert_sql);
  if (!insert) return fail(insert.error());
  for (const auto& row : rows) {
    // SQLite refuses to bind parameters on a statement that has been stepped, so each round resets
    // it first.
    if (auto reset = insert->reset(); !reset) return reset;
    if (auto bound = bind(*insert, row); !bound) return bound;
    if (auto ran = insert->run(); !ran) return ran;
  }
  return {};
}

// Looks up the creation time recorded for an id and gives `fallback` when the table held no such
// row.
std::int64_t created_at_for(const std::unordered_map<std::string, std::int64_t>& created_by_id,
                            const std::string& id, std::int64_t fallback) {
  auto found = created_by_id.find(id);
  return found == created_by_id.end() ? fallback : found->second;
}

}  // namespace

Result<std::vector<UserDictionaryEntry>> load_dictionary_entries(const std::filesystem::path& db) {
  auto connection = open_user_data_db(db);
  if (!connection) return fail(connection.error());
  // A save stamps its rows with one shared updated_at, so among those rows created_at decides the
  // order, newest first.
  auto statement = connection->prepare(
      "SELECT type, from_text, to_text, word, ai_learned FROM dictionary_entries "
      "ORDER BY updated_at DESC, created_at DESC");
  if (!statement) return fail(statement.error());
  std::vector<UserDictionaryEntry> entries;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto type = statement->text_column(0);
    if (!type) return fail(type.error());
    auto ai_learned = statement->integer_column(4);
    if (!ai_learned) return fail(ai_learned.error());
    // The table's CHECK allows two types, so whatever is not vocabulary is a replacement, and the
    // columns read in either branch are not NULL.
    if (*type == "vocabulary") {
      auto word = statement->text_column(3);
      if (!word) return fail(word.error());
      entries.push_back(VocabularyEntry{std::move(*word), *ai_learned != 0});
    } else {
      auto from = statement->text_column(1);
      if (!from) return fail(from.error());
      auto to = statement->text_column(2);
      if (!to) return fail(to.error());
      entries.push_back(ReplacementEntry{std::move(*from), std::move(*to), *ai_learned != 0});
    }
  }
  return entries;
}

Result<std::vector<PhraseEntry>> load_phrases(const std::filesystem::path& db) {
  auto connection = open_user_data_db(db);
  if (!connection) return fail(connection.error());
  // Sorting by the same expression as the unique index lets SQLite read the rows in index order.
  auto statement =
      connection->prepare("SELECT phrase, text FROM phrase_entries ORDER BY lower(phrase) ASC");
  if (!statement) return fail(statement.error());
  std::vector<PhraseEntry> phrases;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto phrase = statement->text_column(0);
    if (!phrase) return fail(phrase.error());
    auto text = statement->text_column(1);
    if (!text) return fail(text.error());
    phrases.push_back(PhraseEntry{std::move(*phrase), std::move(*text)});
  }
  return phrases;
}

Result<std::vector<Recipe>> load_recipes(const std::filesystem::path& db) {
  auto connection = open_user_data_db(db);
  if (!connection) return fail(connection.error());
  // sort_order brings back the order of the saved list; the name only breaks ties.
  auto statement = connection->prepare(
      "SELECT id, name, description, prompt FROM recipes ORDER BY sort_order ASC, lower(name) ASC");
  if (!statement) return fail(statement.error());
  std::vector<Recipe> recipes;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    Recipe recipe;
    // The column numbers follow the SELECT list. Each text goes straight into its member of
    // `recipe`, which is moved into the list once all four are set.
    for (auto [column, field] : {std::pair{0, &recipe.id}, std::pair{1, &recipe.name},
                                 std::pair{2, &recipe.description}, std::pair{3, &recipe.prompt}}) {
      auto value = statement->text_column(column);
      if (!value) return fail(value.error());
      *field = std::move(*value);
    }
    recipes.push_back(std::move(recipe));
  }
  return recipes;
}

// Works inside a transaction that the caller has begun and does not commit it, so other writes can
// share that transaction. `entries` is the complete dictionary: a stored row without a counterpart
// in it is gone afterwards, and an empty span clears the table.
Result<void> save_dictionary_entries(sqlite::Connection& connection_ref,
                                     std::span<const UserDictionaryEntry> entries) {
  auto* connection = &connection_ref;

  auto stored = read_stored_rows(
      *connection,
      "SELECT id, type, from_text, to_text, word, usage_count, created_at FROM dictionary_entries",
      [](const sqlite::Statement& row) -> Result<std::pair<std::string, StoredRow>> {
        auto id = row.text_column(0);
        auto type = row.text_column(1);
        auto from = row.optional_text_column(2);
        auto to = row.optional_text_column(3);
        auto word = row.optional_text_column(4);
        auto usage = row.integer_column(5);
        auto created = row.integer_column(6);
        // The columns are all read first and checked together, and the first error in column order
        // is returned. The dereferences below depend on this check.
        for (const Error* error : {id ? nullptr : &id.error(), type ? nullptr : &type.error(),
                                   from ? nullptr : &from.error(), to ? nullptr : &to.error(),
                                   word ? nullptr : &word.error(), usage ? nullptr : &usage.error(),
                                   created ? nullptr : &created.error()}) {
          if (error) return fail(*error);
        }
        // Stored text passes through the same key functions as the new entries, so a row holding
        // "Foo  Bar" is found for "foo bar".
        std::string key = *type == "vocabulary"
                              ? vocabulary_entry_id(word->value_or(""))
                              : replacement_entry_id(from->value_or(""), to->value_or(""));
        return std::pair{std::move(key), StoredRow{std::move(*id), *created, *usage}};
      });
  if (!stored) return fail(stored.error());
  const auto& [by_key, created_by_id] = *stored;

  // Read once for the whole save: two new entries with the same key then get the same id from
  // new_row_id and merge in PendingRows.
  const std::int64_t now = unix_millis_now();
  PendingRows<DictionaryColumns> rows;
  for (const auto& entry : entries) {
    DictionaryColumns columns;
    std::string key;
    if (const auto* replacement = std::get_if<ReplacementEntry>(&entry)) {
      std::string from = normalize_id_text(replacement->from);
      std::string to = normalize_id_text(replacement->to);
      // A skipped entry is not written back, so it does not keep alive a stored row it may once
      // have matched.
      if (from.empty() || to.empty()) continue;
      // The key has to be built before the texts are moved into `columns`.
      key = replacement_entry_id(from, to);
      columns = {"replacement", std::move(from),         std::move(to),
                 std::nullopt,  replacement->ai_learned, 1};
    } else {
      const auto& vocabulary = std::get<VocabularyEntry>(entry);
      std::string word = normalize_id_text(vocabulary.word);
      if (word.empty()) continue;
      key = vocabulary_entry_id(word);
      columns = {"vocabulary",    std::nullopt,          std::nullopt,
                 std::move(word), vocabulary.ai_learned, 1};
    }
    std::string id;
    std::int64_t created_at = now;
    // A known key keeps the row's id, creation time and usage count, so changing only the case,
    // the spacing or the ai_learned flag does not make a new entry. An unknown key starts with
    // `now` and a count of 1.
    if (auto found = by_key.find(key); found != by_key.end()) {
      id = found->second.id;
      created_at = found->second.created_at;
      columns.usage_count = kept_usage_count(found->second.usage_count);
    } else {
      id = new_row_id("dict", now, key);
    }
    created_at = created_at_for(created_by_id, id, created_at);
    rows.put(std::move(id), created_at, std::move(columns));
  }

  // The column list, the numbered parameters and the arguments of bind_all have to stay in the
  // same order.
  auto replaced = replace_rows(
      *connection, "DELETE FROM dictionary_entries",
      "INSERT INTO dictionary_entries (id, type, from_text, to_text, word, ai_learned, "
      "usage_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      rows.rows(), [now](sqlite::Statement& insert, const PendingRow<DictionaryColumns>& row) {
        return insert.bind_all(row.id, row.columns.type, row.columns.from_text, row.columns.to_text,
                               row.columns.word, row.columns.ai_learned, row.columns.usage_count,
                               row.created_at, now);
      });
  return replaced;
}

Result<void> save_dictionary_entries(const std::filesystem::path& db,
                                     std::span<const UserDictionaryEntry> entries) {
  auto connection = open_user_data_db(db);
  if (!connection) return fail(connection.error());
  // BEGIN IMMEDIATE takes the write lock before the old rows are read, so no other connection can
  // change them between the reading and the rewriting.
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return fail(transaction.error());
  // On failure the function returns without a commit, so the deletion does not become permanent
  // and the old rows stay.
  if (auto saved = save_dictionary_entries(*connection, entries); !saved) return saved;
  return transaction->commit();
}

// Follows the dictionary save: the caller owns the transaction, and `phrases` replaces the whole
// table.
Result<void> save_phrases(sqlite::Connection& connection_ref,
                          std::span<const PhraseEntry> phrases) {
  auto* connection = &connection_ref;

  auto stored = read_stored_rows(
      *connection, "SELECT id, phrase, usage_count, created_at FROM phrase_entries",
      [](const sqlite::Statement& row) -> Result<std::pair<std::string, StoredRow>> {
        auto id = row.text_column(0);
        if (!id) return fail(id.error());
        auto phrase = row.text_column(1);
        if (!phrase) return fail(phrase.error());
        auto usage = row.integer_column(2);
        if (!usage) return fail(usage.error());
        auto created = row.integer_column(3);
        if (!created) return fail(created.error());
        return std::pair{phrase_entry_key(*phrase), StoredRow{std::move(*id), *created, *usage}};
      });
  if (!stored) return fail(stored.error());
  const auto& [by_key, created_by_id] = *stored;

  const std::int64_t now = unix_millis_now();
  PendingRows<PhraseColumns> rows;
  for (const auto& entry : phrases) {
    std::string phrase = normalize_id_text(entry.phrase);
    // Only the ends of the text are trimmed, as its line breaks and inner spacing are content. The
    // phrase is collapsed because it also serves as the key.
    std::string text = std::string(trim(entry.text));
    if (phrase.empty() || text.empty()) continue;
    std::string key = phrase_entry_key(phrase);
    PhraseColumns columns{std::move(phrase), std::move(text), 1};
    std::string id;
    std::int64_t created_at = now;
    if (auto found = by_key.find(key); found != by_key.end()) {
      id = found->second.id;
      created_at = found->second.created_at;
      columns.usage_count = kept_usage_count(found->second.usage_count);
    } else {
      id = new_row_id("phrase", now, key);
    }
    created_at = created_at_for(created_by_id, id, created_at);
    // With "brb" twice in the list, both entries reach the same id; the later text wins and takes
    // the earlier one's place.
    rows.put(std::move(id), created_at, std::move(columns));
  }

  auto replaced = replace_rows(
      *connection, "DELETE FROM phrase_entries",
      "INSERT INTO phrase_entries (id, phrase, text, usage_count, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      rows.rows(), [now](sqlite::Statement& insert, const PendingRow<PhraseColumns>& row) {
        return insert.bind_all(row.id, row.columns.phrase, row.columns.text,
                               row.columns.usage_count, row.created_at, now);
      });
  return replaced;
}

// Opens its own connection and holds one transaction from reading the old rows through to the
// commit.
Result<void> save_phrases(const std::filesystem::path& db, std::span<const PhraseEntry> phrases) {
  auto connection = open_user_data_db(db);
  if (!connection) return fail(connection.error());
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return fail(transaction.error());
  if (auto saved = save_phrases(*connection, phrases); !saved) return saved;
  return transaction->commit();
}

// Unlike the dictionary and phrase saves, an entry can bring its own id, and that id outranks the
// name. A renamed recipe therefore stays the same row, and PendingRows merges by that id. The
// caller's transaction is needed here too.
Result<void> save_recipes(sqlite::Connection& connection_ref, std::span<const Recipe> recipes) {
  auto* connection = &connection_ref;

  auto stored = read_stored_rows(
      *connection, "SELECT id, name, created_at FROM recipes",
      [](const sqlite::Statement& row) -> Result<std::pair<std::string, StoredRow>> {
        auto id = row.text_column(0);
        if (!id) return fail(id.error());
        auto name = row.text_column(1);
        if (!name) return fail(name.error());
        auto created = row.integer_column(2);
        if (!created) return fail(created.error());
        // The recipes table has no usage column; 1 fills the field, and save_recipes does not read
        // it.
        return std::pair{recipe_entry_key(*name), StoredRow{std::move(*id), *created, 1}};
      });
  if (!stored) return fail(stored.error());
  const auto& [by_key, created_by_id] = *stored;

  const std::int64_t now = unix_millis_now();
  PendingRows<RecipeColumns> rows;
  // Positions count skipped recipes too: if the second of three has no prompt, the others are
  // stored with 0 and 2. The gap does no harm, since loading only compares the values.
  for (size_t position = 0; position < recipes.size(); ++position) {
    const Recipe& recipe = recipes[position];
    std::string name = normalize_id_text(recipe.name);
    std::string prompt = std::string(trim(recipe.prompt));
    if (name.empty() || prompt.empty()) continue;
    std::string key = recipe_entry_key(name);
    const auto match = by_key.find(key);
    std::string id = std::string(trim(recipe.id));
    // The recipe's own id comes first, then that of the stored recipe with the same name, then a
    // new one.
    if (id.empty()) id = match != by_key.end() ? match->second.id : new_row_id("recipe", now, key);
    std::int64_t created_at = match != by_key.end() ? match->second.created_at : now;
    // The row with the same id outranks the one with the same name. If r1, created at 100, is
    // renamed to the name that r2, created at 200, had before, the match by name gives 200 and
    // this line corrects it to 100.
    created_at = created_at_for(created_by_id, id, created_at);
    rows.put(std::move(id), created_at,
             RecipeColumns{std::move(name), std::string(trim(recipe.description)),
                           std::move(prompt), static_cast<std::int64_t>(position)});
  }

  auto replaced = replace_rows(
      *connection, "DELETE FROM recipes",
      "INSERT INTO recipes (id, name, description, prompt, sort_order, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      rows.rows(), [now](sqlite::Statement& insert, const PendingRow<RecipeColumns>& row) {
        return insert.bind_all(row.id, row.columns.name, row.columns.description,
                               row.columns.prompt, row.columns.sort_order, row.created_at, now);
      });
  return replaced;
}

// Reads, rewrites and commits under one write lock; an early return leaves the stored recipes as
// they were.
Result<void> save_recipes(const std::filesystem::path& db, std::span<const Recipe> recipes) {
  auto connection = open_user_data_db(db);
  if (!connection) return fail(connection.error());
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return fail(transaction.error());
  if (auto saved = save_recipes(*connection, recipes); !saved) return saved;
  return transaction->commit();
}

namespace {

// Shared by the three migrating loads. An empty table is the only sign that an import is due, so
// entries already in the database win over `from_settings_file`, and an import runs again whenever
// the table is empty and the list is not. A failed load or save is returned as the error.
template <typename Entry, typename Load, typename Save>
Result<std::vector<Entry>> load_migrating(const std::filesystem::path& db,
                                          std::vector<Entry> from_settings_file, Load load,
                                          Save save) {
  auto loaded = load(db);
  if (!loaded) return loaded;
  if (!loaded->empty() || from_settings_file.empty()) return loaded;
  if (auto saved = save(db, std::span<const Entry>(from_settings_file)); !saved) {
    return fail(saved.error());
  }
  // Loads again and does not return the input, so the caller sees what was stored: normalised
  // text, duplicates merged, unusable entries dropped, in the order of the query.
  return load(db);
}

}  // namespace

Result<std::vector<UserDictionaryEntry>> load_dictionary_entries_migrating(
    const std::filesystem::path& db, std::vector<UserDictionaryEntry> from_settings_file) {
  // The save is wrapped in a lambda because save_dictionary_entries is overloaded, and a template
  // parameter cannot be deduced from an overloaded name. The load has one form and can be passed
  // directly.
  return load_migrating(
      db, std::move(from_settings_file), load_dictionary_entries,
      [](const auto& path, auto entries) { return save_dictionary_entries(path, entries); });
}

// Imported phrases come back sorted by phrase and not in the order of the settings file.
Result<std::vector<PhraseEntry>> load_phrases_migrating(
    const std::filesystem::path& db, std::vector<PhraseEntry> from_settings_file) {
  return load_migrating(db, std::move(from_settings_file), load_phrases,
                        [](const auto& path, auto entries) { return save_phrases(path, entries); });
}

// Imported recipes keep the order of the settings file, since save_recipes turns list positions
// into sort_order.
Result<std::vector<Recipe>> load_recipes_migrating(const std::filesystem::path& db,
                                                   std::vector<Recipe> from_settings_file) {
  return load_migrating(db, std::move(from_settings_file), load_recipes,
                        [](const auto& path, auto entries) { return save_recipes(path, entries); });
}

// Removes at most one entry and tells whether there was one. Without learned entries the subquery
// yields NULL, `id = NULL` matches no row, and the result is false.
Result<bool> delete_latest_learned_dictionary_entry(const std::filesystem::path& db) {
  auto connection = open_user_data_db(db);
  if (!connection) return fail(connection.error());
  // Learned entries from one save tie on updated_at, so the most recently created goes first. A
  // single statement is its own transaction in SQLite, so none is begun here.
  auto statement = connection->prepare(
      "DELETE FROM dictionary_entries WHERE id = (SELECT id FROM dictionary_entries "
      "WHERE ai_learned = 1 ORDER BY updated_at DESC, created_at DESC LIMIT 1)");
  if (!statement) return fail(statement.error());
  if (auto ran = statement->run(); !ran) return fail(ran.error());
  return connection->changes() > 0;
}

}  // namespace torvel::settings
