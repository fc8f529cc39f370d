#pragma once

// X clients of this process going to a display of their own (DISPLAY points there while it
// lives), so that tests running beside it on the shared display never touch what it owns, its
// clipboard above all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fixtures/private_display.h"

namespace torvel::testing {

class ProcessOnPrivateDisplay {
 public:
  ProcessOnPrivateDisplay() = default;
  ProcessOnPrivateDisplay(const ProcessOnPrivateDisplay&) = delete;
  ProcessOnPrivateDisplay& operator=(const ProcessOnPrivateDisplay&) = delete;
  ~ProcessOnPrivateDisplay() {
    if (!moved_) return;
    if (old_display_)
      setenv("DISPLAY", old_display_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  // Starts the display and points DISPLAY at it; the reason when it does not come up.
  Result<void> start() {
    if (auto started = display_.start(); !started) return started;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    setenv("DISPLAY", display_.name().c_str(), 1);
    moved_ = true;
    return {};
  }

  const PrivateDisplay& display() const { return display_; }

 private:
  PrivateDisplay display_;
  std::optional<std::string> old_display_;
  bool moved_ = false;
};

// A test whose X clients all go to a display of its own.
class OnPrivateDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto started = display_.start(); !started) GTEST_SKIP() << started.error().message;
  }

  ProcessOnPrivateDisplay display_;
};

}  // namespace torvel::testing
