/*
 * Draws unpredictable bytes from OpenSSL for tokens and ids, and apart from that runs a repeatable
 * generator for seeded data. SeededRandom steps a 64-bit state by a fixed constant and mixes it
 * with splitMix64, so the same seed and stream replay the same sequence, and the order of draws
 * matters.
 */
#include "server/core/random.h"

#include "server/core/encoding.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
}

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    // A failure throws, so that the zero-filled buffer is not mistaken for random bytes.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

std::string randomToken(std::size_t bytes)
{
    return base64Url(randomBytes(bytes));
}

std::string randomUuid()
{
    std::string b = randomBytes(16);
    // Puts version 4 in the high half of byte 6 (0xAB becomes 0x4B); the next line sets the
    // variant bits of byte 8 to binary 10 (0xFF becomes 0xBF).
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
    const std::string hex = toHex(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::uint64_t splitMix64(std::uint64_t x)
{
    x += kGolden;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

SeededRandom::SeededRandom(std::uint64_t seed, std::uint64_t stream) : m_state(seed * kGolden + stream) {}

std::uint64_t SeededRandom::next()
{
    const std::uint64_t value = splitMix64(m_state);
    m_state += kGolden;
    return value;
}

double SeededRandom::unit()
{
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53; the largest
    // result is just below 1.
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

std::size_t SeededRandom::below(std::size_t n)
{
    return n == 0 ? 0 : static_cast<std::size_t>(next() % n);
}

std::size_t SeededRandom::skewed(std::size_t n, double skew)
{
    // A draw of 0.5 with skew 2.2 gives about 0.218, so index 21 of 100. The minimum below guards
    // against rounding up to n.
    const auto k = static_cast<std::size_t>(static_cast<double>(n) * std::pow(unit(), skew));
    return std::min(k, n - 1);
}
