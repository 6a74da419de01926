#include "csm/SegmentBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

struct csm_segnode {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  int32_t sequence = 0;
  bool complete = false;
  int32_t duration = 0;
  int32_t carry = 0;
  uint64_t clock = 0;
  uint32_t marker = 0;
  uint8_t* vector = nullptr;
  csm_segnode* next = nullptr;
};

struct csm_segbuf {
  int32_t target = 0;
  csm_segnode* first = nullptr;
  uint32_t unit = CSM_TS_PACKET;
  int32_t chaining = 0;
  uint64_t last_bitrate = 0;
  uint64_t segment_size = 0;
  // Clock mode: the reference remembered across appends (cleared by a discontinuity).
  uint64_t clock = 0;
};

namespace {

constexpr uint64_t kPcrWrap = 600ULL << 32;  // 2^33 base ticks times 300
constexpr uint64_t kPcrHz = 27000000;

csm_segnode* current_node(csm_segbuf* b) {
  csm_segnode* n = b->first;
  while (n->next != nullptr) n = n->next;
  return n;
}

void free_node(csm_segnode* n) {
  std::free(n->data);
  delete[] n->vector;
  delete n;
}

// Room for `more` bytes: blocks of 8192, the first ((n >> 13) + 1) << 13 bytes, then grown to
// capacity * (needed / capacity + 1).
bool reserve(csm_segnode* n, size_t more) {
  size_t needed = n->size + more;
  if (needed <= n->capacity) return true;
  size_t capacity =
      n->capacity == 0 ? ((needed >> 13) + 1) << 13 : n->capacity * (needed / n->capacity + 1);
  auto* grown = static_cast<uint8_t*>(std::realloc(n->data, capacity));
  if (grown == nullptr) return false;
  n->data = grown;
  n->capacity = capacity;
  return true;
}

bool put(csm_segnode* n, const uint8_t* data, size_t length) {
  if (length == 0) return true;
  if (!reserve(n, length)) return false;
  std::memcpy(n->data + n->size, data, length);
  n->size += length;
  return true;
}

bool copy_vector(csm_segnode* n, const uint8_t* sixteen) {
  if (sixteen == nullptr) return true;
  if (n->vector == nullptr) {
    n->vector = new (std::nothrow) uint8_t[16];
    if (n->vector == nullptr) return false;
  }
  std::memcpy(n->vector, sixteen, 16);
  return true;
}

// Closes the current node (once) and links its successor. `prefix_tail` is the 16 bytes that
// follow the closed node's first bytes in the successor, or null for no prefix.
int close_node(csm_segbuf* b, csm_segnode* n, bool prefix, const uint8_t* prefix_tail) {
  if (n->complete) return 0;
  auto* next = new (std::nothrow) csm_segnode;
  if (next == nullptr) return 3;
  next->sequence = n->sequence + 1;
  if (prefix) {
    // A node shorter than 736 bytes gives what it has (the designed copy read past it).
    size_t head = n->size < CSM_SEGBUF_PREFIX ? n->size : CSM_SEGBUF_PREFIX;
    if (!put(next, n->data, head) || (prefix_tail != nullptr && !put(next, prefix_tail, 16))) {
      free_node(next);
      return 3;
    }
  }
  n->complete = true;
  n->next = next;
  (void)b;
  return 0;
}

int close_chained(csm_segbuf* b, csm_segnode* n) {
  if (b->chaining != 1) return close_node(b, n, false, nullptr);
  const uint8_t* tail = n->size >= 16 ? n->data + n->size - 16 : nullptr;
  int r = close_node(b, n, true, tail);
  if (r == 0 && n->vector != nullptr && !copy_vector(n->next, n->vector)) return 3;
  return r;
}

// Clock mode: adds bytes of a known duration to the current node.
int add_timed(csm_segbuf* b, const uint8_t* data, size_t length, int32_t duration, uint64_t clock) {
  csm_segnode* n = current_node(b);
  int64_t d = n->duration;
  int64_t s = d + n->carry;
  if (d != 0 && s + duration > b->target) {
    int r = close_chained(b, n);
    if (r != 0) return r;
    n->next->carry = static_cast<int32_t>(s - b->target);
    n = n->next;
  }
  if (!put(n, data, length)) return 3;
  n->duration += duration;
  n->clock = clock;
  int64_t total = int64_t(n->duration) + n->carry;
  if (total >= b->target && n->duration != 0) {
    int r = close_chained(b, n);
    if (r != 0) return r;
    n->next->carry = static_cast<int32_t>(total - b->target);
  }
  return 0;
}

}  // namespace

int csm_segbuf_create(csm_segbuf** out, int32_t target_ms, uint32_t unit, int32_t first_sequence) {
  if (out == nullptr) return 1;
  auto* b = new (std::nothrow) csm_segbuf;
  if (b == nullptr) return 3;
  b->first = new (std::nothrow) csm_segnode;
  if (b->first == nullptr) {
    delete b;
    return 3;
  }
  b->target = target_ms;
  b->unit = unit == 0 ? CSM_TS_PACKET : unit;
  b->first->sequence = first_sequence;
  *out = b;
  return 0;
}

void csm_segbuf_free(csm_segbuf* buffer) {
  if (buffer == nullptr) return;
  for (csm_segnode* n = buffer->first; n != nullptr;) {
    csm_segnode* next = n->next;
    free_node(n);
    n = next;
  }
  delete buffer;
}

int csm_segbuf_set_unit(csm_segbuf* buffer, uint32_t unit) {
  if (buffer == nullptr) return 1;
  buffer->unit = unit == 0 ? CSM_TS_PACKET : unit;
  buffer->last_bitrate = 0;
  return 0;
}

int csm_segbuf_set_target(csm_segbuf* buffer, int32_t target_ms) {
  if (buffer == nullptr) return 1;
  buffer->target = target_ms;
  buffer->last_bitrate = 0;
  return 0;
}

int csm_segbuf_set_chaining(csm_segbuf* buffer, int32_t flag) {
  if (buffer == nullptr) return 1;
  buffer->chaining = flag;
  return 0;
}

uint64_t csm_segbuf_segment_size(const csm_segbuf* buffer) {
  return buffer == nullptr ? 0 : buffer->segment_size;
}

int csm_segbuf_append_by_rate(csm_segbuf* buffer, const void* data, size_t length,
                              uint64_t bitrate) {
  if (buffer == nullptr || (data == nullptr && length != 0)) return 1;
  if (bitrate == 0) return 1;  // no size and no duration can come of it
  if (bitrate != buffer->last_bitrate) {
    double bytes = static_cast<double>(bitrate) * 0.125 / 1000.0 * buffer->target;
    uint64_t size = bytes > 0 && bytes < 1.8e19 ? static_cast<uint64_t>(bytes) : 0;
    uint64_t unit = buffer->unit;
    size = (size + unit - 1) / unit * unit;
    if (size <= unit) size = 2 * unit;
    buffer->segment_size = size;
    buffer->last_bitrate = bitrate;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    csm_segnode* n = current_node(buffer);
    uint64_t room = n->size < buffer->segment_size ? buffer->segment_size - n->size : 0;
    // A chained successor whose prefix already fills it still takes one segment's worth, so
    // a segment size below the prefix cannot stall the loop.
    if (room == 0) room = buffer->segment_size;
    size_t take = room < length ? static_cast<size_t>(room) : length;
    if (!put(n, p, take)) return 3;
    n->duration += static_cast<int32_t>((uint64_t(take) * 8000) / bitrate);
    p += take;
    length -= take;
    if (n->size >= buffer->segment_size) {
      int r = close_chained(buffer, n);
      if (r != 0) return r;
    }
  }
  return 0;
}

int csm_segbuf_append_by_clock(csm_segbuf* buffer, const void* data, size_t length) {
  if (buffer == nullptr || (data == nullptr && length != 0)) return 1;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t whole = length - length % CSM_TS_PACKET;
  size_t start = 0;  // the first byte collected since the last cut
  int result = whole == length ? 0 : 1;
  size_t at = 0;
  for (; at < whole; at += CSM_TS_PACKET) {
    const uint8_t* packet = p + at;
    if (packet[0] != 0x47) {
      result = 1;
      break;
    }
    bool adaptation = (packet[3] & 0x20) != 0;
    if (adaptation && packet[4] != 0 && (packet[5] & 0x80) != 0) buffer->clock = 0;
    if (!adaptation || packet[4] == 0 || (packet[5] & 0x10) == 0 || packet[4] < 7) continue;
    uint64_t base = uint64_t(packet[6]) << 25 | uint64_t(packet[7]) << 17 |
                    uint64_t(packet[8]) << 9 | uint64_t(packet[9]) << 1 | (packet[10] >> 7);
    uint64_t extension = uint64_t(packet[10] & 1) << 8 | packet[11];
    uint64_t value = base * 300 + extension;
    if (value == 0) continue;
    if (buffer->clock != 0 && value != buffer->clock) {
      uint64_t current = value < buffer->clock ? value + kPcrWrap : value;
      auto ms = static_cast<int32_t>((current - buffer->clock) * 1000 / kPcrHz);
      int r = add_timed(buffer, p + start, at + CSM_TS_PACKET - start, ms, value);
      if (r != 0) return r;
      start = at + CSM_TS_PACKET;
    }
    buffer->clock = value;
  }
  if (at > start) {
    int r = add_timed(buffer, p + start, at - start, 0, buffer->clock);
    if (r != 0) return r;
  }
  return result;
}

int csm_segbuf_append_whole(csm_segbuf* buffer, const void* data, size_t length) {
  if (buffer == nullptr || (data == nullptr && length != 0)) return 1;
  csm_segnode* n = current_node(buffer);
  if (n->size != 0) {
    int r = close_node(buffer, n, false, nullptr);
    if (r != 0) return r;
    n = n->next;
  }
  if (!put(n, static_cast<const uint8_t*>(data), length)) return 3;
  return close_node(buffer, n, false, nullptr);
}

int csm_segbuf_close(csm_segbuf* buffer, int type, const uint8_t* sixteen) {
  if (buffer == nullptr) return 1;
  if (type != 1 && type != 2 && type != 4 && type != 6) return 1;
  csm_segnode* n = current_node(buffer);
  if (n->size == 0) return 0;
  int r = type == CSM_SEGBUF_CLOSE_PREFIX ? close_node(buffer, n, true, sixteen)
                                          : close_node(buffer, n, false, nullptr);
  if (r != 0) return r;
  if (type == CSM_SEGBUF_CLOSE_MARK || type == CSM_SEGBUF_CLOSE_MARK_IV) n->next->marker = 1;
  if (type == CSM_SEGBUF_CLOSE_MARK_IV && !copy_vector(n->next, sixteen)) return 3;
  return 0;
}

int csm_segbuf_flush(csm_segbuf* buffer) {
  if (buffer == nullptr) return 1;
  csm_segnode* n = current_node(buffer);
  if (n->size != 0) {
    int r = close_node(buffer, n, false, nullptr);
    if (r != 0) return r;
  }
  while (buffer->first->complete) {
    csm_segnode* old = buffer->first;
    buffer->first = old->next;
    free_node(old);
  }
  buffer->first->clock = 0;
  buffer->first->duration = 0;
  buffer->first->carry = 0;
  buffer->clock = 0;
  return 0;
}

int csm_segbuf_oldest(csm_segbuf* buffer, csm_segnode** out) {
  if (buffer == nullptr || out == nullptr || !buffer->first->complete) return 1;
  *out = buffer->first;
  return 0;
}

int csm_segbuf_last_complete(csm_segbuf* buffer, int32_t* sequence) {
  if (buffer == nullptr || sequence == nullptr) return 1;
  const csm_segnode* last = nullptr;
  for (const csm_segnode* n = buffer->first; n != nullptr && n->complete; n = n->next) last = n;
  *sequence = last == nullptr ? -1 : last->sequence;
  return last == nullptr ? 1 : 0;
}

int csm_segbuf_count(csm_segbuf* buffer, int32_t* count) {
  if (buffer == nullptr || count == nullptr) return 1;
  int32_t c = 0;
  for (const csm_segnode* n = buffer->first; n != nullptr && n->complete; n = n->next) ++c;
  *count = c;
  return 0;
}

int csm_segbuf_find(csm_segbuf* buffer, int32_t sequence, csm_segnode** out) {
  if (buffer == nullptr || out == nullptr) return 1;
  for (csm_segnode* n = buffer->first; n != nullptr && n->complete; n = n->next) {
    if (n->sequence == sequence) {
      *out = n;
      return 0;
    }
  }
  return 1;
}

int csm_segbuf_remove(csm_segbuf* buffer, csm_segnode* node) {
  if (buffer == nullptr || node == nullptr) return 1;
  csm_segnode** link = &buffer->first;
  while (*link != nullptr && (*link)->complete) {
    if (*link == node) {
      *link = node->next;
      free_node(node);
      return 0;
    }
    link = &(*link)->next;
  }
  return 0;
}

int csm_segbuf_set_vector(csm_segbuf* buffer, const uint8_t* sixteen) {
  if (buffer == nullptr || sixteen == nullptr) return 1;
  return copy_vector(current_node(buffer), sixteen) ? 0 : 3;
}

int csm_segbuf_set_sequence(csm_segbuf* buffer, int32_t sequence) {
  if (buffer == nullptr) return 1;
  current_node(buffer)->sequence = sequence;
  return 0;
}

int csm_segnode_data(const csm_segnode* node, const uint8_t** data, size_t* size) {
  if (node == nullptr || data == nullptr || size == nullptr) return 1;
  *data = node->data;
  *size = node->size;
  return 0;
}

int csm_segnode_marker(const csm_segnode* node, uint32_t* marker) {
  if (node == nullptr || marker == nullptr) return 1;
  *marker = node->marker;
  return 0;
}

int csm_segnode_vector(const csm_segnode* node, const uint8_t** vector) {
  if (node == nullptr || vector == nullptr) return 1;
  *vector = node->vector;
  return 0;
}

int csm_segnode_sequence(const csm_segnode* node, int32_t* sequence) {
  if (node == nullptr || sequence == nullptr) return 1;
  *sequence = node->sequence;
  return 0;
}

int csm_segnode_duration(const csm_segnode* node, int32_t* duration_ms) {
  if (node == nullptr || duration_ms == nullptr) return 1;
  *duration_ms = node->duration;
  return 0;
}

int csm_segment_store_create(csm_segment_store** out, int32_t duration_ms, uint32_t packet_size,
                             uint32_t) {
  return csm_segbuf_create(out, duration_ms, packet_size, 0);
}

int csm_segment_store_free(csm_segment_store* store) {
  if (store == nullptr) return 1;
  csm_segbuf_free(store);
  return 0;
}

int csm_segment_store_clear(csm_segment_store* store) { return csm_segbuf_flush(store); }

int csm_segment_store_append(csm_segment_store* store, const void* bytes, size_t length) {
  return csm_segbuf_append_by_clock(store, bytes, length);
}

int csm_segment_store_append_segment(csm_segment_store* store, const void* bytes, size_t length) {
  return csm_segbuf_append_whole(store, bytes, length);
}

int csm_segment_store_close(csm_segment_store* store, int mode, const uint8_t* data) {
  return csm_segbuf_close(store, mode, data);
}

int csm_segment_store_set_next_number(csm_segment_store* store, int32_t number) {
  return csm_segbuf_set_sequence(store, number);
}

int csm_segment_store_first(csm_segment_store* store, csm_segment** out) {
  return csm_segbuf_oldest(store, out);
}

int csm_segment_store_last_number(csm_segment_store* store, int32_t* out) {
  return csm_segbuf_last_complete(store, out);
}

int csm_segment_store_count(csm_segment_store* store, int32_t* out) {
  return csm_segbuf_count(store, out);
}

int csm_segment_store_find(csm_segment_store* store, int32_t number, csm_segment** out) {
  return csm_segbuf_find(store, number, out);
}

int csm_segment_store_remove(csm_segment_store* store, csm_segment* segment) {
  return csm_segbuf_remove(store, segment);
}

int csm_segment_bytes(const csm_segment* segment, const uint8_t** bytes, size_t* length) {
  return csm_segnode_data(segment, bytes, length);
}

int csm_segment_number(const csm_segment* segment, int32_t* out) {
  return csm_segnode_sequence(segment, out);
}
