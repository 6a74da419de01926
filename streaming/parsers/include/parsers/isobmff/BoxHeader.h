#pragma once
// Reading and checking one box header, the container type set, lookups by a path of types
// and the test that a buffer is exactly one box of a type.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "parsers/isobmff/BoxParseStatus.h"
#include "parsers/isobmff/IsoBox.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

// No limit: the children of the root box.
constexpr uint64_t kNoBoxLimit = ~uint64_t{0};

// The fields of a box header as its first bytes give them (ISO/IEC 14496-12, 4.2: a 32-bit
// size and the type, a 64-bit largesize after the type when the size is 1, a size of 0 running
// to the end of the container), before any check of the type or of the size.
struct BoxSizeFields {
  uint32_t type = 0;        // the four-character code as a big-endian word
  uint32_t headerSize = 8;  // 16 with a largesize
  uint64_t size = 0;        // as declared; 0 with toEnd
  bool toEnd = false;       // the box runs to the end of its container
};

// Reads the fields at the cursor, which moves past them. False when the bytes end before the
// header does; `fields` then holds what was read (the header size is 16 once a size of 1 is
// seen).
bool readBoxSizeFields(BufferCursor& cursor, BoxSizeFields& fields);

// Reads the header at a copy of the cursor (which does not move). `limit` is the size of the
// parent's whole window (kNoBoxLimit for the root's children). `size` is 0 when it could not
// be read. A "uuid" box of one of the three PIFF extended types gets the mapped type.
BoxParseStatus readBoxHeader(const BufferCursor& cursor, std::string& type, uint32_t& headerSize,
                             uint64_t& size, uint64_t limit);

// One of the 26 types that are plain containers when they have no class of their own.
bool isContainerType(std::string_view type);

// Follows the first box of each intermediate type; the output list receives every box of the
// last type. False (list untouched) when a type is missing; an empty path empties the list.
bool findBoxByPath(const IsoBox& start, std::initializer_list<std::string_view> path, BoxList& out);

// The data is one box of `type`: at least 8 bytes, below 2^32, the size word equal to the
// length and the type after it.
bool isSingleBoxOfType(const uint8_t* data, uint64_t length, std::string_view type);

}  // namespace orbel::abr
