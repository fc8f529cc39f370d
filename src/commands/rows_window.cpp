// The rows of the window area:
//   load_overlay_state, load_mascot_state, focus_main_window, show_mascot_context_menu,
//   show_dictionary_overlay, undo_latest_dictionary_learning, log_client_diagnostic
// Until this area lands they answer "<name> is not available in this build yet." (the table's
// default). Set each row with `table.set(name, CommandRow(handler, Needs::...))`; `Needs` names
// the shared state whose absence gives the framework's state errors. Arguments arrive checked
// against ipc/command_registry.h. The dispatcher already runs `stop_dictation` with `commit` true
// and `load_elvar_models` off the calling thread.

#include "commands/rows.h"

namespace torvel::commands {

void add_window_rows(CommandTable&) {}

}  // namespace torvel::commands
