#pragma once

#include <string>

// Station icons of the sample catalogue: a coloured square with a light disc, `index` (0 to kFaviconCount - 1)
// picks the colour. All of them are made on first use and kept; they are returned by reference for that reason.
constexpr unsigned kFaviconCount = 64;

// True for the edge lengths served as PNG: 32, 64, 128 and 256.
bool isFaviconSize(unsigned size);
const std::string &faviconPng(unsigned index, unsigned size = 32);
// A Windows icon file with two images: 16 x 16 as a 32-bit BMP and 32 x 32 as PNG.
const std::string &faviconIco(unsigned index);
const std::string &faviconSvg(unsigned index);

// Faulty and hostile images, for testing how the program copes with what stations really point at.
// The first half of a 64 x 64 icon: a valid signature and header, then the data stops.
const std::string &truncatedFaviconPng();
// A valid 4096 x 4096 PNG (a few tens of KiB, 48 MiB once decoded).
const std::string &hugeFaviconPng();
// A valid 30000 x 30000 one-bit PNG of about 110 KiB that decodes to gigabytes: a decoder must refuse it.
const std::string &bombFaviconPng();
