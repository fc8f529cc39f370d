// The rows of the dictation area:
//   start_dictation, stop_dictation, insert_pending, copy_pending_to_clipboard,
//   discard_pending, retry_last_dictation, start_instruction_recording,
//   cancel_instruction_recording
// Until this area lands they answer "<name> is not available in this build yet." (the table's
// default). Set each row with `table.set(name, CommandRow(handler, Needs::...))`; `Needs` names
// the shared state whose absence gives the framework's state errors. Arguments arrive checked
// against ipc/command_registry.h. The dispatcher already runs `stop_dictation` with `commit` true
// and `load_elvar_models` off the calling thread.

#include "commands/rows.h"

namespace torvel::commands {

void add_dictation_rows(CommandTable&) {}

}  // namespace torvel::commands
