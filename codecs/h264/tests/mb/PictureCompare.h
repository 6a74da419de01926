// Comparing decoded pictures with raw planes (ffmpeg's decode, or a source), and decoding a
// stream with a number of job slots, shared by the macroblock-layer corpus tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "h264test/H264TestDecoder.h"

namespace h264test {

inline std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first differing sample, in macroblock order, as text; empty when the planes agree.
inline std::string firstDifference(const std::vector<uint8_t>& ours, const uint8_t* expected,
                                   int width, int height, const char* plane, int frame) {
  int n = plane[0] == 'Y' ? 16 : 8;
  for (int my = 0; my < height; my += n) {
    for (int mx = 0; mx < width; mx += n) {
      for (int y = my; y < my + n && y < height; ++y) {
        for (int x = mx; x < mx + n && x < width; ++x) {
          std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
          if (ours[i] != expected[i]) {
            std::ostringstream s;
            s << "frame " << frame << " " << plane << " (" << x << ", " << y << ") macroblock ("
              << mx / n << ", " << my / n << "): ours " << int(ours[i]) << ", expected "
              << int(expected[i]);
            return s.str();
          }
        }
      }
    }
  }
  return {};
}

// The first difference of a 4:2:0 frame (Y, Cb, Cr planes) against `expected`.
inline std::string frameDifference(const std::vector<uint8_t>& y, const std::vector<uint8_t>& u,
                                   const std::vector<uint8_t>& v, const uint8_t* expected,
                                   int width, int height, int frame) {
  int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::size_t luma = std::size_t(width) * std::size_t(height);
  std::string d = firstDifference(y, expected, width, height, "Y", frame);
  if (d.empty()) d = firstDifference(u, expected + luma, cw, ch, "Cb", frame);
  if (d.empty())
    d = firstDifference(v, expected + luma + std::size_t(cw) * std::size_t(ch), cw, ch, "Cr",
                        frame);
  return d;
}

// The pictures of the stream decoded with the macroblock layer and `slots` job slots (0: in
// order on the calling thread).
inline std::vector<H264DecodedPicture> decodeWithSlots(const std::vector<uint8_t>& stream,
                                                       int32_t slots) {
  H264TestDecoder::Options options;
  options.decodeMacroblocks = true;
  options.multithreaded = slots > 0 ? 1 : 0;
  options.jobSlots = slots;
  H264TestDecoder decoder(options);
  EXPECT_TRUE(decoder.ok());
  decoder.decode(stream, 3000);
  return decoder.pictures();
}

}  // namespace h264test
