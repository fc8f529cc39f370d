#pragma once

// What a start that handed over to the running instance says on standard error, so that a start
// from a terminal does not end without a word.

#include <filesystem>
#include <optional>
#include <string>

namespace torvel::app {

// One line: the running instance's data folder, as it told it, and this start's own where the
// two differ (its settings, dictionary and history are then not the ones in use).
std::string second_start_notice(const std::optional<std::filesystem::path>& running_data_folder,
                                const std::filesystem::path& own_data_folder);

}  // namespace torvel::app
