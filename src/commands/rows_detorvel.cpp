// The rows of the detorvel area:
//   install_detorvel_model, cancel_detorvel_model_install, delete_detorvel_model,
//   verify_detorvel_model, load_detorvel_runtime, unload_detorvel_runtime,
//   test_detorvel_provider, test_azure_openai_connection, test_ollama_connection,
//   list_ollama_models, run_detorvel_benchmark
// Until this area lands they answer "<name> is not available in this build yet." (the table's
// default). Set each row with `table.set(name, CommandRow(handler, Needs::...))`; `Needs` names
// the shared state whose absence gives the framework's state errors. Arguments arrive checked
// against ipc/command_registry.h. The dispatcher already runs `stop_dictation` with `commit` true
// and `load_elvar_models` off the calling thread.

#include "commands/rows.h"

namespace torvel::commands {

void add_detorvel_rows(CommandTable&) {}

}  // namespace torvel::commands
