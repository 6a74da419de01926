// A decode driver for tests: bytes go in through the byte-stream splitter and the picture
// decoding driver (below the decoder's flat interface), pictures come out in output order
// through the fetch of the decoded picture store, as cropped YV12 planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "H264CoreContext.h"

struct FrameStore;

struct H264DecodedPicture {
  int32_t decodeIndex;  // frame stores begun before this one
  int32_t sliceType;    // of the picture's first slice (a field pair: of its first field)
  int32_t poc;          // output POC
  int32_t damaged;
  int32_t notDecoded;  // a skip rule applied
  int32_t idr;
  int32_t keyPicture;  // decoding may start cleanly here (IDR, recovery point)
  int32_t structure;   // 0 frame, 1 field pair, 2 MBAFF frame
  // Cropped YV12 planes (empty without picture memory).
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> y, u, v;
};

class H264TestDecoder {
 public:
  struct Options {
    int32_t pictureMemory = 1;
    int32_t outputImmediately = 0;
    int32_t setting14 = 0;
    int32_t multithreaded = 0;  // the store's delay lists (slices still decode on this thread)
    int32_t jobSlots = 0;
    int32_t skipMode = 0;
    int32_t minFrameStores = 0;
    bool keepPlanes = true;  // copy the cropped planes of each output picture
    // Decode the macroblocks of each slice; false binds the stand-in slice decoding
    // (H264StandInSlices.h), which marks them decoded and writes the decode index into them.
    bool decodeMacroblocks = false;
    // The slice-data entry-point set, 1..6 (all behave alike).
    int32_t entrySet = 1;
    // The processor feature word the kernel level follows (0x200 MMX-ext, 0x2000 SSE2).
    uint32_t cpuFlags = 0;
  };

  H264TestDecoder();
  explicit H264TestDecoder(const Options& options);
  ~H264TestDecoder();
  H264TestDecoder(const H264TestDecoder&) = delete;
  H264TestDecoder& operator=(const H264TestDecoder&) = delete;

  // False when the core could not be created.
  bool ok() const { return core_ != nullptr; }
  H264CoreContext* core() const { return core_; }

  // Splits and decodes `n` bytes, collecting the pictures that come out.
  void feed(const uint8_t* data, std::size_t n);
  // Ends the stream: the last unit is completed and every pending picture output.
  void finish();
  // The whole stream in pieces of at most `chunk` bytes, then finish().
  void decode(const std::vector<uint8_t>& stream, std::size_t chunk = 4096);

  const std::vector<H264DecodedPicture>& pictures() const { return pictures_; }
  // Fetch codes seen, in order (16 display, 64 decode order, 128 finished).
  const std::vector<int32_t>& fetchCodes() const { return codes_; }

  // Fetches until nothing is handed out.
  void drain();

 private:
  void take(FrameStore* fs);

  Options options_;
  H264CoreContext* core_;
  std::vector<H264DecodedPicture> pictures_;
  std::vector<int32_t> codes_;
};
