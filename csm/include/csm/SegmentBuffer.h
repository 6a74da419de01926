#pragma once
// The live segment buffer: a chain of in-memory segments cut from a continuous transport
// stream, the oldest first, all complete but the last. Bytes are appended by a known bitrate
// or cut at program clock references. The buffer takes no lock; its owner holds one.
// Every operation answers 0 on success unless stated.

#include <cstddef>
#include <cstdint>

struct csm_segnode;
struct csm_segbuf;

inline constexpr uint32_t CSM_TS_PACKET = 188;
inline constexpr size_t CSM_SEGBUF_PREFIX = 736;  // the bytes a chained successor starts with

enum csm_segbuf_close_type {
  CSM_SEGBUF_CLOSE_PLAIN = 1,
  CSM_SEGBUF_CLOSE_PREFIX = 2,  // successor starts with 736 bytes of the closed node + 16 given
  CSM_SEGBUF_CLOSE_MARK = 4,
  CSM_SEGBUF_CLOSE_MARK_IV = 6,
};

int csm_segbuf_create(csm_segbuf** out, int32_t target_ms, uint32_t unit, int32_t first_sequence);
void csm_segbuf_free(csm_segbuf* buffer);
int csm_segbuf_set_unit(csm_segbuf* buffer, uint32_t unit);
int csm_segbuf_set_target(csm_segbuf* buffer, int32_t target_ms);
int csm_segbuf_set_chaining(csm_segbuf* buffer, int32_t flag);
// 1 for a bitrate of 0 (nothing is added).
int csm_segbuf_append_by_rate(csm_segbuf* buffer, const void* data, size_t length,
                              uint64_t bitrate);
// Whole 188-byte packets; 1 at a packet without the sync byte (what came before it is added)
// or for a length that is no multiple of 188 (the whole packets are added).
int csm_segbuf_append_by_clock(csm_segbuf* buffer, const void* data, size_t length);
int csm_segbuf_append_whole(csm_segbuf* buffer, const void* data, size_t length);
int csm_segbuf_close(csm_segbuf* buffer, int type, const uint8_t* sixteen);
int csm_segbuf_flush(csm_segbuf* buffer);
int csm_segbuf_oldest(csm_segbuf* buffer, csm_segnode** out);
int csm_segbuf_last_complete(csm_segbuf* buffer, int32_t* sequence);
int csm_segbuf_count(csm_segbuf* buffer, int32_t* count);
int csm_segbuf_find(csm_segbuf* buffer, int32_t sequence, csm_segnode** out);
int csm_segbuf_remove(csm_segbuf* buffer, csm_segnode* node);
int csm_segbuf_set_vector(csm_segbuf* buffer, const uint8_t* sixteen);
int csm_segbuf_set_sequence(csm_segbuf* buffer, int32_t sequence);
// The segment size the last bitrate gave (0 before any bitrate append).
uint64_t csm_segbuf_segment_size(const csm_segbuf* buffer);

int csm_segnode_data(const csm_segnode* node, const uint8_t** data, size_t* size);
int csm_segnode_marker(const csm_segnode* node, uint32_t* marker);
int csm_segnode_vector(const csm_segnode* node, const uint8_t** vector);
int csm_segnode_sequence(const csm_segnode* node, int32_t* sequence);
int csm_segnode_duration(const csm_segnode* node, int32_t* duration_ms);

// The segment store the local server's modules keep (the time-shift module's one-second
// segments of the box's stream): this buffer, cut at clock references, under the calls the
// modules make. One store, not a second one beside the buffer. A null store or output
// answers 1.
using csm_segment_store = csm_segbuf;
using csm_segment = csm_segnode;
// A store of `duration_ms` segments of `packet_size`-byte packets (0: 188), its first, empty
// segment numbered 0; `flags` are not used yet.
int csm_segment_store_create(csm_segment_store** out, int32_t duration_ms, uint32_t packet_size,
                             uint32_t flags);
int csm_segment_store_free(csm_segment_store* store);
// The segment being filled is closed when it holds bytes and every completed one is freed.
int csm_segment_store_clear(csm_segment_store* store);
// Whole packets, a segment closed each time the duration has passed by the packets' clock
// references; 1 at a packet without the sync byte (what came before it is kept).
int csm_segment_store_append(csm_segment_store* store, const void* bytes, size_t length);
// The bytes as one segment of their own, closed at once.
int csm_segment_store_append_segment(csm_segment_store* store, const void* bytes, size_t length);
// Mode 1: the segment being filled is closed when it holds bytes and the next one opened
// (the other modes are the buffer's close types).
int csm_segment_store_close(csm_segment_store* store, int mode, const uint8_t* data);
int csm_segment_store_set_next_number(csm_segment_store* store, int32_t number);
// The oldest completed segment; 1 when there is none.
int csm_segment_store_first(csm_segment_store* store, csm_segment** out);
// The newest completed segment's number; -1 and 1 when there is none.
int csm_segment_store_last_number(csm_segment_store* store, int32_t* out);
int csm_segment_store_count(csm_segment_store* store, int32_t* out);
// The completed segment numbered `number`; 1 when there is none.
int csm_segment_store_find(csm_segment_store* store, int32_t number, csm_segment** out);
// A completed segment unlinked and freed.
int csm_segment_store_remove(csm_segment_store* store, csm_segment* segment);
int csm_segment_bytes(const csm_segment* segment, const uint8_t** bytes, size_t* length);
int csm_segment_number(const csm_segment* segment, int32_t* out);
