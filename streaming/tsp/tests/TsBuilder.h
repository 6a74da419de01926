// Builds PSI sections and the TS packets that carry them, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "tsp/PsiParser.h"

namespace tsp_test {

using Bytes = std::vector<uint8_t>;

// A long-form section: header, body, CRC.
inline Bytes section(uint8_t tableId, uint16_t extension, const Bytes& body) {
  const size_t length = 5 + body.size() + 4;  // after the length field
  Bytes s = {tableId,
             uint8_t(0xB0 | length >> 8),
             uint8_t(length),
             uint8_t(extension >> 8),
             uint8_t(extension),
             0xC1,
             0x00,
             0x00};
  s.insert(s.end(), body.begin(), body.end());
  const uint32_t crc = orbel::psiParser::crc32Mpeg(s.data(), s.size());
  for (int shift : {24, 16, 8, 0}) s.push_back(uint8_t(crc >> shift));
  return s;
}

struct Program {
  uint16_t number;
  uint16_t pid;
};

inline Bytes pat(const std::vector<Program>& programs, const Bytes& extra = {}) {
  Bytes body;
  for (const auto& p : programs)
    body.insert(body.end(), {uint8_t(p.number >> 8), uint8_t(p.number), uint8_t(0xE0 | p.pid >> 8),
                             uint8_t(p.pid)});
  body.insert(body.end(), extra.begin(), extra.end());
  return section(0x00, 1, body);
}

inline Bytes descriptor(uint8_t tag, const Bytes& payload) {
  Bytes d = {tag, uint8_t(payload.size())};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

struct Stream {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

inline Bytes pmt(uint16_t program, uint16_t pcrPid, const std::vector<Stream>& streams,
                 const Bytes& programInfo = {}) {
  Bytes body = {uint8_t(0xE0 | pcrPid >> 8), uint8_t(pcrPid),
                uint8_t(0xF0 | programInfo.size() >> 8), uint8_t(programInfo.size())};
  body.insert(body.end(), programInfo.begin(), programInfo.end());
  for (const auto& s : streams) {
    body.insert(body.end(),
                {s.type, uint8_t(0xE0 | s.pid >> 8), uint8_t(s.pid),
                 uint8_t(0xF0 | s.descriptors.size() >> 8), uint8_t(s.descriptors.size())});
    body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
  }
  return section(0x02, program, body);
}

// One packet: header, optional pointer_field, payload bytes, 0xFF stuffing.
inline Bytes packet(uint16_t pid, bool unitStart, const Bytes& payload, int pointer = -1,
                    uint8_t flags = 0x10, uint8_t counter = 0) {
  Bytes p = {0x47, uint8_t((unitStart ? 0x40 : 0) | pid >> 8), uint8_t(pid),
             uint8_t(flags | counter)};
  if (pointer >= 0) p.push_back(uint8_t(pointer));
  p.insert(p.end(), payload.begin(), payload.end());
  p.resize(188, 0xFF);
  return p;
}

// The packets that carry one section from a unit start with pointer_field 0.
inline std::vector<Bytes> packetize(uint16_t pid, const Bytes& s) {
  std::vector<Bytes> packets;
  size_t at = 0;
  uint8_t counter = 0;
  while (at < s.size()) {
    const bool first = at == 0;
    const size_t room = first ? 183 : 184;
    const size_t n = std::min(room, s.size() - at);
    packets.push_back(packet(pid, first, Bytes(s.begin() + at, s.begin() + at + n), first ? 0 : -1,
                             0x10, counter++ & 0x0F));
    at += n;
  }
  return packets;
}

inline void feedPackets(orbel::psiParser::PsiParser& parser, const std::vector<Bytes>& packets) {
  for (const auto& p : packets) parser.feed(p.data(), p.size());
}

}  // namespace tsp_test
