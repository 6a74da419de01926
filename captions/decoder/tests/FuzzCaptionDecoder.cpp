// The caption decoder's data path over random user data: the first byte chooses the service
// (CEA-708 services 1-63, CC1-CC4 and beyond), the format mode and accumulate mode; the rest
// is one picture's user data of up to 1280 bytes, decoded and detected, then copied into a
// caption model.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "captions/CaptionDecoder.h"
#include "captions/ModelCopy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // A decoder and model of each input's own, so that every input reproduces alone.
  auto decoder = std::make_unique<captions::CaptionDecoder>();
  auto model = std::make_unique<CaptionModel>();
  const uint8_t choice = data[0], mode = data[1];
  data += 2;
  size -= 2;
  if (size > captions::kDetectCopyLimit) size = captions::kDetectCopyLimit;
  if (choice & 0x80) {
    decoder->selectService(captions::kLine21, (choice & 0x07) + 1);
  } else if (choice & 0x40) {
    decoder->selectService(captions::kLine21Channel, (choice & 0x07) + 1, 0, choice & 0x3F, 0);
  } else {
    decoder->selectService(captions::kCea708, choice & 0x3F);
  }
  decoder->setFormatMode(mode % 3);
  decoder->setAccumulateMode(mode & 0x04);
  // The same data as several pictures, so the queues and stages carry state across them.
  for (int picture = 0; picture < 3; ++picture) {
    decoder->decodeUserData(data, size);
    decoder->detectUserData(data, size);
    captions::copyDecoderWindows(*model, decoder->windows(), kCaptionWindowCount);
  }
  if (mode & 0x08) model->resetAll();
  return 0;
}
