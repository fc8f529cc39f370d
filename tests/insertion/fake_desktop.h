#pragma once

// A desktop of fakes whose clock only moves when the code under test sleeps.

#include <chrono>

#include "insertion/desktop.h"
#include "platform/fake/desktop_fakes.h"

namespace torvel::insertion {

struct FakeDesktop {
  platform::FakeWindowSystem windows;
  platform::FakeClipboard clipboard;
  platform::FakeInput input;
  platform::FakeAccessibility accessibility{&windows};
  platform::FakeClipboard primary;
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::chrono::milliseconds> sleeps;
  // Runs after each sleep: what the applications do meanwhile.
  std::function<void()> on_sleep;

  Desktop desktop() {
    return Desktop{&windows,
                   &clipboard,
                   &input,
                   &accessibility,
                   [this](std::chrono::milliseconds d) {
                     sleeps.push_back(d);
                     clock += d;
                     if (on_sleep) on_sleep();
                   },
                   [this] { return clock; },
                   &primary};
  }

  std::chrono::milliseconds slept() const {
    std::chrono::milliseconds total{0};
    for (auto d : sleeps)
      total += d;
    return total;
  }
};

}  // namespace torvel::insertion
