// libFuzzer target for the recorder's Ogg page splitter, which reads whatever a station sends. The first input byte
// seeds the chunking, the rest is the stream. Besides crashes and sanitizer findings it checks that chunking never
// changes the pages, the header pages or the chain marks; that every page given out is whole and carries a good
// checksum; that no byte is lost or counted twice; and that the pending buffer stays within one page.
#include "services/oggpagesplitter.h"
#include "services/oggtags.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace mirelune;

namespace {

struct Outcome {
    QByteArray pages; // every page's flags byte, marks and bytes, in order
    QByteArray headers;
    qint64 pageBytes = 0;
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

Outcome split(const char *data, qsizetype size, quint32 seed)
{
    OggPageSplitter splitter;
    Outcome outcome;
    qsizetype at = 0;
    quint32 state = seed | 1;
    while (at < size) {
        qsizetype chunk = size;
        if (seed != 0) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Mostly small chunks, now and then a large one.
            chunk = (state & 7) == 0 ? 1 + qsizetype(state >> 8) % 70000 : 1 + qsizetype(state >> 8) % 64;
        }
        const qsizetype n = std::min(chunk, size - at);
        for (const OggPage &page : splitter.add(QByteArrayView(data + at, n))) {
            check(page.bytes.size() >= OggPageSplitter::kHeaderBytes);
            check(page.bytes.size() <= OggPageSplitter::kMaxPageBytes);
            check(std::memcmp(page.bytes.constData(), "OggS", 4) == 0);
            const auto *c = reinterpret_cast<const unsigned char *>(page.bytes.constData() + 22);
            const quint32 stored = quint32(c[0]) | quint32(c[1]) << 8 | quint32(c[2]) << 16 | quint32(c[3]) << 24;
            check(OggPageSplitter::pageChecksum(page.bytes) == stored);
            outcome.pages.append(char(page.flags));
            outcome.pages.append(char((page.header ? 1 : 0) | (page.startsChain ? 2 : 0)));
            outcome.pages.append(page.bytes);
            outcome.pageBytes += page.bytes.size();
        }
        check(splitter.pendingBytes() < OggPageSplitter::kMaxPageBytes);
        check(splitter.headerBytes().size() <= OggPageSplitter::kMaxHeaderSetBytes);
        at += n;
    }
    check(outcome.pageBytes + splitter.skippedBytes() + splitter.pendingBytes() == size);
    outcome.headers = splitter.headerBytes();
    if (const auto tags = OggTags::fromHeaderPages(outcome.headers))
        check(tags->title.size() <= outcome.headers.size() && tags->artist.size() <= outcome.headers.size());
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *stream = reinterpret_cast<const char *>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    const Outcome whole = split(stream, length, 0);
    const Outcome chunked = split(stream, length, data[0] + 1u);
    check(whole.pages == chunked.pages);
    check(whole.headers == chunked.headers);
    // The comment reader on its own, for the packets a header page may carry.
    (void)OggTags::fromCommentPacket(QByteArrayView(stream, length));
    return 0;
}
