#pragma once

// The system's own wording for an errno value ("No such file or directory"), thread-safe.

#include <string>

namespace torvel {

std::string system_error_text(int error_number);

}  // namespace torvel
