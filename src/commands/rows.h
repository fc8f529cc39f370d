#pragma once

// One function per owning area, each setting that area's rows in the table. An area that lands
// later replaces the body of its own rows_<area>.cpp.

#include "commands/command_table.h"

namespace torvel::commands {

void add_snapshot_rows(CommandTable& table);   // snapshots, accelerators, cloud models
void add_settings_rows(CommandTable& table);   // save_settings
void add_dictation_rows(CommandTable& table);  // dictation, pending text, instructions
void add_history_rows(CommandTable& table);    // history, export, backup
void add_models_rows(CommandTable& table);     // speech-model installs
void add_detorvel_rows(CommandTable& table);   // clean-up models, runtime, providers, benchmark
void add_detorvel_model_rows(CommandTable& table);  // local clean-up model installs
void add_window_rows(CommandTable& table);          // overlay, mascot, notices, main window
void add_insertion_rows(CommandTable& table);

// The ending of a command whose answer is the setup snapshot: builds it, shows it to the
// runtime and the pages, and answers with it.
void answer_with_snapshot(CommandCall& call);  // recipes, picker, instructions' rewrite

}  // namespace torvel::commands
