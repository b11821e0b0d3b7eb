// The tokens stations and viewers present: 32 random bytes as 64 lower-case
// hex digits, printed once when made; the database keeps only their SHA-256.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace line {

// A new token.
std::string NewToken();
// What the database keeps of a token.
std::string TokenSha256(std::string_view token);
// The token of an "Authorization: Bearer TOKEN" header, when it is one
// NewToken could have made; anything else is no token.
std::optional<std::string> BearerToken(std::string_view authorization);
// Whether a text could be a token (64 lower-case hex digits).
bool IsTokenText(std::string_view text);

}  // namespace line
