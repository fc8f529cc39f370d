#pragma once

// What the first dictation after a start would otherwise do on the user's way, done once at
// start on a thread of its own ("Torvel.Dictation.WarmUp", which then ends): the local speech
// model is loaded and run once on a moment of silence, and the clean-up stages run once on a
// sample text. Nothing is recorded, pasted or shown. A cloud engine is left alone (no audio
// leaves the machine for a warm-up), and so is a model the setup check does not find.

#include "dictation/ports.h"

namespace torvel::dictation {

inline constexpr const char* kWarmUpThreadName = "Torvel.Dictation.WarmUp";

void warm_up_dictation(const DictationPorts& ports);

// Runs warm_up_dictation on its own thread; a dictation meanwhile waits for the model it loads
// at most as long as it would have taken to load it itself.
void start_dictation_warm_up(DictationPorts ports);
// Joins the warm-up's thread (the controller thread does as it ends, so nothing is left loading a
// model while the program quits); nothing when none runs.
void wait_for_dictation_warm_up();

}  // namespace torvel::dictation
