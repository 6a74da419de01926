// The decoder handle, its feed routines and the event poll.
#include <cstring>

#include "H264Cabac.h"
#include "H264DecoderHandle.h"
#include "H264Memory.h"
#include "H264SecondPath.h"
#include "H264SliceDecoder.h"
#include "convert/ColourConverter.h"
#include "H264CoreSettings.h"
#include "H264Driver.h"
#include "H264PictureStore.h"
#include "H264Splitter.h"
#include "host/TspOs.h"

namespace {

// The bytes that close the last unit at the end of the stream.
constexpr uint8_t kEndOfStream[3] = {0, 0, 1};

// One pass of the feed loop over `length` bytes; the bytes consumed. Stops when the poll
// reports events (*stopped).
template <bool kSecond>
uint32_t feedBytes(H264SubDecoder* sub, const uint8_t* data, uint32_t length, bool* stopped) {
  H264CoreContext* core = sub->core;
  uint32_t remaining = length;
  *stopped = false;
  do {
    uint32_t consumed = 0;
    int32_t ready = kSecond ? h264_second_collect(core, data, remaining, &consumed)
                            : h264_split_annexb(core, data, remaining, &consumed);
    if (consumed > remaining) consumed = remaining;
    data += consumed;
    remaining -= consumed;
    if (ready) {
      if (kSecond)
        h264_second_decode_unit(core);
      else
        h264_decode_nal(core);
      if (h264dec_poll_events(sub)) {
        *stopped = true;
        break;
      }
    } else if (consumed == 0) {
      break;  // no buffer: nothing can be taken
    }
  } while (remaining != 0);
  return length - remaining;
}

template <bool kSecond>
int32_t feed(H264SubDecoder* sub, const uint8_t* data, uint32_t length, int set) {
  if (!sub || !sub->core) return 0;
  H264CoreContext* core = sub->core;
  h264_bind_slice_decoding(core, set);
  h264dec_release_current(sub);
  int32_t result;
  bool stopped = false;
  if (h264dec_poll_events(sub)) {
    result = data ? 0 : 1;
  } else if (data) {
    result = int32_t(feedBytes<kSecond>(sub, data, length, &stopped));
  } else {
    // The primary path closes its last unit with a start code. The compact path has no start
    // codes: its reset closes the last unit's picture (three bytes fed as a unit would only
    // end the call in the parse exception, before the store is flushed).
    if (!kSecond) feedBytes<kSecond>(sub, kEndOfStream, sizeof kEndOfStream, &stopped);
    if (!stopped) {
      if (kSecond)
        h264_second_reset(core, 0);
      else
        h264_core_flush(core, 0);
      h264dec_poll_events(sub);
    }
    result = sub->events != 0 ? 1 : 0;
  }
  h264dec_leave_mmx(sub);
  return result;
}

int32_t decodeSecond(H264Decoder* decoder, const uint8_t* data, uint32_t length, int set) {
  if (!decoder) return 0;
  H264SubDecoder* sub = &decoder->sub[1];
  try {
    return feed<true>(sub, data, length, set);
  } catch (const H264UnitEnded&) {
    // The unit ended before its syntax did: it counts as consumed (the unit decoder has
    // already emptied its buffer).
    h264dec_leave_mmx(sub);
    return int32_t(length);
  }
}

int32_t control(H264Decoder* decoder, int index, int32_t value, uint32_t code, void* pointer,
                uint32_t size) {
  if (!decoder) return -1;
  return h264dec_sub_control(&decoder->sub[index], value, code, pointer, size);
}

bool takeHandedOut(H264SubDecoder* sub) {
  FrameStore* fs = nullptr;
  if (!h264_core_get(sub->core, int32_t(H264GetType::kFrameStore), &fs) || !fs) return false;
  sub->currentPicture = fs;
  return true;
}

}  // namespace

void h264dec_leave_mmx(const H264SubDecoder* sub) {
  if (sub->cpuFlags & 0x220u) clear_mmx_state();
}

void h264dec_release_current(H264SubDecoder* sub) {
  if (!sub->currentPicture) return;
  h264_fs_release(sub->currentPicture);
  sub->currentPicture = nullptr;
}

int32_t h264dec_poll_events(H264SubDecoder* sub) {
  H264CoreContext* core = sub->core;
  for (;;) {
    int32_t event = h264_fetch_event_clear(core);
    sub->events = 0;
    bool fetch = event == kH264FetchDisplay || event == kH264FetchDecodeOrder ||
                 event == kH264FetchFinished;
    int32_t pictureMemory = 0;
    h264_core_get(core, int32_t(H264GetType::kPictureMemory), &pictureMemory);
    if (pictureMemory == 0) {
      if (!fetch && (event & kH264EventSps)) sub->events |= kH264EvSequence;
      if (event == kH264FetchDecodeOrder && !sub->currentPicture && takeHandedOut(sub))
        sub->events |= kH264EvPicture;
      if (!fetch && (event & kH264EventSei)) sub->events |= kH264EvSei;
    }
    if (event == kH264FetchDisplay && !sub->currentPicture && takeHandedOut(sub)) {
      FrameStore* fs = sub->currentPicture;
      sub->events |= kH264EvOutput | kH264EvPicture | kH264EvSequence;
      if (h264_query_word(fs, 12)) sub->events |= kH264EvDamaged;
      if (!h264_query_word(fs, 11)) sub->events |= kH264EvDecoded;
      if (h264_query_word(fs, 6) == kH264SliceI) sub->events |= kH264EvIntra;
      struct {
        const H264StoredSei* entries;
        int32_t count;
      } sei{nullptr, 0};
      if (h264_query_frame_store(fs, 17, &sei) && sei.count > 0) {
        for (int32_t i = 0; i < sei.count; ++i)
          if (sei.entries[i].payloadType == 5) sub->events |= kH264EvUserData;
        sub->events |= kH264EvSei;
      }
    }
    if (sub->events & kH264EvStopMask) {
      sub->events |= kH264EvAny;
      return 1;
    }
    if (event == 0) return 0;
  }
}

H264Decoder* h264dec_create() {
  auto* decoder = static_cast<H264Decoder*>(TspOs::alloc(sizeof(H264Decoder)));
  if (!decoder) return nullptr;
  TspOs::fill(decoder, 0, sizeof *decoder);
  for (int i = 0; i < 2; ++i) {
    H264SubDecoder* sub = &decoder->sub[i];
    sub->threadingMode = -1;
    sub->deblockSetting = 1;
    sub->second = i;
    sub->cpuFlags = colconv_detect_cpu();
    sub->core = h264_core_create();
    if (sub->core) h264_core_init_settings(sub->core, sub->cpuFlags);
    sub->converter = colconv_create_alt(sub->threadCount);
    if (!sub->core || !sub->converter) {
      h264dec_destroy(decoder);
      return nullptr;
    }
  }
  return decoder;
}

void h264dec_destroy(H264Decoder* decoder) {
  if (!decoder) return;
  H264SubDecoder* first = &decoder->sub[0];
  h264dec_release_current(first);
  if (first->core) h264_core_reset(first->core);
  for (H264SubDecoder& sub : decoder->sub) {
    h264dec_release_current(&sub);
    if (sub.core) h264_core_destroy(&sub.core);
    if (sub.converter) colconv_destroy(sub.converter);
    sub.converter = nullptr;
  }
  h264dec_leave_mmx(first);
  TspOs::free(decoder);
}

// The six entry-point sets: six names bound to one implementation each.
#define H264DEC_ENTRY_SET(N)                                                                   \
  int32_t h264dec_decode_v##N(H264Decoder* decoder, const uint8_t* data, uint32_t length) {   \
    return decoder ? feed<false>(&decoder->sub[0], data, length, N - 1) : 0;                   \
  }                                                                                            \
  int32_t h264dec_decode_second_v##N(H264Decoder* decoder, const uint8_t* data,               \
                                     uint32_t length) {                                        \
    return decodeSecond(decoder, data, length, N - 1);                                         \
  }                                                                                            \
  int32_t h264dec_control_v##N(H264Decoder* decoder, int32_t value, uint32_t code,            \
                               void* pointer, uint32_t size) {                                 \
    return control(decoder, 0, value, code, pointer, size);                                    \
  }                                                                                            \
  int32_t h264dec_control_second_v##N(H264Decoder* decoder, int32_t value, uint32_t code,     \
                                      void* pointer, uint32_t size) {                          \
    return control(decoder, 1, value, code, pointer, size);                                    \
  }

H264DEC_ENTRY_SET(1)
H264DEC_ENTRY_SET(2)
H264DEC_ENTRY_SET(3)
H264DEC_ENTRY_SET(4)
H264DEC_ENTRY_SET(5)
H264DEC_ENTRY_SET(6)
#undef H264DEC_ENTRY_SET

const H264EntryPointSet kH264EntryPointSets[6] = {
    {h264dec_decode_v1, h264dec_decode_second_v1, h264dec_control_v1, h264dec_control_second_v1},
    {h264dec_decode_v2, h264dec_decode_second_v2, h264dec_control_v2, h264dec_control_second_v2},
    {h264dec_decode_v3, h264dec_decode_second_v3, h264dec_control_v3, h264dec_control_second_v3},
    {h264dec_decode_v4, h264dec_decode_second_v4, h264dec_control_v4, h264dec_control_second_v4},
    {h264dec_decode_v5, h264dec_decode_second_v5, h264dec_control_v5, h264dec_control_second_v5},
    {h264dec_decode_v6, h264dec_decode_second_v6, h264dec_control_v6, h264dec_control_second_v6},
};
