#pragma once
// Track paths: "Bitrate/<bandwidth>" for a variant, "Media/<kind>/..." for a rendition
// (component 3 the index, 4 the bitrate, 5 an audio path's tail), and their readers.

#include <cstdint>
#include <string>
#include <string_view>

namespace orbel::abr {

std::string bitratePath(int64_t bandwidth);
bool isBitratePath(std::string_view path);
bool isMediaPath(std::string_view path);
// "Bitrate/<n>", or component 4 of a media path; 0 when it does not convert.
int64_t trackPathBitrate(std::string_view path);
std::string_view trackPathIndexText(std::string_view path);
uint16_t trackPathIndex(std::string_view path);
std::string_view trackPathTail(std::string_view path);

}  // namespace orbel::abr
