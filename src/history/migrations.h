#pragma once

// The migration steps of history.db, for the runner of core/sqlite_migrations.h.

#include <span>
#include <string_view>

#include "core/sqlite_migrations.h"

namespace torvel::history {

sqlite::MigrationList history_migrations(std::span<const std::string_view> steps);

// The steps of history.db.
const sqlite::MigrationList& history_store_migrations();

}  // namespace torvel::history
