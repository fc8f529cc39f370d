/*
 * Looks up an errno value's wording in the standard library's system category.
 */
#include "core/system_error.h"

#include <system_error>

namespace torvel {

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace torvel
