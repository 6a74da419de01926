#pragma once
// One record per sample of a common-encrypted fragment (ISO/IEC 23001-7): the IV, key
// identifier, protection flags and clear/protected subsamples in effect for the sample, from
// the track defaults (tenc), the auxiliary information (saiz/saio), the sample groups
// (sbgp/sgpd "seig") or the senc box, with the pssh boxes that travel with it. Format only:
// the records are handed on as they are read, nothing is decrypted here.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "parsers/isobmff/EncryptionBoxes.h"
#include "parsers/samples/SubsampleMap.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

struct SampleEncryptionRecord {
  // Low byte: the per-sample IV size in effect; second byte: isProtected when a sample-group
  // entry applies, else 0.
  uint32_t protection = 0;
  KeyId kid{};
  std::vector<BufferCursor> psshBoxes;  // whole pssh boxes: the moof's first, then the moov's
  std::vector<uint8_t> iv;
  uint32_t subsampleTotal = 0;
  std::vector<SubsampleEntry> subsamples;
  BufferCursor sampleData;
  uint8_t isProtected = 0;
  uint8_t cryptSkip = 0;  // crypt_byte_block << 4 | skip_byte_block, from a group entry
  uint8_t marker = 1;
};

// The map the decoder side receives: the record's ranges, key identifier, flags and IV
// (padded with zero bytes to 16).
std::shared_ptr<SubsampleMap> makeSubsampleMap(const SampleEncryptionRecord& record);

}  // namespace orbel::abr
