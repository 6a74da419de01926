#include "tsp/EsHeaders.h"

#include <array>

#include "tsp/TsFields.h"
#include "tsp/TspBitReader.h"

namespace orbel::tsp {

namespace {

// ISO/IEC 14496-3 Table 1.18 (sampling_frequency_index), as ADTS uses it; 13 and 14 are
// reserved, 15 is the escape value that ADTS does not allow.
constexpr std::array<int32_t, 13> kAacSampleRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// ATSC A/52 Table 5.18, words per syncframe; one row per frmsizecod, columns 48, 44.1, 32 kHz.
constexpr int16_t kAc3FrameWords[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},
    {96, 104, 144},     {96, 105, 144},     {112, 121, 168},    {112, 122, 168},
    {128, 139, 192},    {128, 140, 192},    {160, 174, 240},    {160, 175, 240},
    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},    {224, 244, 336},
    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},
    {512, 557, 768},    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},
    {768, 835, 1152},   {768, 836, 1152},   {896, 975, 1344},   {896, 976, 1344},
    {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728}, {1152, 1254, 1728},
    {1280, 1393, 1920}, {1280, 1394, 1920},
};
constexpr std::array<int32_t, 3> kAc3SampleRates = {48000, 44100, 32000};
// Full-bandwidth channels by acmod (ATSC A/52 Table 5.8).
constexpr std::array<int32_t, 8> kAc3Channels = {2, 1, 2, 3, 3, 4, 4, 5};

// ISO/IEC 11172-3 2.4.2.3 and ISO/IEC 13818-3 2.4.2.3: bitrate (kbit/s) by bitrate_index.
constexpr int16_t kMpeg1Bitrates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // Layer III
};
constexpr int16_t kMpeg2Bitrates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layers II and III
};
// Sampling rates by sampling_frequency, for MPEG-1, MPEG-2 and MPEG-2.5.
constexpr int32_t kMpegAudioSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// ITU-T H.264 Table E-1: sample aspect ratios for aspect_ratio_idc 1 to 16.
constexpr int16_t kH264SampleAspect[17][2] = {
    {0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
constexpr int32_t kH264ExtendedSar = 255;

// Profiles whose SPS carries chroma_format_idc and the fields after it (ITU-T H.264 7.3.2.1.1).
bool hasChromaFormat(int32_t profileIdc) {
  switch (profileIdc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
  }
}

// The scaling_list() walk of ITU-T H.264 7.3.2.1.1.1; the values are not kept.
// Stops at the first delta_scale outside -128..127 (marking the reader invalid) or read past
// the end, before it enters the sum: a 32-bit se(v) would overflow it.
void skipScalingList(TspBitReader& r, int32_t size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int32_t j = 0; j < size; ++j) {
    if (next != 0) {
      const int32_t delta = r.readSe();
      if (!r.ok()) return;
      if (delta < -128 || delta > 127) {  // delta_scale's range
        r.markInvalid();
        return;
      }
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

}  // namespace

int32_t ac3WordsPerSyncframe(int32_t frmsizecod, int32_t fscod) {
  if (frmsizecod < 0 || frmsizecod >= 38 || fscod < 0 || fscod > 2) return 0;
  return kAc3FrameWords[frmsizecod][fscod];
}

int32_t readAdtsHeader(const uint8_t* b, size_t length, AudioHeaderInfo* out) {
  if (length < 2) return kHeaderIncomplete;
  if (b[0] != 0xFF || b[1] < 0xF0) return kHeaderInvalid;
  if (length < 7) return kHeaderIncomplete;
  const int32_t rateIndex = (b[2] >> 2) & 0x0F;
  const int32_t channelConfig = (b[2] & 0x01) << 2 | b[3] >> 6;
  const int32_t frameLength = (b[3] & 0x03) << 11 | b[4] << 3 | b[5] >> 5;
  // The frame length counts the 7 header bytes.
  if (rateIndex >= 13 || channelConfig == 0 || frameLength < 7) return kHeaderInvalid;
  out->frameLength = frameLength;
  out->sampleRate = kAacSampleRates[rateIndex];
  out->samplesPerFrame = 1024;
  out->channels = channelConfig == 7 ? 8 : channelConfig;
  out->bitsPerSample = 16;
  out->bitrateKbps = 0;
  out->codedFrameLength = 0;
  out->layer = 0;
  return kHeaderOk;
}

int32_t readAc3Header(const uint8_t* b, size_t length, AudioHeaderInfo* out) {
  TspBitReader r(b, length);
  if (r.readBits(16) != 0x0B77) return r.overrun() ? kHeaderIncomplete : kHeaderInvalid;
  r.skipBits(16);  // crc1
  const int32_t fscod = r.readBits(2);
  const int32_t frmsizecod = r.readBits(6);
  if (r.overrun()) return kHeaderIncomplete;
  if (fscod == 3 || frmsizecod >= 38) return kHeaderInvalid;
  r.skipBits(5 + 3);  // bsid, bsmod
  const int32_t acmod = r.readBits(3);
  if ((acmod & 1) && acmod != 1) r.skipBits(2);  // cmixlev
  if (acmod & 4) r.skipBits(2);                  // surmixlev
  if (acmod == 2) r.skipBits(2);                 // dsurmod
  const int32_t lfeon = r.readBit();
  if (r.overrun()) return kHeaderIncomplete;
  out->frameLength = 2 * kAc3FrameWords[frmsizecod][fscod];
  out->sampleRate = kAc3SampleRates[fscod];
  out->samplesPerFrame = 1536;
  out->channels = kAc3Channels[acmod] + lfeon;
  out->bitsPerSample = 16;
  out->bitrateKbps = 0;
  out->codedFrameLength = 0;
  out->layer = 0;
  return kHeaderOk;
}

int32_t readMpegAudioHeader(const uint8_t* b, size_t length, AudioHeaderInfo* out) {
  if (length < 2) return kHeaderIncomplete;
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return kHeaderInvalid;
  const int32_t version = (b[1] >> 3) & 0x03;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const int32_t layer = 4 - ((b[1] >> 1) & 0x03);
  if (version == 1 || layer == 4) return kHeaderInvalid;
  if (length < 4) return kHeaderIncomplete;
  const int32_t bitrateIndex = b[2] >> 4;
  const int32_t rateIndex = (b[2] >> 2) & 0x03;
  if (bitrateIndex == 15 || bitrateIndex == 0 || rateIndex == 3) return kHeaderInvalid;
  const bool mpeg1 = version == 3;
  const int32_t bitrate = mpeg1 ? kMpeg1Bitrates[layer - 1][bitrateIndex]
                                : kMpeg2Bitrates[layer == 1 ? 0 : 1][bitrateIndex];
  const int32_t sampleRate = kMpegAudioSampleRates[mpeg1 ? 0 : version == 2 ? 1 : 2][rateIndex];
  const int32_t padding = (b[2] >> 1) & 0x01;
  int32_t frameLength;
  if (layer == 1)
    frameLength = (bitrate * 12000 / sampleRate + padding) * 4;
  else if (layer == 2 || mpeg1)
    frameLength = bitrate * 144000 / sampleRate + padding;
  else
    frameLength = bitrate * 72000 / sampleRate + padding;
  const bool singleChannel = b[3] >= 0xC0;
  out->frameLength = frameLength;
  out->codedFrameLength = frameLength;
  out->bitrateKbps = bitrate;
  out->layer = layer;
  out->sampleRate = sampleRate;
  out->channels = singleChannel ? 1 : 2;
  out->bitsPerSample = singleChannel && layer != 2 ? 8 : 16;
  out->samplesPerFrame = layer == 1 ? 384 : (layer == 3 && !mpeg1) ? 576 : 1152;
  return kHeaderOk;
}

int32_t readPesHeader(const uint8_t* b, size_t length, PesHeaderInfo* out) {
  if (length < 5) return kHeaderIncomplete;
  const int32_t packetLength = b[0] << 8 | b[1];
  const int32_t flags = b[3] >> 6;
  const int32_t headerDataLength = b[4];
  if (length < size_t(headerDataLength) + 5) return kHeaderIncomplete;
  if (packetLength != 0 && packetLength < headerDataLength + 3) return kHeaderInvalid;
  const bool hasPts = flags & 0x02;
  const bool hasDts = flags == 0x03;
  if (headerDataLength < (hasDts ? 10 : hasPts ? 5 : 0)) return kHeaderInvalid;
  out->headerLength = headerDataLength + 5;
  out->headerDataLength = headerDataLength;
  out->packetLength = packetLength;
  out->payloadLength = packetLength == 0 ? 0
                                         : tsfields::pesPayloadLength(uint16_t(packetLength),
                                                                      uint8_t(headerDataLength));
  out->pts = hasPts ? int64_t(tsfields::readTimestamp33(b + 5)) : -1;
  out->dts = hasDts ? int64_t(tsfields::readTimestamp33(b + 10)) : -1;
  return kHeaderOk;
}

int32_t readMpegPictureHeader(const uint8_t* b, size_t length, MpegPictureInfo* out) {
  if (length < 4) return kHeaderIncomplete;
  out->temporalReference = b[0] << 2 | b[1] >> 6;
  out->pictureCodingType = (b[1] >> 3) & 0x07;
  out->vbvDelay = (b[1] & 0x07) << 13 | b[2] << 5 | b[3] >> 3;
  return kHeaderOk;
}

int32_t readMpegSequenceExtension(const uint8_t* b, size_t length, MpegSequenceExtension* out) {
  if (length < 1) return kHeaderIncomplete;
  if ((b[0] >> 4) != 1) return kHeaderInvalid;  // extension_start_code_identifier
  if (length < 6) return kHeaderIncomplete;
  out->profileAndLevel = uint8_t((b[0] & 0x0F) << 4 | b[1] >> 4);
  out->progressive = b[1] & 0x08;
  out->chromaFormat = (b[1] >> 1) & 0x03;
  out->horizontalSizeExtension = uint8_t((b[1] & 0x01) << 1 | b[2] >> 7);
  out->verticalSizeExtension = (b[2] >> 5) & 0x03;
  out->bitRateExtension = uint16_t((b[2] & 0x1F) << 7 | b[3] >> 1);
  out->vbvBufferSizeExtension = b[4];
  out->lowDelay = b[5] & 0x80;
  out->frameRateExtensionN = (b[5] >> 5) & 0x03;
  out->frameRateExtensionD = b[5] & 0x1F;
  out->startCode = b - 4;
  return kHeaderOk;
}

int32_t readMpegSequenceHeader(const uint8_t* b, size_t length, MpegSequenceHeader* out) {
  if (length < 8) return kHeaderIncomplete;
  out->horizontalSize = b[0] << 4 | b[1] >> 4;
  out->verticalSize = (b[1] & 0x0F) << 8 | b[2];
  out->aspectRatioInformation = b[3] >> 4;
  out->frameRateCode = b[3] & 0x0F;
  out->bitRateValue = b[4] << 10 | b[5] << 2 | b[6] >> 6;
  out->vbvBufferSize = (b[6] & 0x1F) << 5 | b[7] >> 3;
  out->startCode = b - 4;
  return kHeaderOk;
}

int32_t readH264Sps(const uint8_t* b, size_t length, H264SequenceInfo* out) {
  TspBitReader r(b, length);
  H264SequenceInfo info = *out;
  info.profileIdc = r.readBits(8);
  r.skipBits(8);  // constraint flags and reserved bits
  info.levelIdc = r.readBits(8);
  const uint32_t spsId = r.readUe();
  if (spsId > 31) return r.ok() ? kHeaderInvalid : kHeaderIncomplete;
  info.seqParameterSetId = static_cast<int32_t>(spsId);

  uint32_t chroma = 1;
  if (hasChromaFormat(info.profileIdc)) {
    chroma = r.readUe();
    if (chroma > 3) return r.ok() ? kHeaderInvalid : kHeaderIncomplete;
    if (chroma == 3) r.skipBits(1);  // separate_colour_plane_flag
    const uint32_t lumaDepth = r.readUe();
    const uint32_t chromaDepth = r.readUe();
    if (lumaDepth > 6 || chromaDepth > 6) return r.ok() ? kHeaderInvalid : kHeaderIncomplete;
    info.bitDepthLuma = 8 + static_cast<int32_t>(lumaDepth);
    info.bitDepthChroma = 8 + static_cast<int32_t>(chromaDepth);
    r.skipBits(1);  // qpprime_y_zero_transform_bypass_flag
    if (r.readBit()) {
      const int32_t lists = chroma == 3 ? 12 : 8;
      for (int32_t i = 0; i < lists && r.ok(); ++i)
        if (r.readBit()) skipScalingList(r, i < 6 ? 16 : 64);
      // A delta_scale outside its range is a bad set, not a short one.
      if (!r.ok()) return r.overrun() ? kHeaderIncomplete : kHeaderInvalid;
    }
  }
  info.chromaFormatIdc = static_cast<int32_t>(chroma);

  if (r.readUe() > 12)
    return r.ok() ? kHeaderInvalid : kHeaderIncomplete;  // log2_max_frame_num_minus4
  const uint32_t pocType = r.readUe();
  if (pocType == 0) {
    if (r.readUe() > 12) return r.ok() ? kHeaderInvalid : kHeaderIncomplete;
  } else if (pocType == 1) {
    r.skipBits(1);  // delta_pic_order_always_zero_flag
    r.readSe();
    r.readSe();
    const uint32_t cycle = r.readUe();
    if (cycle > 255) return r.ok() ? kHeaderInvalid : kHeaderIncomplete;
    for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.readSe();
  } else if (pocType != 2) {
    return r.ok() ? kHeaderInvalid : kHeaderIncomplete;
  }
  r.readUe();     // max_num_ref_frames
  r.skipBits(1);  // gaps_in_frame_num_value_allowed_flag
  const uint32_t widthMbs = r.readUe() + 1;
  const uint32_t heightMapUnits = r.readUe() + 1;
  info.frameMbsOnly = static_cast<int32_t>(r.readBit());
  if (!info.frameMbsOnly) r.skipBits(1);  // mb_adaptive_frame_field_flag
  r.skipBits(1);                          // direct_8x8_inference_flag
  uint32_t crop[4] = {0, 0, 0, 0};        // left, right, top, bottom
  if (r.readBit())
    for (uint32_t& c : crop) c = r.readUe();
  if (!r.ok()) return r.invalid() ? kHeaderInvalid : kHeaderIncomplete;
  // Up to 1024 macroblocks each way; the crop must leave a picture.
  if (widthMbs > 1024 || heightMapUnits > 1024) return kHeaderInvalid;
  static constexpr int32_t kCropUnit[4][2] = {{1, 1}, {2, 2}, {2, 1}, {1, 1}};
  const int64_t cropX = kCropUnit[chroma][0];
  const int64_t cropY = kCropUnit[chroma][1];
  const int64_t width = int64_t(widthMbs) * 16 - (int64_t(crop[0]) + crop[1]) * cropX;
  const int64_t height = (int64_t(heightMapUnits) * 16 - (int64_t(crop[2]) + crop[3]) * cropY) *
                         (2 - info.frameMbsOnly);
  if (width <= 0 || height <= 0) return kHeaderInvalid;
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);

  if (r.readBit()) {  // vui_parameters_present_flag
    info.sarWidth = 1;
    info.sarHeight = 1;
    if (r.readBit()) {  // aspect_ratio_info_present_flag
      const uint32_t idc = r.readBits(8);
      if (idc == kH264ExtendedSar) {
        info.sarWidth = r.readBits(16);
        info.sarHeight = r.readBits(16);
      } else if (idc < 17) {
        info.sarWidth = kH264SampleAspect[idc][0];
        info.sarHeight = kH264SampleAspect[idc][1];
      } else {
        info.sarWidth = 0;  // reserved: unspecified
        info.sarHeight = 0;
      }
    }
    if (r.readBit()) r.skipBits(1);     // overscan_info_present_flag, overscan_appropriate_flag
    if (r.readBit()) {                  // video_signal_type_present_flag
      r.skipBits(3 + 1);                // video_format, video_full_range_flag
      if (r.readBit()) r.skipBits(24);  // colour primaries, transfer, matrix
    }
    if (r.readBit()) {  // chroma_loc_info_present_flag
      r.readUe();
      r.readUe();
    }
    info.numUnitsInTick = 1;
    info.timeScale = 50;
    info.fixedFrameRate = 0;
    if (r.readBit()) {  // timing_info_present_flag
      info.numUnitsInTick = r.readBits(32);
      info.timeScale = r.readBits(32);
      info.fixedFrameRate = static_cast<int32_t>(r.readBit());
    }
  }
  // Also catches a flag that was never there to read: the bytes ended in front of it.
  if (!r.ok()) return r.invalid() ? kHeaderInvalid : kHeaderIncomplete;
  info.consumed = static_cast<int32_t>(r.bytesConsumed()) + 1;
  *out = info;
  return info.chromaFormatIdc == 0 ? kHeaderInvalid : kHeaderOk;
}

}  // namespace orbel::tsp
