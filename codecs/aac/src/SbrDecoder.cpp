#include "SbrDecoder.h"

#include <cstring>
#include <new>

#include "SbrBitReader.h"
#include "SbrEnvelope.h"
#include "SbrFreqTables.h"
#include "SbrHeader.h"
#include "SbrHfAdjust.h"
#include "SbrHfGen.h"
#include "SbrPs.h"
#include "SbrQmf.h"
#include "SbrSyntax.h"
#include "host/TspOs.h"

namespace sentrava::aac {

namespace {

struct SbrChannel {
  SbrPrevFrame prev;
  QmfAnalysisBank analysis;
  QmfSynthesisBank synthesis;
  SbrHfAdjState adjust;
  SbrHfGenState generate;
  SbrFrameData frame;
  float analysisLine[kQmfAnalysisDelayFloats];
  float synthesisLine[kQmfSynthesisDelayFloats];
  float re[kSbrRows][64];
  float im[kSbrRows][64];
  float degAlias[64];
  int kx;
  int k2;
  bool started;  // patch and limiter tables built for this channel
};

}  // namespace

struct SbrDecoder {
  SbrChannel channels[2];
  SbrHeader header;
  SbrFreqTables tables;
  SbrPatchInfo patch;
  PsData ps;
  PsState psState;
  QmfSynthesisBank psSynthesis;  // the right channel of parametric stereo
  float psSynthesisLine[kQmfSynthesisDelayFloats];
  int coreRate;
  bool forceLowPower;
  bool psDisabled;
};

namespace {

void resetAdjusters(SbrDecoder* d) {
  for (SbrChannel& ch : d->channels) {
    ch.adjust.resetPending = 1;
    ch.adjust.noiseIndex = 0;
  }
}

// Clears the bands between the old and the new kx where a reset leaves stale values, and
// records the new range.
void resetChannelBands(SbrDecoder* d) {
  const int newKx = d->tables.kx, newK2 = d->tables.k2;
  for (int c = 0; c < 2; ++c) {
    SbrChannel& ch = d->channels[c];
    const int lo = newKx < ch.kx ? newKx : ch.kx;
    const int hi = newKx < ch.kx ? ch.kx : newKx;
    int firstRow = 2 * (ch.prev.endBorder - d->header.numTimeSlots);
    if (firstRow < 0) firstRow = 0;
    for (int r = firstRow; r < kSbrCarriedRows; ++r) {
      for (int k = lo; k < hi && k < 64; ++k) ch.re[r][k] = ch.im[r][k] = 0.0f;
    }
    if (c == 0) {
      for (int s = 0; s < 2; ++s)
        for (int k = lo; k < hi && k < 64; ++k)
          ch.generate.lowHistoryRe[s][k] = ch.generate.lowHistoryIm[s][k] = 0.0f;
    }
    ch.kx = newKx;
    ch.k2 = newK2;
    ch.started = false;
  }
}

void applyDefaults(SbrDecoder* d) {
  SbrHeader& h = d->header;
  const SbrHeader defaults = sbrDefaultHeader(h.sbrRate);
  const int state = h.state;
  const std::uint8_t frameError = h.frameError, prevFrameError = h.prevFrameError;
  h = defaults;
  h.tables = &d->tables;
  h.state = state;
  h.frameError = frameError;
  h.prevFrameError = prevFrameError;
  sbr_derive_tables(&h);
  d->tables.kx = 32;
  d->tables.k2 = 32;
  resetAdjusters(d);
  resetChannelBands(d);
  h.state = 1;
}

int readPs(void* context, SbrBitReader* reader, int bitsAvailable) {
  return ps_read_data(static_cast<PsData*>(context), reader, bitsAvailable);
}

void processChannel(SbrDecoder* d, int c, bool hfActive, bool lowPower, bool ps, float* out) {
  SbrChannel& ch = d->channels[c];
  if (hfActive) {
    const SbrGrid& g = ch.frame.grid;
    sbr_hf_generate(&ch.generate, d->tables, ch.re, ch.im, ch.degAlias, g.envBorder[0],
                    g.envBorder[g.numEnv], ch.frame.invfMode, ch.prev.invfMode, lowPower);
    sbr_hf_adjust(&ch.adjust, d->header, ch.frame, ch.re, ch.im, ch.degAlias, lowPower);
    std::memcpy(ch.prev.invfMode, ch.frame.invfMode, sizeof(ch.prev.invfMode));
    ch.prev.coupling = ch.frame.coupling;
    ch.prev.ampRes = static_cast<std::uint8_t>(ch.frame.ampRes);
  } else {
    sbrKeepLowHistory(&ch.generate, ch.re, ch.im, d->tables.kx, lowPower);
    for (int k = 0; k < 64; ++k)
      ch.generate.lowHistoryRe[0][k] = ch.generate.lowHistoryIm[0][k] = 0;
  }
  float* reRows[32];
  float* imRows[32];
  for (int i = 0; i < 32; ++i) {
    reRows[i] = ch.re[i];
    imRows[i] = ch.im[i];
  }
  if (ps) {
    // Left in place in the rows, right into the stage's own rows, then its own bank.
    d->psState.activeBands = d->tables.k2;
    d->psState.rowsRe = ch.re;
    d->psState.rowsIm = ch.im;
    qmf_synthesise(reRows, imRows, out, &ch.synthesis, false, &d->psState);
    float* rightRe[32];
    float* rightIm[32];
    for (int i = 0; i < 32; ++i) {
      rightRe[i] = d->psState.rightRe[i];
      rightIm[i] = d->psState.rightIm[i];
    }
    qmf_synthesise(rightRe, rightIm, out + 2048, &d->psSynthesis, false);
  } else {
    qmf_synthesise(reRows, imRows, out, &ch.synthesis, lowPower);
  }
  for (int r = 0; r < kSbrCarriedRows; ++r) {
    std::memcpy(ch.re[r], ch.re[32 + r], sizeof(ch.re[r]));
    std::memcpy(ch.im[r], ch.im[32 + r], sizeof(ch.im[r]));
  }
}

void analyse(SbrDecoder* d, int c, const float* input, bool lowPower) {
  SbrChannel& ch = d->channels[c];
  float* reRows[32];
  float* imRows[32];
  for (int i = 0; i < 32; ++i) {
    reRows[i] = ch.re[kSbrCarriedRows + i];
    imRows[i] = ch.im[kSbrCarriedRows + i];
  }
  qmf_analyse(input, reRows, imRows, &ch.analysis, lowPower);
  for (int r = kSbrCarriedRows; r < kSbrRows; ++r) {
    for (int k = 32; k < 64; ++k) ch.re[r][k] = 0.0f;
    if (lowPower) {
      std::memset(ch.im[r], 0, sizeof(ch.im[r]));
    } else {
      for (int k = 32; k < 64; ++k) ch.im[r][k] = 0.0f;
    }
  }
}

}  // namespace

bool sbr_available() { return true; }

SbrDecoder* sbr_create(int coreSampleRate, int frameLength) {
  if (frameLength != 1024 || coreSampleRate <= 0 || sbrRateIndex(2 * coreSampleRate) < 0)
    return nullptr;
  void* memory = TspOs::calloc(1, sizeof(SbrDecoder));
  if (!memory) return nullptr;
  SbrDecoder* d = new (memory) SbrDecoder();
  d->coreRate = coreSampleRate;
  d->header = sbrDefaultHeader(2 * coreSampleRate);
  d->header.tables = &d->tables;
  if (sbr_derive_tables(&d->header) != 0 ||
      sbr_build_patches(&d->patch, d->tables, d->header.sbrRate) != 0) {
    sbr_free(d);
    return nullptr;
  }
  d->patch.numSlots = 32;
  for (SbrChannel& ch : d->channels) {
    sbrResetPrevFrame(&ch.prev, d->header.numTimeSlots);
    ch.generate.patchInfo = &d->patch;
    ch.adjust = SbrHfAdjState{};
    qmf_analysis_setup(&ch.analysis, 32, d->tables.kx, d->tables.k2, ch.analysisLine);
    qmf_synthesis_setup(&ch.synthesis, 32, d->tables.kx, 64, ch.synthesisLine);
    ch.kx = 32;
    ch.k2 = 32;
  }
  ps_create(&d->psState, &d->ps, 32);
  qmf_synthesis_setup(&d->psSynthesis, 32, d->tables.kx, 64, d->psSynthesisLine);
  return d;
}

void sbr_free(SbrDecoder* decoder) {
  if (!decoder) return;
  decoder->~SbrDecoder();
  TspOs::free(decoder);
}

void sbrForceLowPower(SbrDecoder* decoder, bool on) {
  if (decoder) decoder->forceLowPower = on;
}

void sbrDisableParametricStereo(SbrDecoder* decoder, bool on) {
  if (decoder) decoder->psDisabled = on;
}

int sbr_process_frame(SbrDecoder* d, const SbrPayload* payload, float* work, int* channels,
                      int isLfe) {
  if (!d || !payload || !work || !channels) return 13;
  SbrHeader& h = d->header;
  const int entryState = h.state;
  const int count = *channels == 2 ? 2 : 1;
  bool unusable = false;
  bool reset = false;
  bool dataRead = false;

  if (payload->byteCount <= 0) {
    if (isLfe || h.state != 0) h.state = 1;
  } else {
    h.prevFrameError = h.frameError;
    const int kind = payload->elementKind;
    if (kind != 0 && kind != 1) unusable = true;
    const int byteCount = payload->byteCount > 128 ? 128 : payload->byteCount;
    SbrBitReader reader;
    sbr_reader_init(&reader, payload->bytes, 8 * byteCount);
    sbr_getbits(&reader, 4);
    if (!unusable && payload->extensionType == 14 && !sbr_check_crc(&reader, 8 * byteCount - 14))
      unusable = true;
    if (!unusable) {
      if (sbr_getbits(&reader, 1)) {
        if (sbr_read_header(&h, &reader, kind) == 1) {
          reset = true;
          if (sbr_derive_tables(&h) != 0) {
            if (h.state == 0) {
              h.frameError = 1;
              return 13;
            }
            applyDefaults(d);
            reset = false;
          } else {
            resetAdjusters(d);
            resetChannelBands(d);
            h.state = 2;
          }
        } else {
          h.state = 2;
        }
      }
      if (h.state == 0) applyDefaults(d);
      if (h.state == 2) {
        const SbrPsSink psSink{&readPs, &d->ps};
        const bool ok =
            kind == 1
                ? sbr_read_channel_pair(&h, &d->channels[0].frame, &d->channels[1].frame, &reader)
                : sbr_read_single_channel(&h, &d->channels[0].frame, &psSink, &reader);
        if (!ok) unusable = true;
        if (reader.overrun || sbr_reader_bits_used(&reader) > reader.bitsTotal) unusable = true;
        dataRead = h.state == 2;
      }
    }
    if (unusable) h.frameError = 1;
  }
  if (h.state == 0 || (entryState == 0 && unusable)) {
    h.state = 0;
    return 13;
  }
  const int sbrChannels = payload->elementKind == 1 && count == 2 ? 2 : 1;
  bool hfActive = false;
  if (h.state == 2 && dataRead) {
    bool tablesOk = true;
    for (int c = 0; c < sbrChannels; ++c) {
      SbrChannel& ch = d->channels[c];
      if (reset || !ch.started) {
        if (sbr_build_patches(&d->patch, d->tables, h.sbrRate) != 0 ||
            sbr_build_limiter_table(d->tables.limiterTable, &d->tables.numLimiter,
                                    d->tables.lowTable, d->tables.numLow, d->patch,
                                    d->patch.numPatches, h.limiterBands) != 0) {
          tablesOk = false;
        } else {
          ch.started = true;
        }
      }
    }
    if (!tablesOk) {
      h.state = 1;
    } else {
      sbr_decode_element_data(&h, &d->channels[0].frame, &d->channels[0].prev,
                              sbrChannels == 2 ? &d->channels[1].frame : nullptr,
                              sbrChannels == 2 ? &d->channels[1].prev : nullptr);
      hfActive = true;
    }
  }
  const bool ps = h.channelMode == 3 && count == 1 && !d->forceLowPower && !d->psDisabled;
  if (ps && dataRead) ps_decode_frame(&d->ps);
  if (entryState == 0 && h.frameError) {
    h.state = 0;
    return 13;
  }
  if (h.state == 2 && hfActive) {
    for (int c = 0; c < sbrChannels; ++c) {
      const SbrGrid& g = d->channels[c].frame.grid;
      d->channels[c].prev.endBorder = g.envBorder[g.numEnv];
    }
  }
  const bool lowPower = (h.channelMode != 1 && count == 2) || d->forceLowPower;
  // Both channels are analysed before either is synthesised: the outputs overwrite the inputs.
  for (int c = 0; c < count; ++c) analyse(d, c, work + 1024 * c, lowPower);
  for (int c = count - 1; c >= 0; --c)
    processChannel(d, c, hfActive && c < sbrChannels, lowPower, ps, work + 2048 * c);
  *channels = ps ? 2 : count;
  return 0;
}

}  // namespace sentrava::aac
