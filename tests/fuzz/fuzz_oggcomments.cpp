// libFuzzer target for the mirrors' Ogg comment reader, which reads whatever a station sends. The first input byte
// chooses the chunking, the rest is the stream. Besides crashes and sanitizer findings it checks that chunking never
// changes the titles and that the reader's memory stays within its bound.
#include "oggcomments.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMemoryBound = OggCommentReader::kMaxCommentBytes + 192 * 1024;

std::vector<std::string> read(const uint8_t *data, size_t size, size_t chunk)
{
    OggCommentReader reader;
    std::vector<std::string> titles;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        reader.feed(reinterpret_cast<const char *>(data + at), n, [&](const std::string &title) {
            if (title.empty() || title.size() > 2 * OggCommentReader::kMaxTitleBytes + 8)
                std::abort();
            titles.push_back(title);
        });
        if (reader.bufferBytes() > kMemoryBound)
            std::abort();
    }
    return titles;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 97;
    if (read(data + 1, size - 1, size) != read(data + 1, size - 1, chunk))
        std::abort();
    return 0;
}
