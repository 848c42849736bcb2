// libFuzzer target for the ICY block parser. The input chooses the metadata interval and the chunking, the rest
// is the body. Besides crashes and sanitizer findings it checks that chunking never changes the outcome.
#include "services/icyparser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using mirelune::IcyParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // Small intervals reach the block logic often; 0xff in the first byte also tries 0 and absurd values.
    qint64 metaint = data[0];
    if (data[0] == 0xff)
        metaint = data[1] % 2 == 0 ? 0 : (qint64(1) << 40);
    const size_t chunk = 1 + data[2] % 61;
    const QByteArrayView body(reinterpret_cast<const char *>(data + 3), static_cast<qsizetype>(size - 3));

    IcyParser whole(metaint);
    QByteArray wholeAudio;
    const QStringList wholeTitles = whole.feed(body, &wholeAudio);

    IcyParser pieces(metaint);
    QByteArray pieceAudio;
    QStringList pieceTitles;
    for (qsizetype i = 0; i < body.size(); i += static_cast<qsizetype>(chunk))
        pieceTitles += pieces.feed(body.sliced(i, std::min<qsizetype>(static_cast<qsizetype>(chunk), body.size() - i)),
                                   &pieceAudio);

    if (wholeTitles != pieceTitles || wholeAudio != pieceAudio)
        std::abort();
    if (wholeAudio.size() > body.size())
        std::abort();

    // The title parser on its own, on the raw bytes.
    const auto title = IcyParser::parseTitle(body);
    if (title && title->size() > body.size())
        std::abort();
    return 0;
}
