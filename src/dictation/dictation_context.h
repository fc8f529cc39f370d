#pragma once

// Everything one dictation entry works with: the shared dictation state, the desktop runtime's
// copy of the settings and the injected services.

#include <memory>

#include "core/guarded.h"
#include "dictation/ports.h"
#include "dictation/transcription_coordinator.h"
#include "settings/app_settings.h"

namespace torvel::dictation {

using RuntimeSettings = Guarded<settings::AppSettings>;

struct DictationContext {
  std::shared_ptr<TranscriptionCoordinator> coordinator = make_transcription_coordinator();
  std::shared_ptr<RuntimeSettings> runtime_settings = std::make_shared<RuntimeSettings>(
      "Desktop runtime settings", settings::default_app_settings());
  DictationPorts ports;
};

}  // namespace torvel::dictation
