#include "tsp/EsStreamSlots.h"

#include <gtest/gtest.h>

#include "tsp/TspScatterArena.h"

namespace {

using namespace orbel::tsp;

TEST(EsStreamSlots, StartsWithBothSlotsFreeAndNoPids) {
  TspScatterArena arena(TspScatterArena::Limits{});
  EsStreamSlots context(nullptr, nullptr, arena);
  EXPECT_EQ(context.audioPid, kNoPid);
  EXPECT_EQ(context.videoPid, kNoPid);
  EXPECT_EQ(context.freeHead(), 0);
  EXPECT_EQ(context.slot(0).next, 1);
  EXPECT_EQ(context.slot(0).expectedContinuity, 255);
  EXPECT_EQ(context.slot(0).unitPts, -1);
  EXPECT_EQ(context.slot(0).firstUnit, 1);
  EXPECT_EQ(context.slotOf(kVideoIndex), nullptr);
}

TEST(EsStreamSlots, AssignsFromTheFreeListAndTakesSlotsBack) {
  TspScatterArena arena(TspScatterArena::Limits{});
  EsStreamSlots context(nullptr, nullptr, arena);
  ASSERT_TRUE(context.assignSlot(0x101, EsKind::Aac, kAudioIndex));
  ASSERT_TRUE(context.assignSlot(0x100, EsKind::H264, kVideoIndex));
  EXPECT_EQ(context.stream(kAudioIndex).slotIndex, 0);
  EXPECT_EQ(context.stream(kVideoIndex).slotIndex, 1);
  EXPECT_EQ(context.slotOf(kVideoIndex)->kind, EsKind::H264);
  EXPECT_EQ(context.slotOf(kAudioIndex)->pid, 0x101);
  EXPECT_EQ(context.slotOf(kAudioIndex)->streamIndex, kAudioIndex);
  EXPECT_FALSE(context.assignSlot(0x102, EsKind::Aac, kAudioIndex));  // none left
  EXPECT_FALSE(context.assignSlot(0x102, EsKind::Aac, 2));

  PesSlot* audio = context.slotOf(kAudioIndex);
  audio->filled = 1234;
  audio->packets = 9;
  audio->expectedContinuity = 4;
  context.releaseSlot(kNoPid, kAudioIndex);  // no PID: nothing happens
  EXPECT_EQ(audio->filled, 1234);
  context.releaseSlot(0x101, kAudioIndex);
  EXPECT_EQ(audio->filled, 0);
  EXPECT_EQ(audio->packets, 0);
  EXPECT_EQ(audio->expectedContinuity, 255);
  EXPECT_EQ(audio->pid, 0x101);  // kept by a reset

  context.freeSlot(0x101, kAudioIndex);
  context.freeSlot(0x101, kAudioIndex);  // a second free changes nothing
  EXPECT_EQ(context.freeHead(), 0);
  EXPECT_EQ(context.slot(0).next, -1);
  EXPECT_EQ(context.stream(kAudioIndex).state, EsStreamSlots::StreamState::kIdle);
  ASSERT_TRUE(context.assignSlot(0x201, EsKind::Ac3, kAudioIndex));
  EXPECT_EQ(context.stream(kAudioIndex).slotIndex, 0);
}

TEST(EsStreamSlots, ResetAllKeepsBlocksAndDestructionReturnsThem) {
  TspScatterArena arena(TspScatterArena::Limits{});
  {
    EsStreamSlots context(nullptr, nullptr, arena);
    ASSERT_TRUE(context.assignSlot(0x100, EsKind::H264, kVideoIndex));
    PesSlot* video = context.slotOf(kVideoIndex);
    video->block = static_cast<uint8_t*>(arena.allocate(EsStreamSlots::kAssemblyBytes));
    video->scanPosition = video->block + 100;
    video->filled = 100;
    context.framingByte = 3;
    context.resetAll();
    EXPECT_EQ(video->scanPosition, video->block);
    EXPECT_EQ(video->filled, 0);
    EXPECT_EQ(context.framingByte, 0);
    EXPECT_EQ(arena.live(), 1);
  }
  EXPECT_EQ(arena.live(), 0);
}

TEST(EsStreamSlots, RawInputsFollowTheirPseudoPids) {
  TspScatterArena arena(TspScatterArena::Limits{});
  EsStreamSlots audio(nullptr, nullptr, arena);
  EsStreamSlots video(nullptr, nullptr, arena);
  audio.armRawAudio();
  video.armRawVideo();
  EXPECT_EQ(audio.audioPid, 0x1AAD);
  EXPECT_EQ(video.videoPid, 0x1AAE);
  EXPECT_EQ(audio.wantsInput, 1);
  EXPECT_EQ(video.wantsInput, 1);
}

TEST(EsKind, FromPmtStreamType) {
  const std::pair<int32_t, EsKind> cases[] = {
      {0x01, EsKind::MpegVideo}, {0x02, EsKind::MpegVideo}, {0x03, EsKind::MpegAudio},
      {0x04, EsKind::MpegAudio}, {0x81, EsKind::Ac3},       {0x1B, EsKind::H264},
      {0x0F, EsKind::Aac},       {0x06, EsKind::None},      {0x15, EsKind::None}};
  for (const auto& [type, kind] : cases) EXPECT_EQ(esKindForStreamType(type), kind) << type;
}

}  // namespace
