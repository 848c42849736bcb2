/*
 * Computes SHA-256 digests and HMACs as raw bytes, and makes and checks salted PBKDF2 password
 * records. A record carries its own iteration count and salt, so the check parses them out,
 * derives 32 bytes again from the given password and compares the two hashes in constant time.
 */
#include "server/core/crypto.h"

#include "server/core/encoding.h"
#include "server/core/random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <vector>

namespace crypto {

namespace {
// Applies to new records; verifyPassword uses the count stored in the record, so changing this
// leaves existing ones verifiable.
constexpr int kPasswordIterations = 120000;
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
    // The buffer fits the largest digest OpenSSL has; HMAC reports the length really used, 32 for
    // SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), digest, &length);
    return std::string(reinterpret_cast<const char *>(digest), length);
}

std::string hashPassword(std::string_view password)
{
    const std::string salt = randomBytes(16);
    unsigned char derived[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                      kPasswordIterations, EVP_sha256(), sizeof derived, derived);
    return "pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$" + toHex(salt) + "$" +
           toHex(std::string_view(reinterpret_cast<const char *>(derived), sizeof derived));
}

bool verifyPassword(std::string_view password, std::string_view encoded)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = encoded.find('$', start);
        // Empty pieces are kept, so a record with a missing or an extra '$' fails the count of
        // four below.
        parts.push_back(encoded.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    int iterations = 0;
    for (char c : parts[1]) {
        // The bound is tested before the multiplication, so the largest value reached is 10000000
        // * 10 + 9 = 100000009, which fits an int.
        if (c < '0' || c > '9' || iterations > 10000000)
            return false;
        iterations = iterations * 10 + (c - '0');
    }
    const std::string salt = fromHex(parts[2]);
    const std::string expected = fromHex(parts[3]);
    // fromHex gives an empty string for malformed hex, so a damaged salt or hash ends here, as
    // does an empty iteration field, which leaves 0.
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
    // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be
    // turned away first.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace crypto
