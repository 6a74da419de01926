// Feeds arbitrary SBR payloads to one SBR decoder: byte 0 picks the core rate, the element kind
// and the extension type; then each frame is a length byte and that many payload bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SbrDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sentrava::aac;
  if (size < 1) return 0;
  static const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100};
  SbrDecoder* d = sbr_create(kRates[data[0] & 7], 1024);
  if (!d) return 0;
  const int kind = (data[0] >> 3) & 1;
  const int type = (data[0] & 0x10) ? 14 : 13;
  sbrForceLowPower(d, (data[0] & 0x20) != 0);
  std::vector<float> work(4096);
  std::size_t pos = 1;
  int frame = 0;
  while (pos < size && frame++ < 64) {
    SbrPayload p{};
    p.elementKind = kind;
    p.extensionType = type;
    p.byteCount = data[pos++] & 127;
    if (static_cast<std::size_t>(p.byteCount) > size - pos)
      p.byteCount = static_cast<int>(size - pos);
    if (p.byteCount > 0) std::memcpy(p.bytes, data + pos, static_cast<std::size_t>(p.byteCount));
    pos += static_cast<std::size_t>(p.byteCount);
    for (std::size_t i = 0; i < work.size(); ++i)
      work[i] = static_cast<float>((i * 37 + frame) % 200) - 100;
    int channels = kind + 1;
    const int result = sbr_process_frame(d, &p, work.data(), &channels, 0);
    if (result != 0 && result != 13) __builtin_trap();
    if (result == 0) {
      if (channels < 1 || channels > 2) __builtin_trap();
      for (int i = 0; i < 2048 * channels; ++i)
        if (!std::isfinite(work[i])) __builtin_trap();
    }
  }
  sbr_free(d);
  return 0;
}
