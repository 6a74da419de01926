#include "tsp/CaptionService.h"

using orbel::psiParser::PsiDescriptor;

uint32_t captionServiceCount(const PsiDescriptor* descriptor) {
  uint8_t first = 0;
  if (descriptor == nullptr || !descriptor->byteAt(0, &first)) return 0;
  return first & 0x1Fu;
}

bool readCaptionService(const PsiDescriptor* descriptor, uint32_t index,
                        CaptionServiceRecord* out) {
  if (descriptor == nullptr || out == nullptr || index >= captionServiceCount(descriptor)) {
    return false;
  }
  const uint32_t base = 6 * index;
  out->language.clear();
  for (uint32_t i = 1; i <= 3; ++i) {
    uint8_t byte = 0;
    if (descriptor->byteAt(base + i, &byte)) out->language.push_back(static_cast<char>(byte));
  }
  uint8_t flags = 0;
  if (descriptor->byteAt(base + 4, &flags)) {
    out->digital = (flags & 0x80) != 0;
    if (out->digital) {
      out->serviceNumber = flags & 0x3F;
      out->line21Field = false;
    } else {
      out->line21Field = (flags & 0x01) != 0;
      out->serviceNumber = 0;
    }
  }
  uint8_t reader = 0;
  if (descriptor->byteAt(base + 5, &reader)) {
    out->easyReader = (reader & 0x80) != 0;
    out->wideAspectRatio = (reader & 0x40) != 0;
  }
  return true;
}
