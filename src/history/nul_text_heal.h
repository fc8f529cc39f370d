#pragma once

// Rows stored before text lost its NULs (see without_nul) get U+FFFD in their place, once per
// database: a flag in history_metadata, set in the transaction that heals the rows, says it is
// done (a database file from elsewhere has no flag and is looked at too).

#include "core/result.h"
#include "core/sqlite.h"

namespace torvel::history {

inline constexpr std::string_view kNulTextHealedFlag = "nul_text_healed";

// Nothing to do once the flag is set. Only rows holding a NUL are written; an id whose healed
// form another row holds already keeps its NUL.
Result<void> heal_stored_nul_text(sqlite::Connection& connection);

}  // namespace torvel::history
