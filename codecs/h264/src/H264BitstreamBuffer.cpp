#include "H264BitstreamBuffer.h"

#include <algorithm>
#include <cstring>

#include "H264BitReader.h"
#include "H264CoreContext.h"
#include "H264Memory.h"

namespace {

// Moves a pointer of the block that starts at `from` to the same offset in the block that
// starts at `to`.
template <typename T>
T* relocate(T* pointer, const uint8_t* from, const uint8_t* to) {
  std::uintptr_t offset =
      reinterpret_cast<std::uintptr_t>(pointer) - reinterpret_cast<std::uintptr_t>(from);
  return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(to) + offset);
}

// A reader keeps its three pointers into the buffer; all three move with the data.
void relocateReader(H264BitReader* reader, const uint8_t* from, const uint8_t* to) {
  reader->start = relocate(reader->start, from, to);
  reader->next = relocate(reader->next, from, to);
  reader->end = relocate(reader->end, from, to);
}

void fillGuard(BitstreamBuffer* b) {
  std::memset(b->data + b->capacity, kH264BufferGuardValue, kH264BufferGuardBytes);
}

}  // namespace

int32_t h264_bitbuf_register(BitstreamBuffer* b, H264BitReader* reader) {
  h264_bitbuf_unregister(b, reader);
  if (b->readerCount >= kH264MaxBufferReaders) return 0;
  b->readers[b->readerCount++] = reader;
  return 1;
}

int32_t h264_bitbuf_unregister(BitstreamBuffer* b, H264BitReader* reader) {
  int32_t kept = 0;
  for (int32_t i = 0; i < b->readerCount; ++i) {
    if (b->readers[i] != reader) b->readers[kept++] = b->readers[i];
  }
  bool found = kept != b->readerCount;
  b->readerCount = kept;
  return found;
}

int32_t h264_bitbuf_compact(BitstreamBuffer* b) {
  if (b->start == b->data) return 0;
  int32_t length = int32_t(b->end - b->start);
  std::memmove(b->data, b->start, std::size_t(length));
  for (int32_t i = 0; i < b->readerCount; ++i) relocateReader(b->readers[i], b->start, b->data);
  b->start = b->data;
  b->end = b->data + length;
  return 1;
}

int32_t h264_bitbuf_grow(H264CoreContext*, BitstreamBuffer* b, int32_t size) {
  if (size <= 0) return 0;
  if (!b->data) {
    auto* block =
        static_cast<uint8_t*>(h264_aligned_alloc(std::size_t(size) + kH264BufferGuardBytes, 16));
    if (!block) return 0;
    b->data = b->start = b->end = block;
    b->maxCapacity = kH264MaxBufferCapacity;
    b->startCodeState = kH264StartCodeStateInitial;
    b->capacity = size;
    fillGuard(b);
    return 1;
  }
  if (size > b->maxCapacity) return 0;
  if (size <= b->capacity) return 1;
  auto* block =
      static_cast<uint8_t*>(h264_aligned_alloc(std::size_t(size) + kH264BufferGuardBytes, 16));
  if (!block) return 0;
  std::memcpy(block, b->data, std::size_t(b->end - b->data));
  for (int32_t i = 0; i < b->readerCount; ++i) relocateReader(b->readers[i], b->data, block);
  b->start = relocate(b->start, b->data, block);
  b->end = relocate(b->end, b->data, block);
  h264_aligned_free(b->data);
  b->data = block;
  b->capacity = size;
  fillGuard(b);
  return 1;
}

int32_t h264_bitbuf_handover(H264CoreContext* core, BitstreamBuffer* to, BitstreamBuffer* from) {
  if (to == from) return 1;
  int32_t length = int32_t(from->end - from->start);
  int32_t needed = std::max({length, core->bufferSizeHint, kH264MinBufferSize});
  if (to->data && to->capacity < needed) h264_bitbuf_free(to);
  if (!to->data && !h264_bitbuf_grow(core, to, needed)) return 0;
  to->start = to->data;
  to->end = to->data + length;
  to->startCodeState = from->startCodeState;
  to->slicePrefix = from->slicePrefix;
  to->nonVclStart = from->nonVclStart;
  to->discarding = from->discarding;
  std::memcpy(to->data, from->start, std::size_t(length));
  for (int32_t i = 0; i < from->readerCount; ++i) {
    relocateReader(from->readers[i], from->start, to->data);
    h264_bitbuf_register(to, from->readers[i]);
  }
  from->readerCount = 0;
  return 1;
}

void h264_bitbuf_free(BitstreamBuffer* b) {
  h264_aligned_free(b->data);
  b->data = b->start = b->end = nullptr;
  b->capacity = 0;
}
