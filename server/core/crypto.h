#pragma once

#include <string>
#include <string_view>

// Hashing and password checks for secrets. Everything secret goes through OpenSSL.
namespace crypto {

std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
// Password hashing for the development users: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view encoded);
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace crypto
