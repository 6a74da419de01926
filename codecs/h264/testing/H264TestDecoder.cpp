#include "h264test/H264TestDecoder.h"

#include <algorithm>
#include <cstring>

#include "H264CoreSettings.h"
#include "H264Driver.h"
#include "H264PictureStore.h"
#include "H264Splitter.h"
#include "H264SliceDecoder.h"
#include "h264test/H264StandInSlices.h"

namespace {

void set(H264CoreContext* core, H264SetType type, int32_t value) {
  h264_core_set(core, int32_t(type), &value, sizeof value);
}

// Copies the cropped rectangle of one plane (ITU-T H.264 7.4.2.1.1: frame_crop_*_offset in
// crop units).
void copyPlane(std::vector<uint8_t>& to, const uint8_t* origin, int32_t stride, int32_t x0,
               int32_t y0, int32_t width, int32_t height) {
  to.resize(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(&to[std::size_t(y) * std::size_t(width)],
                origin + std::ptrdiff_t(y0 + y) * stride + x0, std::size_t(width));
}

}  // namespace

H264TestDecoder::H264TestDecoder() : H264TestDecoder(Options{}) {}

H264TestDecoder::H264TestDecoder(const Options& options)
    : options_(options), core_(h264_core_create()) {
  if (!core_) return;
  h264_core_init_settings(core_, options.cpuFlags);
  set(core_, H264SetType::kPictureMemory, options.pictureMemory);
  set(core_, H264SetType::kOutputImmediately, options.outputImmediately);
  set(core_, H264SetType::kSetting14, options.setting14);
  set(core_, H264SetType::kMultithreaded, options.multithreaded);
  set(core_, H264SetType::kJobSlots, options.jobSlots);
  set(core_, H264SetType::kSkipMode, options.skipMode);
  set(core_, H264SetType::kMinFrameStores, options.minFrameStores);
  if (options.decodeMacroblocks)
    h264_bind_slice_decoding(core_, options.entrySet - 1);
  else
    h264test::bindStandInSlices(core_);
}

H264TestDecoder::~H264TestDecoder() { h264_core_destroy(&core_); }

void H264TestDecoder::take(FrameStore* fs) {
  H264DecodedPicture out{};
  out.decodeIndex = fs->serial;
  h264_query_frame_store(fs, 6, &out.sliceType);
  out.poc = fs->outputPoc;
  h264_query_frame_store(fs, 12, &out.damaged);
  h264_query_frame_store(fs, 11, &out.notDecoded);
  h264_query_frame_store(fs, 16, &out.idr);
  out.keyPicture = fs->keyPicture;
  h264_query_frame_store(fs, 7, &out.structure);
  const H264Sps& sps = fs->sps;
  if (options_.keepPlanes && fs->pictureMemory && fs->planes[0]) {
    int32_t chroma = sps.chroma_format_idc;
    int32_t unitX = chroma == 0 || chroma == 3 ? 1 : 2;
    int32_t unitY = (chroma == 1 ? 2 : 1) * (2 - sps.frame_mbs_only_flag);
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    if (sps.frame_cropping_flag) {
      left = unitX * sps.frame_crop_left_offset;
      right = unitX * sps.frame_crop_right_offset;
      top = unitY * sps.frame_crop_top_offset;
      bottom = unitY * sps.frame_crop_bottom_offset;
    }
    int32_t fullW = 16 * fs->widthMbs;
    int32_t fullH = 16 * fs->heightMbs;
    out.width = std::max(fullW - left - right, 0);
    out.height = std::max(fullH - top - bottom, 0);
    if (out.width > 0 && out.height > 0) {
      copyPlane(out.y, fs->planes[0], fs->strides[0], left, top, out.width, out.height);
      int32_t cw = (out.width + 1) / 2;
      int32_t ch = (out.height + 1) / 2;
      if (chroma == 1) {
        copyPlane(out.u, fs->planes[1], fs->strides[1], left / 2, top / 2, cw, ch);
        copyPlane(out.v, fs->planes[2], fs->strides[2], left / 2, top / 2, cw, ch);
      } else {
        out.u.assign(std::size_t(cw) * std::size_t(ch), 0x80);
        out.v.assign(std::size_t(cw) * std::size_t(ch), 0x80);
      }
    }
  }
  pictures_.push_back(std::move(out));
}

void H264TestDecoder::drain() {
  if (!core_) return;
  for (int guard = 0; guard < 1024; ++guard) {
    int32_t code = h264_fetch_event(core_);
    if (code == 0) return;
    codes_.push_back(code);
    if (code != kH264FetchDisplay) continue;
    FrameStore* fs = nullptr;
    if (h264_core_get(core_, int32_t(H264GetType::kFrameStore), &fs) && fs) {
      take(fs);
      h264_fs_release(fs);
    }
  }
}

void H264TestDecoder::feed(const uint8_t* data, std::size_t n) {
  if (!core_) return;
  while (n > 0 || core_->pendingBegin) {
    uint32_t length = uint32_t(std::min<std::size_t>(n, 1u << 30));
    uint32_t consumed = 0;
    int32_t ready = h264_split_annexb(core_, data, length, &consumed);
    data += consumed;
    n -= consumed;
    if (ready) h264_decode_nal(core_);
    drain();
    if (!ready && consumed == 0) break;
  }
}

void H264TestDecoder::finish() {
  if (!core_) return;
  static const uint8_t kEndOfUnit[3] = {0, 0, 1};
  feed(kEndOfUnit, sizeof kEndOfUnit);
  h264_core_flush(core_, 0);
  drain();
}

void H264TestDecoder::decode(const std::vector<uint8_t>& stream, std::size_t chunk) {
  chunk = std::max<std::size_t>(chunk, 1);
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    feed(stream.data() + at, std::min(chunk, stream.size() - at));
  finish();
}
