// The decoder core context: everything of one sub-decoder that lives longer than a slice, in
// one flat block allocated and zeroed in one step (nothing in it is constructed). Every table
// has a fixed number of slots, each parameter set is found by indexing its slot, and the only
// allocations after creation are the bitstream buffers, the SEI payload copies and a PPS
// slot's slice-group map, each made once and reused.
#pragma once

#include <cstdint>

#include "H264BitReader.h"
#include "H264BitstreamBuffer.h"
#include "H264NalHeader.h"
#include "H264PayloadTransform.h"
#include "H264Pps.h"
#include "H264Sei.h"
#include "H264SliceHeader.h"
#include "H264Sps.h"

// Records of the picture layer, defined with the decoded picture store
// (H264PictureStore.h) and the slice set-up (H264SliceSetup.h).
struct H264PictureRecord;
struct FrameStore;
struct DecodedPictureStore;
struct H264SliceContext;
struct H264PictureJobs;

constexpr int kH264SpsSlots = 64;  // 0..31 SPS, 32..63 subset SPS (never parsed)
constexpr int kH264PpsSlots = 256;
constexpr int kH264MaxSeiPayloads = 32;
constexpr int32_t kH264MinSeiPayloadCapacity = 256;
constexpr int32_t kH264CallerDataBytes = 256;

// Bits of the event word that the NAL dispatch sets; read and cleared by the event fetch.
enum : uint32_t {
  kH264EventSps = 0x2,
  kH264EventPps = 0x4,
  kH264EventSei = 0x20,
};

// Why the last activation refused its slice (kH264StatusOk when it did not). The unsupported
// kinds are refused so that they never decode into wrong pictures; monochrome and 4:2:0 with
// 8-bit samples are what the decoder reconstructs.
enum H264Status : int32_t {
  kH264StatusOk = 0,
  kH264StatusNoPps = 1,            // the slice names an empty PPS slot
  kH264StatusNoSps = 2,            // the PPS names an empty SPS slot
  kH264StatusChroma422 = 3,        // 4:2:2 sampling
  kH264StatusChroma444 = 4,        // 4:4:4 sampling (with or without separate colour planes)
  kH264StatusHighBitDepth = 5,     // samples of more than 8 bits
  kH264StatusSwitchingSlice = 6,   // SP or SI slices
  kH264StatusPictureTooLarge = 7,  // larger than the decoder's tables (H264Limits.h)
};
// A sentence for logs and status records.
const char* h264_status_text(H264Status status);

// One raw SEI payload, as the dispatch collected it for the next picture.
struct H264SeiPayloadEntry {
  uint8_t* buffer;  // 16-byte aligned, at least kH264MinSeiPayloadCapacity bytes
  int32_t payloadType;
  int32_t length;
  int32_t capacity;
};

struct H264SeiPayloadList {
  H264SeiPayloadEntry entries[kH264MaxSeiPayloads];
  int32_t count;
};

// What get type 18 writes.
struct H264SeiPayloadView {
  const H264SeiPayloadEntry* entries;
  int32_t count;
};

// A caller data area: bytes the caller attaches to the next picture (set type 8).
struct H264CallerDataArea {
  uint8_t* data;  // points at storage once the settings are initialised
  int32_t length;
  uint8_t storage[kH264CallerDataBytes];
};

// What set type 8 takes.
struct H264CallerData {
  const void* data;
  uint32_t length;
};

// Settings of the core, each under its H264SetType (h264_core_set).
struct H264CoreSettings {
  int32_t multithreaded;      // kMultithreaded
  int32_t jobSlots;           // kJobSlots, at most 16
  int32_t pictureMemory;      // kPictureMemory
  int32_t deblockingMode;     // kDeblockingMode
  int32_t skipMode;           // kSkipMode
  int32_t eightBitPlanes;     // kEightBitPlanes
  int32_t outputImmediately;  // kOutputImmediately
  int32_t setting14;          // kSetting14
  int32_t minFrameStores;     // kMinFrameStores, at most 64
  int32_t decodeMode;         // kDecodeMode, at most 2
  int32_t setting17;          // kSetting17
  uint32_t cpuFlags;          // from the processor's feature detection
};

struct H264CoreContext {
  // NAL-unit buffers.
  BitstreamBuffer buffers[kH264BitstreamBufferCount];
  BitstreamBuffer* currentBuffer;  // null until the settings are initialised

  // Parser state.
  BitstreamBuffer* parseBuffer;  // the buffer the reader points into
  H264BitReader reader;
  H264NalHeader nalHeader;

  // Parameter-set tables; an empty SPS slot has slot_index -1, an empty PPS slot
  // pic_parameter_set_id -1.
  H264Sps sps[kH264SpsSlots];
  H264Pps pps[kH264PpsSlots];

  // Slice headers: the current one, and the previous one against which the next slice is
  // compared to find the first slice of a new picture.
  H264SliceHeader sliceHeader;
  H264SliceHeader previousSliceHeader;
  H264Sps* activeSps;
  H264Pps* activePps;
  H264Sps* lastSps;  // most recently parsed
  H264Pps* lastPps;
  H264Status activationStatus;
  // Geometry of the active sequence, recorded at activation.
  int32_t widthMbs;
  int32_t frameHeightMbs;
  int32_t frameMbs;
  int32_t bufferSizeHint;  // 384 x frameMbs: the starting size of bitstream buffers

  // SEI records waiting for the next picture, each behind its present flag.
  int32_t bufferingPeriodPresent;
  H264SeiBufferingPeriod bufferingPeriod;
  int32_t picTimingPresent;
  H264SeiPicTiming picTiming;
  H264SeiRecoveryPoint recoveryPoint;
  H264SeiPayloadList seiPayloads;
  int32_t seiTransformInForce;
  H264PayloadTransform seiTransform;

  uint32_t events;
  H264CoreSettings settings;
  H264CallerDataArea callerDataA;  // for the next picture begun
  H264CallerDataArea callerDataB;  // received while a unit was only partly collected

  // Picture layer state (the driver's); the splitter reads the first three.
  H264PictureRecord* openPicture;
  int32_t pendingBegin;
  // The splitter dropped input it could not hold; the driver marks the open picture damaged
  // and clears the flag. discardedBytes counts what was dropped.
  int32_t inputDamaged;
  uint32_t discardedBytes;
  FrameStore* fetchedStore;
  // Called, when set, before a bitstream buffer moves while picture jobs may read it.
  void (*waitForJobs)(H264CoreContext* core);

  // The picture decoding driver's state.
  DecodedPictureStore* dpb;  // created by the first activation
  FrameStore* openStore;     // the frame store under construction (the core holds it)
  int32_t sliceResume;
  uint32_t pictureSerial;          // + 1 for every frame store begun
  uint32_t iSliceCount;            // + 1 for every frame store begun by an I slice
  H264SliceContext* sliceContext;  // the single-thread slice context
  // Slice-data decoding of a prepared slice context: 0 when the slice was refused before its
  // first macroblock, else 1. The decoder handle binds its entry-point set's (bindSet in
  // H264Decoder.cpp). A core with none bound decodes nothing: every slice is refused and its
  // picture comes out damaged.
  int32_t (*decodeSliceData)(H264SliceContext* context);
  // 1 when decodeSliceData reconstructs the macroblocks in rows (the decoder's own): picture
  // jobs, the loop filter and concealment then follow it. 0 for one that only marks the
  // slice's macroblocks (the tests' driver, codecs/h264/testing/).
  int32_t decodesRows;
  // 1 while a compact unit of the second path is parsed: its PPS is followed by the slice
  // header, so the PPS's optional tail is present unless the rbsp_trailing_bits follow.
  int32_t compactUnit;
  // The picture jobs of multithreaded mode (H264PictureJobs.h); null until the first job.
  H264PictureJobs* jobs;
  // CABAC context initialisation used by the slice set-up (1031 states), bound with
  // decodeSliceData; a CABAC slice of a core with none bound is refused.
  void (*cabacInitContexts)(uint8_t* states, int32_t sliceType, int32_t cabacInitIdc, int32_t qp);
};

// A new core context, zeroed (a block of the decoder host, cleared with TspOs::fillFast),
// every parameter-set slot marked empty; null when memory is exhausted.
H264CoreContext* h264_core_create();
// Releases everything the core holds (h264_release_picture_buffers) and the core itself;
// clears *core.
void h264_core_destroy(H264CoreContext** core);
