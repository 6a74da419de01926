// The frame decoder: CRCs, block concealment, channel decoding (gains, coupling, rematrixing,
// transform), the downmix into the output channels and their windowing and overlap
// (ATSC A/52 clauses 7.4 to 7.10).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ac3Decoder.h"
#include "Ac3Syntax.h"
#include "bits/Crc16.h"

namespace sentrava::ac3 {

namespace {

// Output channels (L 0, C 1, R 2, Ls 3, Rs 4) of each output mode.
constexpr uint8_t kModeChannels[8] = {0b00101, 0b00010, 0b00101, 0b00111,
                                      0b01101, 0b01111, 0b11101, 0b11111};
constexpr int kRematrixBands[5] = {13, 25, 37, 61, 253};

// Gain of a channel's coefficients: the gain word of the channel times dialogue normalisation
// and the output gain.
double gainOf(const Ac3DecoderContext* ctx, int ch) {
  const Ac3Bsi& b = ctx->bsi;
  if (b.acmod == 0 && ch == 1) return channelGain(ctx, ctx->gainWord2, b.dialnorm2);
  return channelGain(ctx, ctx->gainWord1, b.dialnorm);
}

// The coefficients of input channel `ch` (0-4 full bandwidth, kLfe) with its gain (gainOf) and
// coupling applied (256 values): the channel's own array when the gain is 1, the channel is not
// coupled and `ownAllowed` (no rematrixing changes them after), its values past endmant set to
// 0 (nothing else reads them); otherwise computed into `coefs`.
const double* channelCoefficients(Ac3DecoderContext* ctx, int ch, double gain, bool ownAllowed,
                                  double* coefs) {
  Ac3ChannelData& own = ctx->channels[ch];
  const Ac3ChannelData& c = own;
  const Ac3BlockData& b = ctx->block;
  const bool coupled = ch != kLfe && b.cplinu && b.chincpl[ch];
  if (ownAllowed && gain == 1.0 && !coupled) {
    std::memset(own.coefs + c.endmant, 0, std::size_t(256 - c.endmant) * sizeof(double));
    return own.coefs;
  }
  for (int bin = 0; bin < c.endmant; ++bin) coefs[bin] = c.coefs[bin] * gain;
  std::memset(coefs + c.endmant, 0, std::size_t(256 - c.endmant) * sizeof(double));
  if (!coupled) return coefs;
  const Ac3ChannelData& cpl = ctx->channels[kCpl];
  // The channel's dither values for the coupling channel's bins of bap 0, drawn at once.
  double dithers[256];
  int next = 0;
  if (b.dithflag[ch]) {
    int zeros = 0;
    for (int bin = cpl.strtmant; bin < cpl.strtmant + 12 * b.ncplsubnd; ++bin)
      zeros += cpl.bap[bin] == 0;
    nextAc3Dithers(&ctx->ditherState, zeros, dithers);
  }
  int bnd = -1;
  for (int sub = 0; sub < b.ncplsubnd; ++sub) {
    if (sub == 0 || !b.cplbndstrc[sub]) ++bnd;
    double coordinate = b.cplco[ch][bnd];
    const int level = ctx->cplLevels[b.cplbegf + sub];
    if (level != 0 || ctx->downmixModeHint != 7) {
      double factor = 1.0;
      if (ac3CouplingLevelFactor(ctx, ch, level, &factor)) coordinate *= factor;
      if (coordinate >= 1.0) coordinate = 0.999999999;
      if (coordinate <= -1.0) coordinate = -1.0;
    }
    double scale = 8.0 * coordinate * gain;
    if (ctx->bsi.acmod == 2 && ch == 1 && b.phsflg[bnd]) scale = -scale;
    const int first = cpl.strtmant + 12 * sub;
    for (int bin = first; bin < first + 12; ++bin) {
      double v = cpl.coefs[bin];
      if (cpl.bap[bin] == 0)
        v = b.dithflag[ch] ? std::ldexp(dithers[next++] * ac3DitherScale(ctx->bsi.bsid, bin),
                                        -int(cpl.exps[bin]))
                           : 0.0;
      coefs[bin] = v * scale;
    }
  }
  return coefs;
}

// Rematrixing of the two channels of 2/0 mode (clause 7.5).
void rematrix(const Ac3DecoderContext* ctx, double* left, double* right) {
  const Ac3BlockData& b = ctx->block;
  const int limit = b.cplinu ? ctx->channels[kCpl].strtmant
                             : std::min(ctx->channels[0].endmant, ctx->channels[1].endmant);
  for (int band = 0; band < 4; ++band) {
    if (!b.rematflg[band]) continue;
    const int end = std::min(kRematrixBands[band + 1], limit);
    for (int bin = kRematrixBands[band]; bin < end; ++bin) {
      const double l = left[bin], r = right[bin];
      left[bin] = l + r;
      right[bin] = l - r;
    }
  }
}

// Decodes every input channel of the block and mixes it into the output channels.
void decodeAndMix(Ac3DecoderContext* ctx) {
  const Ac3Bsi& bsi = ctx->bsi;
  const int nfch = bsi.nfchans;
  double coefs[6][256];
  // The gains of the block: channel 1 of dual mono has its own, every other channel that of
  // channel 0.
  const double gain0 = gainOf(ctx, 0);
  const double gain1 = bsi.acmod == 0 ? gainOf(ctx, 1) : gain0;
  const double* in[6] = {};
  const bool rematrixed = bsi.acmod == 2;  // rematrix changes channels 0 and 1
  for (int ch = 0; ch < nfch; ++ch)
    in[ch] = channelCoefficients(ctx, ch, ch == 1 ? gain1 : gain0, !rematrixed, coefs[ch]);
  if (bsi.lfeon) in[5] = channelCoefficients(ctx, kLfe, gain0, true, coefs[5]);
  if (rematrixed) rematrix(ctx, coefs[0], coefs[1]);
  const int inputs = nfch + (bsi.lfeon ? 1 : 0);
  for (int i = 0; i < inputs; ++i) {
    const int ch = i < nfch ? i : kLfe;
    const int column = ch == kLfe ? 5 : kAc3ChannelPositions[bsi.acmod][ch];
    int reached = 0, only = 0;
    for (int o = 0; o < 6; ++o) {
      if (ctx->downmixMatrix[o][column] == 0.0) continue;
      ++reached;
      only = o;
    }
    if (reached == 0) continue;
    const auto transform = [&](double* out) {
      if (ch != kLfe && ctx->block.blksw[ch]) {
        ctx->transform.inverseShortPair(in[ch == kLfe ? 5 : ch], out);
      } else {
        ctx->transform.inverseLong(in[ch == kLfe ? 5 : ch], out);
      }
    };
    if (reached == 1 && !ctx->hasContent[only]) {
      // The one output this channel reaches is still empty: transform straight into it.
      double* mix = ctx->mix[only];
      transform(mix);
      const double w = ctx->downmixMatrix[only][column];
      if (w != 1.0)
        for (int n = 0; n < 256; ++n) mix[n] = w * mix[n];
      ctx->hasContent[only] = 1;
      continue;
    }
    double out[256];
    transform(out);
    for (int o = 0; o < 6; ++o) {
      const double w = ctx->downmixMatrix[o][column];
      if (w == 0.0) continue;
      double* mix = ctx->mix[o];
      if (!ctx->hasContent[o]) {
        for (int n = 0; n < 256; ++n) mix[n] = w * out[n];
        ctx->hasContent[o] = 1;
      } else {
        for (int n = 0; n < 256; ++n) mix[n] += w * out[n];
      }
    }
  }
  for (int o = 0; o < 6; ++o)
    if (!ctx->hasContent[o]) std::memset(ctx->mix[o], 0, sizeof ctx->mix[o]);
}

// One audio block (operation block); returns its state.
Ac3BlockState decodeBlock(Ac3DecoderContext* ctx, int index, double* output) {
  const Ac3Params& p = ctx->params;
  if (!ctx->started) {
    ctx->started = 1;
    ctx->ditherState = 1;
    ctx->repeatCount = 0;
    ctx->previousOutputMode = -1;
    ctx->previousOutputLfe = -1;
  }
  const int outputMode = p.u8(kOutputMode) & 7;
  const int outputLfe = p.u8(kOutputLfe) ? 1 : 0;
  if (outputMode != ctx->previousOutputMode || outputLfe != ctx->previousOutputLfe) {
    std::memset(ctx->delay, 0, sizeof ctx->delay);
    ctx->previousOutputMode = outputMode;
    ctx->previousOutputLfe = outputLfe;
  }
  std::memset(ctx->hasContent, 0, sizeof ctx->hasContent);
  auto state = [ctx] { return Ac3BlockState(ctx->blockState); };
  if (index == 0) ctx->blockState = int32_t(Ac3BlockState::kDecode);
  if (state() == Ac3BlockState::kDecode) {
    if (ctx->frameError) {
      ctx->blockState = int32_t(Ac3BlockState::kRepeat);
    } else {
      ctx->repeatCount = 0;
    }
  }
  const int32_t maxRepeat = p.i32(kMaxRepeatBlocks);
  if (state() == Ac3BlockState::kRepeat && maxRepeat != 0) {
    if (ctx->repeatCount < maxRepeat) {
      ++ctx->repeatCount;
    } else {
      ctx->blockState = int32_t(Ac3BlockState::kMute);
    }
  }
  if (state() == Ac3BlockState::kDecode) {
    if (index == 0) {
      ctx->reader.init(ctx->frame, std::size_t(2 * ctx->bsi.frameWords));
      Ac3Bsi bsi;
      const int32_t status = parseAc3Bsi(ctx->reader, &bsi);
      if (status == 4) {
        ctx->blockState = int32_t(Ac3BlockState::kBadBsid);
      } else if (status != 0) {
        ctx->blockState = int32_t(Ac3BlockState::kSyntaxError);
      } else {
        ctx->bsi = bsi;
      }
    }
    if (state() == Ac3BlockState::kDecode) {
      int mode = outputMode;
      if (mode == 2) {
        const int stereo = p.u8(kStereoMode);
        const bool loro = stereo == 2 || (stereo == 0 && ctx->bsi.xbsi1e && ctx->bsi.dmixmod == 2);
        mode = loro ? 2 : 0;
      }
      ctx->blockOutputMode = mode;
      if (!parseAc3Block(ctx, index)) ctx->blockState = int32_t(Ac3BlockState::kSyntaxError);
    }
  }
  if (state() == Ac3BlockState::kDecode) {
    buildDownmixMatrix(ctx);
    buildGainWords(ctx, index);
    decodeAndMix(ctx);
  } else if (state() != Ac3BlockState::kRepeat) {
    std::memset(ctx->mix, 0, sizeof ctx->mix);
  }
  // Window, overlap and write the output channels of the mode; the slots no channel writes
  // are zero. One walk of the channel map: each channel's slot (-1: not of the mode, 6: of the
  // mode but written nowhere) and the slots written. All six slots written takes six distinct
  // slots, so every channel of all six present: then all at once.
  const uint8_t present = kModeChannels[outputMode] | (outputLfe ? 0b100000 : 0);
  int slotOf[6];
  int written = 0;
  for (int o = 0; o < 6; ++o) {
    const int slot = ctx->channelMap[o] - 1;
    if (!(present & (1 << o))) {
      slotOf[o] = -1;
    } else if (slot >= 0 && slot < 6) {
      slotOf[o] = slot;
      written |= 1 << slot;
    } else {
      slotOf[o] = 6;
    }
  }
  if (written == 0b111111) {
    const double* currentOf[6];
    double* delayOf[6];
    for (int o = 0; o < 6; ++o) {
      currentOf[slotOf[o]] = ctx->mix[o];
      delayOf[slotOf[o]] = ctx->delay[o];
    }
    ctx->transform.overlapSix(currentOf, delayOf, output);
    return state();
  }
  if (written == 0) {
    std::memset(output, 0, 256 * 6 * sizeof(double));
  } else {
    for (int slot = 0; slot < 6; ++slot)
      if (!(written & (1 << slot)))
        for (int n = 0; n < 256; ++n) output[6 * n + slot] = 0.0;
  }
  double scratch[256];
  for (int o = 0; o < 6; ++o) {
    if (slotOf[o] < 0) continue;
    if (slotOf[o] < 6) {
      ctx->transform.overlap(ctx->mix[o], ctx->delay[o], output + slotOf[o], 6);
    } else {
      ctx->transform.overlap(ctx->mix[o], ctx->delay[o], scratch, 1);
    }
  }
  return state();
}

}  // namespace

void frameDecoderInit(Ac3DecoderContext* ctx) {
  ctx->started = 0;
  ctx->blockState = 0;
  ctx->repeatCount = 0;
  ctx->ditherState = 1;
  std::memset(ctx->delay, 0, sizeof ctx->delay);
  std::memset(ctx->mix, 0, sizeof ctx->mix);
  ctx->transform.init();
}

int32_t frameDecoderParse(Ac3DecoderContext* ctx, const uint8_t* frame, int32_t bytes) {
  bits::BitReader br;
  br.init(frame, std::size_t(bytes));
  Ac3Bsi bsi;
  const int32_t status = parseAc3Bsi(br, &bsi);
  if (status == 0) ctx->bsi = bsi;
  return status;
}

int32_t frameDecoderDecode(Ac3DecoderContext* ctx, int32_t bytes) {
  if (!ctx->configured) return 0;
  Ac3Bsi bsi;
  bits::BitReader br;
  br.init(ctx->frame, std::size_t(bytes));
  ctx->frameError = parseAc3Bsi(br, &bsi) != 0;
  int32_t words = bytes / 2;
  if (!ctx->frameError) {
    if (2 * bsi.frameWords > bytes) {
      ctx->frameError = 1;
    } else {
      words = bsi.frameWords;
      ctx->bsi.frameWords = words;
    }
  }
  if (ctx->frameError) ctx->bsi.frameWords = words;
  const int32_t crc1Words = (words >> 3) + (words >> 1) - 1;
  uint16_t crc = 0;
  int32_t produced = 0;
  for (int k = 0; k < 6; ++k) {
    if (k == 0) {
      crc = bits::crc16Bytes(0, ctx->frame + 2, std::size_t(2 * crc1Words));
      if (crc != 0) ctx->frameError = 1;
    } else if (k == 2) {
      const int32_t from = crc1Words + 1;
      crc = bits::crc16Bytes(crc, ctx->frame + 2 * from, std::size_t(2 * (words - from)));
      if (crc != 0) ctx->frameError = 1;
    }
    const Ac3BlockState s = decodeBlock(ctx, k, ctx->decoded + 6 * 256 * k);
    if (int(s) >= 3) break;
    produced += 256;
  }
  return produced;
}

}  // namespace sentrava::ac3
