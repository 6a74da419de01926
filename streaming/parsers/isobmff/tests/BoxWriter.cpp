#include "BoxWriter.h"

namespace isotest {

Bytes initSegment(const Bytes& entry, const std::string& handler, uint32_t timescale,
                  uint16_t language, uint32_t trexDuration, uint32_t trexSize) {
  Bytes ftyp;
  text(text(u32(text(ftyp, "isom"), 0x200), "isom"), "iso6");
  Bytes mvhd;
  u32(u32(u32(u32(mvhd, 0), 0), 1000), 0);
  u32(mvhd, 0x10000), u16(mvhd, 0x100);
  mvhd.resize(mvhd.size() + 70, 0);
  Bytes mdhd;
  u32(u32(u32(u32(mdhd, 0), 0), timescale), 0);
  u16(u16(mdhd, language), 0);
  Bytes hdlr;
  u32(hdlr, 0), text(hdlr, handler);
  hdlr.resize(hdlr.size() + 12, 0);
  text(hdlr, "Handler");
  u8(hdlr, 0);
  Bytes stsdHead;
  u32(stsdHead, 1);
  Bytes trex;
  u32(u32(u32(u32(u32(trex, 1), 1), trexDuration), trexSize), 0);
  return cat(
      {box("ftyp", ftyp),
       box("moov",
           {fullBox("mvhd", 0, 0, mvhd),
            box("trak",
                {box("mdia", {fullBox("mdhd", 0, 0, mdhd), fullBox("hdlr", 0, 0, hdlr),
                              box("minf", {box("stbl", {fullBox("stsd", 0, 0,
                                                                cat({stsdHead, entry}))})})})}),
            box("mvex", {fullBox("trex", 0, 0, trex)})})});
}

Bytes avc1Entry(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
                uint8_t lengthSizeMinusOne) {
  Bytes fixed = zeros(6);
  u16(fixed, 1);
  fixed.resize(fixed.size() + 16, 0);
  u16(u16(fixed, 320), 240);
  u32(u32(fixed, 0x480000), 0x480000);
  u32(fixed, 0);
  u16(fixed, 1);
  fixed.resize(fixed.size() + 32, 0);
  u16(u16(fixed, 24), 0xFFFF);
  Bytes avcc;
  u8(u8(u8(u8(avcc, 1), 0x42), 0xC0), 0x0D);
  u8(avcc, 0xFC | lengthSizeMinusOne);
  u8(avcc, 0xE0 | uint32_t(sps.size()));
  for (const Bytes& s : sps)
    u16(avcc, uint32_t(s.size())), avcc.insert(avcc.end(), s.begin(), s.end());
  u8(avcc, uint32_t(pps.size()));
  for (const Bytes& p : pps)
    u16(avcc, uint32_t(p.size())), avcc.insert(avcc.end(), p.begin(), p.end());
  return box("avc1", cat({fixed, box("avcC", avcc)}));
}

Bytes mp4aEntry(uint32_t rateWord, uint16_t channels, const Bytes& children, uint16_t entryVersion,
                const std::string& type) {
  Bytes fixed = zeros(6);
  u16(fixed, 1);
  u16(fixed, entryVersion);
  fixed.resize(fixed.size() + 6, 0);
  u16(u16(fixed, channels), 16);
  u32(fixed, 0);
  u32(fixed, rateWord);
  return box(type, cat({fixed, children}));
}

Bytes fragment(const std::vector<RunSample>& samples, const Bytes& payload,
               uint64_t baseMediaDecodeTime, uint32_t extraDataOffset) {
  Bytes mfhd;
  u32(mfhd, 1);
  Bytes tfhd;
  u32(tfhd, 1);
  Bytes tfdt;
  u64(tfdt, baseMediaDecodeTime);
  const auto runWith = [&](uint32_t dataOffset) {
    Bytes trun;
    u32(trun, uint32_t(samples.size()));
    u32(trun, dataOffset);
    for (const RunSample& s : samples) u32(u32(u32(trun, s.duration), s.size), s.flags);
    return fullBox("trun", 0, 0x000701, trun);
  };
  const auto moofWith = [&](uint32_t dataOffset) {
    return box("moof", {fullBox("mfhd", 0, 0, mfhd),
                        box("traf", {fullBox("tfhd", 0, 0x020000, tfhd),
                                     fullBox("tfdt", 1, 0, tfdt), runWith(dataOffset)})});
  };
  const size_t moofSize = moofWith(0).size();
  return cat({moofWith(uint32_t(moofSize + 8 + extraDataOffset)), box("mdat", payload)});
}

}  // namespace isotest
