#pragma once

// The history search's matcher and the folding of its index, as SQL functions on a connection.
//
// history_search_match(pattern, field, ...) tests a LIKE pattern against the fields of a row
// joined by single spaces, both sides under full Unicode case folding: "привет" finds "Привет",
// "strasse" finds "Straße", "σίσυφος" finds "ΣΊΣΥΦΟΣ"; % stands for any run of text and _ for one
// character of the text as written, whatever its folding ("stra_e" finds "Straße"). A pattern
// without inner wildcards becomes one substring search, without building the joined text.
//
// history_search_fold(text) is the full case folding of a text: the search index holds the
// searched fields folded by it, so that its candidates include every row the matcher accepts.

#include "core/result.h"
#include "core/sqlite.h"

namespace torvel::history {

// Registers history_search_match on the connection.
Result<void> register_history_search_match(sqlite::Connection& connection);

// Registers history_search_fold on the connection. The index's triggers call it, so every
// connection that writes entries needs it.
Result<void> register_history_search_fold(sqlite::Connection& connection);

}  // namespace torvel::history
