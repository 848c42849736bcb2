#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Randomness, hashing and encodings used for secrets. Everything secret goes through OpenSSL.
namespace crypto {

std::string randomBytes(std::size_t count);
// A random opaque token: `bytes` random bytes, base64url without padding.
std::string randomToken(std::size_t bytes = 32);
std::string base64Url(std::string_view data);
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
// Password hashing for the development users: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view encoded);
bool constantTimeEquals(std::string_view a, std::string_view b);
std::string toHex(std::string_view data);
std::string fromHex(std::string_view hex);
// A random version-4 UUID in its lower-case text form.
std::string randomUuid();

} // namespace crypto
