// The MPEG-2 video decoder's flat interface. A handle carries two decoder objects: the primary
// one decodes MPEG-2 video elementary streams (MPEG-1 video sequences are refused), the second
// one the compact intra picture format (mpvdec_decode_second_*). The four entry-point sets
// (_v1 to _v4) are one implementation under four names; a caller may mix them on one handle.
//
// Calling sequence of the decoder host: mpvdec_create; on both instances reset (0x10000),
// output flags 0x10 (display order, 0x10002), threading (0x101B7, 0x101B5), clear status
// (0x10202), start (0x10001); then per block of input: attach its 8-byte time stamp (0x10008),
// decode, read and clear the status word (0x10010), and call decode again with the unconsumed
// rest. When the status word reports a picture (kMpvStatusPictureOut), convert it (0x10007),
// collect its user data (0x101B2) and its time stamp (0x10009). Flush by decoding null data
// until the result is 0.
//
// Results: decode returns the bytes consumed (flush: 1 when an event waits, else 0); control
// returns the value of the code's table entry, -1 for an unknown code, a missing descriptor or a
// wrong size. A null handle makes every call return 0 without effect.
#pragma once

#include <cstdint>

#include "convert/VideoPictureDesc.h"

struct MpvHandle;

// Control codes.
enum MpvControl : uint32_t {
  kMpvReset = 0x10000,             // reset everything, re-apply the settings
  kMpvStart = 0x10001,             // value: skip mode; descriptor: VideoPictureDesc or null
  kMpvSetOutputFlags = 0x10002,    // value: kMpvOutput* bits
  kMpvGetStatus = 0x10003,         // returns the status word
  kMpvSequenceInfo = 0x10004,      // slot: const Mpeg2SequenceInfo*
  kMpvGopInfo = 0x10005,           // slot: const Mpeg2GopInfo*
  kMpvPictureInfo = 0x10006,       // slot: const Mpeg2PictureInfo*
  kMpvConvert = 0x10007,           // descriptor: VideoPictureDesc; value: flags
  kMpvAttachData = 0x10008,        // descriptor: bytes, size: their count
  kMpvAttachedData = 0x10009,      // slot: the bytes attached to the handed-out picture
  kMpvResetKeepSequence = 0x1000C,
  kMpvPictureInfoAlt = 0x1000F,    // as 0x10006
  kMpvTakeStatus = 0x10010,        // returns the status word and clears it
  kMpvSequenceInfoAlt = 0x10014,   // as 0x10004; size argument 44
  kMpvSetDcResetBase = 0x10099,
  kMpvDisplayInfo = 0x10102,       // slot: const Mpeg2DisplayInfo*
  kMpvSetCrop = 0x10103,           // descriptor: int32 top, left, bottom, right; size 4
  kMpvGetDcResetBase = 0x10104,
  kMpvUserData = 0x101B2,          // descriptor: MpvUserDataReport
  kMpvStop = 0x101B3,              // headers only from now on
  kMpvSequenceExtensionInfo = 0x101B4,  // slot: const Mpeg2SequenceExtensionInfo*; -1 if none
  kMpvSetThreadCount = 0x101B5,
  kMpvSetThreadingMode = 0x101B7,  // 1: pictures decode as jobs on the worker pool
  kMpvClearStatus = 0x10202,
  // descriptor: TspLentPicture (host/TspFrameLending.h), size its own. Lends the handed-out
  // 4:2:0 picture in place, planes in I420 order, with one reference of its store's block:
  // the decoder writes no later picture there until the loan is given back. -1 (nothing
  // lent) without such a picture or with crop or field output set.
  kMpvLendPicture = 0x10300,
};

// The size argument of the queries that write one pointer into a result slot (0x10014 keeps 44).
inline constexpr int32_t kMpvSlotSize = static_cast<int32_t>(sizeof(void*));
inline constexpr int32_t kMpvSequenceInfoAltSize = 44;

// Bits of the status word.
enum MpvStatus : uint32_t {
  kMpvStatusEvent = 0x1,              // something below is waiting to be collected
  kMpvStatusOutOfMemory = 0x2,
  kMpvStatusSequenceHeader = 0x100,
  kMpvStatusGopOrIntra = 0x400,       // headers only: a group of pictures; else an I picture
  kMpvStatusPicture = 0x800,
  kMpvStatusUserData = 0x1000,
  kMpvStatusSequenceEnd = 0x2000,
  kMpvStatusSequenceExtension = 0x20000,
  kMpvStatusPictureOut = 0x100000,    // a picture is handed out
  kMpvStatusDecoded = 0x600000,       // the handed-out picture was decoded (not skipped)
  kMpvStatusDamaged = 0x1000000,
};

// Output flags (0x10002) and the flags of a conversion (0x10007).
enum MpvOutputFlag : uint32_t {
  kMpvOutputField = 0x2,          // describe or convert one field only (strides doubled)
  kMpvOutputDisplayOrder = 0x10,  // hand pictures out in display order
  kMpvConvertInterpolate = 0x100,
  kMpvConvertFilterChroma = 0x200,
  kMpvConvertSecondField = 0x400,
  kMpvConvertSwapFields = 0x800,
};
// Bits of the value of 0x10007.
inline constexpr uint32_t kMpvConvertOneField = 0x1;   // strides doubled
inline constexpr uint32_t kMpvConvertHalfHeight = 0x2;  // height halved (rounded down to even)

// The information records: int32 values in the order of their fields, owned by the decoder and
// valid until the next query of the same kind.
struct Mpeg2SequenceInfo {
  int32_t horizontalSize, verticalSize, aspectRatioInformation, frameRateCode, bitRateValue;
  int32_t vbvBufferSize, constrainedParametersFlag, reserved[2], frameRateNumerator,
      frameRateDenominator;
};
struct Mpeg2SequenceExtensionInfo {
  int32_t profileAndLevelIndication, progressiveSequence, chromaFormat, horizontalSizeExtension,
      verticalSizeExtension, bitRateExtension, vbvBufferSizeExtension, lowDelay,
      frameRateExtensionN, frameRateExtensionD;
};
struct Mpeg2DisplayInfo {
  int32_t videoFormat, colourDescription, colourPrimaries, transferCharacteristics,
      matrixCoefficients, displayHorizontalSize, displayVerticalSize;
};
// Slot i of the 40 values (pictureCodingType in slots 1 and 2, vbvDelay in 3, f_code - 1 in
// 8 to 11, the offsets in 30 to 35, the load flags of the quant matrix extension in 36 to 39).
struct Mpeg2PictureInfo {
  int32_t values[40];
};
// drop_frame_flag, hours, minutes, seconds, pictures, closed_gop, broken_link. For a handed-out
// picture the time code is the picture's running time code.
struct Mpeg2GopInfo {
  int32_t dropFrameFlag, hours, minutes, seconds, pictures, closedGop, brokenLink;
};
static_assert(sizeof(Mpeg2SequenceInfo) == 11 * 4 && sizeof(Mpeg2SequenceExtensionInfo) == 40 &&
              sizeof(Mpeg2DisplayInfo) == 28 && sizeof(Mpeg2PictureInfo) == 160 &&
              sizeof(Mpeg2GopInfo) == 28);

// The user-data report of 0x101B2: the items that followed one header (start code 0x1B3
// sequence, 0x1B8 group of pictures, 0x100 picture), each the bytes after its 00 00 01 B2 up to
// the next start code. Valid until the next decode call.
struct MpvUserDataItem {
  int32_t length;
  const uint8_t* bytes;
};
struct MpvUserDataReport {
  int32_t count;
  int32_t startCode;
  const MpvUserDataItem* items;
};

extern "C" {

MpvHandle* mpvdec_create(void);
void mpvdec_destroy(MpvHandle* handle);

int32_t mpvdec_decode_v1(MpvHandle* handle, const uint8_t* data, int32_t length);
int32_t mpvdec_decode_v2(MpvHandle* handle, const uint8_t* data, int32_t length);
int32_t mpvdec_decode_v3(MpvHandle* handle, const uint8_t* data, int32_t length);
int32_t mpvdec_decode_v4(MpvHandle* handle, const uint8_t* data, int32_t length);
int32_t mpvdec_decode_second_v1(MpvHandle* handle, const uint8_t* data, int32_t length);
int32_t mpvdec_decode_second_v2(MpvHandle* handle, const uint8_t* data, int32_t length);
int32_t mpvdec_decode_second_v3(MpvHandle* handle, const uint8_t* data, int32_t length);
int32_t mpvdec_decode_second_v4(MpvHandle* handle, const uint8_t* data, int32_t length);

int32_t mpvdec_control_v1(MpvHandle* handle, int32_t value, uint32_t code, void* descriptor,
                          int32_t size);
int32_t mpvdec_control_v2(MpvHandle* handle, int32_t value, uint32_t code, void* descriptor,
                          int32_t size);
int32_t mpvdec_control_v3(MpvHandle* handle, int32_t value, uint32_t code, void* descriptor,
                          int32_t size);
int32_t mpvdec_control_v4(MpvHandle* handle, int32_t value, uint32_t code, void* descriptor,
                          int32_t size);
int32_t mpvdec_control_second_v1(MpvHandle* handle, int32_t value, uint32_t code,
                                 void* descriptor, int32_t size);
int32_t mpvdec_control_second_v2(MpvHandle* handle, int32_t value, uint32_t code,
                                 void* descriptor, int32_t size);
int32_t mpvdec_control_second_v3(MpvHandle* handle, int32_t value, uint32_t code,
                                 void* descriptor, int32_t size);
int32_t mpvdec_control_second_v4(MpvHandle* handle, int32_t value, uint32_t code,
                                 void* descriptor, int32_t size);

// The routine the worker pool runs for a picture job (TspOs::startJob); returns 0.
int mpvdec_slice_job_run(void* job);

}  // extern "C"
