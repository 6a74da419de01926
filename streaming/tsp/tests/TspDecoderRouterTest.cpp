#include "tsp/TspDecoderRouter.h"

#include <gtest/gtest.h>

#include "DemuxHarness.h"
#include "RecordingTables.h"

namespace {

using namespace orbel::tsp;
using tsp_test::callsOf;
using Strings = std::vector<std::string>;

ProgramEvent announced(int32_t type) {
  ProgramEvent e;
  e.kind = ProgramEventKind::StreamAnnounced;
  e.streamType = type;
  return e;
}

ProgramEvent audioFormat(int32_t layer) {
  ProgramEvent e;
  e.kind = ProgramEventKind::AudioFormat;
  e.audio.layer = layer;
  e.audio.sampleRate = 48000;
  return e;
}

TEST(TspDecoderRouter, H264AndAacCreateBothAndAacGetsLaterEvents) {
  TspDecoderRouter router(tsp_test::recordingTables());
  EXPECT_EQ(router.onProgramEvent(0x100, announced(0x1B)), 0);
  EXPECT_EQ(router.onProgramEvent(0x101, announced(0x0F)), 0);
  EXPECT_EQ(callsOf("create"), (Strings{"h264", "aac"}));
  EXPECT_EQ(router.videoPid(), 0x100);
  EXPECT_EQ(router.audioPid(), 0x101);
  router.onProgramEvent(0x101, audioFormat(0));
  // The video side's events reach the video decoder's control entry, the audio side's only
  // the audio one: the audio lane never touches the video decoder.
  EXPECT_EQ(callsOf("control"), (Strings{"h264", "aac"}));
  ProgramEvent pes;
  pes.kind = ProgramEventKind::PesHeader;
  router.onProgramEvent(0x101, pes);  // the audio PID's
  router.onProgramEvent(0x100, pes);  // the video PID's
  ProgramEvent output;
  output.kind = ProgramEventKind::OutputDescriptor;
  router.onProgramEvent(-1, output);
  EXPECT_EQ(callsOf("control"), (Strings{"h264", "aac", "h264", "h264"}));
}

// The element's "using_multithreaded_decoder" reaches the router, which hands it to every
// decoder it creates from then on (the H.264 and MPEG-2 wrappers read it at create).
TEST(TspDecoderRouter, TheMultithreadingWordReachesEveryLaterCreate) {
  TspDecoderRouter router(tsp_test::recordingTables());
  EXPECT_EQ(router.multithreading(), 0u);
  router.onProgramEvent(0x100, announced(0x1B));
  router.setMultithreadedDecoding(true);
  router.onProgramEvent(0x101, announced(0x02));
  router.onProgramEvent(0x102, announced(0x0F));
  router.setMultithreadedDecoding(false);
  router.onProgramEvent(0x103, announced(0x1B));
  std::vector<uint32_t> words;
  for (const auto& call : tsp_test::tableCalls())
    if (call.op == "create") words.push_back(call.multithreading);
  EXPECT_EQ(callsOf("create"), (Strings{"h264", "mpv", "aac", "h264"}));
  EXPECT_EQ(words, (std::vector<uint32_t>{0, 1, 1, 0}));
}

TEST(TspDecoderRouter, MpegAudioWaitsForALayerTwoFormat) {
  TspDecoderRouter router(tsp_test::recordingTables());
  router.onProgramEvent(0x101, announced(0x03));
  EXPECT_TRUE(callsOf("create").empty());
  EXPECT_TRUE(router.mpegAudioPending());
  router.onProgramEvent(0x101, audioFormat(3));  // Layer III never gets one
  EXPECT_TRUE(callsOf("create").empty());
  router.onProgramEvent(0x101, audioFormat(2));
  EXPECT_EQ(callsOf("create"), (Strings{"mpa"}));
  router.onProgramEvent(0x101, audioFormat(2));
  EXPECT_EQ(callsOf("create"), (Strings{"mpa"}));
  EXPECT_EQ(callsOf("control"), (Strings{"mpa", "mpa"}));
}

TEST(TspDecoderRouter, TypeSixteenAndOtherTypesCreateNothing) {
  TspDecoderRouter router(tsp_test::recordingTables());
  router.onProgramEvent(0x100, announced(0x10));
  EXPECT_EQ(router.videoPid(), 0x100);
  router.onProgramEvent(0x102, announced(0x80));
  router.onProgramEvent(0x103, announced(0x24));
  EXPECT_TRUE(tsp_test::tableCalls().empty());
  EXPECT_EQ(router.audioPid(), 0xFFFF);
}

TEST(TspDecoderRouter, ARepeatedPidCreatesNothing) {
  TspDecoderRouter router(tsp_test::recordingTables());
  router.onProgramEvent(0x100, announced(0x1B));
  router.onProgramEvent(0x100, announced(0x1B));
  router.onProgramEvent(0x101, announced(0x81));
  router.onProgramEvent(0x101, announced(0x81));
  EXPECT_EQ(callsOf("create"), (Strings{"h264", "ac3"}));
}

TEST(TspDecoderRouter, ASecondAudioPidDestroysTheOldDecoderThroughItsOwnTable) {
  TspDecoderRouter router(tsp_test::recordingTables());
  router.onProgramEvent(0x101, announced(0x0F));
  router.onProgramEvent(0x102, announced(0x81));
  EXPECT_EQ(callsOf("create"), (Strings{"aac", "ac3"}));
  EXPECT_EQ(callsOf("destroy"), (Strings{"aac"}));
  // To MPEG audio: the AC-3 decoder goes at once, the MPEG audio one comes with Layer II.
  router.onProgramEvent(0x103, announced(0x04));
  EXPECT_EQ(callsOf("destroy"), (Strings{"aac", "ac3"}));
  EXPECT_EQ(router.audioDecoder(), nullptr);
  router.onProgramEvent(0x103, audioFormat(2));
  EXPECT_EQ(callsOf("create"), (Strings{"aac", "ac3", "mpa"}));
  EXPECT_EQ(router.stop(), 0);  // the recording destroy answers -7 for a foreign table
  EXPECT_EQ(callsOf("destroy"), (Strings{"aac", "ac3", "mpa"}));
}

TEST(TspDecoderRouter, StopDestroysAndTheNextAnnouncementsCreateAgain) {
  TspDecoderRouter router(tsp_test::recordingTables());
  router.onProgramEvent(0x100, announced(0x02));
  router.onProgramEvent(0x101, announced(0x0F));
  EXPECT_EQ(router.stop(), 0);
  EXPECT_EQ(callsOf("destroy"), (Strings{"mpv", "aac"}));
  EXPECT_EQ(router.videoPid(), 0xFFFF);
  EXPECT_EQ(router.videoOps(), nullptr);
  router.onProgramEvent(0x100, announced(0x02));
  EXPECT_EQ(callsOf("create"), (Strings{"mpv", "aac", "mpv"}));
}

TEST(TspDecoderRouter, ResetKeepsDecodersAndResetAudioForgetsThePid) {
  TspDecoderRouter router(tsp_test::recordingTables());
  router.start();
  EXPECT_TRUE(router.audioWaitsForVideo());
  router.onProgramEvent(0x100, announced(0x1B));
  router.onProgramEvent(0x101, announced(0x0F));
  router.reset();
  EXPECT_EQ(callsOf("reset"), (Strings{"h264", "aac"}));
  EXPECT_TRUE(router.audioDiscontinuityPending());
  EXPECT_TRUE(router.videoDiscontinuityPending());
  EXPECT_FALSE(router.audioWaitsForVideo());
  router.resetAudio();
  EXPECT_EQ(router.audioPid(), 0xFFFF);
  EXPECT_NE(router.audioDecoder(), nullptr);
  // The same PID announced again is a new choice.
  router.onProgramEvent(0x101, announced(0x0F));
  EXPECT_EQ(callsOf("destroy"), (Strings{"aac"}));
}

TEST(TspDecoderRouter, TheOutputDescriptorBecomesTheOutputSettings) {
  TspDecoderRouter router(tsp_test::recordingTables());
  ProgramEvent e;
  e.kind = ProgramEventKind::OutputDescriptor;
  e.output = {3, 640, 360, 345600};
  router.onProgramEvent(-1, e);
  EXPECT_EQ(router.outputSettings(), (std::array<int32_t, 4>{3, 640, 360, 345600}));
}

TEST(TspDecoderRouter, BuiltInTablesAnswerQueryAndLeaveSlotSixEmpty) {
  const DecoderTables& t = builtInDecoderTables();
  for (const DecoderOps* ops : {t.ac3, t.h264, t.aac, t.mpegVideo, t.mpegAudio}) {
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->query(nullptr), 0);
    EXPECT_EQ(ops->unused, nullptr);
  }
  EXPECT_EQ(t.ac3->readPicture, nullptr);
  ProgramEvent e;
  EXPECT_EQ(t.ac3->control(nullptr, &e), 0);
  EXPECT_EQ(t.mpegAudio->control(nullptr, &e), 0);
  // Without wrappers the choice creates nothing and fails nothing.
  TspDecoderRouter router;
  EXPECT_EQ(router.onProgramEvent(0x100, announced(0x1B)), 0);
  EXPECT_EQ(router.videoDecoder(), nullptr);
}

TEST(TspDecoderRouter, TheSessionDestroysItsDecodersWithIt) {
  {
    tsp_test::DemuxHarness harness(tsp_test::recordingTables());
    harness.demux().announceStream(0x1B, 0x100);
    harness.demux().announceStream(0x81, 0x101);
    EXPECT_EQ(callsOf("create"), (Strings{"h264", "ac3"}));
  }
  EXPECT_EQ(callsOf("destroy"), (Strings{"h264", "ac3"}));
}

}  // namespace
