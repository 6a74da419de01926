// The decoder handle behind the flat interface (h264/H264Decoder.h): two sub-decoders, each
// with its own core, colour converter and event word, and the steps the entry points share.
#pragma once

#include <cstdint>

#include "H264CoreContext.h"
#include "h264/H264Decoder.h"

struct ColourConverter;
struct FrameStore;

constexpr int kH264SequenceInfoWords = 11;
constexpr int kH264GroupInfoWords = 7;
constexpr int kH264PictureInfoWords = 29;

struct H264SubDecoder {
  H264CoreContext* core;       // null makes every call on this sub-decoder fail
  FrameStore* currentPicture;  // one hold; given back by the next decode call, reset or flush
  uint32_t options;
  int32_t groupInfo[kH264GroupInfoWords];
  int32_t sequenceInfo[kH264SequenceInfoWords];
  int32_t pictureInfo[kH264PictureInfoWords];
  ColourConverter* converter;
  int32_t threadingMode;  // -1 at creation
  int32_t threadCount;    // 0 at creation (read as 1)
  int32_t deblockSetting;  // 1 at creation
  int32_t eightBitSetting;
  uint32_t events;
  H264UserDataList userDataList;
  H264SeiList seiList;
  uint32_t cpuFlags;
  int32_t second;  // 1 for sub-decoder 1 (the compact path)
};

// The handle is its two sub-decoders; its address is sub-decoder 0's.
struct H264Decoder {
  H264SubDecoder sub[2];
};

// Gives back the current picture's hold and clears it.
void h264dec_release_current(H264SubDecoder* sub);
// Takes the core's next event and describes what it hands out in `events`; 1 when a bit of
// the stop mask is set (the caller must look), 0 when nothing more is pending.
int32_t h264dec_poll_events(H264SubDecoder* sub);
// The control switch on one sub-decoder.
int32_t h264dec_sub_control(H264SubDecoder* sub, int32_t value, uint32_t code, void* pointer,
                            uint32_t size);
// Sets the core settings that follow the sub-decoder's fields (threads, deblocking, 8-bit
// planes, output at once, setting 14).
void h264dec_apply_settings(H264SubDecoder* sub);
// Control code 0x10007: the picture described in place or converted into the caller's
// descriptor (a VideoPictureDesc).
int32_t h264dec_picture_output(H264SubDecoder* sub, int32_t value, void* descriptor);
// Control code 0x300003: the current picture's cropped 4:2:0 planes lent to the caller's
// TspLentPicture (I420 order), with a reference of its frame store's block; 0, or -1 with
// nothing lent (no picture, no planes, not 8-bit 4:2:0 or monochrome).
int32_t h264dec_lend_picture(H264SubDecoder* sub, void* loan);
// Leaves the MMX state when the processor has MMX.
void h264dec_leave_mmx(const H264SubDecoder* sub);
