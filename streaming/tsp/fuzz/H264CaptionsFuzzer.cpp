// The H.264 wrapper's caption collection over the SEI payloads a picture carries, arbitrary
// ones (through a scripted decoder, as the wrapper's tests drive it): the input gives the
// caption buffer's capacity and the payloads (type, length, bytes). What is collected fits
// the capacity and is, payload after payload, the "GA94" data of the registered ones (type 4,
// country code 0xB5, two provider bytes), cut at the capacity.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/VideoPictureDesc.h"
#include "h264/H264Decoder.h"
#include "tsp/DecoderWrappers.h"

namespace {

using namespace orbel::tsp;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Script {
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<int32_t> types;
  H264SeiList list{};
  bool ready = false;
  std::vector<uint8_t> planes;
};

Script& script() {
  static Script s;
  return s;
}

int32_t decode(H264Decoder*, const uint8_t*, uint32_t length) { return int32_t(length); }

int32_t control(H264Decoder*, int32_t, uint32_t code, void* pointer, uint32_t) {
  Script& s = script();
  switch (code) {
    case kH264CtlTakeEvents: {
      const bool ready = s.ready;
      s.ready = false;
      return ready ? int32_t(kH264EvDecoded) : 0;
    }
    case kH264CtlSeiPayloads:
      s.list.count = int32_t(s.payloads.size());
      for (size_t i = 0; i < s.payloads.size(); ++i)
        s.list.storage[i] = {s.payloads[i].data(), s.types[i], int32_t(s.payloads[i].size())};
      s.list.entries = s.list.storage;
      *static_cast<const H264SeiList**>(pointer) = &s.list;
      return 0;
    case kH264CtlPictureOutput: {
      auto* desc = static_cast<VideoPictureDesc*>(pointer);
      if (desc->fourcc != 0) return 0;
      s.planes.assign(16 * 16 * 3 / 2, 0x80);  // 16x16 YV12 in place
      desc->fourcc = colconv_fourcc('Y', 'V', '1', '2');
      desc->width = 16;
      desc->height = 16;
      desc->plane[0] = s.planes.data();
      desc->plane[1] = s.planes.data() + 256;
      desc->plane[2] = s.planes.data() + 320;
      desc->stride[0] = 16;
      desc->stride[1] = desc->stride[2] = 8;
      return 0;
    }
    case kH264CtlSequenceInfo: {
      static const int32_t info[11] = {16, 16};
      *static_cast<const int32_t**>(pointer) = info;
      return 0;
    }
    default: return 0;
  }
}

const H264EntryPointSet kScripted = {decode, decode, control, control};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Script& s = script();
  s = Script{};
  int32_t capacity = int32_t(data[0]) * 8;
  size_t at = 1;
  while (at + 2 <= size && s.payloads.size() < 32) {
    const int32_t type = data[at] % 8;  // 4 is the registered user data
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    s.types.push_back(type);
    s.payloads.emplace_back(data + at + 2, data + at + 2 + length);
    at += 2 + length;
  }
  // What the collection must give: the GA94 data of each registered payload, cut at capacity.
  std::vector<uint8_t> want;
  for (size_t i = 0; i < s.payloads.size(); ++i) {
    const std::vector<uint8_t>& p = s.payloads[i];
    if (s.types[i] != 4 || p.size() < 8 || p[0] != 0xB5 || std::memcmp(p.data() + 3, "GA94", 4) != 0)
      continue;
    want.insert(want.end(), p.begin() + 3, p.end());
  }
  if (want.size() > size_t(capacity)) want.resize(size_t(capacity));

  DecoderInstance instance = nullptr;
  if (createH264Wrapper(&instance, nullptr, kScripted) != 0) return 0;
  const DecoderOps& ops = h264DecoderOps();
  const uint8_t unit[] = {0, 0, 1, 0x65, 0x88};
  s.ready = true;
  ops.decode(instance, unit, sizeof unit, DecodeUnitInfo{}, 0);
  std::vector<uint8_t> frame(16 * 16 * 3 / 2);
  std::vector<uint8_t> captions(size_t(capacity) + 16, 0xEE);
  int32_t frameSize = int32_t(frame.size());
  int32_t length = capacity;
  const int32_t result = ops.readPicture(instance, frame.data(), &frameSize, nullptr, 3, 0, 16,
                                         captions.data(), &length);
  if (result == 0) {
    check(length >= 0 && length <= capacity);
    check(std::equal(want.begin(), want.end(), captions.begin()) && size_t(length) == want.size());
    for (size_t i = size_t(capacity); i < captions.size(); ++i) check(captions[i] == 0xEE);
  }
  ops.destroy(instance);
  return 0;
}
