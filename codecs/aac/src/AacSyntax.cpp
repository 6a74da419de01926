#include "AacSyntax.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "AacBitReader.h"
#include "AacDecoder.h"
#include "AacHuffman.h"
#include "AacSpectrum.h"
#include "AacVector.h"
#include "host/TspOs.h"

namespace sentrava::aac {
namespace {

enum ElementId : int {
  kIdSce = 0,
  kIdCpe = 1,
  kIdCce = 2,
  kIdLfe = 3,
  kIdDse = 4,
  kIdPce = 5,
  kIdFil = 6,
  kIdEnd = 7,
};

constexpr int kExtSbrData = 13;
constexpr int kExtSbrDataCrc = 14;
constexpr int kBlockFloats = 3 * 1024;

bool isIntensity(int cb) { return cb == kIntensityOutOfPhase || cb == kIntensityInPhase; }

// Escape value of codebook 11 for a magnitude of 16: N 1-bits, a 0-bit, then N + 4 bits.
int readEscape(AacBitReader& r, int* value) {
  int n = 0;
  while (r.readBit()) {
    if (++n > 8) return kAacCorrupt;
  }
  *value = (1 << (n + 4)) + static_cast<int>(r.read(n + 4));
  return kAacOk;
}

}  // namespace

int readProgramConfigElement(AacBitReader& r) {
  r.read(4);  // element_instance_tag
  r.read(2);  // object_type
  r.read(4);  // sampling_frequency_index
  int front = static_cast<int>(r.read(4));
  int side = static_cast<int>(r.read(4));
  int back = static_cast<int>(r.read(4));
  int lfe = static_cast<int>(r.read(2));
  int assoc = static_cast<int>(r.read(3));
  int cc = static_cast<int>(r.read(4));
  if (r.read(1)) r.read(4);  // mono_mixdown
  if (r.read(1)) r.read(4);  // stereo_mixdown
  if (r.read(1)) r.read(3);  // matrix_mixdown_idx and pseudo_surround_enable
  for (int i = 0; i < front + side + back; ++i) r.read(5);  // is_cpe, tag_select
  for (int i = 0; i < lfe + assoc; ++i) r.read(4);
  for (int i = 0; i < cc; ++i) r.read(5);
  r.byteAlign();
  int comment = static_cast<int>(r.read(8));
  for (int i = 0; i < comment && !r.isOverrun(); ++i) r.read(8);
  if (r.isOverrun()) return kAacCorrupt;
  return front + side + back + lfe;
}

AacElementList::AacElementList(AacDecoder* decoder) : decoder_(decoder) {
  for (int cb = 1; cb <= 11; ++cb) books_[cb] = &spectralCodebook(cb);
}

// A channel's slot and buffers, made when a frame first needs it.
bool AacElementList::allocateSlot(int i) {
  auto* slot = new (std::nothrow) AacChannelSlot;
  auto* ch = new (std::nothrow) AacChannel;
  float* block = static_cast<float*>(TspOs::calloc(kBlockFloats, sizeof(float)));
  if (!slot || !ch || !block) {
    delete slot;
    delete ch;
    TspOs::free(block);
    return false;
  }
  ch->decoder = decoder_;
  ch->block = block;
  ch->timeOut = block;
  ch->spectrum = block + 1024;
  ch->overlap = block + 2048;
  slot->channel = ch;
  slots_[i] = slot;
  return true;
}

AacElementList::~AacElementList() {
  for (AacChannelSlot* slot : slots_) {
    if (!slot) continue;
    TspOs::free(slot->channel->block);
    delete slot->channel;
    delete slot;
  }
}

void AacElementList::resetChannels() {
  for (int i = 0; i < allocated_; ++i) {
    if (slots_[i]) TspOs::fillFast(slots_[i]->channel->block, 0, kBlockFloats * sizeof(float));
  }
}

int AacElementList::nextChannel(AacChannelSlot** slot) {
  if (cursor_ >= count_) return 1;
  *slot = slots_[cursor_++];
  return 0;
}

int AacElementList::takeSlot(AacChannelSlot** slot) {
  // More channels than slots is a corrupt block, not a request for more input.
  if (cursor_ >= kSlots) return kAacCorrupt;
  if (!slots_[cursor_] && !allocateSlot(cursor_)) return kAacNoMemory;
  *slot = slots_[cursor_++];
  allocated_ = std::max(allocated_, cursor_);
  (*slot)->channel->sbrPayload.elementKind = -1;
  (*slot)->channel->sbrPayload.extensionType = -1;
  (*slot)->channel->sbrPayload.byteCount = 0;
  return kAacOk;
}

int AacElementList::parseRawDataBlock(AacBitReader& r) {
  AacDecoder& d = *decoder_;
  cursor_ = 0;
  count_ = 0;
  sbrPresent_ = 0;
  int previous = kIdEnd;
  AacChannelSlot* previousSlot = nullptr;
  const bool latm = d.transport == AacTransport::kLatm;
  for (;;) {
    int id = static_cast<int>(r.read(3));
    if (r.isOverrun()) return latm ? kAacCorrupt : kAacNeedMore;
    if (id == kIdEnd) break;
    int result = kAacOk;
    int first = cursor_;
    bool covered = false;
    switch (id) {
      case kIdSce:
      case kIdLfe:
        if (d.crcPresent) r.crcStart(192);
        covered = true;
        result = parseSingle(r, id == kIdSce ? kSingle : kLfe);
        break;
      case kIdCpe:
        if (d.crcPresent) r.crcStart(192);
        covered = true;
        result = parsePair(r);
        break;
      case kIdCce: result = kAacUnsupported; break;
      case kIdDse:
        if (d.crcPresent) r.crcStart(0);
        covered = true;
        result = parseDataStream(r);
        break;
      case kIdPce:
        if (d.crcPresent) r.crcStart(0);
        covered = true;
        result = parseProgramConfig(r);
        break;
      case kIdFil: result = parseFill(r, previous, previousSlot); break;
      default: break;
    }
    if (covered && d.crcPresent) r.crcFinish();
    if (r.isOverrun()) return latm ? kAacCorrupt : kAacNeedMore;
    if (result < 0) {
      if (d.transport == AacTransport::kRawOrAdts) {
        d.transport = AacTransport::kAdts;
        return kAacNeedMore;
      }
      return result;
    }
    previous = id;
    previousSlot = (id == kIdSce || id == kIdCpe) ? slots_[first] : nullptr;
  }
  const bool bad =
      count_ == 0 ||
      (d.crcPresent && r.crcValue() != static_cast<std::uint32_t>(d.adtsHeader.crcCheck));
  if (d.transport == AacTransport::kRawOrAdts) {
    // The first block decides: raw blocks from now on, or ADTS framing (an ADTS header reads as
    // an immediate ID_END, so a block without channels counts as a failure too).
    d.transport = bad ? AacTransport::kAdts : AacTransport::kRaw;
    return bad ? kAacNeedMore : kAacOk;
  }
  if (bad) return kAacCorrupt;
  return kAacOk;
}

int AacElementList::parseSingle(AacBitReader& r, int kind) {
  AacChannelSlot* slot;
  int result = takeSlot(&slot);
  if (result < 0) return result;
  r.read(4);  // element_instance_tag
  slot->channel->elementKind = kind;
  slot->channel->ms.maskPresent = 0;
  result = parseStream(r, *slot, false);
  if (result < 0) return result;
  count_ += 1;
  return kAacOk;
}

int AacElementList::parsePair(AacBitReader& r) {
  AacDecoder& d = *decoder_;
  AacChannelSlot* s0;
  AacChannelSlot* s1;
  int result = takeSlot(&s0);
  if (result < 0) return result;
  result = takeSlot(&s1);
  if (result < 0) return result;
  AacChannel& c0 = *s0->channel;
  AacChannel& c1 = *s1->channel;
  r.read(4);  // element_instance_tag
  int commonWindow = static_cast<int>(r.read(1));
  c0.elementKind = kPairFirst;
  c1.elementKind = kPairSecond;
  c0.ms.maskPresent = 0;
  c1.ms.maskPresent = 0;
  if (commonWindow) {
    result = parseIcsInfo(r, c0, &c1);
    if (result < 0) return result;
    c1.windowSequence = c0.windowSequence;
    c1.windowShape = c0.windowShape;
    c1.numSwb = c0.numSwb;
    c1.maxSfb = c0.maxSfb;
    c1.bands = c0.bands;
    c1.numGroups = c0.numGroups;
    std::memcpy(c1.groupLength, c0.groupLength, sizeof(c0.groupLength));
    c1.prediction.present = c0.prediction.present;
    c1.prediction.reset = c0.prediction.reset;
    c1.prediction.resetGroup = c0.prediction.resetGroup;
    c1.prediction.limit = c0.prediction.limit;
    std::memcpy(c1.prediction.used, c0.prediction.used, sizeof(c0.prediction.used));
    int mask = static_cast<int>(r.read(2));
    if (mask == 3) return kAacCorrupt;
    c0.ms.maskPresent = mask;
    if (mask == 1) {
      for (int g = 0; g < c0.numGroups; ++g)
        for (int sfb = 0; sfb < c0.maxSfb; ++sfb)
          c0.ms.used[g][sfb] = static_cast<std::uint8_t>(r.read(1));
    }
  }
  result = parseStream(r, *s0, commonWindow != 0);
  if (result < 0) return result;
  if (d.crcPresent && r.crcActive() && r.crcLimit() != 0 &&
      r.crcCount() < static_cast<std::uint32_t>(r.crcLimit())) {
    // The element's 192-bit window reaches into the second channel: feed it once.
    r.save2();
    parseStream(r, *s1, commonWindow != 0);
    r.restore2();
    r.crcFinish();
  }
  if (d.crcPresent) r.crcStart(128);
  result = parseStream(r, *s1, commonWindow != 0);
  if (result < 0) return result;
  count_ += 2;
  return kAacOk;
}

int AacElementList::parseIcsInfo(AacBitReader& r, AacChannel& ch, AacChannel* second) {
  AacDecoder& d = *decoder_;
  if (r.read(1)) return kAacCorrupt;  // ics_reserved_bit
  ch.windowSequence = static_cast<int>(r.read(2));
  ch.windowShape = static_cast<int>(r.read(1));
  ch.numGroups = 1;
  std::memset(ch.groupLength, 0, sizeof(ch.groupLength));
  ch.groupLength[0] = 1;
  if (ch.windowSequence == kEightShort) {
    ch.bands = &shortBands(d.sfIndex);
    ch.numSwb = ch.bands->count;
    ch.maxSfb = static_cast<int>(r.read(4));
    int grouping = static_cast<int>(r.read(7));
    if (ch.maxSfb > ch.numSwb) return kAacCorrupt;
    for (int bit = 6; bit >= 0; --bit) {
      if ((grouping >> bit) & 1) {
        ++ch.groupLength[ch.numGroups - 1];
      } else {
        ch.groupLength[ch.numGroups++] = 1;
      }
    }
    ch.prediction.present = 0;
    return kAacOk;
  }
  ch.bands = &longBands(d.sfIndex);
  ch.numSwb = ch.bands->count;
  ch.maxSfb = static_cast<int>(r.read(6));
  if (ch.maxSfb > ch.numSwb) return kAacCorrupt;
  const bool main = d.objectTypeInUse == 1;
  if (main) {
    ch.prediction.present = 0;
    ch.prediction.reset = 0;
    ch.prediction.limit = std::min(ch.maxSfb, predictionMaxBands(d.sfIndex));
  } else {
    ch.ltp.present = 0;
    if (second) second->ltp.present = 0;
  }
  if (!r.read(1)) return kAacOk;  // predictor_data_present
  if (main) {
    ch.prediction.present = 1;
    ch.prediction.reset = static_cast<int>(r.read(1));
    if (ch.prediction.reset) {
      ch.prediction.resetGroup = static_cast<int>(r.read(5));
      if (ch.prediction.resetGroup == 0 || ch.prediction.resetGroup == 31) return kAacCorrupt;
    }
    for (int sfb = 0; sfb < ch.prediction.limit; ++sfb)
      ch.prediction.used[sfb] = static_cast<std::uint8_t>(r.read(1));
    return kAacOk;
  }
  // Long-term prediction side information: kept, not applied.
  auto readLtp = [&](AacChannel& c) {
    c.ltp.present = static_cast<int>(r.read(1));
    if (!c.ltp.present) return;
    c.ltp.lag = static_cast<int>(r.read(11));
    c.ltp.coefficient = static_cast<int>(r.read(3));
    c.ltp.bandCount = std::min(ch.maxSfb, 40);
    for (int sfb = 0; sfb < c.ltp.bandCount; ++sfb)
      c.ltp.used[sfb] = static_cast<std::uint8_t>(r.read(1));
  };
  readLtp(ch);
  if (second) readLtp(*second);
  return kAacOk;
}

int AacElementList::parseStream(AacBitReader& r, AacChannelSlot& slot, bool commonWindow) {
  AacChannel& ch = *slot.channel;
  slot.globalGain = static_cast<int>(r.read(8));
  int result;
  if (!commonWindow) {
    result = parseIcsInfo(r, ch, nullptr);
    if (result < 0) return result;
  }
  result = parseSections(r, ch);
  if (result < 0) return result;
  result = parseScaleFactors(r, slot);
  if (result < 0) return result;
  slot.pulseDataPresent = static_cast<int>(r.read(1));
  if (slot.pulseDataPresent) {
    result = parsePulses(r, slot);
    if (result < 0) return result;
  }
  if (r.read(1)) {
    result = parseTns(r, ch);
    if (result < 0) return result;
  } else {
    ch.tns.present = 0;
  }
  slot.gainControlDataPresent = static_cast<int>(r.read(1));
  if (slot.gainControlDataPresent) return kAacUnsupported;
  if (r.isOverrun()) return kAacOk;  // the caller turns this into a request for more input
  result = parseSpectrum(r, slot);
  if (result < 0) return result;
  if (slot.pulseDataPresent) return applyPulses(slot);
  return kAacOk;
}

int AacElementList::parseSections(AacBitReader& r, AacChannel& ch) {
  const bool shortWindow = ch.windowSequence == kEightShort;
  const int lengthBits = shortWindow ? 3 : 5;
  const int escape = (1 << lengthBits) - 1;
  ch.codebooksUsed = 0;
  for (int g = 0; g < ch.numGroups; ++g) {
    int k = 0;
    while (k < ch.maxSfb) {
      int cb = static_cast<int>(r.read(4));
      if (cb == 12) return kAacCorrupt;
      if (isIntensity(cb) && ch.elementKind != kPairSecond) return kAacCorrupt;
      int length = 0;
      int increment;
      do {
        increment = static_cast<int>(r.read(lengthBits));
        length += increment;
        if (r.isOverrun()) return kAacOk;
      } while (increment == escape && length <= ch.maxSfb);
      // A section of no bands would never end the loop.
      if (length == 0 || k + length > ch.maxSfb) return kAacCorrupt;
      std::memset(&ch.codebook[g][k], cb, static_cast<std::size_t>(length));
      ch.codebooksUsed |= 1u << cb;
      k += length;
    }
  }
  return kAacOk;
}

namespace {

// The shared reader's state in locals for a loop of reads (so that it stays in registers):
// taken from `shared` and given back by store(). While eight bytes remain it refills as the
// shared reader does; nearer the end the shared reader refills itself (with its 1-bits past
// the end).
struct LocalBits {
  bits::BitReader& shared;
  std::uint64_t cache;
  std::int32_t count;
  const std::uint8_t* next;

  explicit LocalBits(bits::BitReader& b) : shared(b) { load(); }
  // Takes the shared reader's state (after reads on it).
  void load() {
    cache = shared.cache;
    count = shared.count;
    next = shared.next;
  }
  void store() {
    shared.cache = cache;
    shared.count = count;
    shared.next = next;
  }
  // At least 56 bits in view.
  void refill() {
    if (shared.end - next >= 8) {
      cache |= bits::loadBigEndian64(next) >> count;
      next += (63 - count) >> 3;
      count |= 56;
    } else {
      store();
      shared.refill();
      load();
    }
  }
  std::uint32_t top32() const { return static_cast<std::uint32_t>(cache >> 32); }
  void consume(int n) {
    cache <<= n;
    count -= n;
  }
  // As the shared reader's overrun(): fill bytes are counted only by its own refills.
  bool overrun() const { return 8 * shared.pastEnd > count; }
};

// Where scale factor codewords come from: the shared reader itself through the direct lookup,
// or AacBitReader's reads through the tree (see parseSpectrum).
struct DirectScaleFactors {
  LocalBits& b;
  const CodebookLookup lookup;
  int symbol() {
    // Scale factor codewords are mostly a few bits long: most looks need no refill.
    if (b.count < 32) b.refill();
    const std::uint32_t e = lookup.find(b.top32());
    b.consume(CodebookLookup::length(e));
    return static_cast<int>(CodebookLookup::index(e));
  }
  int read(int n) {
    if (b.count < 32) b.refill();
    const int value = static_cast<int>(b.top32() >> (32 - n));
    b.consume(n);
    return value;
  }
  bool overrun() const { return b.overrun(); }
};

struct TreeScaleFactors {
  AacBitReader& r;
  const HuffmanTree& tree;
  int symbol() { return decodeSymbol(r, tree); }
  int read(int n) { return static_cast<int>(r.read(n)); }
  bool overrun() const { return r.isOverrun(); }
};

// Scale factors, intensity positions and noise energies of one channel, each coded as the
// difference from the one before of its kind.
template <class Source>
int readScaleFactors(Source& in, AacChannelSlot& slot) {
  AacChannel& ch = *slot.channel;
  int scale = slot.globalGain;
  int intensity = 0;
  int noise = slot.globalGain - 346;
  bool firstNoise = true;
  for (int g = 0; g < ch.numGroups; ++g) {
    for (int sfb = 0; sfb < ch.maxSfb; ++sfb) {
      int cb = ch.codebook[g][sfb];
      if (cb == kZeroCodebook) {
        ch.value[g][sfb] = 0;
        continue;
      }
      if (cb == kNoiseCodebook && firstNoise) {
        firstNoise = false;
        noise += in.read(9);
        ch.value[g][sfb] = static_cast<std::int16_t>(noise);
        continue;
      }
      int symbol = in.symbol();
      if (symbol < 0) return kAacCorrupt;
      int delta = symbol - 60;
      if (cb == kNoiseCodebook) {
        noise += delta;
        ch.value[g][sfb] = static_cast<std::int16_t>(noise);
      } else if (isIntensity(cb)) {
        intensity += delta;
        ch.value[g][sfb] = static_cast<std::int16_t>(intensity);
      } else {
        scale += delta;
        if (scale < 0 || scale > 255) return kAacCorrupt;
        ch.value[g][sfb] = static_cast<std::int16_t>(scale);
      }
      if (in.overrun()) return kAacOk;
    }
  }
  return kAacOk;
}

}  // namespace

int AacElementList::parseScaleFactors(AacBitReader& r, AacChannelSlot& slot) {
  const CodebookLookup& lookup = scaleFactorLookup();
  if (r.sharedReads() && lookup.entries) {
    bits::BitReader shared = r.shared();
    LocalBits b(shared);
    DirectScaleFactors in{b, lookup};
    const int result = readScaleFactors(in, slot);
    b.store();
    r.shared() = shared;
    return result;
  }
  TreeScaleFactors in{r, scaleFactorTree()};
  return readScaleFactors(in, slot);
}

int AacElementList::parsePulses(AacBitReader& r, AacChannelSlot& slot) {
  if (slot.channel->windowSequence == kEightShort) return kAacCorrupt;
  slot.numberPulse = static_cast<int>(r.read(2));
  slot.pulseStartSfb = static_cast<int>(r.read(6));
  for (int i = 0; i <= slot.numberPulse; ++i) {
    slot.pulseOffset[i] = static_cast<int>(r.read(5));
    slot.pulseAmp[i] = static_cast<int>(r.read(4));
  }
  return kAacOk;
}

int AacElementList::parseTns(AacBitReader& r, AacChannel& ch) {
  AacDecoder& d = *decoder_;
  TnsInfo& t = ch.tns;
  const bool shortWindow = ch.windowSequence == kEightShort;
  const int windows = shortWindow ? 8 : 1;
  t.present = 1;
  t.maxOrder = shortWindow ? 7 : (d.objectTypeInUse == 1 ? 20 : 12);
  t.maxBand = tnsMaxBands(d.sfIndex, shortWindow, d.objectTypeInUse == 3);
  for (int w = 0; w < windows; ++w) {
    t.nFilt[w] = static_cast<int>(r.read(shortWindow ? 1 : 2));
    if (!t.nFilt[w]) continue;
    t.coefRes[w] = static_cast<int>(r.read(1));
    for (int f = 0; f < t.nFilt[w]; ++f) {
      TnsFilter& filter = t.filter[w][f];
      filter.length = static_cast<int>(r.read(shortWindow ? 4 : 6));
      filter.order = static_cast<int>(r.read(shortWindow ? 3 : 5));
      if (!filter.order) continue;
      filter.direction = static_cast<int>(r.read(1));
      filter.compress = static_cast<int>(r.read(1));
      const int bits = 3 + t.coefRes[w] - filter.compress;
      for (int i = 0; i < filter.order; ++i) {
        int raw = static_cast<int>(r.read(bits));
        if (raw & (1 << (bits - 1))) raw -= 1 << bits;
        filter.coef[i] = static_cast<std::uint8_t>(raw + 50);
      }
    }
  }
  return kAacOk;
}

namespace {

// Four values at a time through SSE2 where the build has it (AacVector.h; both give the same
// results, tests/AacKernelLevelsTest.cpp).
#if SENTRAVA_AAC_SSE2
using SpectralVec = Sse2Vec;
#else
using SpectralVec = PlainVec;
#endif

// What one band of spectral data is decoded with.
struct BandDecoding {
  const SpectralCodebook* book;
  const float* small;  // smallDequantised() + 16: indexed by the value
  const float* large;  // dequantisedMagnitudes(): indexed by the magnitude, to 8191
  float gain;
};

// Stores Dim values of one codeword: quantised into q, dequantised into x.
template <int Dim, bool Escape>
inline void storeValues(const BandDecoding& d, const int* v, std::int32_t* q, float* x) {
  for (int j = 0; j < Dim; ++j) {
    q[j] = v[j];
    if (Escape && (v[j] > 16 || v[j] < -16)) {
      const float magnitude = d.large[v[j] < 0 ? -v[j] : v[j]];
      x[j] = (v[j] < 0 ? -magnitude : magnitude) * d.gain;
    } else {
      x[j] = d.small[v[j]] * d.gain;
    }
  }
}

// One band of one window through the codebook's direct lookup on the shared reader itself:
// each codeword, its sign bits (one per non-zero value of an unsigned codebook, the first
// value's first) and an escape's bits come from one look at the next 32 bits. Past the end of
// the buffer the reader yields 1-bits, as every read of AacBitReader does, and the caller sees
// the overrun. 0, or kAacCorrupt for an escape of more than eight 1-bits.
//
// Without escapes a codeword and its sign bits take at most 20 bits (codebook 3: 16 + 4), so one
// refill (56 bits or more) serves two codewords: the second look still has 32 bits in view.
template <int Dim, bool Unsigned, bool Escape>
int decodeBandDirect(LocalBits& b, const BandDecoding& d, std::int32_t* q, float* x, int width) {
  const CodebookLookup lookup = d.book->lookup;
  const std::uint32_t* signedValues = d.book->signedValues;
  // One codeword at k from the bits in view; 0, or kAacCorrupt.
  auto one = [&](int k) {
    const std::uint32_t next = b.top32();
    const std::uint32_t e = lookup.find(next);
    int used = CodebookLookup::length(e);
    std::uint32_t index = CodebookLookup::index(e);
    if (Unsigned) {
      // The sign bits after the codeword pick its signed values.
      const int n = CodebookLookup::nonZero(e);
      const std::uint32_t signs =
          static_cast<std::uint32_t>((std::uint64_t(std::uint32_t(next << used)) << n) >> 32);
      used += n;
      index = index << Dim | signs;
    }
    b.consume(used);
    const std::uint32_t packed = signedValues[index];
    if constexpr (Dim == 4) {
      // Codebooks 1 to 4: values from -2 to 2, no escapes.
      SpectralVec::dequantiseFour(packed, d.gain, d.small[2], q + k, x + k);
      return kAacOk;
    }
    int v[Dim];
    for (int j = 0; j < Dim; ++j) v[j] = static_cast<std::int8_t>(packed >> (8 * j));
    if (Escape) {
      for (int j = 0; j < Dim; ++j) {
        if (v[j] != 16 && v[j] != -16) continue;
        // N 1-bits (N at most 8), a 0-bit, then N + 4 bits.
        b.refill();
        const std::uint32_t bits = b.top32();
        const int ones = std::countl_one(bits);
        if (ones > 8) return kAacCorrupt;
        const int value =
            (1 << (ones + 4)) + static_cast<int>((bits << (ones + 1)) >> (32 - (ones + 4)));
        b.consume(2 * ones + 5);
        v[j] = v[j] < 0 ? -value : value;
      }
    }
    storeValues<Dim, Escape>(d, v, q + k, x + k);
    return kAacOk;
  };
  int k = 0;
  if constexpr (!Escape) {
    for (; k + 2 * Dim <= width; k += 2 * Dim) {
      b.refill();
      one(k);
      one(k + Dim);
    }
  }
  for (; k < width; k += Dim) {
    b.refill();
    if (one(k) < 0) return kAacCorrupt;
  }
  return kAacOk;
}

int decodeDirect(int cb, LocalBits& b, const BandDecoding& d, std::int32_t* q, float* x,
                 int width) {
  switch (cb) {
    case 1:
    case 2: return decodeBandDirect<4, false, false>(b, d, q, x, width);
    case 3:
    case 4: return decodeBandDirect<4, true, false>(b, d, q, x, width);
    case 5:
    case 6: return decodeBandDirect<2, false, false>(b, d, q, x, width);
    case 11: return decodeBandDirect<2, true, true>(b, d, q, x, width);
    default: return decodeBandDirect<2, true, false>(b, d, q, x, width);
  }
}

// The same through AacBitReader's own reads, bit by bit through the tree (the CRC running, or
// an overrun already flagged).
template <int Dim, bool Unsigned, bool Escape>
int decodeBandByBits(AacBitReader& r, const BandDecoding& d, std::int32_t* q, float* x, int width) {
  const SpectralCodebook& book = *d.book;
  for (int k = 0; k < width; k += Dim) {
    const int symbol = decodeSymbol(r, book.tree);
    if (symbol < 0 || symbol >= book.codewordCount) return kAacCorrupt;
    const std::int8_t* values = book.values + symbol * Dim;
    int v[Dim];
    for (int j = 0; j < Dim; ++j) {
      v[j] = values[j];
      if (Unsigned && v[j] && r.readBit()) v[j] = -v[j];
    }
    if (Escape) {
      for (int j = 0; j < Dim; ++j) {
        if (v[j] != 16 && v[j] != -16) continue;
        int value;
        if (readEscape(r, &value) < 0) return kAacCorrupt;
        v[j] = v[j] < 0 ? -value : value;
      }
    }
    storeValues<Dim, Escape>(d, v, q + k, x + k);
  }
  return kAacOk;
}

int decodeByBits(int cb, AacBitReader& r, const BandDecoding& d, std::int32_t* q, float* x,
                 int width) {
  switch (cb) {
    case 1:
    case 2: return decodeBandByBits<4, false, false>(r, d, q, x, width);
    case 3:
    case 4: return decodeBandByBits<4, true, false>(r, d, q, x, width);
    case 5:
    case 6: return decodeBandByBits<2, false, false>(r, d, q, x, width);
    case 11: return decodeBandByBits<2, true, true>(r, d, q, x, width);
    default: return decodeBandByBits<2, true, false>(r, d, q, x, width);
  }
}

}  // namespace

// The spectral data, dequantised as it is decoded (inverse quantisation: sign(q) |q|^(4/3)
// times the band's scale factor gain); bands of codebooks 0 and 12 to 15 stay zero for the
// tools that fill them.
int AacElementList::parseSpectrum(AacBitReader& r, AacChannelSlot& slot) {
  AacChannel& ch = *slot.channel;
  std::int32_t* quant = slot.quant;
  float* spectrum = ch.spectrum;
  std::memset(quant, 0, sizeof(slot.quant));
  std::memset(spectrum, 0, 1024 * sizeof(float));
  const BandTable& bands = *ch.bands;
  const int windowLength = ch.windowSequence == kEightShort ? 128 : 1024;
  const float* small = smallDequantised() + 16;
  const float* gains = scaleFactorGains();
  const float* large = dequantisedMagnitudes();
  // Straight on the shared reader (a copy held here, stored back at the end) unless the CRC
  // must see the bits.
  const bool direct = r.sharedReads();
  bits::BitReader shared = r.shared();
  LocalBits b(shared);
  int result = kAacOk;
  int window = 0;
  for (int g = 0; g < ch.numGroups && result == kAacOk; ++g) {
    const int groupLength = ch.groupLength[g];
    for (int sfb = 0; sfb < ch.maxSfb && result == kAacOk; ++sfb) {
      const int cb = ch.codebook[g][sfb];
      if (cb < 1 || cb > 11) continue;
      const BandDecoding d{books_[cb], small, large,
                           gains[std::clamp<int>(ch.value[g][sfb], 0, 255)]};
      const int width = bands.width[sfb];
      for (int w = 0; w < groupLength; ++w) {
        const int at = (window + w) * windowLength + bands.offset[sfb];
        if (direct && d.book->lookup.entries && d.book->signedValues) {
          result = decodeDirect(cb, b, d, quant + at, spectrum + at, width);
          if (result == kAacOk && b.overrun()) result = kAacNeedMore;
        } else {
          if (direct) {
            b.store();
            r.shared() = shared;
          }
          result = decodeByBits(cb, r, d, quant + at, spectrum + at, width);
          if (result == kAacOk && r.isOverrun()) result = kAacNeedMore;
          shared = r.shared();
          b.load();
        }
        if (result != kAacOk) break;
      }
    }
    window += groupLength;
  }
  if (direct) {
    b.store();
    r.shared() = shared;
  }
  // An overrun is the caller's to see.
  return result == kAacNeedMore ? kAacOk : result;
}

int AacElementList::applyPulses(AacChannelSlot& slot) {
  const BandTable& bands = *slot.channel->bands;
  if (slot.pulseStartSfb > bands.count) return kAacCorrupt;
  int k = bands.offset[slot.pulseStartSfb];
  if (k > 1023) return kAacCorrupt;
  for (int i = 0; i <= slot.numberPulse; ++i) {
    k += slot.pulseOffset[i];
    if (k > 1023) return kAacCorrupt;
    std::int32_t& q = slot.quant[k];
    q = q >= 0 ? q + slot.pulseAmp[i] : q - slot.pulseAmp[i];
  }
  return kAacOk;
}

int AacElementList::parseDataStream(AacBitReader& r) {
  r.read(4);  // element_instance_tag
  int align = static_cast<int>(r.read(1));
  int count = static_cast<int>(r.read(8));
  if (count == 255) count += static_cast<int>(r.read(8));
  if (align) r.byteAlign();
  for (int i = 0; i < count && !r.isOverrun(); ++i) r.read(8);
  return kAacOk;
}

int AacElementList::parseProgramConfig(AacBitReader& r) {
  int result = readProgramConfigElement(r);
  return result < 0 && !r.isOverrun() ? result : kAacOk;
}

int AacElementList::parseFill(AacBitReader& r, int previousElement, AacChannelSlot* previousSlot) {
  AacDecoder& d = *decoder_;
  int count = static_cast<int>(r.read(4));
  if (count == 15) count += static_cast<int>(r.read(8)) - 1;
  if (count == 0) return kAacOk;
  int type = static_cast<int>(r.read(4));
  const bool afterChannels =
      (previousElement == kIdSce || previousElement == kIdCpe) && previousSlot;
  if (afterChannels && (type == kExtSbrData || type == kExtSbrDataCrc) && count <= 127) {
    SbrPayload& p = previousSlot->channel->sbrPayload;
    p.elementKind = previousElement == kIdCpe ? 1 : 0;
    p.extensionType = type;
    p.byteCount = count;
    p.bytes[0] = static_cast<std::uint8_t>(r.read(4));
    for (int i = 1; i < count; ++i) p.bytes[i] = static_cast<std::uint8_t>(r.read(8));
    sbrPresent_ = sampleRateOfIndex(d.sfIndex) > 24000 ? 0 : 1;
    return kAacOk;
  }
  r.skipBits(count * 8 - 4);
  return kAacOk;
}

}  // namespace sentrava::aac
