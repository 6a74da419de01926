// Reading of the caption service descriptor (ATSC A/65 caption_service_descriptor, tag 0x86)
// held by the current PMT: the number of services and one service's record.
#pragma once

#include <cstdint>
#include <string>

#include "tsp/PsiParser.h"

struct CaptionServiceRecord {
  std::string language;  // up to 3 characters
  bool digital = false;
  bool line21Field = false;
  int32_t serviceNumber = 0;
  bool easyReader = false;
  bool wideAspectRatio = false;
};

// number_of_services (payload byte 0 & 0x1F); 0 without a descriptor or that byte.
uint32_t captionServiceCount(const orbel::psiParser::PsiDescriptor* descriptor);
// false without a descriptor or out record, or with an index not below the count.
bool readCaptionService(const orbel::psiParser::PsiDescriptor* descriptor, uint32_t index,
                        CaptionServiceRecord* out);
