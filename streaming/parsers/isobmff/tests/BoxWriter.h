#pragma once
// Hand-made boxes for the tests: big-endian fields appended to a byte vector, boxes and full
// boxes around payloads, and a document parsed over pieces the test keeps alive.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "parsers/isobmff/IsoBmffDocument.h"

namespace isotest {

using Bytes = std::vector<uint8_t>;

inline Bytes& u8(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  return b;
}
inline Bytes& u16(Bytes& b, uint32_t v) { return u8(u8(b, v >> 8), v); }
inline Bytes& u24(Bytes& b, uint32_t v) { return u16(u8(b, v >> 16), v); }
inline Bytes& u32(Bytes& b, uint32_t v) { return u16(u16(b, v >> 16), v); }
inline Bytes& u64(Bytes& b, uint64_t v) { return u32(u32(b, uint32_t(v >> 32)), uint32_t(v)); }
inline Bytes& text(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
inline Bytes zeros(size_t n) { return Bytes(n, 0); }

// A box of `type` around the payload (32-bit size).
inline Bytes box(const std::string& type, const Bytes& payload) {
  Bytes b;
  u32(b, uint32_t(8 + payload.size()));
  text(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline Bytes box(const std::string& type, std::initializer_list<Bytes> children) {
  return box(type, cat(children));
}
inline Bytes fullBox(const std::string& type, uint8_t version, uint32_t flags,
                     const Bytes& payload) {
  Bytes word;
  u32(word, uint32_t(version) << 24 | (flags & 0xFFFFFF));
  return box(type, cat({word, payload}));
}

// A document over pieces it owns.
struct Doc {
  explicit Doc(orbel::abr::DocumentVariant variant = orbel::abr::DocumentVariant::kNormal)
      : document(1, variant) {}
  void append(Bytes piece) {
    pieces.push_back(std::make_unique<Bytes>(std::move(piece)));
    document.append(pieces.back()->data(), pieces.back()->size());
  }
  bool parseAndCheck() { return document.parse() && document.runChecks(); }
  std::vector<std::unique_ptr<Bytes>> pieces;
  orbel::abr::IsoBmffDocument document;
};

// The bytes of a cursor from its position.
inline Bytes bytesOf(orbel::abr::BufferCursor c) {
  Bytes out;
  c.copyTo(c.remaining(), out);
  return out;
}

// A minimal one-track initialisation segment: ftyp, moov (mvhd, trak with mdhd, hdlr and an
// stsd holding `entry`, mvex with trex).
Bytes initSegment(const Bytes& entry, const std::string& handler = "vide",
                  uint32_t timescale = 90000, uint16_t language = 0x55C4, uint32_t trexDuration = 0,
                  uint32_t trexSize = 0);
// A sample entry of an avc1 track with an avcC holding the sets (SPS first, then PPS).
Bytes avc1Entry(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
                uint8_t lengthSizeMinusOne = 3);
Bytes mp4aEntry(uint32_t rateWord, uint16_t channels, const Bytes& children = {},
                uint16_t entryVersion = 0, const std::string& type = "mp4a");

// One sample of a run.
struct RunSample {
  uint32_t size = 0;
  uint32_t duration = 0;
  uint32_t flags = 0;
};
// moof (mfhd, traf with tfhd (default-base-is-moof), tfdt and one trun with size, duration
// and flags columns and its data offset to the mdat payload) followed by the mdat holding
// `payload`.
Bytes fragment(const std::vector<RunSample>& samples, const Bytes& payload,
               uint64_t baseMediaDecodeTime = 0, uint32_t extraDataOffset = 0);

}  // namespace isotest
