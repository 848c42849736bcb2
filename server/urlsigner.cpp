/*
 * Turns a file key, a recording id and an expiry into a URL-friendly tag, and checks a tag by
 * computing it again. The constructor settles the key once, from disk or newly made, and the other
 * methods only read it, so signatures survive a restart as long as the key file stays the same.
 */
#include "urlsigner.h"

#include "crypto.h"
#include "fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

UrlSigner::UrlSigner(const std::string &keyFile, std::string clockOffsetFile)
    : m_clockOffsetFile(std::move(clockOffsetFile))
{
    auto key = readFile(keyFile);
    if (!key) {
        // The key is the hex text itself, never decoded: 32 random bytes become 64 characters plus
        // the newline.
        const std::string fresh = crypto::toHex(crypto::randomBytes(32)) + "\n";
        // O_EXCL: two servers on one data directory never end up with different keys.
        const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
            ::close(fd);
            if (!written)
                throw std::runtime_error("cannot write the address signing key " + keyFile);
        }
        // Read back even when the open failed, since another process may have created the file
        // first and its key must win.
        key = readFile(keyFile);
        if (!key)
            throw std::runtime_error("cannot read the address signing key " + keyFile);
    }
    // Strip line ends before the length check, so they neither count towards the 32 bytes nor
    // change the signatures.
    while (!key->empty() && (key->back() == '\n' || key->back() == '\r' || key->back() == ' '))
        key->pop_back();
    if (key->size() < 32)
        throw std::runtime_error("the address signing key " + keyFile + " is shorter than 32 bytes");
    m_key = *key;
}

std::string UrlSigner::sign(const std::string &fileKey, const std::string &recordingId, std::int64_t expires) const
{
    return crypto::base64Url(
        crypto::hmacSha256(m_key, "audio\n" + fileKey + "\n" + recordingId + "\n" + std::to_string(expires)));
}

bool UrlSigner::verify(const std::string &fileKey, const std::string &recordingId, std::int64_t expires,
                       const std::string &signature) const
{
    // The last second still counts: at now() 1000, an expiry of 1000 passes and 999 fails.
    if (expires < now())
        return false;
    return crypto::constantTimeEquals(sign(fileKey, recordingId, expires), signature);
}

std::int64_t UrlSigner::now() const
{
    std::int64_t offset = 0;
    if (!m_clockOffsetFile.empty()) {
        if (const auto text = readFile(m_clockOffsetFile)) {
            try {
                // The file is read on each call, so a new offset works without a restart. Text
                // that is no number counts as 0.
                offset = std::stoll(*text);
            } catch (...) {
                offset = 0;
            }
        }
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offset;
}
