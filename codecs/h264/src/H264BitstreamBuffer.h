// Bitstream buffers: the growable byte areas in which the byte-stream splitter collects NAL
// unit payloads and from which parsing and slice decoding read. Bit readers that point into
// a buffer are registered with it, so that compaction, growth and hand-over move them with
// the data.
#pragma once

#include <cstdint>

struct H264BitReader;
struct H264CoreContext;

constexpr int kH264BitstreamBufferCount = 21;
constexpr int kH264MaxBufferReaders = 1124;
constexpr int32_t kH264MaxBufferCapacity = 16384000;
constexpr int32_t kH264BufferGrowStep = 262144;
constexpr int32_t kH264MinBufferSize = 262144;
// Guard bytes behind the capacity of every allocation, all 0xFE: no start code and no
// emulation pattern can match them.
constexpr int32_t kH264BufferGuardBytes = 5120;
constexpr uint8_t kH264BufferGuardValue = 0xFE;
// The start-code state of a new buffer: no start code can be completed from bytes that were
// never received.
constexpr uint32_t kH264StartCodeStateInitial = 0xFFFFFF00u;

struct BitstreamBuffer {
  uint8_t* data;        // the allocation, null before the first growth
  int32_t capacity;     // bytes usable
  int32_t maxCapacity;  // set at the first allocation
  uint8_t* start;       // the unit being collected: its NAL header byte
  uint8_t* end;         // one past the last collected byte
  uint32_t startCodeState;
  int32_t slicePrefix;  // early decision: 256 bytes of a slice collected while a picture is open
  int32_t nonVclStart;  // early decision: header byte of a unit of type 6, 7, 8, 9 or 15
  int32_t discarding;   // input is dropped up to the next start code (the buffer could not grow)
  int32_t index;        // 0 .. kH264BitstreamBufferCount - 1
  H264BitReader* readers[kH264MaxBufferReaders];
  int32_t readerCount;
};

// Registers `reader` (once, whatever was registered before); 0 when the list is full.
int32_t h264_bitbuf_register(BitstreamBuffer* buffer, H264BitReader* reader);
// 1 when the reader was registered (every occurrence is removed), else 0.
int32_t h264_bitbuf_unregister(BitstreamBuffer* buffer, H264BitReader* reader);
// Moves [start, end) to the data start, with the registered readers; 1 when data moved.
int32_t h264_bitbuf_compact(BitstreamBuffer* buffer);
// Gives the buffer a capacity of `size` bytes, moving data and readers to a new block;
// 0 (buffer unchanged) above the maximum capacity or when memory runs out.
int32_t h264_bitbuf_grow(H264CoreContext* core, BitstreamBuffer* buffer, int32_t size);
// Moves the unconsumed bytes and the registered readers of `source` into `destination`;
// 0 when the destination cannot be given the memory (it is then left without a block).
int32_t h264_bitbuf_handover(H264CoreContext* core, BitstreamBuffer* destination,
                             BitstreamBuffer* source);

// The current unit is handled: its bytes are released (the next unit overwrites them).
inline void h264_bitbuf_release_unit(BitstreamBuffer* buffer) { buffer->end = buffer->start; }
// The current unit is kept (a slice whose data a picture job reads later): the next unit is
// collected behind it.
inline void h264_bitbuf_keep_unit(BitstreamBuffer* buffer) { buffer->start = buffer->end; }
// Bytes collected for the current unit.
inline int32_t h264_bitbuf_unit_length(const BitstreamBuffer* buffer) {
  return int32_t(buffer->end - buffer->start);
}
// Frees the buffer's block; the buffer is then as before its first growth.
void h264_bitbuf_free(BitstreamBuffer* buffer);
