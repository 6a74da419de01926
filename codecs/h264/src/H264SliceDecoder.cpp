// The slice decoder and the slice-data loop (ITU-T H.264 clause 7.3.4).
#include "H264SliceDecoder.h"

#include <cstring>

#include "H264MbFlags.h"
#include "H264CoreContext.h"
#include "H264CabacSyntax.h"
#include "H264Memory.h"
#include "H264Motion.h"
#include "H264PictureJobs.h"
#include "H264RowSignals.h"
#include "H264PictureStore.h"
#include "H264SliceJobs.h"

namespace {

// What the loop decodes today: CAVLC and CABAC slices of 8-bit 4:2:0 or 4:0:0 frame and field pictures.
bool supported(const H264SliceContext* c) {
  const H264Sps* sps = c->sps;
  return !(c->mbaffFrameFlag && c->pps->num_slice_groups_minus1 > 0) &&
         sps->bit_depth_luma_minus8 == 0 && sps->bit_depth_chroma_minus8 == 0 &&
         (sps->chroma_format_idc == 0 || sps->chroma_format_idc == 1) &&
         c->widthMbs <= kH264MaxMbColumns;
}

void startSlice(H264SliceDecoder* d, H264SliceContext* c) {
  const H264Sps* sps = c->sps;
  d->sliceNum = c->sliceIndex;
  d->skipRun = -1;
  d->constrainedIntra = c->pps->constrained_intra_pred_flag;
  d->chromaFormat = sps->chroma_format_idc;
  d->qpBdOffsetY = 6 * sps->bit_depth_luma_minus8;
  d->qpBdOffsetC = 6 * sps->bit_depth_chroma_minus8;
  d->fieldScan = c->fieldPicFlag;
  d->mbaff = c->mbaffFrameFlag;
  d->pairField = 0;
  d->transformBypass = 0;
  d->qpY = c->sliceQp;
  h264_apply_qp_delta(d, 0);
  std::memset(d->coeffLuma, 0, sizeof d->coeffLuma);
  std::memset(d->coeffCb, 0, sizeof d->coeffCb);
  std::memset(d->coeffCr, 0, sizeof d->coeffCr);
  d->prevQpDelta = 0;
  // What the decoder kept of earlier slices (the bottom rows of each column, the motion grids'
  // cells) goes: a damaged slice that asks for a neighbour it does not have then reads the
  // same values whichever slices this decoder decoded before (slices decode in parallel on
  // other decoders too).
  std::memset(d->rowCache, 0, sizeof d->rowCache);
  std::memset(d->refGrid, 0, sizeof d->refGrid);
  std::memset(d->mvGrid, 0, sizeof d->mvGrid);
  if (c->pps->entropy_coding_mode_flag) {
    std::memcpy(d->cabac.states, c->cabacStates, sizeof d->cabac.states);
    h264_cabac_init_engine(&d->cabac, c->cabacStart, c->reader.start + c->reader.length());
  }
}

// The records of the picture store that the next macroblock reads first (the next pair's, in an
// MBAFF frame), fetched into the cache while this one decodes: its record in the picture (the
// loop reads its slice number before writing it), for writing, with its motion records in the
// picture (the motion store's stores into lines last touched pictures ago held up the stores
// after them) and, in a B slice whose co-located macroblock
// is the one at the same address (frame with frame, field with field, MBAFF frame with MBAFF
// frame), the co-located picture's records that direct prediction reads first. Without this
// each is a miss the decoder waits for: the records of a store were last written pictures ago,
// and one line a macroblock with much work between is no stream a hardware prefetcher follows
// (docs/design/h264.md, "Time per instruction"). A prefetch is a hint: a wrong or late one
// costs a few instructions.
struct NextRecords {
  const H264PictureRecord* picture = nullptr;
  const H264PictureRecord* colocated = nullptr;  // null: none at the same address

  // The cache lines of `bytes` bytes from `p`.
  template <int Write>
  [[gnu::always_inline]] static void lines(const void* p, std::size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(b + at, Write);
    __builtin_prefetch(b + bytes - 1, Write);
  }

  // Macroblocks first .. first + count - 1 (inline: the count a constant, the loops unrolled).
  [[gnu::always_inline]] void fetch(int32_t first, int32_t count, int32_t size) const {
    if (first + count > size) return;
    lines<1>(&picture->mbInfo[first], std::size_t(count) * sizeof(H264MbInfo));
    // The motion records the macroblock's motion store writes (72 of each 80 bytes).
    constexpr std::size_t kStored = offsetof(H264MotionRecord, reserved);
    for (int l = 0; l < 2; ++l) {
      if (picture->motion[l])
        lines<1>(picture->motion[l] + std::size_t(first) * kH264MotionBytesPerMb,
                 std::size_t(count - 1) * kH264MotionBytesPerMb + kStored);
    }
    if (!colocated) return;
    lines<0>(&colocated->mbInfo[first], std::size_t(count) * sizeof(H264MbInfo));
    for (int l = 0; l < 2; ++l) {
      if (colocated->motion[l])
        lines<0>(colocated->motion[l] + std::size_t(first) * kH264MotionBytesPerMb,
                 std::size_t(count) * kH264MotionBytesPerMb);
    }
  }
};

NextRecords nextRecordsOf(const H264SliceContext* c, const H264PictureRecord* picture) {
  NextRecords n;
  n.picture = picture;
  const H264SliceRecord* slice = c->slice;
  // Case codes of the slice set-up: 0 frame with frame, 4 field with field, 8 MBAFF frames.
  bool sameAddress =
      c->mbaffFrameFlag ? c->colocatedCode == 8 : c->colocatedCode == 0 || c->colocatedCode == 4;
  if (slice->header.slice_type == 1 && slice->refCount[1] > 0 && sameAddress) {
    const H264PictureRecord* ref1 = slice->refList[1][0];
    if (ref1 && ref1->mbInfo) n.colocated = ref1;
  }
  return n;
}

// Rows (pair rows in MBAFF frames) the caller's thread decodes before it filters them in one
// pass of the loop filter. Each pass runs the deblocking code (its own, the strengths and the
// kernels: about 10 KB that a row uses) and then evicts it again from the first-level
// instruction cache, which the decoding code must load back afterwards; two rows a pass halve
// those reloads while the rows' samples (about 92 KB at 1080p) still sit in the L2 cache.
// Picture jobs keep one row a pass: other jobs wait for the rows they post.
constexpr int32_t kRowsPerPass = 2;

int32_t decodeSliceData(H264SliceContext* c) {
  H264SliceDecoder* d = c->decoder;
  H264SliceRecord* slice = c->slice;
  if (!d || !slice) return 0;
  if (slice->discard) return 1;
  H264PictureRecord* picture = c->picture;
  if (!picture || !picture->mbInfo || !picture->planes[0] || !supported(c)) return 0;

  int32_t size = c->picSizeInMbs;
  int32_t width = c->widthMbs;
  int32_t first = slice->header.first_mb_in_slice;
  bool groups = c->pps->num_slice_groups_minus1 > 0;
  // A new picture starts the position again.
  if (c->sliceIndex == 0 || d->picture != picture) {
    d->picture = picture;
    d->mbAddr = 0;
    d->mbX = 0;
    d->mbY = 0;
  }
  // first_mb_in_slice counts pairs in an MBAFF frame.
  int32_t firstAddr = c->mbaffFrameFlag ? 2 * first : first;
  if (first < 0 || firstAddr >= size || (!groups && firstAddr < d->mbAddr)) return 0;
  d->context = c;
  startSlice(d, c);
  d->firstAddr = groups ? 0 : firstAddr;
  if (c->mbaffFrameFlag) {
    // Pairs: addresses and rows count macroblocks, two to a pair.
    d->mbAddr = firstAddr;
    d->mbX = first % width;
    d->mbY = 2 * (first / width);
  } else {
    d->mbAddr = first;
    d->mbX = first % width;
    d->mbY = first / width;
  }

  const NextRecords nextRecords = nextRecordsOf(c, picture);
  int32_t count = 0;
  H264RowProgress* progress = c->progress && c->progress->progressive ? c->progress : nullptr;
  int32_t filterStep = 1;
  if (progress && progress == &c->ownProgress) filterStep = kRowsPerPass * progress->rowStep;
  int32_t end = c->mbLimit > 0 && c->mbLimit < size ? c->mbLimit : size;
  for (;;) {
    if (d->mbAddr >= end) {
      // Decoded beside other slices, the slice reached the next one's first macroblock
      // without ending: it goes on only where one thread would have gone on.
      if (end < size && h264_slice_team_limit_reached(c)) {
        end = size;
        continue;
      }
      break;
    }
    // Rows above this macroblock (above its pair in an MBAFF frame) are done: a picture job
    // filters and posts them (`filterStep` rows at a time).
    int32_t done = d->mbaff ? d->mbY & ~1 : d->mbY;
    if (progress && done >= progress->decodedRows + filterStep) h264_jobs_rows_decoded(c, done);
    if (d->mbaff) {
      if (!(d->mbAddr & 1)) nextRecords.fetch(d->mbAddr + 2, 2, size);
      h264_mbaff_record_init(d);
    } else {
      if (!groups) nextRecords.fetch(d->mbAddr + 1, 1, size);
      if (d->mbAddr - width - 1 >= d->firstAddr)
        h264_mb_record_init(d);
      else
        h264_mb_record_init_near_first(d);
    }
    ++count;
    int32_t result =
        c->pps->entropy_coding_mode_flag ? h264_cabac_decode_mb(d) : h264_cavlc_decode_mb(d);
    if (result == 0) {
      // The macroblock is not used: the slice ends here, its picture damaged.
      slice->mbFlagsOr |= kMbSliceFailed;
      std::memset(d->coeffLuma, 0, sizeof d->coeffLuma);
      std::memset(d->coeffCb, 0, sizeof d->coeffCb);
      std::memset(d->coeffCr, 0, sizeof d->coeffCr);
      break;
    }
    d->mb.sliceNum = int16_t(d->sliceNum);
    d->mb.qpY = int8_t(d->qpY);
    d->mb.qpCb = int8_t(d->qpC[0]);
    d->mb.qpCr = int8_t(d->qpC[1]);
    if (!h264_reconstruct_mb(d)) d->mb.flags |= kMbInterFailed;
    h264_store_motion(d, 2);
    H264MbInfo* info = &picture->mbInfo[d->mbAddr];
    int16_t owner = info->sliceNum;
    if (owner >= 0 && owner < picture->sliceCount && owner != d->sliceNum &&
        picture->slices[owner]) {
      --picture->slices[owner]->mbCount;  // a later slice takes the macroblock over
    }
    *info = d->mb;
    slice->mbFlagsOr |= d->mb.flags;
    if (result == 2) break;
    int32_t next = groups ? h264_next_mb_address(c->sliceGroupMap, size, d->mbAddr) : d->mbAddr + 1;
    d->mbAddr = next;
    if (d->mbaff) {
      d->mbX = (next / 2) % width;
      d->mbY = 2 * ((next / 2) / width) + (next & 1);
    } else {
      d->mbX = next % width;
      d->mbY = next / width;
    }
  }
  slice->mbCount += count;
  return 1;
}

}  // namespace

const uint8_t kH264BlockCell[16] = {16, 17, 32, 33, 18, 19, 34, 35, 48, 49, 64, 65, 50, 51, 66, 67};

H264SliceDecoder* h264_slice_decoder_create(H264SliceContext* context) {
  auto* d = static_cast<H264SliceDecoder*>(h264_aligned_alloc(sizeof(H264SliceDecoder), 16));
  if (!d) return nullptr;
  TspOs::fillFast(d, 0, sizeof *d);
  d->context = context;
  d->mbaffFound = &d->mbaffHolders[0];
  d->mbaffHolders[0].of = d->mbaffHolders[1].of = -1;
  return d;
}

void h264_slice_decoder_destroy(H264SliceDecoder* decoder) { h264_aligned_free(decoder); }

int32_t h264_decode_slice_data(H264SliceContext* context) { return decodeSliceData(context); }
int32_t h264_decode_slice_data_v1(H264SliceContext* context) { return decodeSliceData(context); }
int32_t h264_decode_slice_data_v2(H264SliceContext* context) { return decodeSliceData(context); }
int32_t h264_decode_slice_data_v3(H264SliceContext* context) { return decodeSliceData(context); }
int32_t h264_decode_slice_data_v4(H264SliceContext* context) { return decodeSliceData(context); }
int32_t h264_decode_slice_data_v5(H264SliceContext* context) { return decodeSliceData(context); }
int32_t h264_decode_slice_data_v6(H264SliceContext* context) { return decodeSliceData(context); }

void h264_bind_slice_decoding(H264CoreContext* core, int32_t set) {
  static int32_t (*const kEntrySets[6])(H264SliceContext*) = {
      h264_decode_slice_data_v1, h264_decode_slice_data_v2, h264_decode_slice_data_v3,
      h264_decode_slice_data_v4, h264_decode_slice_data_v5, h264_decode_slice_data_v6};
  core->decodeSliceData = kEntrySets[set < 0 ? 0 : set > 5 ? 5 : set];
  core->cabacInitContexts = h264_cabac_init_contexts;
  core->decodesRows = 1;
}
