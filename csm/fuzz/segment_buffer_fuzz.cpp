// A live transport stream cut into segments: the input is appended by clock references (as
// whole packets and as a ragged tail), by bitrate (taken from its first bytes, 0 included) and
// closed by every type, with chaining on and off.

#include "csm/SegmentBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t bitrate = 0;
  std::memcpy(&bitrate, data, 8);
  bitrate %= 100000000;
  data += 8;
  size -= 8;
  csm_segbuf* b = nullptr;
  if (csm_segbuf_create(&b, 100 + int32_t(bitrate % 2000), uint32_t(bitrate % 800), 0) != 0) {
    return 0;
  }
  csm_segbuf_set_chaining(b, int32_t(bitrate & 1));
  csm_segbuf_append_by_clock(b, data, size);
  csm_segbuf_close(b, int(bitrate % 7), size >= 16 ? data : nullptr);
  csm_segbuf_append_by_rate(b, data, size, bitrate);
  csm_segbuf_append_whole(b, data, size / 2);
  int32_t count = 0, last = 0;
  csm_segbuf_count(b, &count);
  csm_segbuf_last_complete(b, &last);
  csm_segnode* node = nullptr;
  while (csm_segbuf_oldest(b, &node) == 0) {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    csm_segnode_data(node, &bytes, &length);
    if (length > 0 && (bytes[0] | bytes[length - 1]) == 0x100) std::abort();  // touch both ends
    csm_segbuf_remove(b, node);
  }
  csm_segbuf_flush(b);
  csm_segbuf_free(b);
  return 0;
}
