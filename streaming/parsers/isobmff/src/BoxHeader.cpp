#include "parsers/isobmff/BoxHeader.h"

#include <array>

#include "parsers/isobmff/FourCc.h"

namespace orbel::abr {

namespace {

// The PIFF 1.1 extended types and the box types they stand for.
struct UuidMapping {
  std::array<uint8_t, 16> uuid;
  const char* type;
};
constexpr UuidMapping kPiffTypes[] = {
    {{0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82, 0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83,
      0xd3},
     "pssh"},
    {{0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14, 0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d,
      0xf4},
     "senc"},
    {{0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51, 0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25,
      0x54},
     "tenc"},
};

constexpr std::string_view kContainerTypes[] = {
    "moov", "trak", "tref", "trgr", "edts", "mdia", "minf", "dinf", "stbl",
    "mvex", "moof", "traf", "mfra", "skip", "udta", "strk", "meta", "ipro",
    "sinf", "fiin", "paen", "meco", "stsd", "encv", "enca", "schi"};

}  // namespace

bool readBoxSizeFields(BufferCursor& cursor, BoxSizeFields& fields) {
  fields = BoxSizeFields{};
  if (cursor.remaining() < 8) return false;
  uint32_t size32 = 0;
  cursor.readBE32(size32, 4);
  cursor.readBE32(fields.type, 4);
  if (size32 == 0) {
    fields.toEnd = true;
  } else if (size32 == 1) {
    fields.headerSize = 16;
    if (cursor.remaining() < 8) return false;
    cursor.readBE64(fields.size, 8);
  } else {
    fields.size = size32;
  }
  return true;
}

BoxParseStatus readBoxHeader(const BufferCursor& cursor, std::string& type, uint32_t& headerSize,
                             uint64_t& size, uint64_t limit) {
  BufferCursor c = cursor;
  headerSize = 8;
  size = 0;
  const uint64_t present = c.remaining();
  if (present < 8) return BoxParseStatus::kIncomplete;
  BoxSizeFields fields;
  const bool whole = readBoxSizeFields(c, fields);
  fourCcToText(type, fields.type);
  headerSize = fields.headerSize;
  if (!whole) return BoxParseStatus::kIncomplete;
  size = fields.toEnd ? present : fields.size;  // size 0: to the end of the parent's window
  if (!isValidFourCc(type) || size < headerSize) return BoxParseStatus::kBadHeader;
  if (limit != kNoBoxLimit && size > limit) return BoxParseStatus::kOutOfBounds;
  if (size > present) return BoxParseStatus::kIncomplete;
  if (type == "uuid") {
    std::array<uint8_t, 16> uuid{};
    for (uint8_t& b : uuid) c.readU8(b, 1);
    for (const UuidMapping& m : kPiffTypes) {
      if (uuid == m.uuid) {
        type = m.type;
        return BoxParseStatus::kOk;
      }
    }
    return BoxParseStatus::kUnknownUuid;
  }
  return BoxParseStatus::kOk;
}

bool isContainerType(std::string_view type) {
  for (std::string_view t : kContainerTypes) {
    if (t == type) return true;
  }
  return false;
}

bool findBoxByPath(const IsoBox& start, std::initializer_list<std::string_view> path,
                   BoxList& out) {
  if (path.size() == 0) {
    out.clear();
    return true;
  }
  const IsoBox* current = &start;
  size_t i = 0;
  BoxList found;
  for (std::string_view type : path) {
    if (!current->findChildren(type, found)) return false;
    if (++i == path.size()) {
      out = std::move(found);
      return true;
    }
    if (found.empty()) return false;
    current = found.front();
  }
  return false;
}

bool isSingleBoxOfType(const uint8_t* data, uint64_t length, std::string_view type) {
  if (data == nullptr || length < 8 || length >= (uint64_t{1} << 32) || type.size() != 4) {
    return false;
  }
  const uint32_t size =
      uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
  return size == length && std::string_view(reinterpret_cast<const char*>(data) + 4, 4) == type;
}

}  // namespace orbel::abr
