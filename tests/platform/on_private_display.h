#pragma once

// A test whose X clients all go to a display of its own (DISPLAY points there while it runs), so
// that tests running beside it on the shared display never touch what it owns, its clipboard
// above all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fixtures/private_display.h"

namespace torvel::testing {

class OnPrivateDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    if (auto started = display_.start(); !started) GTEST_SKIP() << started.error().message;
    setenv("DISPLAY", display_.name().c_str(), 1);
  }
  void TearDown() override {
    if (old_display_)
      setenv("DISPLAY", old_display_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  PrivateDisplay display_;
  std::optional<std::string> old_display_;
};

}  // namespace torvel::testing
