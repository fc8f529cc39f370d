// The catalogue hook of the test-only build of detorvel_benchmark. TORVEL_TEST_LLM_CATALOG holds
// "<model id>=<sha256>" pairs separated by commas; each approves that digest for the entry with
// that id, so a generated model placed at the entry's path loads as if it were the real file.

#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "detorvel/catalog.h"

namespace torvel::detorvel {

void apply_llm_catalog_override(std::vector<LlmCatalogEntry>& entries) {
  const char* value = std::getenv("TORVEL_TEST_LLM_CATALOG");
  if (value == nullptr) return;
  std::string_view rest = value;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view pair = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view id = trim(pair.substr(0, equals));
    for (auto& entry : entries) {
      if (entry.id == id) entry.sha256 = ascii_lower(trim(pair.substr(equals + 1)));
    }
  }
}

}  // namespace torvel::detorvel
