#include "favicon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

std::uint32_t crc32(const std::string &data)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data)
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBigEndian(std::string &out, std::uint32_t value)
{
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void chunk(std::string &png, const char *type, const std::string &data)
{
    putBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    putBigEndian(png, crc32(body));
}

} // namespace

std::string faviconPng(unsigned index)
{
    constexpr int size = 32;
    // Evenly spread hues, two rings so that neighbouring icons differ.
    const double hue = (index % 64) * 360.0 / 64.0;
    const double c = 0.75;
    const double x = c * (1 - std::abs(std::fmod(hue / 60, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hue / 60) % 6) {
    case 0:
        r = c;
        g = x;
        break;
    case 1:
        r = x;
        g = c;
        break;
    case 2:
        g = c;
        b = x;
        break;
    case 3:
        g = x;
        b = c;
        break;
    case 4:
        r = x;
        b = c;
        break;
    default:
        r = c;
        b = x;
        break;
    }
    const auto channel = [](double v) { return static_cast<char>(static_cast<int>(40 + v * 200)); };

    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw += '\0'; // no filter
        for (int col = 0; col < size; ++col) {
            const bool ring = (col - 16) * (col - 16) + (y - 16) * (y - 16) < 100;
            raw += ring ? '\xF0' : channel(r);
            raw += ring ? '\xF0' : channel(g);
            raw += ring ? '\xF0' : channel(b);
        }
    }
    // zlib stream made of stored (uncompressed) blocks: no compressor needed for a 3 KiB image.
    std::string zlib = "\x78\x01";
    std::uint32_t a = 1, bsum = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        bsum = (bsum + a) % 65521;
    }
    for (std::size_t offset = 0; offset < raw.size(); offset += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        zlib += static_cast<char>(offset + length >= raw.size() ? 1 : 0);
        zlib += static_cast<char>(length & 0xFF);
        zlib += static_cast<char>(length >> 8);
        zlib += static_cast<char>(~length & 0xFF);
        zlib += static_cast<char>((~length >> 8) & 0xFF);
        zlib += raw.substr(offset, length);
    }
    putBigEndian(zlib, (bsum << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBigEndian(header, size);
    putBigEndian(header, size);
    header += '\x08'; // bit depth
    header += '\x02'; // truecolour
    header += std::string(3, '\0');
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", {});
    return png;
}
