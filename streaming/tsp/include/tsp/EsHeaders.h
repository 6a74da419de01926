// Readers of elementary-stream headers: they turn the header bytes that the stream scanners
// find into fixed records (frame lengths to cut audio frames, formats of audio and video,
// presentation times of PES headers).
//
// Every reader takes the bytes available from the header's first byte on and reads nothing
// beyond them. Results: kHeaderOk; kHeaderInvalid when the header breaks its standard (the
// record is then untouched unless said otherwise); kHeaderIncomplete when the bytes end before
// the header does (the record is untouched; the caller retries with more data).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbel::tsp {

constexpr int32_t kHeaderOk = 0;
constexpr int32_t kHeaderInvalid = -1;
constexpr int32_t kHeaderIncomplete = 1;

struct AudioHeaderInfo {
  int32_t frameLength = 0;  // bytes, header included
  int32_t sampleRate = 0;   // Hz
  int32_t samplesPerFrame = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  // MPEG audio only (0 otherwise):
  int32_t bitrateKbps = 0;
  int32_t codedFrameLength = 0;
  int32_t layer = 0;  // 1, 2 or 3
};

struct PesHeaderInfo {
  int32_t headerLength = 0;  // from the PES_packet_length field to the payload
  int64_t pts = -1;          // 33 bits; -1 when absent
  int64_t dts = -1;
  int32_t headerDataLength = 0;
  int32_t packetLength = 0;   // PES_packet_length; 0 for an unbounded packet
  int32_t payloadLength = 0;  // 0 for an unbounded packet
};

struct MpegPictureInfo {
  int32_t pictureCodingType = 0;  // 1 I, 2 P, 3 B
  int32_t temporalReference = 0;
  int32_t vbvDelay = 0;
};

struct MpegSequenceHeader {
  int32_t horizontalSize = 0;
  int32_t verticalSize = 0;
  int32_t aspectRatioInformation = 0;
  int32_t frameRateCode = 0;
  int32_t bitRateValue = 0;  // units of 400 bit/s
  int32_t vbvBufferSize = 0;
  const uint8_t* startCode = nullptr;  // the 00 00 01 B3 in front of the header
  uint8_t streamId = 0;  // the stream_id of the last PES start met (the scanner sets it)
};

struct MpegSequenceExtension {
  uint8_t profileAndLevel = 0;
  uint8_t progressive = 0;   // 0 or 8 (the flag as it lies in its byte)
  uint8_t chromaFormat = 0;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  uint8_t horizontalSizeExtension = 0;
  uint16_t verticalSizeExtension = 0;
  uint16_t bitRateExtension = 0;
  uint8_t vbvBufferSizeExtension = 0;
  uint8_t lowDelay = 0;  // 0 or 0x80 (the flag as it lies in its byte)
  uint8_t frameRateExtensionN = 0;
  uint8_t frameRateExtensionD = 0;
  const uint8_t* startCode = nullptr;  // the 00 00 01 B5 in front of the extension
};

struct H264SequenceInfo {
  int32_t consumed = 0;  // the NAL header byte and the RBSP bytes read
  int32_t seqParameterSetId = 0;
  int32_t profileIdc = 0;
  int32_t levelIdc = 0;
  int32_t chromaFormatIdc = 0;
  int32_t bitDepthLuma = 8;  // BitDepthY and BitDepthC (8 unless a High profile says more)
  int32_t bitDepthChroma = 8;
  int32_t width = 0;  // cropped
  int32_t height = 0;
  int32_t sarWidth = 0;
  int32_t sarHeight = 0;
  uint32_t numUnitsInTick = 0;
  uint32_t timeScale = 0;
  int32_t fixedFrameRate = 0;
  int32_t frameMbsOnly = 0;
};

// ADTS header (ISO/IEC 13818-7), 7 bytes.
int32_t readAdtsHeader(const uint8_t* bytes, size_t length, AudioHeaderInfo* out);
// AC-3 syncframe header (ATSC A/52) up to lfeon.
int32_t readAc3Header(const uint8_t* bytes, size_t length, AudioHeaderInfo* out);
// MPEG-1/2 audio frame header (ISO/IEC 11172-3, 13818-3), 4 bytes. Free-format frames
// (bitrate_index 0) carry no frame length in their header and are refused.
int32_t readMpegAudioHeader(const uint8_t* bytes, size_t length, AudioHeaderInfo* out);
// PES header from the PES_packet_length field (after start code and stream_id) to the end of
// its optional fields. Invalid when PES_packet_length cannot hold the header, or when the
// header data is too short for the PTS and DTS it announces.
int32_t readPesHeader(const uint8_t* bytes, size_t length, PesHeaderInfo* out);
// From the byte after the picture start code, 4 bytes.
int32_t readMpegPictureHeader(const uint8_t* bytes, size_t length, MpegPictureInfo* out);
// From the byte after the extension start code, 6 bytes; invalid when the extension is not a
// sequence extension.
int32_t readMpegSequenceExtension(const uint8_t* bytes, size_t length, MpegSequenceExtension* out);
// From the byte after the sequence header start code, 8 bytes.
int32_t readMpegSequenceHeader(const uint8_t* bytes, size_t length, MpegSequenceHeader* out);
// Sequence parameter set (ITU-T H.264 7.3.2.1.1 with the VUI of E.1.1) from the byte after the
// NAL header, emulation prevention included. Without VUI the sample aspect and timing fields
// keep the caller's values. Invalid for values outside the standard's ranges; a monochrome
// stream (chromaFormatIdc 0) is filled in but reported invalid, as nothing here decodes it.
int32_t readH264Sps(const uint8_t* bytes, size_t length, H264SequenceInfo* out);

// ATSC A/52 Table 5.18: 16-bit words per syncframe by frmsizecod (0 to 37) and fscod (0 48 kHz,
// 1 44.1 kHz, 2 32 kHz).
int32_t ac3WordsPerSyncframe(int32_t frmsizecod, int32_t fscod);

}  // namespace orbel::tsp
