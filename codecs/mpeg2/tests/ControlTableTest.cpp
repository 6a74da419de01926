// The control-code table as one table of steps run on a handle through each of the four
// entry-point sets (results and written slots identical, and as listed), before any stream and
// after a picture has been handed out; null handles; the slot sizes of 64-bit records.
#include <gtest/gtest.h>

#include <string>

#include "Mpeg2HostDriver.h"

namespace {

using namespace mpeg2host;

enum class Arg { kNone, kSlot, kPicture, kBytes, kCrop, kReport };
enum class SlotAfter { kUntouched, kNull, kSet, kSameAsPrevious };

struct Step {
  uint32_t code;
  int32_t value;
  Arg arg;
  int32_t size;
  int32_t result;  // kStatusResult: the status word, whatever it is
  SlotAfter slot;
};

constexpr int32_t kStatusResult = 0x7EADBEEF;
constexpr int32_t P = kMpvSlotSize;
constexpr int32_t D = static_cast<int32_t>(sizeof(VideoPictureDesc));

// Before any stream.
const Step kFresh[] = {
    {0x10003, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x10004, 0, Arg::kSlot, P, 0, SlotAfter::kNull},
    {0x10004, 0, Arg::kSlot, 4, -1, SlotAfter::kUntouched},
    {0x10004, 0, Arg::kNone, P, -1, SlotAfter::kUntouched},
    {0x10005, 0, Arg::kSlot, P, 0, SlotAfter::kNull},
    {0x10005, 0, Arg::kSlot, 4, -1, SlotAfter::kUntouched},
    {0x10006, 0, Arg::kSlot, P, 0, SlotAfter::kNull},
    {0x10006, 0, Arg::kSlot, 16, -1, SlotAfter::kUntouched},
    {0x1000F, 0, Arg::kSlot, P, 0, SlotAfter::kNull},
    {0x1000F, 0, Arg::kNone, P, -1, SlotAfter::kUntouched},
    {0x10014, 0, Arg::kSlot, 44, 0, SlotAfter::kNull},
    {0x10014, 0, Arg::kSlot, P, -1, SlotAfter::kUntouched},
    {0x10102, 0, Arg::kSlot, P, 0, SlotAfter::kNull},
    {0x10102, 0, Arg::kSlot, 4, -1, SlotAfter::kUntouched},
    {0x101B4, 0, Arg::kSlot, P, -1, SlotAfter::kNull},  // no sequence extension yet
    {0x101B4, 0, Arg::kSlot, 4, -1, SlotAfter::kUntouched},
    {0x10007, 0, Arg::kPicture, D, -1, SlotAfter::kUntouched},  // no picture handed out
    {0x10007, 0, Arg::kPicture, 64, -1, SlotAfter::kUntouched},
    {0x10007, 0, Arg::kNone, D, -1, SlotAfter::kUntouched},
    {0x10008, 0, Arg::kNone, 8, -1, SlotAfter::kUntouched},
    {0x10008, 0, Arg::kBytes, -1, -1, SlotAfter::kUntouched},
    {0x10008, 0, Arg::kBytes, 8, 0, SlotAfter::kUntouched},
    {0x10009, 0, Arg::kNone, P, -1, SlotAfter::kUntouched},
    {0x10009, 0, Arg::kSlot, 3, 0, SlotAfter::kNull},  // any size
    {0x10103, 0, Arg::kCrop, 16, -1, SlotAfter::kUntouched},
    {0x10103, 0, Arg::kNone, 4, -1, SlotAfter::kUntouched},
    {0x10103, 0, Arg::kCrop, 4, 0, SlotAfter::kUntouched},
    {0x10099, 77, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x10104, 0, Arg::kNone, 0, 77, SlotAfter::kUntouched},
    {0x10099, 128, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x101B2, 0, Arg::kNone, 12, -1, SlotAfter::kUntouched},
    {0x101B2, 0, Arg::kReport, 12, 0, SlotAfter::kUntouched},
    {0x10202, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x10010, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x101B5, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x101B7, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x101B3, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x1000C, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x10000, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x10002, 0x10, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    {0x10001, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
    // Codes outside the table.
    {0x00000, 0, Arg::kSlot, P, -1, SlotAfter::kUntouched},
    {0x10011, 0, Arg::kSlot, P, -1, SlotAfter::kUntouched},
    {0x101B6, 0, Arg::kSlot, P, -1, SlotAfter::kUntouched},
    {0x20000, 0, Arg::kSlot, P, -1, SlotAfter::kUntouched},
    {0xFFFFFFFF, 0, Arg::kSlot, P, -1, SlotAfter::kUntouched},
};

// After a picture has been handed out (its block carried an 8-byte blob).
const Step kWithPicture[] = {
    {0x10003, 0, Arg::kNone, 0, kStatusResult, SlotAfter::kUntouched},
    {0x10004, 0, Arg::kSlot, P, 0, SlotAfter::kSet},
    {0x10014, 0, Arg::kSlot, 44, 0, SlotAfter::kSameAsPrevious},
    {0x10005, 0, Arg::kSlot, P, 0, SlotAfter::kSet},
    {0x10006, 0, Arg::kSlot, P, 0, SlotAfter::kSet},
    {0x1000F, 0, Arg::kSlot, P, 0, SlotAfter::kSameAsPrevious},
    {0x10102, 0, Arg::kSlot, P, 0, SlotAfter::kNull},  // no sequence display extension
    {0x101B4, 0, Arg::kSlot, P, 0, SlotAfter::kSet},
    {0x10009, 0, Arg::kSlot, P, 0, SlotAfter::kSet},
    {0x10007, 0, Arg::kPicture, D, 0, SlotAfter::kUntouched},
    {0x10007, 0, Arg::kPicture, D - 1, -1, SlotAfter::kUntouched},
    {0x101B2, 0, Arg::kReport, 12, 0, SlotAfter::kUntouched},
    {0x10010, 0, Arg::kNone, 0, kStatusResult, SlotAfter::kUntouched},
    {0x10010, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},  // the second read finds it cleared
    {0x10003, 0, Arg::kNone, 0, 0, SlotAfter::kUntouched},
};

struct Outcome {
  std::vector<int32_t> results;
  std::vector<const void*> slots;
  bool operator==(const Outcome&) const = default;
};

const void* const kSentinel = reinterpret_cast<const void*>(uintptr_t{0x5A5A5A5A});

void runSteps(ControlEntry control, MpvHandle* h, const Step* steps, size_t count, Outcome* out,
              const std::string& where) {
  const void* previous = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const Step& s = steps[i];
    const void* slot = kSentinel;
    VideoPictureDesc picture{};
    int64_t bytes = 42;
    int32_t crop[4] = {2, 2, 10, 10};
    MpvUserDataReport report{7, 7, nullptr};
    void* descriptor = nullptr;
    switch (s.arg) {
      case Arg::kNone: break;
      case Arg::kSlot: descriptor = &slot; break;
      case Arg::kPicture: descriptor = &picture; break;
      case Arg::kBytes: descriptor = &bytes; break;
      case Arg::kCrop: descriptor = crop; break;
      case Arg::kReport: descriptor = &report; break;
    }
    const int32_t r = control(h, s.value, s.code, descriptor, s.size);
    const std::string what = where + " step " + std::to_string(i) + " code 0x" + [&] {
      char b[16];
      std::snprintf(b, sizeof b, "%X", s.code);
      return std::string(b);
    }();
    if (s.result == kStatusResult) {
      EXPECT_TRUE(r & kMpvStatusPictureOut) << what;
    } else {
      EXPECT_EQ(r, s.result) << what;
    }
    switch (s.slot) {
      case SlotAfter::kUntouched: EXPECT_EQ(slot, kSentinel) << what; break;
      case SlotAfter::kNull: EXPECT_EQ(slot, nullptr) << what; break;
      case SlotAfter::kSet: EXPECT_TRUE(slot && slot != kSentinel) << what; break;
      case SlotAfter::kSameAsPrevious: EXPECT_EQ(slot, previous) << what; break;
    }
    if (s.arg == Arg::kReport && r == 0 && s.code == 0x101B2 && !report.count)
      EXPECT_TRUE(report.startCode == 0 && report.items == nullptr) << what;
    if (s.arg == Arg::kPicture && r == 0)
      EXPECT_EQ(picture.fourcc, colconv_fourcc('Y', 'V', '1', '2')) << what;
    out->results.push_back(r);
    out->slots.push_back(slot == kSentinel || slot == nullptr ? slot : "set");
    previous = slot;
  }
}

TEST(Mpeg2ControlTable, EveryEntrySetGivesTheTableResults) {
  std::string path;
  const Bytes stream = transportStreamVideo("control_table", "176x144", 4, "-g 4 -bf 0 -b:v 1M",
                                            &path);
  const std::vector<Bytes> blocks = pictureBlocks(stream);
  ASSERT_EQ(blocks.size(), 4u);
  std::vector<Outcome> outcomes(4);
  for (int set = 0; set < 4; ++set) {
    const ControlEntry control = kControlSets[set];
    const DecodeEntry decode = kDecodeSets[set];
    MpvHandle* h = mpvdec_create();
    ASSERT_NE(h, nullptr);
    const std::string where = "set " + std::to_string(set + 1);
    runSteps(control, h, kFresh, std::size(kFresh), &outcomes[size_t(set)], where + " fresh");
    // Feed until the first picture is handed out.
    int64_t stamp = 1234;
    control(h, 0, kMpvAttachData, &stamp, 8);
    bool out = false;
    for (size_t k = 0; k < blocks.size() && !out; ++k) {
      size_t at = 0;
      while (at < blocks[k].size() && !out) {
        at += size_t(decode(h, blocks[k].data() + at, int32_t(blocks[k].size() - at)));
        out = control(h, 0, kMpvGetStatus, nullptr, 0) & kMpvStatusPictureOut;
      }
    }
    ASSERT_TRUE(out) << where;
    runSteps(control, h, kWithPicture, std::size(kWithPicture), &outcomes[size_t(set)],
             where + " with picture");
    mpvdec_destroy(h);
  }
  for (int set = 1; set < 4; ++set) EXPECT_TRUE(outcomes[size_t(set)] == outcomes[0]) << set;
}

TEST(Mpeg2ControlTable, NullHandlesReturnZeroEverywhere) {
  const uint8_t bytes[4] = {0, 0, 1, 0xB3};
  const void* slot = kSentinel;
  for (int set = 0; set < 4; ++set) {
    EXPECT_EQ(kDecodeSets[set](nullptr, bytes, 4), 0);
    EXPECT_EQ(kDecodeSets[set](nullptr, nullptr, 0), 0);
    EXPECT_EQ(kDecodeSecondSets[set](nullptr, bytes, 4), 0);
    for (const Step& s : kFresh) {
      EXPECT_EQ(kControlSets[set](nullptr, s.value, s.code, &slot, s.size), 0);
      EXPECT_EQ(kControlSecondSets[set](nullptr, s.value, s.code, &slot, s.size), 0);
    }
  }
  EXPECT_EQ(slot, kSentinel);
  mpvdec_destroy(nullptr);
}

TEST(Mpeg2ControlTable, TheSequenceRecordsOfTheTwoQueriesAreOne) {
  std::string path;
  const Bytes stream = transportStreamVideo("control_seq", "176x144", 2, "-g 2 -bf 0", &path);
  MpvHandle* h = mpvdec_create();
  mpvdec_decode_v2(h, stream.data(), int32_t(stream.size()));
  const Mpeg2SequenceInfo* a = nullptr;
  const Mpeg2SequenceInfo* b = nullptr;
  EXPECT_EQ(mpvdec_control_v3(h, 0, kMpvSequenceInfo, &a, kMpvSlotSize), 0);
  EXPECT_EQ(mpvdec_control_v4(h, 0, kMpvSequenceInfoAlt, &b, kMpvSequenceInfoAltSize), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->horizontalSize, 176);
  EXPECT_EQ(a->verticalSize, 144);
  mpvdec_destroy(h);
}

}  // namespace
