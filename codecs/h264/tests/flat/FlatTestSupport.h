// The DecoderOps sequences of the transport-stream processor over the decoder's flat
// interface, for the flat-interface tests: create and configure both sub-decoders, feed chunks
// with their side records, fetch pictures (in place or converted), drain.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/VideoPictureDesc.h"
#include "h264/H264Decoder.h"
#include "h264test/H264TestDecoder.h"

namespace flattest {

// A test decoder that decodes the macroblocks, on this thread (0 slots) or as picture jobs
// over `slots` job slots.
inline H264TestDecoder::Options macroblockDecoding(int32_t slots) {
  H264TestDecoder::Options options;
  options.decodeMacroblocks = true;
  options.multithreaded = slots > 0;
  options.jobSlots = slots;
  return options;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ffmpeg's decode of an Annex B stream on one thread: its 4:2:0 frames in output order, each
// plane after the other, none repeated or dropped for timing; a failing command or any message
// of ffmpeg fails the test.
inline std::vector<uint8_t> ffmpegFrames(const std::vector<uint8_t>& stream,
                                         const std::string& name) {
  std::string in = testing::TempDir() + "/" + name + ".264";
  std::string out = testing::TempDir() + "/" + name + ".yuv";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  std::string log = testing::TempDir() + "/" + name + ".log";
  std::string command = "ffmpeg -nostdin -v error -y -threads 1 -i " + in +
                        " -vf setpts=N -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + out +
                        " 2>" + log;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> errors = readFile(log);
  EXPECT_TRUE(errors.empty()) << "ffmpeg: " << std::string(errors.begin(), errors.end());
  return readFile(out);
}

// One picture handed out: the events that announced it, its cropped 4:2:0 planes, the side
// record attached to it (0x10009) and sequence words 0..6 (0x10004).
struct FlatPicture {
  uint32_t events = 0;
  int32_t width = 0, height = 0;
  uint32_t fourcc = 0;
  std::vector<uint8_t> y, cb, cr;
  std::vector<uint8_t> side;
  std::vector<int32_t> sequence;
  bool operator==(const FlatPicture&) const = default;
};

inline void copyPlane(std::vector<uint8_t>& to, const uint8_t* from, int32_t stride, int32_t w,
                      int32_t h) {
  to.resize(std::size_t(w) * std::size_t(h));
  for (int32_t r = 0; r < h; ++r)
    std::memcpy(&to[std::size_t(r) * std::size_t(w)], from + std::ptrdiff_t(r) * stride,
                std::size_t(w));
}

// The planes of an in-place description ("YV12": luma, Cr, Cb; "Y800": luma only).
inline void copyDescribed(FlatPicture& p, const VideoPictureDesc& d) {
  p.width = int32_t(d.width);
  p.height = d.height;
  p.fourcc = d.fourcc;
  copyPlane(p.y, d.plane[0], d.stride[0], p.width, p.height);
  int32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  copyPlane(p.cr, d.plane[1], d.stride[1], cw, ch);
  copyPlane(p.cb, d.plane[2], d.stride[2], cw, ch);
}

constexpr int kSideBytes = 48;

class FlatSession {
 public:
  // Slot 0: the handle with both sub-decoders configured. `set` is 1..6.
  explicit FlatSession(int set = 1, bool threads = false, int32_t threadCount = 1)
      : set_(&kH264EntryPointSets[set - 1]), decoder_(h264dec_create()) {
    if (!decoder_) return;
    const H264EntryPointSet& one = kH264EntryPointSets[0];
    auto c0 = [&](uint32_t code, int32_t value) { one.control(decoder_, value, code, nullptr, 0); };
    auto c1 = [&](uint32_t code, int32_t value) {
      one.controlSecond(decoder_, value, code, nullptr, 0);
    };
    c0(kH264CtlReset, 0);
    c0(kH264CtlOptions, 0xF10);
    if (threads && threadCount != 1) {
      c0(kH264CtlThreadingOnOff, 1);
      c0(kH264CtlThreadCountAlt, threadCount);
    } else {
      c0(kH264CtlThreadingOnOff, 0);
    }
    for (uint32_t code : {kH264CtlDeblocking}) c0(code, 1);
    for (uint32_t code : {kH264CtlEightBitPlanes, kH264CtlDecodeMode, kH264CtlMinFrameStores,
                          kH264CtlStopOutput, kH264CtlStart})
      c0(code, 0);
    c1(kH264CtlReset, 0);
    c1(kH264CtlOptions, 0x10);
    c1(kH264CtlThreadingOnOff, threadCount != 1 ? 1 : 0);
    c1(kH264CtlDeblocking, 1);
    for (uint32_t code : {kH264CtlEightBitPlanes, kH264CtlDecodeMode, kH264CtlMinFrameStores,
                          kH264CtlStopOutput, kH264CtlStart})
      c1(code, 0);
  }
  ~FlatSession() { h264dec_destroy(decoder_); }
  FlatSession(const FlatSession&) = delete;
  FlatSession& operator=(const FlatSession&) = delete;

  H264Decoder* get() const { return decoder_; }
  int32_t control(uint32_t code, int32_t value = 0, void* pointer = nullptr, uint32_t size = 0) {
    return set_->control(decoder_, value, code, pointer, size);
  }
  int32_t controlSecond(uint32_t code, int32_t value = 0, void* pointer = nullptr,
                        uint32_t size = 0) {
    return set_->controlSecond(decoder_, value, code, pointer, size);
  }
  int32_t decode(const uint8_t* data, uint32_t length) {
    return set_->decode(decoder_, data, length);
  }
  int32_t decodeSecond(const uint8_t* data, uint32_t length) {
    return set_->decodeSecond(decoder_, data, length);
  }

  // Slot 2: the record attached to the picture, the sequence words, the in-place picture,
  // the SEI list.
  FlatPicture fetch(uint32_t events) {
    FlatPicture p;
    p.events = events;
    const uint8_t* side = nullptr;
    if (control(kH264CtlUserData, 0, &side) == 0 && side)
      p.side.assign(side, side + kSideBytes);
    const int32_t* sequence = nullptr;
    if (control(kH264CtlSequenceInfo, 0, &sequence, 44) == 0 && sequence)
      p.sequence.assign(sequence, sequence + 7);
    VideoPictureDesc d;
    if (control(kH264CtlPictureOutput, 0, &d) == 0 && d.plane[0]) copyDescribed(p, d);
    const void* sei = nullptr;
    control(kH264CtlSeiPayloads, 0, &sei);
    return p;
  }

  // Slots 8 to 24: each chunk with its side record (the chunk's number in its first bytes),
  // decode calls until the chunk is consumed, a picture fetched after each decoded-picture
  // event; then the end of the stream (slot 4's drain, fetching what comes out). `onPicture`
  // runs while the picture is current.
  template <typename OnPicture>
  std::vector<FlatPicture> run(const std::vector<uint8_t>& stream, std::size_t chunk,
                               OnPicture onPicture) {
    std::vector<FlatPicture> out;
    uint32_t number = 0;
    for (std::size_t at = 0; at < stream.size(); at += chunk, ++number) {
      std::size_t n = std::min(chunk, stream.size() - at);
      std::size_t done = 0;
      for (int guard = 0; done < n && guard < 100000; ++guard) {
        uint8_t side[kSideBytes] = {};
        std::memcpy(side, &number, sizeof number);
        control(kH264CtlAttachUserData, 0, side, kSideBytes);
        int32_t used = decode(stream.data() + at + done, uint32_t(n - done));
        done += std::size_t(used);
        uint32_t events = uint32_t(control(kH264CtlTakeEvents));
        if (events & kH264EvDecoded) {
          out.push_back(fetch(events));
          onPicture(out.back());
        }
        if (used == 0 && !(events & kH264EvStopMask)) ++stalls;
      }
    }
    for (int guard = 0; guard < 100000 && decode(nullptr, 0) != 0; ++guard) {
      uint32_t events = uint32_t(control(kH264CtlTakeEvents));
      if (events & kH264EvDecoded) {
        out.push_back(fetch(events));
        onPicture(out.back());
      }
    }
    return out;
  }
  std::vector<FlatPicture> run(const std::vector<uint8_t>& stream, std::size_t chunk = 700) {
    return run(stream, chunk, [](const FlatPicture&) {});
  }

  int stalls = 0;  // decode calls that took nothing and reported nothing

 private:
  const H264EntryPointSet* set_;
  H264Decoder* decoder_;
};

// The NAL units of an Annex B stream, header byte first, emulation prevention kept.
inline std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  std::vector<std::vector<uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;
    units.emplace_back(s.begin() + std::ptrdiff_t(starts[k]), s.begin() + std::ptrdiff_t(end));
  }
  return units;
}

inline std::vector<uint8_t> withStartCodes(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> s;
  for (const auto& u : units) {
    s.insert(s.end(), {0, 0, 0, 1});
    s.insert(s.end(), u.begin(), u.end());
  }
  return s;
}

// The RBSP of a unit: emulation_prevention_three_byte removed.
inline std::vector<uint8_t> rbspOf(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : unit) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

}  // namespace flattest
