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
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::chrono::milliseconds> sleeps;

  Desktop desktop() {
    return Desktop{&windows,
                   &clipboard,
                   &input,
                   &accessibility,
                   [this](std::chrono::milliseconds d) {
                     sleeps.push_back(d);
                     clock += d;
                   },
                   [this] { return clock; }};
  }

  std::chrono::milliseconds slept() const {
    std::chrono::milliseconds total{0};
    for (auto d : sleeps)
      total += d;
    return total;
  }
};

}  // namespace torvel::insertion
