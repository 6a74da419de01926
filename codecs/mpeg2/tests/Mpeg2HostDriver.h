// The decoder host's side of the flat interface in tests: streams cut into blocks the way a
// transport stream's PES packets carry them, the host's calling sequence over mpvdec_* (the
// entry-point set rotating from call to call), and what it collects of each handed-out picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Mpeg2TestSupport.h"
#include "mpeg2/mpvdec.h"

namespace mpeg2host {

using mpeg2test::Bytes;

using DecodeEntry = int32_t (*)(MpvHandle*, const uint8_t*, int32_t);
using ControlEntry = int32_t (*)(MpvHandle*, int32_t, uint32_t, void*, int32_t);
inline const DecodeEntry kDecodeSets[4] = {mpvdec_decode_v1, mpvdec_decode_v2, mpvdec_decode_v3,
                                           mpvdec_decode_v4};
inline const ControlEntry kControlSets[4] = {mpvdec_control_v1, mpvdec_control_v2,
                                             mpvdec_control_v3, mpvdec_control_v4};
inline const DecodeEntry kDecodeSecondSets[4] = {mpvdec_decode_second_v1, mpvdec_decode_second_v2,
                                                 mpvdec_decode_second_v3, mpvdec_decode_second_v4};
inline const ControlEntry kControlSecondSets[4] = {mpvdec_control_second_v1,
                                                   mpvdec_control_second_v2,
                                                   mpvdec_control_second_v3,
                                                   mpvdec_control_second_v4};

// Offsets of the start codes 00 00 01 code.
inline std::vector<size_t> startCodesOf(const Bytes& s, int code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == (code & 0xFF)) at.push_back(i);
  return at;
}

// The stream cut before each picture, the sequence and group headers going with the picture
// they precede (as a multiplexer starts each PES packet).
inline std::vector<Bytes> pictureBlocks(const Bytes& s) {
  std::vector<size_t> cuts;
  long headersAt = -1;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
    const int code = s[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      if (headersAt < 0) headersAt = long(i);
    } else if (code == 0x00) {
      cuts.push_back(headersAt >= 0 ? size_t(headersAt) : i);
      headersAt = -1;
    } else if (code >= 0x01 && code <= 0xAF) {
      headersAt = -1;
    }
  }
  std::vector<Bytes> blocks;
  if (cuts.empty()) return {s};
  cuts[0] = 0;
  cuts.push_back(s.size());
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    blocks.emplace_back(s.begin() + long(cuts[k]), s.begin() + long(cuts[k + 1]));
  return blocks;
}

// An MPEG-2 stream carried in a transport stream by ffmpeg, its elementary stream extracted
// again with -c copy; the .m2v path is where ffmpeg's own decoding can read it.
inline Bytes transportStreamVideo(const std::string& name, const std::string& size, int frames,
                                  const std::string& options, std::string* path) {
  const std::string ts = mpeg2test::tempPath(name + ".ts");
  *path = mpeg2test::tempPath(name + ".m2v");
  const Bytes log = mpeg2test::runTool(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
      std::to_string(frames) + " -c:v mpeg2video " + options + " -f mpegts " + ts +
      " 2>&1 && ffmpeg -v error -y -i " + ts + " -c copy -f mpeg2video " + *path + " 2>&1");
  EXPECT_TRUE(log.empty()) << std::string(log.begin(), log.end());
  return mpeg2test::readFile(*path);
}

struct HostPicture {
  uint32_t status = 0;
  Bytes planes;  // display size, Y then Cb then Cr
  int width = 0, height = 0;
  int64_t stamp = -1;  // the 8 bytes attached to it, -1 for none
  int32_t info[40] = {};
  bool hasGop = false;
  Mpeg2GopInfo gop{};
  int32_t userDataStartCode = 0;
  std::vector<Bytes> userData;
};

struct HostOptions {
  int skipMode = 0;
  uint32_t outputFlags = kMpvOutputDisplayOrder;
  int threads = 1;          // above 1: threading mode 1 with this many workers
  bool headersOnly = false;  // stop (0x101B3) after start
  size_t stampedBlocks = ~size_t{0};  // blocks from this index on get no time stamp
};

struct HostRun {
  std::vector<HostPicture> pictures;
  std::vector<uint32_t> statusWords;  // every non-zero status word read, in order
  int flushPictures = 0;         // pictures handed out by flush calls (each returning 1)
  int zeroConsumedPictures = 0;  // calls with data that consumed nothing and handed one out
  int userDataEvents = 0;        // user data reported without a picture
};

// Copies the display-size planes a FourCC-0 description points to.
inline Bytes packDescription(const VideoPictureDesc& d, bool is420) {
  Bytes out;
  const int w = int(d.width), h = d.height, cw = w / 2, ch = is420 ? h / 2 : h;
  for (int y = 0; y < h; ++y) out.insert(out.end(), d.plane[0] + long(y) * d.stride[0],
                                         d.plane[0] + long(y) * d.stride[0] + w);
  for (int k : {2, 1})  // Cb, then Cr
    for (int y = 0; y < ch; ++y)
      out.insert(out.end(), d.plane[k] + long(y) * d.stride[k],
                 d.plane[k] + long(y) * d.stride[k] + cw);
  return out;
}

class Host {
 public:
  explicit Host(const HostOptions& o = {}) : o_(o), handle_(mpvdec_create()) {
    EXPECT_NE(handle_, nullptr);
    ctl(0, kMpvReset);
    ctl(int32_t(o.outputFlags), kMpvSetOutputFlags);
    if (o.threads > 1) {
      ctl(1, kMpvSetThreadingMode);
      ctl(o.threads, kMpvSetThreadCount);
    } else {
      ctl(0, kMpvSetThreadingMode);
    }
    ctl(0, kMpvClearStatus);
    ctl(o.skipMode, kMpvStart);
    if (o.headersOnly) ctl(0, kMpvStop);
  }
  ~Host() { mpvdec_destroy(handle_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  MpvHandle* handle() const { return handle_; }
  int32_t ctl(int32_t value, uint32_t code, void* descriptor = nullptr, int32_t size = 0) {
    return kControlSets[calls_++ % 4](handle_, value, code, descriptor, size);
  }

  void feed(const Bytes& block, int64_t stamp) {
    if (size_t(stamp) < o_.stampedBlocks) ctl(0, kMpvAttachData, &stamp, 8);
    size_t at = 0;
    for (int guard = 0; at < block.size() && guard < 100000; ++guard) {
      const int32_t n = kDecodeSets[calls_++ % 4](handle_, block.data() + at,
                                                 int32_t(block.size() - at));
      const uint32_t status = collect();
      if (n == 0 && (status & kMpvStatusPictureOut)) ++run.zeroConsumedPictures;
      at += size_t(n);
    }
    EXPECT_EQ(at, block.size());
  }
  void flush() {
    for (int guard = 0; guard < 1000; ++guard) {
      const int32_t r = kDecodeSets[calls_++ % 4](handle_, nullptr, 0);
      const uint32_t status = collect();
      if (r == 0) break;
      EXPECT_TRUE(status & kMpvStatusEvent);
      if (status & kMpvStatusPictureOut) ++run.flushPictures;
    }
  }
  HostRun run;

 private:
  uint32_t collect() {
    const uint32_t status = uint32_t(ctl(0, kMpvTakeStatus));
    if (status) run.statusWords.push_back(status);
    if ((status & kMpvStatusUserData) && !(status & kMpvStatusPictureOut)) ++run.userDataEvents;
    if (!(status & kMpvStatusPictureOut)) return status;
    HostPicture p;
    p.status = status;
    VideoPictureDesc d{};
    if (ctl(0, kMpvConvert, &d, sizeof d) == 0) {
      p.width = int(d.width);
      p.height = d.height;
      p.planes = packDescription(d, d.fourcc == colconv_fourcc('Y', 'V', '1', '2'));
    }
    const uint8_t* attached = nullptr;
    ctl(0, kMpvAttachedData, &attached, kMpvSlotSize);
    if (attached) std::memcpy(&p.stamp, attached, 8);
    const Mpeg2PictureInfo* info = nullptr;
    ctl(0, kMpvPictureInfo, &info, kMpvSlotSize);
    if (info) std::memcpy(p.info, info->values, sizeof p.info);
    const Mpeg2GopInfo* gop = nullptr;
    ctl(0, kMpvGopInfo, &gop, kMpvSlotSize);
    if (gop) {
      p.hasGop = true;
      p.gop = *gop;
    }
    MpvUserDataReport report{};
    ctl(0, kMpvUserData, &report, sizeof report);
    p.userDataStartCode = report.startCode;
    for (int32_t i = 0; i < report.count; ++i)
      p.userData.emplace_back(report.items[i].bytes,
                              report.items[i].bytes + report.items[i].length);
    run.pictures.push_back(std::move(p));
    return status;
  }

  HostOptions o_;
  MpvHandle* handle_;
  unsigned calls_ = 0;
};

// Feeds the blocks (each stamped with its index) and flushes.
inline HostRun runHost(const std::vector<Bytes>& blocks, const HostOptions& o = {}) {
  Host host(o);
  for (size_t k = 0; k < blocks.size(); ++k) host.feed(blocks[k], int64_t(k));
  host.flush();
  return host.run;
}

}  // namespace mpeg2host
