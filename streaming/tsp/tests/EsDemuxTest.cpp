// Demux control, input-format detection, program handling and the stream-format events.
#include "tsp/EsDemux.h"

#include <gtest/gtest.h>

#include "DemuxHarness.h"
#include "Id3Builder.h"
#include "PesBuilder.h"
#include "RecordingTables.h"
#include "TsBuilder.h"

namespace {

using namespace orbel::tsp;
using tsp_test::Bytes;
using tsp_test::DemuxHarness;

TEST(EsDemux, DetectsTransportStreamsAndPackedAudioByTheirFirstBytes) {
  DemuxHarness harness;
  EsDemux& demux = harness.demux();
  Bytes ts(376, 0);
  ts[0] = ts[188] = 0x47;
  EXPECT_FALSE(demux.detectFormat(ts.data(), 375));
  EXPECT_EQ(demux.inputFormat(), DemuxInputFormat::Unknown);
  EXPECT_TRUE(demux.detectFormat(ts.data(), 376));
  EXPECT_EQ(demux.inputFormat(), DemuxInputFormat::TransportStream);

  DemuxHarness second;
  const Bytes id3 = tsp_test::id3Tag(tsp_test::timestampFrame(1));
  EXPECT_FALSE(second.demux().detectFormat(id3.data(), id3.size()));  // hint 1: TS only
  second.demux().selectInputHint(0);
  EXPECT_EQ(second.demux().inputHint(), 2);
  EXPECT_TRUE(second.demux().detectFormat(id3.data(), id3.size()));
  EXPECT_EQ(second.demux().inputFormat(), DemuxInputFormat::PackedAudio);
  // A change between known formats resets the audio side.
  second.demux().audioHandler().context().audioPid = 0x123;
  EXPECT_TRUE(second.demux().detectFormat(ts.data(), ts.size()));
  EXPECT_EQ(second.demux().audioHandler().context().audioPid, kNoPid);
}

TEST(EsDemux, StartsAndStopsAsTheSessionSays) {
  DemuxHarness harness;
  EsDemux& demux = harness.demux();
  EXPECT_EQ(demux.runState(), DemuxRunState::Running);  // the session started it
  EXPECT_EQ(demux.audioLanguage(), "default");
  EXPECT_EQ(demux.audioStreamType(), 15);  // the raw audio input is armed
  demux.start(true);
  EXPECT_EQ(demux.videoHandler().resetRequested, 1);
  EXPECT_EQ(demux.packedAudio().resetRequested, 1);
  EXPECT_EQ(demux.rawAudio().flushPending, 1);
  demux.flush();
  EXPECT_EQ(demux.runState(), DemuxRunState::Flushing);
  EXPECT_EQ(demux.videoHandler().resetRequested, 0);
  EXPECT_EQ(harness.session().stop(), 0);
  EXPECT_EQ(demux.videoFormat(), (VideoFormatInfo{0, 0, 0, 4, 3, 0, 0}));
  EXPECT_EQ(demux.rawAudio().context->audioPid, kRawAdtsPid);
  EXPECT_EQ(demux.rawVideo().context->videoPid, kRawH264Pid);
  demux.useRawStreams();
  EXPECT_EQ(demux.inputFormat(), DemuxInputFormat::RawStreams);
  EXPECT_EQ(&demux.audioContext(), demux.rawAudio().context.get());
}

TEST(EsDemux, TheStreamTypeWakesItsWaiters) {
  DemuxHarness harness;
  EsDemux& demux = harness.demux();
  std::thread setter([&] { demux.setAudioStreamType(0x81); });
  EXPECT_EQ(demux.waitStreamTypeChange(15, std::chrono::seconds(5)), 0x81);
  setter.join();
}

TEST(EsDemux, FrameBytesFollowTheColourFormat) {
  struct Case {
    int32_t format, bytes;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 20}, Case{3, 15}, Case{4, 20}, Case{5, 30}, Case{6, 40},
                        Case{7, 30}, Case{10, 10}, Case{11, 0}})
    EXPECT_EQ(frameBytes(5, 2, c.format), c.bytes) << c.format;
}

TEST(EsDemux, FrameDurationsAreRoundedUpIn64Bits) {
  DemuxHarness harness;
  EsDemux& demux = harness.demux();
  H264SequenceInfo sps;
  sps.width = 1920;
  sps.height = 1080;
  sps.sarWidth = sps.sarHeight = 1;
  sps.chromaFormatIdc = 1;
  struct Case {
    uint32_t units, scale;
    int32_t duration;
  };
  for (const Case& c : {Case{1001, 60000, 33367}, Case{1500, 90000, 33334}, Case{1, 0, 40000}}) {
    sps.numUnitsInTick = c.units;
    sps.timeScale = c.scale;
    demux.onH264Parameters(0x100, sps);
    EXPECT_EQ(demux.videoFormat().frameDurationUs, c.duration) << c.units << "/" << c.scale;
  }
  EXPECT_EQ(demux.announcedVideoFormat(),
            (VideoFormatInfo{1080, 1920, 3, 1920, 1080, 33367, 4147200}));
}

// H.264 of 4:2:2, 4:4:4 or more than 8 bits gave no picture and a normal end: the demux tells
// the element once a tune (fatal, as an unsupported stream type), 4:2:0 and monochrome of 8 bits
// tell nothing.
TEST(EsDemux, H264MediaTheDecoderCannotPlayIsReportedOnceAsUnsupported) {
  struct Case {
    int32_t chroma, luma, chromaDepth;
    bool reported;
  } cases[] = {
      {1, 8, 8, false}, {0, 8, 10, false}, {2, 8, 8, true},  {2, 10, 10, true},
      {3, 8, 8, true},  {1, 10, 8, true},  {1, 8, 9, true},
  };
  const NotificationCodeMap map;
  for (const Case& c : cases) {
    DemuxHarness harness;
    EsDemux& demux = harness.demux();
    H264SequenceInfo sps;
    sps.width = 1280;
    sps.height = 720;
    sps.sarWidth = sps.sarHeight = 1;
    sps.chromaFormatIdc = c.chroma;
    sps.bitDepthLuma = c.luma;
    sps.bitDepthChroma = c.chromaDepth;
    demux.onH264Parameters(0x100, sps);
    demux.onH264Parameters(0x100, sps);  // every SPS of the stream: told once
    const auto told = harness.sink().translated();
    ASSERT_EQ(told.size(), c.reported ? 1u : 0u) << c.chroma << " " << c.luma;
    if (!c.reported) continue;
    EXPECT_EQ(uint32_t(told[0].status), map.statusWord(1, kUnsupportedStreamCode));
    EXPECT_EQ(uint32_t(told[0].status) >> 30, 3u);
    // A new tune tells again.
    demux.stop();
    demux.onH264Parameters(0x100, sps);
    EXPECT_EQ(harness.sink().translated().size(), 2u);
  }
}

// MPEG audio Layer III played its pictures in silence without a word: a warning, once.
TEST(EsDemux, MpegAudioLayerThreeIsReportedOnceAsAWarning) {
  DemuxHarness harness(tsp_test::recordingTables());
  EsDemux& demux = harness.demux();
  demux.setAudioStreamType(0x03);
  AudioHeaderInfo mp3;
  mp3.sampleRate = 44100;
  mp3.samplesPerFrame = 1152;
  mp3.channels = 2;
  mp3.bitsPerSample = 16;
  mp3.layer = 3;
  demux.announceStream(0x03, 0x101);
  demux.onAudioFormat(0x101, mp3);
  demux.onAudioFormat(0x101, mp3);
  const auto told = harness.sink().translated();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(uint32_t(told[0].status), NotificationCodeMap().statusWord(1, kUnsupportedAudioCode));
  EXPECT_EQ(uint32_t(told[0].status) >> 30, 1u);
  // Layer II says nothing.
  DemuxHarness other(tsp_test::recordingTables());
  other.demux().setAudioStreamType(0x03);
  mp3.layer = 2;
  other.demux().onAudioFormat(0x101, mp3);
  EXPECT_TRUE(other.sink().translated().empty());
}

TEST(EsDemux, AudioFormatsCarryTheirBlockDurationAndARateOfZeroIsRefused) {
  DemuxHarness harness(tsp_test::recordingTables());
  EsDemux& demux = harness.demux();
  demux.setAudioStreamType(0x03);
  AudioHeaderInfo mp2;
  mp2.sampleRate = 44100;
  mp2.samplesPerFrame = 1152;
  mp2.channels = 2;
  mp2.bitsPerSample = 16;
  mp2.layer = 2;
  demux.announceStream(0x03, 0x101);
  EXPECT_EQ(demux.onAudioFormat(0x101, mp2), 0);
  AudioFormatInfo format;
  ASSERT_EQ(harness.session().audioFormat(format), 0);
  EXPECT_EQ(format.blockDurationUs, 26123);
  EXPECT_EQ(format.blockBytes, 4608);
  mp2.sampleRate = 0;
  EXPECT_EQ(demux.onAudioFormat(0x101, mp2), -1);
  // AAC formats come from the decoder.
  demux.setAudioStreamType(0x0F);
  mp2.sampleRate = 48000;
  tsp_test::tableCalls().clear();
  EXPECT_EQ(demux.onAudioFormat(0x101, mp2), 0);
  EXPECT_TRUE(tsp_test::tableCalls().empty());
}

// The PAT and a PMT in two packets.
Bytes programPackets(const std::vector<tsp_test::Stream>& streams, uint16_t pcr = 0x100) {
  Bytes all = tsp_test::packetize(0, tsp_test::pat({{1, 0x1000}}))[0];
  for (const Bytes& p : tsp_test::packetize(0x1000, tsp_test::pmt(1, pcr, streams)))
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

void feedPsi(TsProgramHandler& handler, const Bytes& packets) {
  for (size_t at = 0; at < packets.size(); at += 188) handler.processPsi(packets.data() + at);
}

// 0x10 is not a video type of the PSI parser's table, so it never reaches the video choice.
TEST(EsDemux, UnsupportedStreamTypesAreNotifiedOnEachChange) {
  for (uint8_t type : {0x01}) {
    DemuxHarness harness;
    feedPsi(harness.demux().videoHandler(), programPackets({{type, 0x100, {}}}));
    EXPECT_EQ(harness.demux().videoHandler().context().videoPid, 0x100);
    EXPECT_EQ(harness.demux().videoHandler().context().slotOf(kVideoIndex), nullptr);
    ASSERT_EQ(harness.sink().translated().size(), 1u) << int(type);
    const NotificationCodeMap map;
    EXPECT_EQ(uint32_t(harness.sink().translated()[0].status),
              map.statusWord(1, kUnsupportedStreamCode));
    // The same PMT again changes nothing and notifies nothing.
    feedPsi(harness.demux().videoHandler(), programPackets({{type, 0x100, {}}}));
    EXPECT_EQ(harness.sink().translated().size(), 1u);
  }
}

TEST(EsDemux, AStoppedDemuxChoosesItsStreamsAgain) {
  DemuxHarness harness(tsp_test::recordingTables());
  const Bytes psi = programPackets({{0x1B, 0x100, {}}, {0x0F, 0x101, {}}});
  feedPsi(harness.demux().videoHandler(), psi);
  feedPsi(harness.demux().audioHandler(), psi);
  ASSERT_NE(harness.demux().audioHandler().context().slotOf(kAudioIndex), nullptr);
  EXPECT_EQ(harness.session().stop(), 0);
  feedPsi(harness.demux().videoHandler(), psi);
  feedPsi(harness.demux().audioHandler(), psi);
  // The fresh contexts get their slots: a stream chosen again is assembled again.
  EXPECT_NE(harness.demux().videoHandler().context().slotOf(kVideoIndex), nullptr);
  EXPECT_NE(harness.demux().audioHandler().context().slotOf(kAudioIndex), nullptr);
  EXPECT_EQ(tsp_test::callsOf("create"), (std::vector<std::string>{"h264", "aac", "h264", "aac"}));
}

TEST(EsDemux, AnInputHintChangeChoosesTheAudioStreamAgain) {
  DemuxHarness harness;
  const Bytes psi = programPackets({{0x1B, 0x100, {}}, {0x0F, 0x101, {}}});
  feedPsi(harness.demux().audioHandler(), psi);
  harness.demux().selectInputHint(0);  // hint 2: the audio path is reset
  EXPECT_EQ(harness.demux().audioHandler().context().slotOf(kAudioIndex), nullptr);
  feedPsi(harness.demux().audioHandler(), psi);
  EXPECT_EQ(harness.demux().audioHandler().context().audioPid, 0x101);
  EXPECT_NE(harness.demux().audioHandler().context().slotOf(kAudioIndex), nullptr);
}

// A metadata PES: header, then the payload bytes given.
Bytes metadataPes(const Bytes& payload, int64_t pts) {
  return tsp_test::pesPacket(0xBD, payload, pts);
}

class Metadata : public ::testing::Test {
 protected:
  Metadata() {
    feedPsi(handler(),
            programPackets({{0x1B, 0x100, {}},
                            {0x15, 0x102,
                             tsp_test::descriptor(0x26, {0xFF, 0xFF, 'I', 'D', '3', ' ', 0xFF, 'I',
                                                         'D', '3', ' ', 0x00, 0x0F})}}));
  }
  TsProgramHandler& handler() { return harness_.demux().videoHandler(); }
  std::vector<int32_t> send(const Bytes& pes) {
    std::vector<int32_t> results;
    for (const Bytes& p : tsp_test::tsPackets(0x102, pes, counter_))
      results.push_back(handler().collectMetadata(p.data()));
    return results;
  }
  DemuxHarness harness_;
  uint8_t counter_ = 0;
};

TEST_F(Metadata, ATagSplitOverTwoPacketsIsPostedOnceWhenItsLastByteArrives) {
  Bytes tag = tsp_test::id3Tag(tsp_test::id3Frame("TXXX", Bytes(90, 0x41)));
  ASSERT_EQ(tag.size(), 110u);  // synchsafe size 100
  Bytes pes = metadataPes(tag, 180000);
  pes.resize(pes.size() + 300, 0xEE);  // more packets of the same PES
  EXPECT_EQ(send(pes), (std::vector<int32_t>{0, 0, 0}));
  ASSERT_EQ(harness_.sink().metadataTags().size(), 1u);
  EXPECT_EQ(harness_.sink().metadataTags()[0], tag);
  EXPECT_EQ(harness_.sink().metadataPts()[0], 180000);
}

TEST_F(Metadata, MalformedPacketsAreRefused) {
  Bytes tag = tsp_test::id3Tag(tsp_test::id3Frame("TXXX", Bytes(20, 0x41)));
  // A header data length that runs past the payload.
  Bytes pes = metadataPes(tag, 0);
  pes[8] = 200;
  EXPECT_EQ(send(pes)[0], kTsPacketError);
  // A stream_id without an optional header.
  pes = metadataPes(tag, 0);
  pes[3] = 0xBE;
  EXPECT_EQ(send(pes)[0], kTsPacketError);
  // A tag above 1 MiB.
  Bytes big = tag;
  big[6] = 0x01;  // 2^21 bytes and more
  EXPECT_EQ(send(metadataPes(big, 0))[0], kTsPacketError);
  Bytes wrong(188, 0);
  EXPECT_EQ(handler().collectMetadata(wrong.data()), kTsPacketError);
  EXPECT_TRUE(harness_.sink().metadataTags().empty());
  EXPECT_EQ(handler().metadataSize(), 0u);
}

}  // namespace
