// The queues through which pictures leave the core, the fetch that hands them out one event
// at a time, the tick rule of the delay lists, and the core reset.
#include <algorithm>
#include <cstring>

#include "H264Memory.h"
#include "H264SliceSetup.h"
#include "H264CoreContext.h"
#include "H264PictureStore.h"
#include "H264PictureJobs.h"

bool h264_queue_push(FrameStoreQueue* queue, FrameStore* fs) {
  if (queue->count >= kH264QueueEntries) return false;
  h264_fs_hold(fs);
  queue->entries[queue->count++] = fs;
  return true;
}

FrameStore* h264_queue_pop(FrameStoreQueue* queue) {
  if (queue->count == 0) return nullptr;
  FrameStore* fs = queue->entries[0];
  std::memmove(&queue->entries[0], &queue->entries[1],
               sizeof(FrameStore*) * std::size_t(queue->count - 1));
  --queue->count;
  return fs;
}

void h264_queue_release_all(FrameStoreQueue* queue) {
  for (int i = 0; i < queue->count; ++i) h264_fs_release(queue->entries[i]);
  queue->count = 0;
}

int32_t h264_fetch_event(H264CoreContext* core) {
  if (core->events) {
    int32_t events = int32_t(core->events);
    core->events = 0;
    return events;
  }
  h264_fs_release(core->fetchedStore);
  core->fetchedStore = nullptr;
  DecodedPictureStore* store = core->dpb;
  if (!store) return 0;
  if (store->finished.count > 0) {
    core->fetchedStore = h264_queue_pop(&store->finished);
    return core->fetchedStore ? kH264FetchFinished : 0;
  }
  if (store->decodeOrder.count > 0) {
    core->fetchedStore = h264_queue_pop(&store->decodeOrder);
    h264_jobs_wait_store(core, core->fetchedStore);
    return core->fetchedStore ? kH264FetchDecodeOrder : 0;
  }
  if (store->display.count > 0 && !core->openPicture) {
    bool holdBack = !core->settings.setting14 && core->sliceHeader.pic_parameter_set_id != -1 &&
                    !store->outputImmediately && h264_dpb_has_free_store(store);
    if (holdBack) return 0;  // held until the decoder needs the store
    core->fetchedStore = h264_queue_pop(&store->display);
    // A picture is handed out once its job is done, and whole.
    h264_jobs_wait_store(core, core->fetchedStore);
    h264_fs_fill_missing_field(core->fetchedStore);
    return core->fetchedStore ? kH264FetchDisplay : 0;
  }
  return 0;
}

int32_t h264_fetch_event_clear(H264CoreContext* core) {
  int32_t code = h264_fetch_event(core);
  core->events = 0;
  return code;
}

void h264_dpb_advance_delays(H264CoreContext* core, DecodedPictureStore* store) {
  (void)core;
  if (store->tick >= 0x7FFFFFFEu) {
    store->tick -= 0x3FFFFFFF;
    for (int i = 0; i < store->preparedStores; ++i) {
      store->mainPool[i].outputStamp -= 0x3FFFFFFF;
      store->mainPool[i].releaseStamp -= 0x3FFFFFFF;
    }
  }
  int64_t lag = int64_t(std::max(store->jobSlots, 1)) - 1;
  while (store->delayedOutput.count > 0 &&
         store->delayedOutput.entries[0]->outputStamp + lag <= int64_t(store->tick)) {
    FrameStore* fs = h264_queue_pop(&store->delayedOutput);
    if (store->display.count < kH264QueueEntries)
      store->display.entries[store->display.count++] = fs;  // the hold moves with it
    else
      h264_fs_release(fs);
  }
  while (store->delayedRelease.count > 0 &&
         store->delayedRelease.entries[0]->releaseStamp + lag <= int64_t(store->tick)) {
    h264_fs_release(h264_queue_pop(&store->delayedRelease));
  }
}

void h264_dpb_drop_pending(DecodedPictureStore* store, int32_t all) {
  h264_queue_release_all(&store->flushHold);
  while (store->display.count > 0) {
    if (!all && h264_dpb_has_free_store(store)) break;
    h264_fs_release(h264_queue_pop(&store->display));
  }
  h264_queue_release_all(&store->finished);
  while (store->decodeOrder.count > 0) {
    if (!all && h264_dpb_has_free_store(store)) break;
    h264_fs_release(h264_queue_pop(&store->decodeOrder));
  }
}

void h264_dpb_drop_queues(DecodedPictureStore* store) {
  h264_queue_release_all(&store->flushHold);
  h264_queue_release_all(&store->display);
  h264_queue_release_all(&store->finished);
  h264_queue_release_all(&store->decodeOrder);
}

void h264_dpb_release_stored(DecodedPictureStore* store) {
  for (int i = 0; i < store->dpbCount; ++i) h264_fs_release(store->dpb[i]);
  store->dpbCount = 0;
  store->shortTermCount = 0;
  store->longTermCount = 0;
}

namespace {

// Frees what the picture layer holds of the core: the store with its frame stores, the slice
// context, the bitstream buffers and SEI payload copies.
void releasePictureLayer(H264CoreContext* core) {
  h264_jobs_destroy(core);
  if (DecodedPictureStore* store = core->dpb) {
    while (store->delayedOutput.count > 0) {
      FrameStore* fs = h264_queue_pop(&store->delayedOutput);
      if (store->display.count < kH264QueueEntries)
        store->display.entries[store->display.count++] = fs;
      else
        h264_fs_release(fs);
    }
    h264_queue_release_all(&store->delayedRelease);
  }
  h264_slice_context_destroy(core->sliceContext);
  core->sliceContext = nullptr;
  h264_fs_release(core->openStore);
  core->openStore = nullptr;
  core->openPicture = nullptr;
  h264_fs_release(core->fetchedStore);
  core->fetchedStore = nullptr;
  for (BitstreamBuffer& buffer : core->buffers) h264_bitbuf_free(&buffer);
  for (H264SeiPayloadEntry& entry : core->seiPayloads.entries) {
    h264_aligned_free(entry.buffer);
    entry = H264SeiPayloadEntry{};
  }
  if (DecodedPictureStore* store = core->dpb) {
    h264_dpb_drop_queues(store);
    h264_dpb_release_stored(store);
    h264_dpb_destroy(core, store);
    core->dpb = nullptr;
  }
}

}  // namespace

void h264_release_picture_buffers(H264CoreContext* core) {
  releasePictureLayer(core);
  // The last SPS and PPS survive; every other slot is emptied.
  H264Sps* lastSps = core->lastSps && core->lastSps->slot_index >= 0 ? core->lastSps : nullptr;
  H264Pps* lastPps =
      core->lastPps && core->lastPps->pic_parameter_set_id >= 0 ? core->lastPps : nullptr;
  // Saved on the stack (no allocation can fail here).
  H264Sps savedSps;
  H264Pps savedPps;
  if (lastSps) std::memcpy(&savedSps, lastSps, sizeof savedSps);
  if (lastPps) std::memcpy(&savedPps, lastPps, sizeof savedPps);
  int32_t spsSlot = lastSps ? int32_t(lastSps - core->sps) : -1;
  int32_t ppsSlot = lastPps ? int32_t(lastPps - core->pps) : -1;
  uint8_t* keptMap = lastPps ? lastPps->slice_group_id : nullptr;
  for (H264Pps& pps : core->pps) {
    if (pps.slice_group_id != keptMap) h264_aligned_free(pps.slice_group_id);
    pps.slice_group_id = nullptr;
  }
  TspOs::fillFast(core, 0, sizeof *core);
  for (H264Sps& sps : core->sps) sps.slot_index = -1;
  for (H264Pps& pps : core->pps) pps.pic_parameter_set_id = -1;
  if (spsSlot >= 0) {
    std::memcpy(&core->sps[spsSlot], &savedSps, sizeof savedSps);
    core->lastSps = &core->sps[spsSlot];
  }
  if (ppsSlot >= 0) {
    std::memcpy(&core->pps[ppsSlot], &savedPps, sizeof savedPps);
    core->pps[ppsSlot].slice_group_id = keptMap;
    core->lastPps = &core->pps[ppsSlot];
  }
}

void h264_core_reset(H264CoreContext* core) { h264_release_picture_buffers(core); }
