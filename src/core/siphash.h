#pragma once

// SipHash-1-3 under the all-zero key (OpenSSL's MAC interface): the stable 64-bit hash behind
// history entry ids and the fingerprints of dictated text in log lines.

#include <cstdint>
#include <string_view>

namespace torvel {

// 0 only when the MAC is unavailable.
std::uint64_t siphash13_zero_key(std::string_view message);

}  // namespace torvel
