#include "SbrSyntax.h"

#include <cstring>

#include "SbrHuffman.h"

namespace sentrava::aac {
namespace {

// The built-in FIXFIX grids for 16 time slots: one, two and four envelopes.
constexpr SbrGrid kFixFix1 = {0, 1, {0, 16}, {1}, -1, 1, {0, 16}};
constexpr SbrGrid kFixFix2 = {0, 2, {0, 8, 16}, {1, 1}, -1, 2, {0, 8, 16}};
constexpr SbrGrid kFixFix4 = {0, 4, {0, 4, 8, 12, 16}, {1, 1, 1, 1}, -1, 2, {0, 8, 16}};

// Bits of bs_pointer: ceil(log2(numEnv + 1)).
int pointerBits(int numEnv) {
  int bits = 0;
  while ((1 << bits) < numEnv + 1) ++bits;
  return bits;
}

std::uint32_t bits(SbrBitReader* r, int n) { return sbr_getbits(r, n); }

void finishNoiseBorders(SbrGrid* g, int middle) {
  g->numNoiseEnv = g->numEnv > 1 ? 2 : 1;
  g->noiseBorder[0] = g->envBorder[0];
  if (g->numNoiseEnv == 2) g->noiseBorder[1] = static_cast<std::uint8_t>(middle);
  g->noiseBorder[g->numNoiseEnv] = g->envBorder[g->numEnv];
}

// Reads bs_pointer and checks it; returns it or -1.
int readPointer(SbrBitReader* r, int numEnv) {
  const int pointer = static_cast<int>(bits(r, pointerBits(numEnv)));
  return pointer > numEnv ? -1 : pointer;
}

}  // namespace

int sbr_read_header(SbrHeader* header, SbrBitReader* reader, int elementKind) {
  const SbrHeader before = *header;
  header->ampRes = static_cast<std::uint8_t>(bits(reader, 1));
  header->startFreq = static_cast<std::uint8_t>(bits(reader, 4));
  header->stopFreq = static_cast<std::uint8_t>(bits(reader, 4));
  header->xoverBand = static_cast<std::uint8_t>(bits(reader, 3));
  bits(reader, 2);  // reserved
  const bool extra1 = bits(reader, 1) != 0;
  const bool extra2 = bits(reader, 1) != 0;
  header->channelMode = elementKind == 1 ? 2 : 1;
  if (extra1) {
    header->freqScale = static_cast<std::uint8_t>(bits(reader, 2));
    header->alterScale = static_cast<std::uint8_t>(bits(reader, 1));
    header->noiseBands = static_cast<std::uint8_t>(bits(reader, 2));
  } else {
    header->freqScale = 2;
    header->alterScale = 1;
    header->noiseBands = 2;
  }
  if (extra2) {
    header->limiterBands = static_cast<std::uint8_t>(bits(reader, 2));
    header->limiterGains = static_cast<std::uint8_t>(bits(reader, 2));
    header->interpolFreq = static_cast<std::uint8_t>(bits(reader, 1));
    header->smoothingMode = static_cast<std::uint8_t>(bits(reader, 1));
  } else {
    header->limiterBands = 2;
    header->limiterGains = 2;
    header->interpolFreq = 1;
    header->smoothingMode = 1;
  }
  const bool same = before.state == 2 && before.startFreq == header->startFreq &&
                    before.stopFreq == header->stopFreq && before.xoverBand == header->xoverBand &&
                    before.freqScale == header->freqScale &&
                    before.alterScale == header->alterScale &&
                    before.noiseBands == header->noiseBands;
  return same ? 0 : 1;
}

int sbr_read_grid(const SbrHeader& header, SbrGrid* grid, SbrBitReader* reader) {
  SbrGrid& g = *grid;
  std::memset(&g, 0, sizeof(g));
  g.frameClass = static_cast<std::uint8_t>(bits(reader, 2));
  const int slots = header.numTimeSlots;
  switch (static_cast<SbrFrameClass>(g.frameClass)) {
    case SbrFrameClass::kFixFix: {
      const int numEnv = 1 << bits(reader, 2);
      if (numEnv > 5) return 0;
      const bool res = bits(reader, 1) != 0;
      if (slots != 16) return 0;
      g = numEnv == 1 ? kFixFix1 : numEnv == 2 ? kFixFix2 : kFixFix4;
      if (!res) std::memset(g.freqRes, 0, sizeof(g.freqRes));
      return 1;
    }
    case SbrFrameClass::kFixVar: {
      const int varBord1 = static_cast<int>(bits(reader, 2));
      const int numRel1 = static_cast<int>(bits(reader, 2));
      const int numEnv = numRel1 + 1;
      g.numEnv = static_cast<std::uint8_t>(numEnv);
      int border = slots + varBord1;
      g.envBorder[numEnv] = static_cast<std::uint8_t>(border);
      for (int i = 0; i < numRel1; ++i) {
        border -= 2 * static_cast<int>(bits(reader, 2)) + 2;
        g.envBorder[numEnv - 1 - i] = static_cast<std::uint8_t>(border < 0 ? 0 : border);
      }
      g.envBorder[0] = 0;
      const int pointer = readPointer(reader, numEnv);
      if (pointer < 0) return 0;
      for (int e = numEnv - 1; e >= 0; --e)
        g.freqRes[e] = static_cast<std::uint8_t>(bits(reader, 1));
      g.transientEnv = static_cast<std::int8_t>(pointer ? numEnv + 1 - pointer : -1);
      finishNoiseBorders(&g, pointer > 1 ? g.envBorder[g.transientEnv] : g.envBorder[numEnv - 1]);
      return 1;
    }
    case SbrFrameClass::kVarFix: {
      const int varBord0 = static_cast<int>(bits(reader, 2));
      const int numRel0 = static_cast<int>(bits(reader, 2));
      const int numEnv = numRel0 + 1;
      g.numEnv = static_cast<std::uint8_t>(numEnv);
      int border = varBord0;
      g.envBorder[0] = static_cast<std::uint8_t>(border);
      for (int i = 0; i < numRel0; ++i) {
        border += 2 * static_cast<int>(bits(reader, 2)) + 2;
        g.envBorder[i + 1] = static_cast<std::uint8_t>(border > 255 ? 255 : border);
      }
      g.envBorder[numEnv] = static_cast<std::uint8_t>(slots);
      const int pointer = readPointer(reader, numEnv);
      if (pointer < 0) return 0;
      for (int e = 0; e < numEnv; ++e) g.freqRes[e] = static_cast<std::uint8_t>(bits(reader, 1));
      g.transientEnv = static_cast<std::int8_t>(pointer > 1 ? pointer - 1 : -1);
      const int middle = pointer == 0   ? g.envBorder[1]
                         : pointer == 1 ? g.envBorder[numEnv - 1]
                                        : g.envBorder[g.transientEnv];
      finishNoiseBorders(&g, middle);
      return 1;
    }
    case SbrFrameClass::kVarVar: {
      const int varBord0 = static_cast<int>(bits(reader, 2));
      const int varBord1 = static_cast<int>(bits(reader, 2));
      const int numRel0 = static_cast<int>(bits(reader, 2));
      const int numRel1 = static_cast<int>(bits(reader, 2));
      const int numEnv = numRel0 + numRel1 + 1;
      if (numEnv > 5) return 0;
      g.numEnv = static_cast<std::uint8_t>(numEnv);
      int border = varBord0;
      g.envBorder[0] = static_cast<std::uint8_t>(border);
      for (int i = 0; i < numRel0; ++i) {
        border += 2 * static_cast<int>(bits(reader, 2)) + 2;
        g.envBorder[i + 1] = static_cast<std::uint8_t>(border);
      }
      border = slots + varBord1;
      g.envBorder[numEnv] = static_cast<std::uint8_t>(border);
      for (int i = 0; i < numRel1; ++i) {
        border -= 2 * static_cast<int>(bits(reader, 2)) + 2;
        g.envBorder[numEnv - 1 - i] = static_cast<std::uint8_t>(border < 0 ? 0 : border);
      }
      const int pointer = readPointer(reader, numEnv);
      if (pointer < 0) return 0;
      for (int e = 0; e < numEnv; ++e) g.freqRes[e] = static_cast<std::uint8_t>(bits(reader, 1));
      g.transientEnv = static_cast<std::int8_t>(pointer ? numEnv + 1 - pointer : -1);
      finishNoiseBorders(&g, pointer > 1 ? g.envBorder[g.transientEnv] : g.envBorder[numEnv - 1]);
      return 1;
    }
  }
  return 0;
}

int sbr_check_grid(const SbrHeader& header, const SbrGrid& g) {
  const int numEnv = g.numEnv;
  if (numEnv < 1 || numEnv > 5 || g.numNoiseEnv < 1 || g.numNoiseEnv > 2) return 0;
  if (header.numTimeSlots != 16) return 0;
  const int first = g.envBorder[0], last = g.envBorder[numEnv];
  if (first >= last || first > 3 || last < 16 || last > 19) return 0;
  for (int e = 0; e < numEnv; ++e)
    if (g.envBorder[e] >= g.envBorder[e + 1]) return 0;
  if (g.transientEnv > numEnv) return 0;
  if (numEnv == 1 && g.numNoiseEnv > 1) return 0;
  if (g.noiseBorder[0] != first || g.noiseBorder[g.numNoiseEnv] != last) return 0;
  for (int q = 0; q < g.numNoiseEnv; ++q)
    if (g.noiseBorder[q] >= g.noiseBorder[q + 1]) return 0;
  for (int q = 0; q <= g.numNoiseEnv; ++q) {
    bool found = false;
    for (int e = 0; e <= numEnv; ++e) found = found || g.noiseBorder[q] == g.envBorder[e];
    if (!found) return 0;
  }
  return 1;
}

void sbr_read_dtdf(SbrFrameData* frame, SbrBitReader* reader) {
  for (int e = 0; e < frame->grid.numEnv; ++e)
    frame->dfEnv[e] = static_cast<std::uint8_t>(bits(reader, 1));
  for (int q = 0; q < frame->grid.numNoiseEnv; ++q)
    frame->dfNoise[q] = static_cast<std::uint8_t>(bits(reader, 1));
}

namespace {

void readInvf(const SbrHeader& header, SbrFrameData* frame, SbrBitReader* reader) {
  for (int i = 0; i < header.tables->numInvf; ++i)
    frame->invfMode[i] = static_cast<std::int32_t>(bits(reader, 2));
}

}  // namespace

int sbr_read_envelope(const SbrHeader& header, SbrFrameData* frame, SbrBitReader* reader) {
  const SbrGrid& g = frame->grid;
  const SbrFreqTables& t = *header.tables;
  int ampRes = header.ampRes;
  if (g.frameClass == 0 && g.numEnv == 1) ampRes = 0;
  frame->ampRes = ampRes;
  const bool balance = frame->coupling == 2;
  const int scale = balance ? 2 : 1;
  const std::int8_t* timeTree;
  const std::int8_t* freqTree;
  if (ampRes) {
    timeTree = sbrBookTree(balance ? SbrBook::kTEnvBal30 : SbrBook::kTEnv30);
    freqTree = sbrBookTree(balance ? SbrBook::kFEnvBal30 : SbrBook::kFEnv30);
  } else {
    timeTree = sbrBookTree(balance ? SbrBook::kTEnvBal15 : SbrBook::kTEnv15);
    freqTree = sbrBookTree(balance ? SbrBook::kFEnvBal15 : SbrBook::kFEnv15);
  }
  const int startBits = (ampRes ? 6 : 7) - (balance ? 1 : 0);
  int total = 0;
  for (int e = 0; e < g.numEnv; ++e) total += t.bandCount(g.freqRes[e]);
  if (total > kSbrMaxEnvValues) return 0;
  frame->numEnvValues = total;
  int pos = 0;
  for (int e = 0; e < g.numEnv; ++e) {
    const int n = t.bandCount(g.freqRes[e]);
    for (int i = 0; i < n; ++i) {
      int value;
      if (frame->dfEnv[e] == 0) {
        value = i == 0 ? static_cast<int>(bits(reader, startBits))
                       : sbr_huffman_decode(freqTree, reader);
      } else {
        value = sbr_huffman_decode(timeTree, reader);
      }
      frame->envelope[pos++] = static_cast<float>(value * scale);
    }
  }
  return 1;
}

void sbr_read_noise(const SbrHeader& header, SbrFrameData* frame, SbrBitReader* reader) {
  const int numNoise = header.tables->numNoise;
  const bool balance = frame->coupling == 2;
  const int scale = balance ? 2 : 1;
  const std::int8_t* timeTree = sbrBookTree(balance ? SbrBook::kTNoiseBal30 : SbrBook::kTNoise30);
  const std::int8_t* freqTree = sbrBookTree(balance ? SbrBook::kFEnvBal30 : SbrBook::kFEnv30);
  int pos = 0;
  for (int q = 0; q < frame->grid.numNoiseEnv; ++q) {
    for (int i = 0; i < numNoise; ++i) {
      int value;
      if (frame->dfNoise[q] == 0) {
        value = i == 0 ? static_cast<int>(bits(reader, 5)) : sbr_huffman_decode(freqTree, reader);
      } else {
        value = sbr_huffman_decode(timeTree, reader);
      }
      frame->noise[pos++] = static_cast<float>(value * scale);
    }
  }
}

void sbr_read_sinusoids(const SbrHeader& header, SbrFrameData* frame, SbrBitReader* reader) {
  std::memset(frame->addHarmonic, 0, sizeof(frame->addHarmonic));
  if (!bits(reader, 1)) return;
  for (int i = 0; i < header.tables->numHigh; ++i)
    frame->addHarmonic[i] = static_cast<std::uint8_t>(bits(reader, 1));
}

int sbr_read_extended_data(SbrHeader* header, const SbrPsSink* ps, SbrBitReader* reader) {
  if (!bits(reader, 1)) return 1;
  int size = static_cast<int>(bits(reader, 4));
  if (size == 15) size += static_cast<int>(bits(reader, 8));
  int left = 8 * size;
  bool psRead = false;
  while (left > 7) {
    const int id = static_cast<int>(bits(reader, 2));
    left -= 2;
    if (id == 2 && !ps) return 0;  // parametric stereo in a channel pair
    if (id == 2 && !psRead && ps->read) {
      left -= ps->read(ps->context, reader, left);
      psRead = true;
      header->channelMode = 3;
    } else {
      sbr_skip_bits(reader, left);
      left = 0;
    }
  }
  if (left > 0) sbr_skip_bits(reader, left);
  return 1;
}

int sbr_read_single_channel(SbrHeader* header, SbrFrameData* frame, const SbrPsSink* ps,
                            SbrBitReader* reader) {
  if (bits(reader, 1)) bits(reader, 4);
  frame->coupling = 0;
  if (!sbr_read_grid(*header, &frame->grid, reader) || !sbr_check_grid(*header, frame->grid))
    return 0;
  sbr_read_dtdf(frame, reader);
  if (frame->dfEnv[0] == 0) header->frameError = 0;
  readInvf(*header, frame, reader);
  if (!sbr_read_envelope(*header, frame, reader)) return 0;
  sbr_read_noise(*header, frame, reader);
  sbr_read_sinusoids(*header, frame, reader);
  static const SbrPsSink kNoReader{};
  return sbr_read_extended_data(header, ps ? ps : &kNoReader, reader);
}

int sbr_read_channel_pair(SbrHeader* header, SbrFrameData* frame0, SbrFrameData* frame1,
                          SbrBitReader* reader) {
  if (bits(reader, 1)) bits(reader, 8);
  if (header->channelMode != 2) {
    header->state = 1;
    return 0;
  }
  const bool coupled = bits(reader, 1) != 0;
  frame0->coupling = coupled ? 1 : 0;
  frame1->coupling = coupled ? 2 : 0;
  if (!sbr_read_grid(*header, &frame0->grid, reader) || !sbr_check_grid(*header, frame0->grid))
    return 0;
  if (coupled) {
    frame1->grid = frame0->grid;
  } else if (!sbr_read_grid(*header, &frame1->grid, reader) ||
             !sbr_check_grid(*header, frame1->grid)) {
    return 0;
  }
  sbr_read_dtdf(frame0, reader);
  sbr_read_dtdf(frame1, reader);
  if (frame0->dfEnv[0] == 0 && frame1->dfEnv[0] == 0) header->frameError = 0;
  readInvf(*header, frame0, reader);
  if (coupled) {
    std::memcpy(frame1->invfMode, frame0->invfMode, sizeof(frame0->invfMode));
    if (!sbr_read_envelope(*header, frame0, reader)) return 0;
    sbr_read_noise(*header, frame0, reader);
    if (!sbr_read_envelope(*header, frame1, reader)) return 0;
    sbr_read_noise(*header, frame1, reader);
  } else {
    readInvf(*header, frame1, reader);
    if (!sbr_read_envelope(*header, frame0, reader)) return 0;
    if (!sbr_read_envelope(*header, frame1, reader)) return 0;
    sbr_read_noise(*header, frame0, reader);
    sbr_read_noise(*header, frame1, reader);
  }
  sbr_read_sinusoids(*header, frame0, reader);
  sbr_read_sinusoids(*header, frame1, reader);
  return sbr_read_extended_data(header, nullptr, reader);
}

}  // namespace sentrava::aac
