#pragma once

// GTK opens its display once per process and keeps it to the end: a second program run in the
// same test process talks to that first display however DISPLAY changes. So every test here that
// runs the GTK program uses this one private display (with a window manager, and a compositor when
// screenshots are asked for), started by whichever test comes first and stopped when the test
// program ends. Each test then works alone and in any order with the others.

#include <cstdlib>
#include <memory>
#include <optional>

#include "core/result.h"
#include "fixtures/private_display.h"

namespace torvel::testing {

inline Result<PrivateDisplay*> gtk_test_display() {
  static std::unique_ptr<PrivateDisplay> display;
  static std::optional<Error> failure;
  if (failure) return fail(*failure);
  if (!display) {
    auto created = std::make_unique<PrivateDisplay>();
    const char* shots = std::getenv("TORVEL_SCREENSHOT_DIR");
    auto started =
        created->start({.window_manager = true, .compositor = shots != nullptr && *shots != '\0'});
    if (!started) {
      failure = started.error();
      return fail(started.error());
    }
    display = std::move(created);
  }
  setenv("DISPLAY", display->name().c_str(), 1);
  return display.get();
}

}  // namespace torvel::testing
