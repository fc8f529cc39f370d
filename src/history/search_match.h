#pragma once

// The history search's matcher, as an SQL function on a connection. It tests a LIKE pattern
// against the fields of a row joined by single spaces, exactly as
//   (id || ' ' || process_name || ' ' || coalesce(window_title, '') || ... ) LIKE pattern
// would (ASCII letters ignore case, other characters compare exactly, % and _ keep their
// meaning), without building the joined text in SQL for every row: a pattern without inner
// wildcards becomes one substring search.

#include "core/result.h"
#include "core/sqlite.h"

namespace torvel::history {

// Registers history_search_match(pattern, field, ...) on the connection.
Result<void> register_history_search_match(sqlite::Connection& connection);

}  // namespace torvel::history
