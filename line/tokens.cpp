/*
 * Makes access tokens, hashes them and reads them back from an Authorization header. A token is 32
 * random bytes written as 64 lowercase hex digits, and BearerToken returns only text of that form.
 */
#include "line/tokens.h"

#include "platform/records/digest.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace line {

std::string NewToken() {
    uint8_t bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop continues
        // after those it already has.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random numbers from the kernel");
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (uint8_t b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

std::string TokenSha256(std::string_view token) {
    return records::Sha256Hex(reinterpret_cast<const uint8_t*>(token.data()), token.size());
}

// Uppercase is refused: the hash is taken over the characters, so "AB" and "ab" would be different
// tokens.
bool IsTokenText(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::string> BearerToken(std::string_view authorization) {
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() <= kScheme.size()) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        char c = authorization[i];
        // HTTP's scheme names ignore case, so "Bearer" and "BEARER" both match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return std::nullopt;
    }
    std::string_view token = authorization.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (!IsTokenText(token)) return std::nullopt;
    return std::string(token);
}

}  // namespace line
