#pragma once

// The system clipboard (the X11 CLIPBOARD selection). Torvel puts text up and restores what was
// there by owning the selection itself and serving the saved formats.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace torvel::platform {

// One format the clipboard offered: its target name ("UTF8_STRING", "image/png"), the type and
// item size the owner answered with, and the data (32-bit items are stored 4 bytes each).
struct ClipboardFormat {
  std::string target;
  std::string type;
  int item_bits = 8;
  std::string bytes;

  bool operator==(const ClipboardFormat&) const = default;
};

// Everything the clipboard held at one moment; no formats means it was empty.
struct ClipboardSnapshot {
  std::vector<ClipboardFormat> formats;

  bool operator==(const ClipboardSnapshot&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, or nothing when it holds none.
  virtual Result<std::optional<std::string>> read_text() = 0;
  // Copies every format the current owner offers.
  virtual Result<ClipboardSnapshot> snapshot() = 0;
  // Owns the clipboard with this text.
  virtual Result<void> set_text(const std::string& text) = 0;
  // Owns the clipboard with the saved formats again; an empty snapshot leaves it empty.
  virtual Result<void> restore(const ClipboardSnapshot& snapshot) = 0;
  // Whether Torvel owns the clipboard right now (another program copying takes it away).
  virtual bool owned_by_us() = 0;
  // Number of times another program has fetched the contents Torvel put up last; starts at 0
  // with every set_text or restore.
  virtual std::uint64_t times_taken() = 0;
  // Waits until times_taken() is above `seen` or the time is up; returns whether it was taken.
  virtual bool wait_taken(std::uint64_t seen, std::chrono::milliseconds limit) = 0;
};

// The X11 CLIPBOARD selection, served by a hidden window of this process.
Result<std::unique_ptr<Clipboard>> make_x11_clipboard();

}  // namespace torvel::platform
