#pragma once
// Test-side reading of 188-byte transport-stream packets into the record the PES router takes
// (the header, a PCR in the adaptation field, the payload and a starting PES header with its
// PTS), so that the assemblers can be fed the origin's segments.

#include <cstdint>
#include <vector>

#include "parsers/samples/TsPacketInfo.h"

namespace samplestest {

orbel::abr::TsPacketInfo readTsPacket(const uint8_t* packet);
// Every packet of a segment.
std::vector<orbel::abr::TsPacketInfo> readTsPackets(const std::vector<uint8_t>& segment);

}  // namespace samplestest
