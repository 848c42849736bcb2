/*
 * Issues and checks time-limited signatures for audio. The constructor loads a text key into
 * m_key, first creating the file when it cannot be read. sign() depends on that key and its
 * arguments alone, and verify() computes the signature again instead of storing any, so replacing
 * the key ends every signature made before.
 */
#include "server/net/urlsigner.h"

#include "server/core/clock.h"
#include "server/core/crypto.h"
#include "server/core/encoding.h"
#include "server/core/files.h"
#include "server/core/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

UrlSigner::UrlSigner(const std::string &keyFile, const Clock &clock) : m_clock(clock)
{
    auto key = readFile(keyFile);
    if (!key) {
        const std::string fresh = toHex(randomBytes(32)) + "\n";
        // O_EXCL: two servers on one data directory never end up with different keys.
        const FileDescriptor fd(::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() >= 0 && !writeAll(fd.get(), fresh.data(), fresh.size()))
            throw std::runtime_error("cannot write the address signing key " + keyFile);
        key = readFile(keyFile);
        if (!key)
            throw std::runtime_error("cannot read the address signing key " + keyFile);
    }
    // Stripped first, so that the 32-byte minimum counts only key text.
    while (!key->empty() && (key->back() == '\n' || key->back() == '\r' || key->back() == ' '))
        key->pop_back();
    if (key->size() < 32)
        throw std::runtime_error("the address signing key " + keyFile + " is shorter than 32 bytes");
    m_key = *key;
}

std::string UrlSigner::sign(const std::string &fileKey, const std::string &recordingId, std::int64_t expires) const
{
    // The line breaks keep the fields apart: without them "ab" with "c" and "a" with "bc" would
    // sign the same text.
    return base64Url(
        crypto::hmacSha256(m_key, "audio\n" + fileKey + "\n" + recordingId + "\n" + std::to_string(expires)));
}

bool UrlSigner::verify(const std::string &fileKey, const std::string &recordingId, std::int64_t expires,
                       const std::string &signature) const
{
    // An expiry equal to the current second still passes.
    if (expires < now())
        return false;
    return crypto::constantTimeEquals(sign(fileKey, recordingId, expires), signature);
}

std::int64_t UrlSigner::now() const
{
    return m_clock.nowSeconds();
}
