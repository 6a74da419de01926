// The one function table through which the decoder router drives every embedded decoder, and
// the records that cross it. One constant table per decoder kind; an opaque instance pointer
// that the table's `create` returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tsp/ProgramEvent.h"

struct TspLentPicture;  // host/TspFrameLending.h

namespace orbel::tsp {

using DecoderInstance = void*;

// What `create` is given. The wrappers keep the four words after the name and do not read them.
struct DecoderCreateParams {
  const char* instanceName = nullptr;  // the session's instance name
  uint32_t reserved[3] = {0, 0, 0};
  uint32_t multithreading = 0;  // non-zero lets a video decoder run on several threads
};

// The unit's side record: it travels through a video decoder with the unit and comes back
// with the picture that the unit produced. The audio decoders read only audioPts.
struct DecodeUnitSideRecord {
  int64_t audioPts = 0;       // 90 kHz
  int64_t videoPts = 0;       // 90 kHz
  int64_t frameDuration = 0;  // microseconds
  int32_t height = 0;
  int32_t width = 0;
  int32_t aspectDenominator = 0;
  int32_t aspectNumerator = 0;
  int32_t chromaCode = 0;
  int32_t pictureBytes = 0;
};
static_assert(sizeof(DecodeUnitSideRecord) == 48, "the side record is 48 bytes");
// The largest side record a decoder carries with a unit.
constexpr size_t kDecoderSideRecordCap = 256;
static_assert(sizeof(DecodeUnitSideRecord) <= kDecoderSideRecordCap);

struct DecodeUnitInfo {
  uint8_t hasDescription = 0;  // output: the picture carries its unit's side record
  uint8_t pictureMark = 0;     // output: the decoder marked the picture (duration unknown)
  DecodeUnitSideRecord side;
};

// The caption side buffer of a picture read: readPicture's caption length holds its capacity
// on entry and the bytes written on return.
constexpr int32_t kCaptionBufferBytes = 1000;

// Nine slots in this order; every function takes the instance first.
struct DecoderOps {
  int32_t (*create)(DecoderInstance* out, const DecoderCreateParams* params);
  int32_t (*destroy)(DecoderInstance instance);
  // Video only. 0 a picture written (or drained with a null destination), -1 none ready,
  // -2 the destination does not fit.
  int32_t (*readPicture)(DecoderInstance instance, uint8_t* destination, int32_t* size,
                         DecodeUnitInfo* description, int32_t colourFormat, int32_t constant,
                         int32_t rowWidth, uint8_t* captionData, int32_t* captionLength);
  // Audio only. 0 samples copied (or discarded with a null destination), -1 none ready.
  int32_t (*readSamples)(DecoderInstance instance, uint8_t* destination, int32_t* size,
                         int64_t* pts);
  int32_t (*reset)(DecoderInstance instance);
  int32_t (*query)(DecoderInstance instance);  // 0; never called by the router
  void* unused;                                // slot 6: null in every table
  // A request of kind 2 is filled in by an audio decoder (sample rate, channels).
  int32_t (*control)(DecoderInstance instance, ProgramEvent* event);
  int32_t (*decode)(DecoderInstance instance, const uint8_t* data, int32_t size,
                    DecodeUnitInfo info, uint8_t discontinuity);
  // Video, optional (null in the tables that cannot lend): readPicture, except that an I420
  // picture filling `rowWidth` exactly is lent to `loan` (its planes stay in the decoder's frame
  // store, which the decoder does not write again until the loan is given back) instead of
  // written into `destination`, while the decoder's lend limit allows; otherwise it is
  // written as readPicture writes it and `loan` stays empty.
  int32_t (*lendPicture)(DecoderInstance instance, uint8_t* destination, int32_t* size,
                         DecodeUnitInfo* description, int32_t colourFormat, int32_t constant,
                         int32_t rowWidth, uint8_t* captionData, int32_t* captionLength,
                         TspLentPicture* loan) = nullptr;
};

// The five tables the decoder choice picks from.
struct DecoderTables {
  const DecoderOps* ac3 = nullptr;        // 0x81, and 0x06 with an AC-3 descriptor
  const DecoderOps* h264 = nullptr;       // 0x1B
  const DecoderOps* aac = nullptr;        // 0x0F
  const DecoderOps* mpegVideo = nullptr;  // 0x01, 0x02
  const DecoderOps* mpegAudio = nullptr;  // 0x03, 0x04
};

// The process's tables. Their decoding slots are filled by the decoder wrappers; until a
// wrapper is linked in, a slot is null and the router treats the decoder as absent.
const DecoderTables& builtInDecoderTables();

}  // namespace orbel::tsp
