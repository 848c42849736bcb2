#pragma once

#include <string>

// A small solid-colour PNG icon (32 x 32) for the sample stations; `index` picks the colour.
std::string faviconPng(unsigned index);
