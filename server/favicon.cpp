#include "favicon.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

struct Rgb {
    unsigned char r, g, b;
};

// Evenly spread hues, so that neighbouring icons differ.
Rgb faviconColour(unsigned index)
{
    const double hue = (index % kFaviconCount) * 360.0 / kFaviconCount;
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
    const auto channel = [](double v) { return static_cast<unsigned char>(40 + v * 200); };
    return {channel(r), channel(g), channel(b)};
}

constexpr Rgb kDisc{0xF0, 0xF0, 0xF0};

// One row of the icon, RGB: the colour with a light disc of 5/16 of the edge in the middle.
void drawIconRow(Rgb colour, unsigned size, unsigned y, unsigned char *row)
{
    // In half pixels from the centre, so that the disc is symmetric for even sizes.
    const long long dy = 2LL * y + 1 - size;
    const long long limit = 25LL * size * size; // (2 * 5/16 * size)^2 * 64
    for (unsigned col = 0; col < size; ++col) {
        const long long dx = 2LL * col + 1 - size;
        const Rgb pixel = 64 * (dx * dx + dy * dy) < limit ? kDisc : colour;
        *row++ = pixel.r;
        *row++ = pixel.g;
        *row++ = pixel.b;
    }
}

struct PngShape {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colourType;
    std::size_t rowBytes;
    // Filtering is wasted effort on plain rows that repeat the row above; leaving it out keeps the largest images
    // quick to make (zlib finds the repeats on its own).
    bool filter;
};

using RowFiller = std::function<void(png_uint_32 y, unsigned char *row)>;

void appendToString(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<std::string *>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<const char *>(data), length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void noFlush(png_structp) {}

void writeImage(png_structp png, png_infop info, const PngShape &shape, const RowFiller &fill, unsigned char *row)
{
    png_set_IHDR(png, info, shape.width, shape.height, shape.bitDepth, shape.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    if (!shape.filter)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < shape.height; ++y) {
        fill(y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
}

// libpng reports errors by longjmp; nothing with a destructor lives in this frame.
bool writeImageGuarded(png_structp png, png_infop info, const PngShape &shape, const RowFiller &fill,
                       unsigned char *row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    writeImage(png, info, shape, fill, row);
    return true;
}

// Encodes row by row, so that even the largest image never needs more than one row in memory.
std::string encodePng(const PngShape &shape, const RowFiller &fill)
{
    std::string out;
    std::vector<unsigned char> row(shape.rowBytes);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info) {
        png_set_write_fn(png, &out, appendToString, noFlush);
        ok = writeImageGuarded(png, info, shape, fill, row.data());
    }
    png_destroy_write_struct(&png, &info);
    if (!ok)
        throw std::runtime_error("cannot encode a PNG icon");
    return out;
}

std::string makeIconPng(unsigned index, unsigned size)
{
    const Rgb colour = faviconColour(index);
    return encodePng({size, size, 8, PNG_COLOR_TYPE_RGB, std::size_t{size} * 3, true},
                     [&](png_uint_32 y, unsigned char *row) { drawIconRow(colour, size, y, row); });
}

void putLittleEndian(std::string &out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The image of an icon file entry in the BMP layout: an info header, bottom-up BGRA rows, then the transparency
// mask (unused with 32-bit pixels, but readers expect it) with rows padded to four bytes.
std::string makeIconBmp(unsigned index, unsigned size)
{
    const unsigned maskRow = (size + 31) / 32 * 4;
    std::string out;
    putLittleEndian(out, 40, 4);       // header size
    putLittleEndian(out, size, 4);     // width
    putLittleEndian(out, 2 * size, 4); // height of colour and mask together
    putLittleEndian(out, 1, 2);        // planes
    putLittleEndian(out, 32, 2);       // bits per pixel
    putLittleEndian(out, 0, 4);        // no compression
    putLittleEndian(out, size * size * 4 + maskRow * size, 4);
    out.append(16, '\0'); // resolution and palette: unused
    const Rgb colour = faviconColour(index);
    std::vector<unsigned char> row(std::size_t{size} * 3);
    for (unsigned y = size; y-- > 0;) {
        drawIconRow(colour, size, y, row.data());
        for (unsigned col = 0; col < size; ++col) {
            out += static_cast<char>(row[col * 3 + 2]);
            out += static_cast<char>(row[col * 3 + 1]);
            out += static_cast<char>(row[col * 3]);
            out += '\xFF';
        }
    }
    out.append(std::size_t{maskRow} * size, '\0');
    return out;
}

std::string makeIco(unsigned index)
{
    struct Entry {
        unsigned size;
        std::string data;
    };
    const Entry entries[] = {{16, makeIconBmp(index, 16)}, {32, makeIconPng(index, 32)}};
    constexpr std::uint32_t kDirectorySize = 6;
    constexpr std::uint32_t kEntrySize = 16;
    std::string out;
    putLittleEndian(out, 0, 2); // reserved
    putLittleEndian(out, 1, 2); // icon (2 would be a cursor)
    putLittleEndian(out, std::size(entries), 2);
    auto offset = static_cast<std::uint32_t>(kDirectorySize + kEntrySize * std::size(entries));
    for (const Entry &entry : entries) {
        out += static_cast<char>(entry.size); // width; 0 would mean 256
        out += static_cast<char>(entry.size); // height
        out += '\0';                          // no palette
        out += '\0';                          // reserved
        putLittleEndian(out, 1, 2);           // colour planes
        putLittleEndian(out, 32, 2);          // bits per pixel
        putLittleEndian(out, static_cast<std::uint32_t>(entry.data.size()), 4);
        putLittleEndian(out, offset, 4);
        offset += static_cast<std::uint32_t>(entry.data.size());
    }
    for (const Entry &entry : entries)
        out += entry.data;
    return out;
}

std::string makeSvg(unsigned index)
{
    const Rgb colour = faviconColour(index);
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 32 32\">\n"
                       "  <rect width=\"32\" height=\"32\" fill=\"") +
           fill +
           "\"/>\n"
           "  <circle cx=\"16\" cy=\"16\" r=\"10\" fill=\"#f0f0f0\"/>\n"
           "</svg>\n";
}

enum class Kind { Png, Ico, Svg };

// Made on first use and kept: a map never moves its values, so the references handed out stay valid.
const std::string &cached(Kind kind, unsigned index, unsigned size)
{
    static std::mutex mutex;
    static std::map<std::tuple<Kind, unsigned, unsigned>, std::string> icons;
    index %= kFaviconCount;
    std::lock_guard lock(mutex);
    const auto key = std::make_tuple(kind, index, size);
    auto found = icons.find(key);
    if (found == icons.end()) {
        std::string made = kind == Kind::Png   ? makeIconPng(index, size)
                           : kind == Kind::Ico ? makeIco(index)
                                               : makeSvg(index);
        found = icons.emplace(key, std::move(made)).first;
    }
    return found->second;
}

} // namespace

bool isFaviconSize(unsigned size)
{
    return size == 32 || size == 64 || size == 128 || size == 256;
}

const std::string &faviconPng(unsigned index, unsigned size)
{
    if (!isFaviconSize(size))
        throw std::invalid_argument("unsupported icon size");
    return cached(Kind::Png, index, size);
}

const std::string &faviconIco(unsigned index)
{
    return cached(Kind::Ico, index, 0);
}

const std::string &faviconSvg(unsigned index)
{
    return cached(Kind::Svg, index, 0);
}

const std::string &truncatedFaviconPng()
{
    static const std::string png = [] {
        const std::string &whole = faviconPng(5, 64);
        return whole.substr(0, whole.size() / 2);
    }();
    return png;
}

const std::string &hugeFaviconPng()
{
    static const std::string png = [] {
        constexpr unsigned size = 4096;
        const Rgb colour = faviconColour(40);
        return encodePng({size, size, 8, PNG_COLOR_TYPE_RGB, std::size_t{size} * 3, false},
                         [&](png_uint_32 y, unsigned char *row) { drawIconRow(colour, size, y, row); });
    }();
    return png;
}

const std::string &bombFaviconPng()
{
    static const std::string png = [] {
        constexpr png_uint_32 size = 30000;
        return encodePng({size, size, 1, PNG_COLOR_TYPE_GRAY, (size + 7) / 8, false},
                         [](png_uint_32, unsigned char *) {}); // the row stays all zero: black
    }();
    return png;
}
