// The H.264 decoder's flat interface: the handle of two sub-decoders (sub-decoder 0 takes an
// Annex B byte stream, sub-decoder 1 the compact units of the second path), the decode and
// control calls the transport-stream processor's DecoderOps slots make, the control codes and
// the event bits.
//
// A decode call consumes bytes until an event needs the caller and returns the count; the
// caller then reads the event word (kH264CtlTakeEvents) and takes the picture with the control
// codes. A handle is used by one thread at a time. The decoder creates no threads.
//
// The decoder exists as six entry-point sets, _v1 to _v6, with one behaviour: the six names of
// each call are bound to one implementation.
#pragma once

#include <cstdint>

struct H264Decoder;

// Control codes (h264dec_control_vN / h264dec_control_second_vN). The result is 0 for
// success and -1 for a failure or a code outside the table; the event codes return the word.
enum H264ControlCode : uint32_t {
  kH264CtlReset = 0x10000,
  kH264CtlStart = 0x10001,  // value: skip mode 1..4 (B, P and B, all, non-reference)
  kH264CtlOptions = 0x10002,
  kH264CtlPeekEvents = 0x10003,
  kH264CtlSequenceInfo = 0x10004,  // pointer: const int32_t** (words 0..6 of 11)
  kH264CtlGroupInfo = 0x10005,     // pointer: const int32_t** (7 words)
  kH264CtlPictureInfo = 0x10006,   // pointer: const int32_t** (words 0..7 of 29)
  kH264CtlPictureOutput = 0x10007,  // pointer: VideoPictureDesc*
  kH264CtlAttachUserData = 0x10008,  // pointer, size: at most 256 bytes are kept
  kH264CtlUserData = 0x10009,        // pointer: const uint8_t** (the attached bytes)
  kH264CtlFlush = 0x1000C,
  kH264CtlPictureInfoFull = 0x1000F,
  kH264CtlTakeEvents = 0x10010,
  kH264CtlSequenceInfoFull = 0x10014,
  kH264CtlThreadingMode = 0x10083,
  kH264CtlThreadCount = 0x10084,
  kH264CtlDeblocking = 0x10085,  // 0 none, 2 reference pictures only, else all
  kH264CtlSnapshot = 0x10087,    // pointer: H264Snapshot*
  kH264CtlRestore = 0x10088,     // pointer: H264Snapshot* (buffer from a snapshot)
  kH264CtlMinFrameStores = 0x10089,
  kH264CtlDecodeMode = 0x1008A,
  kH264CtlPicturesNeeded = 0x1008B,  // pointer: int32_t*
  kH264CtlSetting17 = 0x1008C,
  kH264CtlEightBitPlanes = 0x1008D,
  kH264CtlSetting20 = 0x1008E,
  kH264CtlSps = 0x10091,  // pointer: const H264Sps**
  kH264CtlPps = 0x10092,  // pointer: const H264Pps**
  kH264CtlUnregisteredUserData = 0x101B2,  // pointer: const H264UserDataList**
  kH264CtlStopOutput = 0x101B3,
  kH264CtlThreadCountAlt = 0x101B5,
  kH264CtlSeiPayloads = 0x101B6,   // pointer: const H264SeiList**
  kH264CtlThreadingOnOff = 0x101B7,  // value 0 or 1
  kH264CtlTimingRecords = 0x101B8,   // pointer: const H264TimingRecordRef**
  kH264CtlLightReset = 0x10202,
  kH264CtlPictureWord23 = 0x300002,  // pointer: int32_t*
  kH264CtlLendPicture = 0x300003,    // pointer: TspLentPicture* (host/TspFrameLending.h)
};

// Bits of the event word.
enum : uint32_t {
  kH264EvAny = 0x1,             // a bit of kH264EvStopMask is set
  kH264EvSequence = 0x100,      // a picture was taken; before start: an SPS was seen
  kH264EvIntra = 0x400,         // the taken picture is an I picture
  kH264EvPicture = 0x800,       // a picture was taken
  kH264EvUserData = 0x1000,     // it carries a user_data_unregistered SEI payload
  kH264EvOutput = 0x300000,     // an output picture was taken (always both bits)
  kH264EvDecoded = 0x400000,    // the taken picture was decoded (not skipped)
  kH264EvDamaged = 0x1000000,   // a slice of it was missing or faulty
  kH264EvSei = 0x4000000,       // it carries SEI payloads; before start: an SEI was handled
  kH264EvStopMask = 0x4700D00,  // the bits that stop feeding
};

// Option bits of kH264CtlOptions.
enum : uint32_t {
  kH264OptKeepQueued = 0x10,        // clear: pictures are handed out as soon as possible
  kH264OptTickRate = 0x40,          // frame rate left at the tick rate
  kH264OptOutputMode = 0xF00,       // default output-mode nibble of kH264CtlPictureOutput
  kH264OptSetting14 = 0x400000,
};

// The list kH264CtlUserData and kH264CtlUnregisteredUserData fill.
struct H264UserDataEntry {
  const uint8_t* data;
  int32_t length;
};
struct H264UserDataList {
  const H264UserDataEntry* entries;
  int32_t count;
  H264UserDataEntry storage[32];
};

// The list kH264CtlSeiPayloads fills.
struct H264SeiEntry {
  const uint8_t* data;
  int32_t payloadType;
  int32_t length;
};
struct H264SeiList {
  const H264SeiEntry* entries;
  int32_t count;
  H264SeiEntry storage[32];
};

// One entry of the list kH264CtlTimingRecords hands out, ended by {null, -1}: kind 0 the
// picture's buffering-period record (H264SeiBufferingPeriod), kind 1 its picture-timing record
// (H264SeiPicTiming).
struct H264TimingRecordRef {
  const void* record;
  int32_t kind;
};

// The {buffer, size} pair of kH264CtlSnapshot (a null buffer asks for the size only) and
// kH264CtlRestore.
struct H264Snapshot {
  uint8_t* buffer;
  uint32_t size;
};

// A new handle, not yet configured (send a reset and the settings), or null.
H264Decoder* h264dec_create();
// Null is ignored.
void h264dec_destroy(H264Decoder* decoder);

// Feeds Annex B bytes to sub-decoder 0: the bytes consumed. Null data ends the stream: 1
// while pictures still come out, then 0.
int32_t h264dec_decode_v1(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_v2(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_v3(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_v4(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_v5(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_v6(H264Decoder* decoder, const uint8_t* data, uint32_t length);
// Feeds one compact unit to sub-decoder 1; a unit that ends before its syntax does counts as
// consumed whole.
int32_t h264dec_decode_second_v1(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_second_v2(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_second_v3(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_second_v4(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_second_v5(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_decode_second_v6(H264Decoder* decoder, const uint8_t* data, uint32_t length);
int32_t h264dec_control_v1(H264Decoder* decoder, int32_t value, uint32_t code, void* pointer,
                           uint32_t size);
int32_t h264dec_control_v2(H264Decoder* decoder, int32_t value, uint32_t code, void* pointer,
                           uint32_t size);
int32_t h264dec_control_v3(H264Decoder* decoder, int32_t value, uint32_t code, void* pointer,
                           uint32_t size);
int32_t h264dec_control_v4(H264Decoder* decoder, int32_t value, uint32_t code, void* pointer,
                           uint32_t size);
int32_t h264dec_control_v5(H264Decoder* decoder, int32_t value, uint32_t code, void* pointer,
                           uint32_t size);
int32_t h264dec_control_v6(H264Decoder* decoder, int32_t value, uint32_t code, void* pointer,
                           uint32_t size);
int32_t h264dec_control_second_v1(H264Decoder* decoder, int32_t value, uint32_t code,
                                  void* pointer, uint32_t size);
int32_t h264dec_control_second_v2(H264Decoder* decoder, int32_t value, uint32_t code,
                                  void* pointer, uint32_t size);
int32_t h264dec_control_second_v3(H264Decoder* decoder, int32_t value, uint32_t code,
                                  void* pointer, uint32_t size);
int32_t h264dec_control_second_v4(H264Decoder* decoder, int32_t value, uint32_t code,
                                  void* pointer, uint32_t size);
int32_t h264dec_control_second_v5(H264Decoder* decoder, int32_t value, uint32_t code,
                                  void* pointer, uint32_t size);
int32_t h264dec_control_second_v6(H264Decoder* decoder, int32_t value, uint32_t code,
                                  void* pointer, uint32_t size);

// The four calls of one entry-point set, for callers that pick a set by number.
struct H264EntryPointSet {
  int32_t (*decode)(H264Decoder*, const uint8_t*, uint32_t);
  int32_t (*decodeSecond)(H264Decoder*, const uint8_t*, uint32_t);
  int32_t (*control)(H264Decoder*, int32_t, uint32_t, void*, uint32_t);
  int32_t (*controlSecond)(H264Decoder*, int32_t, uint32_t, void*, uint32_t);
};
// Sets 1 to 6 at indices 0 to 5.
extern const H264EntryPointSet kH264EntryPointSets[6];
