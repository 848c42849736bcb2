/*
 * Wraps OpenSSL's random generator, digests and PBKDF2, and adds the text encodings that go with
 * them. Binary results travel as std::string and may hold zero bytes, so their size counts, not a
 * terminator. Hashing a password writes the algorithm, iteration count, salt and derived key into
 * one text; verifying takes that text apart, derives the key again with the same settings and
 * compares the two in constant time.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace crypto {

namespace {
// Applies to new hashes. A stored one carries its own count, so changing this leaves existing
// passwords verifiable.
constexpr int kPasswordIterations = 120000;
}

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    // Throws when OpenSSL cannot deliver, so that no token or salt is made from the zero-filled
    // buffer.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

std::string randomToken(std::size_t bytes)
{
    return base64Url(randomBytes(bytes));
}

std::string base64Url(std::string_view data)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact length without padding, rounded up: 16 bytes give (64 + 2) / 3 = 22 characters.
    out.reserve((data.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Goes through unsigned char first: a negative char would spread its sign bits over the
    // neighbouring bytes of `v`.
    auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
    for (; i + 2 < data.size(); i += 3) {
        // Three bytes make 24 bits, read as four groups of six from the top.
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left fills two characters, the second padded with four zero bits: 0xFF becomes
    // "_w".
    if (i + 1 == data.size()) {
        const unsigned v = byte(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == data.size()) {
        // Two bytes left are 16 bits and fill three characters, the last padded with two zero
        // bits.
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string sha256(std::string_view data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::string sha256Hex(std::string_view data)
{
    return toHex(sha256(data));
}

std::string hmacSha256(std::string_view key, std::string_view data)
{
    // Room for OpenSSL's largest digest; HMAC reports the length used, 32 bytes for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), digest, &length);
    return std::string(reinterpret_cast<const char *>(digest), length);
}

std::string hashPassword(std::string_view password)
{
    // A fresh salt per call makes two hashes of the same password differ, so they are compared
    // through verifyPassword, not as texts.
    const std::string salt = randomBytes(16);
    unsigned char derived[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                      kPasswordIterations, EVP_sha256(), sizeof derived, derived);
    return "pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$" + toHex(salt) + "$" +
           toHex(std::string_view(reinterpret_cast<const char *>(derived), sizeof derived));
}

// A malformed `encoded` text is answered with false, the same as a wrong password.
bool verifyPassword(std::string_view password, std::string_view encoded)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits at each "$" and keeps empty fields, so "a$$b" gives three parts; the field after the
    // last "$" is added before the loop ends.
    while (true) {
        const auto pos = encoded.find('$', start);
        parts.push_back(encoded.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    int iterations = 0;
    for (char c : parts[1]) {
        // The bound is tested before the multiplication: from at most 10000000 the next step
        // reaches at most 100000009, which fits an int. It limits overflow, not the count itself,
        // so 99999999 is accepted.
        if (c < '0' || c > '9' || iterations > 10000000)
            return false;
        iterations = iterations * 10 + (c - '0');
    }
    const std::string salt = fromHex(parts[2]);
    const std::string expected = fromHex(parts[3]);
    // Catches an empty count, which leaves 0, and bad hex, which fromHex returns as an empty
    // string. The stored key must have the 32 bytes derived below.
    if (iterations < 1 || salt.empty() || expected.size() != 32)
        return false;
    unsigned char derived[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), sizeof derived, derived);
    return constantTimeEquals(std::string_view(reinterpret_cast<const char *>(derived), sizeof derived), expected);
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp needs equal lengths. A difference in length returns at once, so the time taken
    // hides the contents but not the size.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toHex(std::string_view data)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    // Unsigned, so that the shift gives an index from 0 to 15 for high bytes too: 0xAF becomes
    // "af".
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes digits of either case. An odd length or a foreign character gives an empty string, the
// same as empty input, so a caller that must tell them apart checks the size.
std::string fromHex(std::string_view hex)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0)
        return {};
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]);
        const int lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        // The first digit is the high half: "4b" gives 4 * 16 + 11 = 75.
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::string randomUuid()
{
    std::string b = randomBytes(16);
    // Bytes 6 and 8 give up six random bits to the version (4) and the variant (binary 10); the
    // other 122 stay random. The version shows as the first digit of the third group.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
    const std::string hex = toHex(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

} // namespace crypto
