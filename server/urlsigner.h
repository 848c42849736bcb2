#pragma once

#include <cstdint>
#include <string>

// Signs the audio addresses the player fetches by itself: an HMAC-SHA256 over the file, the recording and the
// expiry time, with a key that only this server knows. The key comes from a file (made with random bytes on first
// use, readable by the owner only); there is no built-in key.
class UrlSigner {
public:
    // Reads the key file, creating it when missing. Throws std::runtime_error when it cannot, or when the file holds
    // fewer than 32 bytes.
    UrlSigner(const std::string &keyFile, std::string clockOffsetFile);

    std::string sign(const std::string &fileKey, const std::string &recordingId, std::int64_t expires) const;
    bool verify(const std::string &fileKey, const std::string &recordingId, std::int64_t expires,
                const std::string &signature) const;

    // Unix seconds of the signing clock: the system's, plus the number of seconds in the clock offset file when one
    // was given (a test hook to reach an expiry without waiting).
    std::int64_t now() const;

private:
    std::string m_key;
    std::string m_clockOffsetFile;
};
