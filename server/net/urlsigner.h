#pragma once

#include <cstdint>
#include <string>

class Clock;

// Signs the audio addresses the player fetches by itself: an HMAC-SHA256 over the file, the recording and the
// expiry time, with a key that only this server knows. The key comes from a file (made with random bytes on first
// use, readable by the owner only); there is no built-in key. Expiry is judged by the server's clock.
class UrlSigner {
public:
    // Reads the key file, creating it when missing. Throws std::runtime_error when it cannot, or when the file holds
    // fewer than 32 bytes.
    UrlSigner(const std::string &keyFile, const Clock &clock);

    std::string sign(const std::string &fileKey, const std::string &recordingId, std::int64_t expires) const;
    bool verify(const std::string &fileKey, const std::string &recordingId, std::int64_t expires,
                const std::string &signature) const;

    // Unix seconds of the clock the expiry is checked against.
    std::int64_t now() const;

private:
    std::string m_key;
    const Clock &m_clock;
};
