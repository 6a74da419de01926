#pragma once
// The result of reading one box (and, for a container, its subtree). The numbers are part of
// the document's interface: 6 and 7 tell a parse that waits for more data. There is no 1.

#include <cstdint>

namespace orbel::abr {

enum class BoxParseStatus : uint8_t {
  kOk = 0,
  kBadHeader = 2,            // the type is not four printable characters, or size < header
  kOutOfBounds = 3,          // more bytes than the parent, or a payload short of its fields
  kBadContent = 4,           // a value the reader cannot handle (also nesting beyond 32)
  kUnknownUuid = 5,          // a "uuid" box of none of the three mapped extended types
  kIncomplete = 6,           // the box is not yet wholly present
  kIncompleteMediaData = 7,  // reading stopped inside an mdat still arriving; a success
};

}  // namespace orbel::abr
