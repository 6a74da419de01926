#pragma once
// Premultiplied pictures written to and read from PNG files (libpng).

#include "platform/Pixels.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sentrava::platform {

// Writes the picture as an 8-bit RGBA PNG, colours divided back by their alpha. Returns 0,
// or an errno value when the file cannot be written.
int writePng(const std::string& path, const ConstPixelView& picture);
// Reads an RGBA (or RGB) PNG back into premultiplied pixels; false when it cannot.
bool readPng(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height);
// The same from a PNG held in memory (a browser's frame, for instance). The pixels come out
// as premultiplied words (B, G, R, A in memory), rows top-down, `width` words each.
bool readPng(const uint8_t* data, size_t size, std::vector<uint32_t>& pixels, int& width,
             int& height);

}  // namespace sentrava::platform
