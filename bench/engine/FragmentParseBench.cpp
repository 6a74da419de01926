// Parsing a 10 MB fragmented-MP4 fragment (an avc1 initialisation segment and one moof/mdat of
// 2500 samples) held as 752-byte download pieces, against the same bytes held as one piece:
// parse, the checks (the fragment model) and every sample's Annex B bytes with its parameter
// sets. Both sides first give the same sample count and byte sum; runs alternate; one thread.
// Prints the medians and the ratio (pieces / one piece), which must stay below 2.
//
//   engine_fragment_parse [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "parsers/isobmff/IsoBmffDocument.h"

#include "Median.h"

namespace {

using sentrava::bench::median;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using orbel::abr::IsoBmffDocument;

void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
Bytes box(const char* type, const Bytes& payload, int version = -1, uint32_t flags = 0) {
  Bytes b;
  be32(b, uint32_t(8 + payload.size() + (version >= 0 ? 4 : 0)));
  b.insert(b.end(), type, type + 4);
  if (version >= 0) be32(b, uint32_t(version) << 24 | flags);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes makeFragment(size_t samples, uint32_t sampleSize) {
  const Bytes sps = {0x67, 0x42, 0xC0, 0x0D, 0x9A, 0x66, 0x0A, 0x0F};
  const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  Bytes avcc = {1, 0x42, 0xC0, 0x0D, 0xFF, 0xE1, 0, uint8_t(sps.size())};
  avcc.insert(avcc.end(), sps.begin(), sps.end());
  avcc.insert(avcc.end(), {1, 0, uint8_t(pps.size())});
  avcc.insert(avcc.end(), pps.begin(), pps.end());
  Bytes fixed(78, 0);
  fixed[7] = 1;
  const Bytes avc1 = box("avc1", cat({fixed, box("avcC", avcc)}));
  Bytes mdhd(20, 0);
  mdhd[8] = 0x00, mdhd[9] = 0x01, mdhd[10] = 0x5F, mdhd[11] = 0x90;  // 90000
  mdhd[16] = 0x55, mdhd[17] = 0xC4;
  Bytes hdlr(4, 0);
  hdlr.insert(hdlr.end(), {'v', 'i', 'd', 'e'});
  hdlr.resize(hdlr.size() + 14, 0);
  Bytes stsd;
  be32(stsd, 1);
  stsd.insert(stsd.end(), avc1.begin(), avc1.end());
  Bytes mvhd(96, 0);
  Bytes trex;
  for (uint32_t v : {1u, 1u, 3000u, 0u, 0u}) be32(trex, v);
  const Bytes init =
      cat({box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}),
           box("moov",
               cat({box("mvhd", mvhd, 0),
                    box("trak", box("mdia", cat({box("mdhd", mdhd, 0), box("hdlr", hdlr, 0),
                                                 box("minf", box("stbl", box("stsd", stsd, 0)))}))),
                    box("mvex", box("trex", trex, 0))}))});
  Bytes payload;
  for (size_t i = 0; i < samples; ++i) {
    be32(payload, sampleSize - 4);
    payload.push_back(i % 25 == 0 ? 0x65 : 0x41);
    payload.resize(payload.size() + sampleSize - 5, uint8_t(i));
  }
  const auto moofWith = [&](uint32_t offset) {
    Bytes trun;
    be32(trun, uint32_t(samples));
    be32(trun, offset);
    for (size_t i = 0; i < samples; ++i) {
      be32(trun, 3600);
      be32(trun, sampleSize);
      be32(trun, i % 25 == 0 ? 0x02000000 : 0x01010000);
    }
    Bytes tfhd, tfdt, mfhd;
    be32(tfhd, 1), be32(tfdt, 0), be32(mfhd, 1);
    return box("moof", cat({box("mfhd", mfhd, 0),
                            box("traf", cat({box("tfhd", tfhd, 0, 0x020000), box("tfdt", tfdt, 0),
                                             box("trun", trun, 0, 0x701)}))}));
  };
  const Bytes moof = moofWith(uint32_t(moofWith(0).size() + 8));
  return cat({init, moof, box("mdat", payload)});
}

struct Result {
  size_t samples = 0;
  uint64_t bytes = 0;
  bool operator==(const Result&) const = default;
};

Result parseAll(const Bytes& file, size_t piece) {
  IsoBmffDocument d(1);
  for (size_t at = 0; at < file.size(); at += piece) {
    d.append(file.data() + at, std::min(piece, file.size() - at));
  }
  Result r;
  if (!d.parse() || !d.runChecks()) return r;
  for (auto s = d.beginSamples(), e = d.endSamples(); s != e; ++s) {
    orbel::abr::BufferCursor out =
        s->getBytes(orbel::abr::kRequestParameterSets | orbel::abr::kRequestStartCodes);
    ++r.samples;
    r.bytes += out.size();
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 11;
  const Bytes file = makeFragment(2500, 4000);
  const Result one = parseAll(file, file.size());
  const Result pieces = parseAll(file, 752);
  if (!(one == pieces) || one.samples != 2500) {
    std::fprintf(stderr, "the two parses differ: %zu/%llu against %zu/%llu samples/bytes\n",
                 one.samples, (unsigned long long)one.bytes, pieces.samples,
                 (unsigned long long)pieces.bytes);
    return 1;
  }
  std::vector<double> wholeMs, piecesMs;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    const Result a = parseAll(file, file.size());
    auto t1 = Clock::now();
    const Result b = parseAll(file, 752);
    auto t2 = Clock::now();
    if (!(a == one) || !(b == one)) return 1;
    wholeMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    piecesMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double w = median(wholeMs), p = median(piecesMs);
  std::printf(
      "fragment of %.1f MB, %zu samples: one piece %.2f ms, 752-byte pieces %.2f ms, "
      "ratio %.2f (aim < 2)\n",
      double(file.size()) / 1e6, one.samples, w, p, p / w);
  return p / w < 2 ? 0 : 2;
}
