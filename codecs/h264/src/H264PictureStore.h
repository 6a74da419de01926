// The decoded picture store of a decoder core: frame stores shared by hold counts, their
// three picture records (frame, top field, bottom field), the slice records of a picture, and
// the decoded picture buffer of ITU-T H.264 with its reference marking (clause 8.2.5) and
// output order (the bumping process of Annex C, C.4.5).
//
// Departures from the standard, kept on purpose: no_output_of_prior_pics_flag is not
// consulted (an IDR picture outputs every waiting picture); a non-reference picture whose POC
// is below every waiting picture is output at once, without entering the buffer; a buffer
// full of output pictures that are all still referenced unmarks a reference instead of
// failing.
#pragma once

#include <cstdint>

#include "H264BitReader.h"
#include "H264Pps.h"
#include "H264Sei.h"
#include "H264SliceHeader.h"
#include "H264Sps.h"

struct FrameStore;
struct H264CoreContext;

constexpr int kH264MainPoolStores = 33;
constexpr int kH264GapPoolStores = 32;
constexpr int kH264MaxDpbFrames = 16;
constexpr int kH264QueueEntries = 33;
constexpr int kH264MaxSlicesPerPicture = 1024;
constexpr int kH264InlineSliceRecords = 8;
constexpr int kH264RefListEntries = 33;
constexpr int kH264StoredSeiPayloads = 32;
constexpr int kH264MbInfoBytes = 48;
constexpr int kH264MotionBytesPerMb = 80;
// Slice index of a macroblock that no slice has decoded yet.
constexpr int16_t kH264MbNotDecoded = -1;  // 0xFFFF

// Frame-store flags.
enum : uint32_t {
  kFsRefTop = 0x1,
  kFsRefBottom = 0x2,
  kFsLongTop = 0x4,
  kFsLongBottom = 0x8,
  kFsTopPresent = 0x10,
  kFsBottomPresent = 0x20,
  kFsOutput = 0x400,       // sent to output (or never to be output)
  kFsNotDecoded = 0x800,   // a skip rule applied: the slices were not decoded
  kFsNonExisting = 0x1000  // made for a frame_num gap
};
constexpr uint32_t kFsRefBits = kFsRefTop | kFsRefBottom;
constexpr uint32_t kFsLongBits = kFsLongTop | kFsLongBottom;

// Picture-record flags; a record with flags -1 is absent.
enum : int32_t {
  kPicReference = 0x1,
  kPicLongTerm = 0x2,
  kPicIdr = 0x4,
  kPicMmco5 = 0x8,
  kPicDamaged = 0x10,
};

// The structure of a picture record inside its frame store.
enum H264Structure : int32_t { kStructFrame = 0, kStructTop = 1, kStructBottom = 2 };

// What slice decoding leaves per macroblock (the macroblock layer owns the rest of the
// record).
// The record a decoded macroblock leaves in its picture: what later macroblocks of its slice
// read of a neighbour, and what the deblocking filter reads afterwards.
struct H264MbInfo {
  uint32_t cbp;            // coded_block_pattern; I_PCM 47
  uint32_t codedLuma;      // bit 0 Intra16x16 DC, 1 + n luma 4x4 block n, 17 Cb DC, 18 Cr DC
  uint32_t codedChromaAC;  // bit b Cb block b, 16 + b Cr block b
  uint32_t flags;          // kMb* bits (H264MbFlags.h)
  int16_t sliceNum;        // kH264MbNotDecoded until a slice decodes the macroblock
  int16_t mbAddr;
  uint16_t subMbType[4];
  int8_t qpY;
  int8_t qpCb;
  int8_t qpCr;
  uint8_t intra16x16Mode;  // 0 DC, 1 horizontal, 2 vertical, 3 plane; 255 I_NxN and I_PCM
  uint8_t intraChromaMode;
  // Whether each list of the motion records moves as one block (h264_deblock_motion_uniform),
  // found by the motion store while the vectors are at hand: kMotionUnknown (records written
  // elsewhere), kMotionUniform, kMotionSplit.
  uint8_t motionShape;
  uint8_t reserved[kH264MbInfoBytes - 34];
};
static_assert(sizeof(H264MbInfo) == kH264MbInfoBytes, "48 bytes a macroblock");
enum : uint8_t { kMotionUnknown = 0, kMotionUniform = 1, kMotionSplit = 2 };

// Result bits of slice decoding in H264SliceRecord::mbFlagsOr.
enum : uint32_t {
  kMbUsesList0 = 0x180,
  kMbUsesList1 = 0x600,
  kMbSliceFailed = 0x4000000,
};

struct H264PictureRecord;

// Reference lists of a slice: list 0 and 1 of frame macroblocks, then of top-field and of
// bottom-field macroblocks of an MBAFF frame.
enum : int32_t { kH264RefListSets = 6 };

// One slice of a picture, queued for slice decoding.
struct H264SliceRecord {
  H264SliceHeader header;
  H264PictureRecord* picture;
  H264PictureRecord* refList[kH264RefListSets][kH264RefListEntries];  // null = missing
  int32_t refCount[kH264RefListSets];
  H264PictureRecord* refPicList1First;  // RefPicList1[0]
  int32_t discard;                      // do-not-decode
  uint32_t mbFlagsOr;                   // OR of the decoded macroblocks' flags
  int32_t mbCount;                      // macroblocks processed
  int32_t shortTermRefs;                // reference frames in the store when queued
  int32_t longTermRefs;
  int32_t decodeMode;
  int32_t deblock;
  int32_t deferredDeblock;
  H264BitReader reader;  // positioned just after the slice header
  // Taken when the slice is queued, for the set-up (which may run on a picture job while the
  // caller marks references): whether each list entry is long-term, and the flags of the
  // three records of RefPicList1[0]'s frame store.
  int8_t refLongTerm[kH264RefListSets][kH264RefListEntries];
  int32_t colocatedFlags[3];
};

struct H264PictureRecord {
  int32_t poc;
  int32_t field_pic_flag;
  int32_t bottom_field_flag;
  int32_t selection;  // cleared when the picture starts
  int32_t widthMbs;
  int32_t mbRows;
  int32_t mbsExpected;
  int32_t identifier;
  int32_t flags;  // -1: this structure is absent
  int32_t sliceCount;
  int32_t firstField;  // 1 while the other field of a field pair has not begun
  uint8_t* planes[3];
  int32_t strides[3];
  int32_t lumaWidth, lumaHeight, chromaWidth, chromaHeight;
  H264MbInfo* mbInfo;
  uint8_t* motion[2];
  H264SliceRecord* slices[kH264MaxSlicesPerPicture];
  int32_t sliceRecordsMade;  // slices[] entries ever set: the first ones inline, then allocated
  FrameStore* frameStore;
  // Scaling lists chosen for the picture (zig-zag order): 4x4 intra Y, Cb, Cr, inter Y, Cb,
  // Cr; 8x8 intra Y, Cb, Cr, inter Y, Cb, Cr.
  const int32_t* scalingLists[12];
  int32_t scalingStorage[12][64];
  H264Pps pps;  // slice_group_id points at sliceGroupIds
  uint8_t* sliceGroupIds;
  int32_t sliceGroupIdBytes;
  int32_t* rowSignals;
  int32_t adaptive_ref_pic_marking_mode_flag;
  H264MmcoOp mmco[kH264MaxMmcoOps];
  int32_t bufferingPeriodPresent;
  H264SeiBufferingPeriod bufferingPeriod;
  int32_t picTimingPresent;
  H264SeiPicTiming picTiming;
  // Picture jobs: the copies of the slices' data, and the completion signal (a semaphore
  // slot of the host's table + 1; 0 none).
  uint8_t* sliceData;
  int32_t sliceDataCapacity;
  int32_t sliceDataUsed;
  int32_t doneSignal;
  // What lost macroblocks are concealed from (H264Conceal.h), chosen when the picture begins.
  H264PictureRecord* concealFrom;
  struct SideData {
    const void* record;
    int32_t kind;
  } sideData[3];
};

struct H264StoredSei {
  uint8_t* buffer;
  int32_t payloadType;
  int32_t length;
  int32_t capacity;
};

struct FrameStore {
  int32_t holdCount;
  int32_t identifier;  // 4 x index in the main pool; -1 in the gap pool
  int32_t fieldPair;
  int32_t mbaff;
  uint32_t flags;
  int32_t outputPoc;
  int32_t topPoc;
  int32_t bottomPoc;
  int32_t frameNum;
  int32_t longTermFrameIdx;
  // Geometry and format the memory block was built for.
  int32_t widthMbs;
  int32_t heightMbs;
  int32_t frameMbs;
  int32_t chromaFormat;
  int32_t bitDepthLuma;
  int32_t bitDepthChroma;
  int32_t eightBitPlanes;
  int32_t pictureMemory;
  uint8_t* block;
  uint8_t* planes[3];
  int32_t strides[3];
  int32_t planeBytes;
  H264MbInfo* mbInfo;
  uint8_t* motion[2];
  H264PictureRecord pictures[3];  // H264Structure order
  // Picture numbers for the current picture (clause 8.2.4.1), per H264Structure.
  int32_t frameNumWrap;
  int32_t picNum[3];
  int32_t longTermPicNum[3];
  H264Sps sps;
  int32_t picStruct;
  uint8_t* sideArea;  // 256 bytes inside the memory block
  H264StoredSei sei[kH264StoredSeiPayloads];
  int32_t seiCount;
  uint8_t callerData[256];
  int32_t callerDataLength;
  int32_t* rowSignalSlots;
  int32_t outputStamp;
  int32_t releaseStamp;
  int32_t keyPicture;  // decoding may start cleanly here
  int32_t serial;      // the decode index: + 1 for every frame store begun
  int32_t iSliceCount;
  int32_t displayStructure;
};

// A list of frame stores, each entry holding one hold.
struct FrameStoreQueue {
  FrameStore* entries[kH264QueueEntries];
  int32_t count;
};

struct DecodedPictureStore {
  FrameStore mainPool[kH264MainPoolStores];
  FrameStore* dpb[kH264MaxDpbFrames];
  int32_t dpbCount;
  FrameStoreQueue display;
  FrameStoreQueue finished;
  FrameStoreQueue decodeOrder;
  FrameStoreQueue flushHold;
  FrameStore gapPool[kH264GapPoolStores];
  int32_t preparedStores;
  int32_t dpbSize;
  FrameStore* shortTerm[kH264MaxDpbFrames];
  int32_t shortTermCount;
  FrameStore* longTerm[kH264MaxDpbFrames];
  int32_t longTermCount;
  FrameStoreQueue delayedOutput;
  FrameStoreQueue delayedRelease;
  int32_t delayedMode;
  int32_t jobSlots;
  uint32_t tick;
  int32_t outputImmediately;
  // Picture order count state (clause 8.2.1).
  int32_t prevFrameNum;     // of the previous picture, reference or not
  int32_t prevRefFrameNum;  // of the previous reference picture: the frame_num gap test
  int32_t prevPicOrderCntMsb;
  int32_t prevPicOrderCntLsb;
  int32_t frameNumOffset;
  int32_t prevFrameNumOffset;
  int32_t prevHadMmco5;
  int32_t topFieldOrderCnt;
  int32_t bottomFieldOrderCnt;
  int32_t maxLongTermFrameIdx;  // -1: no long-term frame indices
  int32_t spsSlot;
  int32_t cleanStartSeen;
  int32_t idrSeen;
  int32_t recoveryPending;
  int32_t recoveryFrameNum;
};

// --- Frame stores -----------------------------------------------------------------------------
void h264_fs_hold(FrameStore* fs);
void h264_fs_release(FrameStore* fs);
int32_t h264_fs_alloc_buffers(H264CoreContext* core, FrameStore* fs);
// A field pair of which one field was decoded: its lines are copied into the other field's
// (each missing line takes the line of the same frame row pair), so a picture handed out
// carries no lines that were never written.
void h264_fs_fill_missing_field(FrameStore* fs);
void h264_fs_free_buffers(H264CoreContext* core, FrameStore* fs);
int32_t h264_alloc_motion_stores(H264CoreContext* core, H264PictureRecord* picture,
                                 H264SliceRecord* slice);
// The first of the first `count` main-pool stores whose hold count is 0, with a hold taken.
FrameStore* h264_dpb_take_free_store(DecodedPictureStore* store, int32_t count);
// 1 when a main-pool store among the prepared ones is free.
int32_t h264_dpb_has_free_store(const DecodedPictureStore* store);

// --- The decoded picture buffer ---------------------------------------------------------------
DecodedPictureStore* h264_dpb_create();
void h264_dpb_destroy(H264CoreContext* core, DecodedPictureStore* store);
// Prepares the stores needed for the active SPS; 0 when more than 33 would be needed.
int32_t h264_dpb_prepare_stores(H264CoreContext* core);
// Marking, bumping and insertion of a decoded picture; 1 (0 for a null picture).
int32_t h264_dpb_store_picture(DecodedPictureStore* store, H264PictureRecord* picture);
void h264_dpb_output(DecodedPictureStore* store, FrameStore* fs);
void h264_dpb_flush(DecodedPictureStore* store, int32_t empty);
// A flush of the whole decoder: outputs what waits; with `reset` also empties the store and
// forgets the recovery-point and clean-start state, so decoding starts over at the next IDR.
void h264_dpb_flush_decoder(DecodedPictureStore* store, int32_t reset);
void h264_dpb_fill_frame_num_gap(DecodedPictureStore* store, const H264Sps* sps, int32_t frameNum);
void h264_apply_mmco(DecodedPictureStore* store, H264PictureRecord* picture);
// After memory_management_control_operation 5: the picture's POCs start over (its
// tempPicOrderCnt subtracted), and so do frame_num and the POC state (clause 8.2.1).
void h264_poc_after_mmco5(DecodedPictureStore* store, H264PictureRecord* picture);
void h264_check_picture_damage(H264PictureRecord* picture);
void h264_dpb_rebuild_ref_lists(DecodedPictureStore* store);

// Reference state of a frame store for one structure (H264Structure).
bool h264_fs_is_short_term(const FrameStore* fs, int32_t structure);
bool h264_fs_is_long_term(const FrameStore* fs, int32_t structure);

// --- Picture order count and reference lists (clauses 8.2.1, 8.2.4) ---------------------------
void h264_compute_poc(DecodedPictureStore* store, const H264Sps* sps, const H264SliceHeader* h);
void h264_compute_pic_nums(DecodedPictureStore* store, int32_t log2MaxFrameNumMinus4,
                           int32_t frameNum, int32_t fieldPicFlag, int32_t bottomFieldFlag);
void h264_init_ref_lists(DecodedPictureStore* store, H264PictureRecord* current,
                         const H264SliceHeader* h, H264PictureRecord* lists[2][kH264RefListEntries],
                         int32_t counts[2]);
void h264_modify_ref_lists(DecodedPictureStore* store, H264PictureRecord* current,
                           const H264SliceHeader* h, H264SliceRecord* slice);

// --- Queues and fetch -------------------------------------------------------------------------
bool h264_queue_push(FrameStoreQueue* queue, FrameStore* fs);  // takes a hold
FrameStore* h264_queue_pop(FrameStoreQueue* queue);            // the hold passes to the caller
void h264_queue_release_all(FrameStoreQueue* queue);

// Fetch codes.
enum : int32_t {
  kH264FetchDisplay = 16,
  kH264FetchDecodeOrder = 64,
  kH264FetchFinished = 128,
};
int32_t h264_fetch_event(H264CoreContext* core);
int32_t h264_fetch_event_clear(H264CoreContext* core);
void h264_dpb_advance_delays(H264CoreContext* core, DecodedPictureStore* store);
void h264_dpb_drop_pending(DecodedPictureStore* store, int32_t all);
void h264_dpb_drop_queues(DecodedPictureStore* store);
void h264_dpb_release_stored(DecodedPictureStore* store);
void h264_core_reset(H264CoreContext* core);
// Releases the picture layer of the core and returns it to its just-created state, keeping
// the SPS and PPS parsed last.
void h264_release_picture_buffers(H264CoreContext* core);

// --- Queries on a frame store (types 0..23) --------------------------------------------------
int32_t h264_query_frame_store(FrameStore* fs, int32_t type, void* out);
// The 32-bit answer of query `type` (0 when it writes none).
inline int32_t h264_query_word(FrameStore* fs, int32_t type) {
  int32_t value = 0;
  h264_query_frame_store(fs, type, &value);
  return value;
}
