#include "H264Splitter.h"

#include <algorithm>
#include <cstring>

#include "H264NalHeader.h"
#include "H264PictureStore.h"

namespace {

// The start-code state is a shift word: for every byte, (state | byte) << 8, so that bits
// 8-31 hold the last three bytes.
constexpr uint32_t kStartCodeSeen = 0x100;  // 00 00 01
constexpr uint32_t kEmulationSeen = 0x300;  // 00 00 03: the 03 is dropped
constexpr uint32_t kMaxStep = 65536;
constexpr int32_t kSlicePrefixBytes = 256;

bool isNonVclStart(int type) {
  return type == kH264NalSei || type == kH264NalSps || type == kH264NalPps ||
         type == kH264NalAccessUnitDelimiter || type == kH264NalSubsetSps;
}

// Drops input up to and including the next start code; returns the bytes examined.
uint32_t dropToStartCode(BitstreamBuffer* b, const uint8_t* p, uint32_t n, bool* found) {
  uint32_t state = b->startCodeState;
  uint32_t i = 0;
  *found = false;
  while (i < n) {
    state = (state | p[i++]) << 8;
    if (state == kStartCodeSeen) {
      *found = true;
      break;
    }
  }
  b->startCodeState = state;
  return i;
}

// Copies whole runs of eight bytes from `p` towards `stop` while they hold no zero byte and
// the last two bytes before them (in `state`) are not both zero: no start code and no
// emulation-prevention byte can end inside such a run (both need two zero bytes before their
// last one). Returns where the run stopped, with `state` as the byte loop would leave it.
const uint8_t* copyWithoutZeros(const uint8_t* p, const uint8_t* stop, uint8_t** write,
                                uint32_t* state) {
  if ((*state & 0xFFFF00) == 0) return p;
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  const uint8_t* from = p;
  uint8_t* to = *write;
  while (stop - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word - kOnes) & ~word & kHighs) break;  // a zero byte
    std::memcpy(to, &word, 8);
    p += 8;
    to += 8;
  }
  if (p != from) {
    *state = (uint32_t(p[-3]) << 24) | (uint32_t(p[-2]) << 16) | (uint32_t(p[-1]) << 8);
    *write = to;
  }
  return p;
}

// Room for `step` more bytes; false when the buffer cannot grow that far.
bool makeRoom(H264CoreContext* core, BitstreamBuffer* b, uint32_t step) {
  int64_t needed = int64_t(b->end - b->data) + step;
  if (needed <= b->capacity) return true;
  // Picture jobs may still read the buffer's older units: they finish before it moves.
  if (core->settings.multithreaded && core->waitForJobs) core->waitForJobs(core);
  int64_t size = std::min<int64_t>(int64_t(b->capacity) + kH264BufferGrowStep, b->maxCapacity);
  return size >= needed && h264_bitbuf_grow(core, b, int32_t(size));
}

}  // namespace

int32_t h264_split_annexb(H264CoreContext* core, const uint8_t* data, uint32_t length,
                          uint32_t* consumed) {
  // The frame store handed out by the last fetch goes back.
  h264_fs_release(core->fetchedStore);
  core->fetchedStore = nullptr;
  BitstreamBuffer* b = core->currentBuffer;
  if (!b) return 0;
  if (!b->data && !h264_bitbuf_grow(core, b, std::max(core->bufferSizeHint, kH264MinBufferSize))) {
    *consumed = length;
    return 0;
  }
  *consumed = 0;
  if (core->pendingBegin) return 1;
  b->slicePrefix = 0;
  b->nonVclStart = 0;

  uint32_t position = 0;
  bool unitEnded = false;
  bool unitCut = false;
  while (position < length) {
    if (b->discarding) {
      bool found;
      uint32_t dropped = dropToStartCode(b, data + position, length - position, &found);
      position += dropped;
      core->discardedBytes += dropped;
      if (found) b->discarding = 0;
      continue;
    }
    int32_t held = int32_t(b->end - b->start);
    uint32_t step = std::min(length - position, kMaxStep);
    if (held == 0) {
      step = 1;  // the header byte is looked at alone
    } else if (held < kSlicePrefixBytes && (b->start[0] & 0x1F) <= 5) {
      step = std::min<uint32_t>(step, uint32_t(kSlicePrefixBytes - held));
    }
    if (!makeRoom(core, b, step)) {
      int64_t room = b->capacity - (b->end - b->data);
      if (room > 0) {
        step = uint32_t(room);  // the buffer cannot grow: fill it to its end first
      } else {
        // The unit does not fit: what was collected goes to the driver cut, and the rest of
        // the unit is dropped rather than read later as a unit of its own.
        b->discarding = 1;
        core->inputDamaged = 1;
        if (held > 0) {
          unitCut = true;
          break;
        }
        continue;
      }
    }

    uint32_t state = b->startCodeState;
    uint8_t* write = b->end;
    const uint8_t* p = data + position;
    const uint8_t* stop = p + step;
    while (p < stop) {
      p = copyWithoutZeros(p, stop, &write, &state);
      // Byte by byte through the next eight bytes, which hold a zero or end the step.
      const uint8_t* chunk = stop - p > 8 ? p + 8 : stop;
      while (p < chunk) {
        uint32_t byte = *p++;
        state = (state | byte) << 8;
        if (state == kEmulationSeen) continue;
        *write++ = uint8_t(byte);
        if (state == kStartCodeSeen) break;
      }
      if (state == kStartCodeSeen) break;
    }
    b->end = write;
    b->startCodeState = state;
    position = uint32_t(p - data);
    if (state == kStartCodeSeen) {
      unitEnded = true;
      break;
    }
    int32_t now = int32_t(b->end - b->start);
    if (core->openPicture && now > 0) {
      int type = b->start[0] & 0x1F;
      b->nonVclStart = now == 1 && isNonVclStart(type);
      b->slicePrefix =
          now == kSlicePrefixBytes && (type == kH264NalSlice || type == kH264NalIdrSlice);
      if (b->nonVclStart || b->slicePrefix) break;
    }
  }
  *consumed = position;
  if (unitEnded) {
    // The start code is not part of the unit: 00 00 01, or 00 00 00 01 with its zero_byte.
    int32_t held = int32_t(b->end - b->start);
    int32_t trim = held >= 4 && b->end[-4] == 0 ? 4 : 3;
    b->end -= std::min(trim, held);
  }
  return unitEnded || unitCut || b->nonVclStart || b->slicePrefix;
}
