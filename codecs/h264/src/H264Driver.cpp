// The picture decoding driver (single-threaded: slices are decoded on the caller's thread as
// soon as they are complete; with the multithreaded setting the store's outputs and releases
// go through the delay lists).
#include "H264Driver.h"

#include <algorithm>
#include <cstring>

#include "H264Activation.h"
#include "H264Conceal.h"
#include "H264DeblockMb.h"
#include "H264DriverSteps.h"
#include "H264Memory.h"
#include "H264NalDispatch.h"
#include "H264PictureJobs.h"
#include "H264SliceSetup.h"
#include "H264Limits.h"
#include "H264PictureStore.h"

namespace {

int32_t structureOf(const H264SliceHeader* h) {
  if (!h->field_pic_flag) return kStructFrame;
  return h->bottom_field_flag ? kStructBottom : kStructTop;
}

// The skip rules: pictures the decoder does not reconstruct keep their place in output order
// as frame stores flagged not-decoded. The format rules are the activation's refusals.
bool skipPicture(const H264CoreContext* core, const H264Sps* sps, const H264SliceHeader* h) {
  if (h264_check_support(sps, h->slice_type) != kH264StatusOk) return true;
  int32_t width = h264_sps_width_mbs(sps);
  int32_t height = h264_sps_frame_height_mbs(sps);
  if (width < 1 || height < 1 || width > kH264MaxWidthMbs || height > kH264MaxHeightMbs)
    return true;
  bool mbaff = !h->field_pic_flag && sps->mb_adaptive_frame_field_flag;
  if ((h->field_pic_flag || mbaff) && height < 2) return true;
  int32_t type = h->slice_type;
  switch (core->settings.skipMode) {
    case 1: return type == kH264SliceB;
    case 2: return type == kH264SliceB || type == kH264SliceP;
    case 3: return true;
    case 4: return h->header.nal_ref_idc == 0;
    default: return false;
  }
}

void appendFinished(H264CoreContext* core) {
  FrameStore* fs = core->openStore;
  if (!fs) return;
  DecodedPictureStore* store = core->dpb;
  if (store->finished.count < kH264QueueEntries)
    store->finished.entries[store->finished.count++] = fs;  // the core's hold moves
  else
    h264_fs_release(fs);
  core->openStore = nullptr;
  if (core->settings.multithreaded) h264_dpb_advance_delays(core, store);
}

// Stores the open picture. `headerIsItsLast`: the core's slice header is still the
// picture's last slice (a non-VCL unit or a flush closes it), so that after operation 5 the
// next comparison reads frame_num 0; when a new slice closes it, its header is the new one's
// and stays as it is.
void closePicture(H264CoreContext* core, bool headerIsItsLast) {
  H264PictureRecord* picture = core->openPicture;
  if (!picture) return;
  DecodedPictureStore* store = core->dpb;
  if (h264_jobs_active(core)) {
    // The picture is decoded as a job once it is stored; its job checks the damage.
    h264_dpb_store_picture(store, picture);
    if ((picture->flags & kPicMmco5) && headerIsItsLast) core->sliceHeader.frame_num = 0;
    core->openPicture = nullptr;
    if (h264_submit_picture_job(core, picture)) return;
    // No job could be set up: the slices are decoded here.
    h264_mark_picture_undecoded(picture);
    for (int32_t n = 0; n < std::min(picture->sliceCount, kH264MaxSlicesPerPicture); ++n) {
      H264SliceRecord* slice = picture->slices[n];
      if (!slice || !core->sliceContext) continue;
      core->sliceContext->progress = nullptr;
      h264_setup_slice(core->sliceContext, slice, n);
      if (!slice->discard) core->decodeSliceData(core->sliceContext);
    }
    if (core->sliceContext) h264_deblock_picture(core->sliceContext, picture);
    h264_conceal_rows(nullptr, picture, 0, picture->mbRows);
    h264_check_picture_damage(picture);
    return;
  }
  // Every slice of the picture is decoded: the loop filter runs over it in address order.
  if (core->decodesRows && core->sliceContext)
    h264_rows_single_finish(core->sliceContext, picture);
  if (store->delayedMode) h264_check_picture_damage(picture);
  h264_dpb_store_picture(store, picture);
  if ((picture->flags & kPicMmco5) && headerIsItsLast) core->sliceHeader.frame_num = 0;
  core->openPicture = nullptr;
}

bool openFieldPairWaiting(const FrameStore* fs) {
  return fs && fs->fieldPair &&
         (fs->pictures[kStructTop].flags == -1 || fs->pictures[kStructBottom].flags == -1);
}

void moveSeiPayloads(H264CoreContext* core, FrameStore* fs) {
  H264SeiPayloadList* list = &core->seiPayloads;
  int32_t n = std::min(list->count, kH264StoredSeiPayloads);
  for (int i = 0; i < n; ++i) {
    H264SeiPayloadEntry& from = list->entries[i];
    H264StoredSei& to = fs->sei[i];
    // The buffers change places, so both sides keep theirs for reuse.
    std::swap(to.buffer, from.buffer);
    std::swap(to.capacity, from.capacity);
    to.payloadType = from.payloadType;
    to.length = from.length;
  }
  fs->seiCount = n;
  list->count = 0;
}

// Step 8: a new frame store for the current slice; false when none is free.
bool beginFrameStore(H264CoreContext* core, bool dropQueued = true) {
  core->pendingBegin = 0;
  DecodedPictureStore* store = core->dpb;
  if (dropQueued) h264_dpb_drop_pending(store, 0);
  FrameStore* fs = h264_dpb_take_free_store(store, store->preparedStores);
  if (!fs) return false;
  // Picture jobs that still read it (their holds went back) end first.
  h264_jobs_wait_store_readers(core, fs);
  const H264SliceHeader* h = &core->sliceHeader;
  const H264Sps* sps = core->activeSps;
  if (h->slice_type == kH264SliceI && ++core->iSliceCount == 0xFFFFFFFFu) core->iSliceCount = 0;
  fs->fieldPair = h->field_pic_flag;
  fs->mbaff = !h->field_pic_flag && sps->mb_adaptive_frame_field_flag;
  if (core->picTimingPresent && sps->vui_parameters_present_flag &&
      sps->vui.pic_struct_present_flag) {
    fs->picStruct = core->picTiming.pic_struct;
  } else if (h->field_pic_flag) {
    fs->picStruct = 3 + h->bottom_field_flag;
  } else {
    fs->picStruct = fs->mbaff ? 3 : 0;
  }
  fs->flags = 0;
  fs->longTermFrameIdx = 0;
  fs->frameNum = h->frame_num;
  fs->serial = int32_t(core->pictureSerial);
  fs->iSliceCount = int32_t(core->iSliceCount);
  fs->seiCount = 0;
  fs->keyPicture = 0;
  fs->displayStructure = 0;
  for (H264PictureRecord& p : fs->pictures) {
    p.flags = -1;
    p.sliceCount = 0;
    p.adaptive_ref_pic_marking_mode_flag = 0;
    p.firstField = 0;
    p.bufferingPeriodPresent = 0;
    p.picTimingPresent = 0;
    p.selection = 0;
  }
  core->openStore = fs;
  if (!h264_fs_alloc_buffers(core, fs)) return true;  // open, without memory: the unit drops
  fs->callerDataLength = core->callerDataA.length;
  if (core->callerDataA.length > 0)
    std::memcpy(fs->callerData, core->callerDataA.data, std::size_t(core->callerDataA.length));
  core->callerDataA.length = 0;
  std::memcpy(&fs->sps, sps, sizeof *sps);
  if (skipPicture(core, sps, h)) fs->flags |= kFsNotDecoded;
  h264_queue_push(&store->decodeOrder, fs);
  ++core->pictureSerial;
  ++store->tick;
  return true;
}

// Step 9: the picture record of the current slice; false when the unit is dropped.
bool beginPicture(H264CoreContext* core, bool fillGaps = true) {
  FrameStore* fs = core->openStore;
  if (!fs || !fs->block) return false;
  DecodedPictureStore* store = core->dpb;
  const H264SliceHeader* h = &core->sliceHeader;
  const H264Sps* sps = core->activeSps;
  int32_t structure = structureOf(h);
  H264PictureRecord* picture = &fs->pictures[structure];
  if (picture->flags != -1) return false;  // a second field of a parity already decoded
  if (structure == kStructFrame && fs->fieldPair) return false;
  if (structure != kStructFrame && !fs->fieldPair) return false;

  int32_t maxFrameNum = h264_sps_max_frame_num(sps);
  bool gap = fillGaps && core->previousSliceHeader.pic_parameter_set_id != -1 && !h264_is_idr(h) &&
             h->frame_num != store->prevRefFrameNum &&
             h->frame_num != (store->prevRefFrameNum + 1) % maxFrameNum;
  if (gap && sps->gaps_in_frame_num_value_allowed_flag) {
    h264_dpb_fill_frame_num_gap(store, sps, h->frame_num);
    gap = false;
  }
  h264_compute_poc(store, sps, h);
  H264PictureRecord* top = &fs->pictures[kStructTop];
  H264PictureRecord* bottom = &fs->pictures[kStructBottom];
  if (structure == kStructFrame) {
    picture->poc = std::min(store->topFieldOrderCnt, store->bottomFieldOrderCnt);
    top->poc = store->topFieldOrderCnt;
    bottom->poc = store->bottomFieldOrderCnt;
  } else {
    H264PictureRecord* other = structure == kStructTop ? bottom : top;
    picture->poc = structure == kStructTop ? store->topFieldOrderCnt : store->bottomFieldOrderCnt;
    picture->firstField = other->flags == -1;
    if (picture->firstField) other->poc = picture->poc;
  }
  // The structure words are fixed by the record's place in its frame store (set when the
  // store was prepared); a picture job may read them through an older picture's lists.
  if (picture->field_pic_flag != h->field_pic_flag) picture->field_pic_flag = h->field_pic_flag;
  if (picture->bottom_field_flag != h->bottom_field_flag)
    picture->bottom_field_flag = h->bottom_field_flag;
  picture->selection = 0;
  picture->sliceCount = 0;
  picture->sliceDataUsed = 0;
  // The motion records belong to the lists the picture's slices use (set per slice): a list-1
  // store left from a B picture of the frame store is not this picture's.
  picture->motion[0] = picture->motion[1] = nullptr;
  if (structure != kStructFrame && picture->firstField)
    fs->pictures[kStructFrame].motion[0] = fs->pictures[kStructFrame].motion[1] = nullptr;
  picture->adaptive_ref_pic_marking_mode_flag = 0;
  picture->flags = (h264_is_idr(h) ? kPicIdr : 0) | (h->header.nal_ref_idc ? kPicReference : 0) |
                   (h264_is_idr(h) && h->long_term_reference_flag ? kPicLongTerm : 0);
  // A frame_num jump the stream may not make: reference pictures were lost before this one.
  if (gap) picture->flags |= kPicDamaged;
  // Queries 6 and 18 describe a field pair by its first field.
  if (structure == kStructTop && picture->firstField) picture->selection = 1;
  if (!h264_picture_copy_pps(core, picture)) {
    picture->flags = -1;
    return false;
  }

  // Side data.
  if (picture->firstField || structure == kStructFrame) moveSeiPayloads(core, fs);
  int side = 0;
  if (core->bufferingPeriodPresent) {
    picture->bufferingPeriod = core->bufferingPeriod;
    picture->bufferingPeriodPresent = 1;
    picture->sideData[side++] = {&picture->bufferingPeriod, 0};
  }
  if (core->picTimingPresent) {
    picture->picTiming = core->picTiming;
    picture->picTimingPresent = 1;
    picture->sideData[side++] = {&picture->picTiming, 1};
  }
  picture->sideData[side] = {nullptr, -1};
  core->bufferingPeriodPresent = 0;
  core->picTimingPresent = 0;
  if (core->recoveryPoint.present) {
    store->recoveryFrameNum = (h->frame_num + core->recoveryPoint.recovery_frame_cnt) % maxFrameNum;
    store->recoveryPending = 1;
    core->recoveryPoint.present = 0;
  }
  if (h264_is_idr(h)) store->idrSeen = 1;
  fs->keyPicture = store->idrSeen || store->cleanStartSeen ||
                   (store->recoveryPending && h->frame_num == store->recoveryFrameNum);

  picture->concealFrom = h264_conceal_source(store, picture);
  // A picture job marks its macroblocks on its worker, off the caller's path between two
  // submissions.
  if (!h264_jobs_active(core)) h264_mark_picture_undecoded(picture);
  core->openPicture = picture;
  return true;
}

H264SliceRecord* sliceRecord(H264PictureRecord* picture, int32_t n) {
  if (n >= kH264MaxSlicesPerPicture) return nullptr;
  if (!picture->slices[n]) {
    picture->slices[n] =
        static_cast<H264SliceRecord*>(h264_aligned_alloc(sizeof(H264SliceRecord), 16));
    if (picture->slices[n]) picture->sliceRecordsMade = std::max(picture->sliceRecordsMade, n + 1);
  }
  return picture->slices[n];
}

// Step 11 and 12: the slice record, its reference lists, and its decoding.
void queueSlice(H264CoreContext* core) {
  H264PictureRecord* picture = core->openPicture;
  if (!picture) return;
  FrameStore* fs = picture->frameStore;
  DecodedPictureStore* store = core->dpb;
  const H264SliceHeader* h = &core->sliceHeader;
  if (core->inputDamaged) {
    picture->flags |= kPicDamaged;
    core->inputDamaged = 0;
  }
  if (h->adaptive_ref_pic_marking_mode_flag) {
    std::memcpy(picture->mmco, h->mmcoOps, sizeof picture->mmco);
    picture->adaptive_ref_pic_marking_mode_flag = 1;
  }
  int32_t n = picture->sliceCount;
  H264SliceRecord* slice = sliceRecord(picture, n);
  if (!slice) return;
  std::memcpy(&slice->header, h, sizeof *h);
  slice->picture = picture;
  slice->mbFlagsOr = 0;
  slice->mbCount = 0;
  slice->shortTermRefs = store->shortTermCount;
  slice->longTermRefs = store->longTermCount;
  slice->decodeMode = core->settings.decodeMode;
  int32_t deblocking = core->settings.deblockingMode;
  slice->deblock = deblocking == 0 || (deblocking == 1 && (picture->flags & kPicReference));
  slice->deferredDeblock =
      picture->pps.num_slice_groups_minus1 > 0 && h->disable_deblocking_filter_idc == 0;
  slice->discard = (fs->flags & kFsNotDecoded) || !core->settings.pictureMemory ||
                   fs->widthMbs < 1 || fs->heightMbs < 1;
  if (!slice->discard && !h264_alloc_motion_stores(core, picture, slice)) slice->discard = 1;
  // Without a slice decoding bound nothing can be decoded: the slice is refused and the
  // picture says so.
  if (!core->decodeSliceData ||
      (picture->pps.entropy_coding_mode_flag && !core->cabacInitContexts)) {
    slice->discard = 1;
    picture->flags |= kPicDamaged;
  }
  slice->reader = core->reader;
  std::memset(slice->refList, 0, sizeof slice->refList);
  std::memset(slice->refCount, 0, sizeof slice->refCount);
  slice->refPicList1First = nullptr;
  if (h->slice_type != kH264SliceI && h->slice_type != kH264SliceSI) {
    h264_init_ref_lists(store, picture, h, slice->refList, slice->refCount);
    h264_modify_ref_lists(store, picture, h, slice);
    if (h->slice_type == kH264SliceB) slice->refPicList1First = slice->refList[1][0];
  }
  for (int list = 0; list < kH264RefListSets; ++list)
    for (int32_t i = 0; i < kH264RefListEntries; ++i) {
      const H264PictureRecord* ref = i < slice->refCount[list] ? slice->refList[list][i] : nullptr;
      int32_t structure = !ref || !ref->field_pic_flag ? kStructFrame
                          : ref->bottom_field_flag     ? kStructBottom
                                                       : kStructTop;
      slice->refLongTerm[list][i] = ref && h264_fs_is_long_term(ref->frameStore, structure) ? 1 : 0;
    }
  for (int s = 0; s < 3; ++s)
    slice->colocatedFlags[s] =
        slice->refList[1][0] ? slice->refList[1][0]->frameStore->pictures[s].flags : -1;
  picture->sliceCount = n + 1;

  if (h264_jobs_active(core)) {
    // Decoded by the picture's job: the slice keeps a copy of its data.
    if (!slice->discard && !h264_jobs_keep_slice_data(picture, slice)) {
      slice->discard = 1;
      picture->flags |= kPicDamaged;
    }
    return;
  }
  if (!core->sliceContext) return;
  h264_setup_slice(core->sliceContext, slice, n);
  if (slice->discard) return;
  h264_rows_single_slice(core->sliceContext, picture);
  core->decodeSliceData(core->sliceContext);
}

void endCall(H264CoreContext* core, bool releaseUnit) {
  if (releaseUnit && core->currentBuffer) h264_bitbuf_release_unit(core->currentBuffer);
  // The caller's data of the unit being fed moves up once the picture before it has begun.
  // A begin that waits for the caller (pendingBegin) has not yet taken its own data: moving
  // now would give that picture the next unit's data.
  if (core->callerDataB.length > 0 && !core->pendingBegin) {
    std::memcpy(core->callerDataA.storage, core->callerDataB.data,
                std::size_t(core->callerDataB.length));
    core->callerDataA.data = core->callerDataA.storage;
    core->callerDataA.length = core->callerDataB.length;
    core->callerDataB.length = 0;
  }
}

// Steps 8 to 12 for the current slice.
void beginAndQueue(H264CoreContext* core, bool needFrameStore) {
  if (needFrameStore && !beginFrameStore(core)) {
    // No free frame store: the slice passes without a picture.
    return;
  }
  if (!core->openPicture || needFrameStore || core->openPicture->frameStore != core->openStore) {
    if (!beginPicture(core)) return;
  }
  queueSlice(core);
}

}  // namespace

bool h264_driver_begin_frame_store(H264CoreContext* core, bool dropQueued) {
  return beginFrameStore(core, dropQueued);
}
bool h264_driver_begin_picture(H264CoreContext* core, bool fillGaps) {
  return beginPicture(core, fillGaps);
}
void h264_driver_queue_slice(H264CoreContext* core) { queueSlice(core); }
void h264_driver_close_picture(H264CoreContext* core, bool headerIsItsLast) {
  closePicture(core, headerIsItsLast);
}
void h264_driver_append_finished(H264CoreContext* core) { appendFinished(core); }
bool h264_driver_field_pair_waiting(const FrameStore* fs) { return openFieldPairWaiting(fs); }

int32_t h264_decode_nal(H264CoreContext* core) {
  h264_fs_release(core->fetchedStore);
  core->fetchedStore = nullptr;
  BitstreamBuffer* buffer = core->currentBuffer;
  if (!buffer) return 1;

  if (core->pendingBegin) {
    beginAndQueue(core, true);
    endCall(core, true);
    return 1;
  }
  // Decision points: a slice's first 256 bytes (nothing to do before its end without picture
  // jobs), and the header byte of a unit that ends the open picture.
  if (buffer->slicePrefix) return 1;
  if (buffer->nonVclStart) {
    closePicture(core, true);
    if (core->openStore && !openFieldPairWaiting(core->openStore)) appendFinished(core);
    endCall(core, false);
    return 1;
  }

  H264NalResult result = h264_dispatch_nal_unit(core);
  bool isSlice = result == kH264NalSliceNewPicture || result == kH264NalSliceSamePicture;
  if (!isSlice) {
    endCall(core, true);
    return 1;
  }
  // Activation made the store and the slice context.
  if (!core->dpb || !core->sliceContext) {
    endCall(core, true);
    return 1;
  }
  if (result == kH264NalSliceNewPicture || !core->openPicture) {
    closePicture(core, false);
    if (core->parseBuffer) {
      // Only the core's reader points into the buffer: the unit moves to its start.
      buffer->readerCount = 0;
      h264_bitbuf_register(buffer, &core->reader);
      h264_bitbuf_compact(buffer);
    }
    if (core->openStore) {
      bool waiting = openFieldPairWaiting(core->openStore);
      if (!h264_needs_new_frame_store(core->activeSps, &core->sliceHeader,
                                      &core->previousSliceHeader, waiting)) {
        beginAndQueue(core, false);
        endCall(core, true);
        return 1;
      }
      appendFinished(core);
    }
    DecodedPictureStore* store = core->dpb;
    if (core->settings.multithreaded) h264_dpb_advance_delays(core, store);
    if (store->display.count > 0 || store->finished.count > 0) {
      core->pendingBegin = 1;  // the caller takes the queued pictures first
      endCall(core, false);
      return 1;
    }
    beginAndQueue(core, true);
    endCall(core, true);
    return 1;
  }
  queueSlice(core);
  endCall(core, true);
  return 1;
}

void h264_core_flush(H264CoreContext* core, int32_t reset) {
  if (core->pendingBegin || core->sliceResume) h264_decode_nal(core);
  closePicture(core, true);
  h264_jobs_wait_all(core);
  if (core->openStore && core->dpb) appendFinished(core);
  h264_fs_release(core->openStore);
  core->openStore = nullptr;
  if (DecodedPictureStore* store = core->dpb) {
    h264_dpb_flush_decoder(store, reset);
    while (store->delayedOutput.count > 0) {
      FrameStore* fs = h264_queue_pop(&store->delayedOutput);
      if (store->display.count < kH264QueueEntries) {
        store->display.entries[store->display.count++] = fs;
        h264_queue_push(&store->flushHold, fs);
      } else {
        h264_fs_release(fs);
      }
    }
    h264_queue_release_all(&store->delayedRelease);
  }
  core->sliceHeader.pic_parameter_set_id = -1;
  for (BitstreamBuffer& buffer : core->buffers) {
    buffer.start = buffer.end = buffer.data;
    buffer.readerCount = 0;
    buffer.slicePrefix = buffer.nonVclStart = buffer.discarding = 0;
    buffer.startCodeState = kH264StartCodeStateInitial;
  }
  core->parseBuffer = nullptr;
  core->pendingBegin = 0;
  core->sliceResume = 0;
  core->seiTransformInForce = 0;
  core->bufferingPeriodPresent = 0;
  core->picTimingPresent = 0;
  core->recoveryPoint.present = 0;
}
