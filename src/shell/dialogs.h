#pragma once

// Native file dialogs for pages: "plugin:dialog|open" and "plugin:dialog|save". Answers with the
// chosen path (a list of paths for a multiple choice) or null when the user cancels.

#include <string_view>

#include "shell/app.h"

namespace torvel::shell {

// Handles `operation` ("open" or "save") of the dialog plugin; false for any other operation.
bool handle_dialog_command(App& app, Invocation& call, std::string_view operation);

}  // namespace torvel::shell
