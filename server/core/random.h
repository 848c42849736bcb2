#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The server's one source of randomness, in two kinds.
//
// Secrets and identifiers (tokens, codes, keys, file names, ids) come from OpenSSL's generator.
std::string randomBytes(std::size_t count);
// `bytes` random bytes as base64url without padding.
std::string randomToken(std::size_t bytes = 32);
// A random version-4 UUID in its lower-case text form.
std::string randomUuid();

// Sample data and test behaviour that must come out the same from the same seed on every machine and every run:
// splitmix64 and integer arithmetic only, never the standard distributions, whose output differs between
// standard libraries.
std::uint64_t splitMix64(std::uint64_t x);

class SeededRandom {
public:
    // `stream` keeps two users of one seed (the station catalogue and the podcasts) from drawing the same numbers.
    SeededRandom(std::uint64_t seed, std::uint64_t stream);

    std::uint64_t next();
    // Uniform in [0, 1).
    double unit();
    // Uniform in [0, n); 0 when n is 0.
    std::size_t below(std::size_t n);
    bool chance(double p) { return unit() < p; }
    // An index in [0, n) favouring small indexes (a long tail); a larger skew favours them more.
    std::size_t skewed(std::size_t n, double skew = 2.2);
    template <typename T, std::size_t N> const T &pick(const T (&list)[N]) { return list[below(N)]; }

private:
    std::uint64_t m_state;
};
