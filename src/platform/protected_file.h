#pragma once

// The protected fallback file of the secret store: AES-256-GCM with a key derived (PBKDF2-SHA256)
// from this machine's id and the user's id, with a random salt and nonce kept in the file. Like
// its Windows counterpart it binds the file to this user on this machine; it is never plain text.
//
// Layout: "TVS1" | salt (16) | nonce (12) | tag (16) | ciphertext.

#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::platform {

// Encrypts UTF-8 text. Fails with the reason only ("machine id is unavailable", ...).
Result<std::string> protect_secret(std::string_view plain_text);
// Decrypts what protect_secret made on this machine for this user.
Result<std::string> unprotect_secret(std::string_view protected_bytes);

}  // namespace torvel::platform
