// ID3v2.4 tags for tests: frames, the transport-stream timestamp frame, whole tags.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tsp/Id3Header.h"

namespace tsp_test {

inline void appendSynchsafe(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift : {21, 14, 7, 0}) out.push_back(uint8_t(v >> shift & 0x7F));
}

inline std::vector<uint8_t> id3Frame(const char* id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(id, id + 4);
  appendSynchsafe(f, uint32_t(data.size()));
  f.push_back(0);
  f.push_back(0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

inline std::vector<uint8_t> timestampFrame(uint64_t pts) {
  std::vector<uint8_t> data(orbel::tsp::kTimestampOwner,
                            orbel::tsp::kTimestampOwner + orbel::tsp::kTimestampOwnerBytes);
  for (int shift = 56; shift >= 0; shift -= 8) data.push_back(uint8_t(pts >> shift));
  return id3Frame("PRIV", data);
}

inline std::vector<uint8_t> id3Tag(const std::vector<uint8_t>& frames, uint8_t version = 4) {
  std::vector<uint8_t> t = {'I', 'D', '3', version, 0, 0};
  appendSynchsafe(t, uint32_t(frames.size()));
  t.insert(t.end(), frames.begin(), frames.end());
  return t;
}

}  // namespace tsp_test
