/*
 * Turns a station's raw bytes into a QString, trying strict UTF-8 first and mapping byte by byte
 * when that reports an error.
 */
#include "core/stationtext.h"

#include <QStringDecoder>

namespace mirelune {

namespace {

// Windows-1252's characters at 0x80-0x9F, where Latin-1 has control codes; U+FFFD where it has none.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

} // namespace

QString decodeStationText(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error, instead of holding it back for a
    // next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // char may be signed, so the table index needs the unsigned value: 0x93 gives index 19,
        // which is U+201C.
        const auto b = static_cast<unsigned char>(byte);
        text.append(QChar(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b)));
    }
    return text;
}

} // namespace mirelune
