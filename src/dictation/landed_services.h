#pragma once

// Binds the services of the modules this build has to the dictation runtime: the target window,
// the paste, the watch after it and the clipboard (insertion). The desktop runtime calls it once
// and adds its own (pages, overlay, hotkey) on top.

#include "dictation/ports.h"

namespace torvel::dictation {

void bind_insertion_services(DictationPorts& ports);

// Learning events of the watch after a paste go into the current dictation's debug record.
void install_learning_debug_sink();

}  // namespace torvel::dictation
