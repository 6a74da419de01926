// The decoder feeding's rules, as tables over scripted decoders: the start alignment of audio
// to video, the catch-up of late video, the key-frame wait, the AAC format discovery and the
// release of the audio start wait.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "TsBuilder.h"
#include "tsp/EsDemux.h"
#include "tsp/TsProgramHandler.h"
#include "tsp/RawEsInput.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspSession.h"
#include "tsp/TspSessionImpl.h"
#include "tsp/TspStatistics.h"

namespace {

using namespace orbel::tsp;

// What the scripted decoders saw and will answer.
struct FeedScript {
  struct Decoded {
    int64_t videoPts;
    int64_t audioPts;
    uint8_t discontinuity;
    int32_t size;
  };
  std::vector<Decoded> decoded;
  std::vector<bool> readDestinations;  // readSamples: a destination was given
  int32_t sampleRate = 48000;
  int32_t channels = 2;
};

FeedScript& feedScript() {
  static FeedScript s;
  return s;
}

int32_t scriptCreate(DecoderInstance* out, const DecoderCreateParams*) {
  static int instance;
  *out = &instance;
  return 0;
}
int32_t scriptDestroy(DecoderInstance) { return 0; }
int32_t scriptReset(DecoderInstance) { return 0; }
int32_t scriptQuery(DecoderInstance) { return 0; }
int32_t scriptDecode(DecoderInstance, const uint8_t*, int32_t size, DecodeUnitInfo info, uint8_t d) {
  feedScript().decoded.push_back({info.side.videoPts, info.side.audioPts, d, size});
  return 0;
}
int32_t scriptReadSamples(DecoderInstance, uint8_t* destination, int32_t*, int64_t*) {
  feedScript().readDestinations.push_back(destination != nullptr);
  return 0;
}
int32_t scriptReadPicture(DecoderInstance, uint8_t*, int32_t*, DecodeUnitInfo*, int32_t, int32_t,
                          int32_t, uint8_t*, int32_t*) {
  return -1;
}
int32_t scriptControl(DecoderInstance, ProgramEvent* event) {
  if (event && event->kind == ProgramEventKind::AudioFormat) {
    event->audio.sampleRate = feedScript().sampleRate;
    event->audio.channels = feedScript().channels;
  }
  return 0;
}

constexpr DecoderOps kScriptVideo = {scriptCreate, scriptDestroy, scriptReadPicture, nullptr,
                                     scriptReset,  scriptQuery,   nullptr,           scriptControl,
                                     scriptDecode};
constexpr DecoderOps kScriptAudio = {scriptCreate, scriptDestroy, nullptr,      scriptReadSamples,
                                     scriptReset,  scriptQuery,   nullptr,      scriptControl,
                                     scriptDecode};

// A session whose parts are the demux and a router over the scripted decoders, with H.264
// video on 0x100 and AAC audio on 0x101 chosen.
class FeedingSession {
 public:
  FeedingSession() {
    feedScript() = FeedScript{};
    previous_ = setTspProcessorFactory([] {
      DecoderTables tables;
      tables.h264 = &kScriptVideo;
      tables.aac = &kScriptAudio;
      TspProcessorParts parts;
      parts.demux = std::make_unique<EsDemux>();
      parts.router = std::make_unique<TspDecoderRouter>(tables);
      return parts;
    });
    session_ = std::make_unique<TspSession>(TspSessionOwner{0, nullptr});
    ProgramEvent e;
    e.streamType = 0x1B;
    router().onProgramEvent(0x100, e);
    e.streamType = 0x0F;
    router().onProgramEvent(0x101, e);
    router().start();
  }
  ~FeedingSession() {
    session_.reset();
    setTspProcessorFactory(previous_);
  }
  TspSessionImpl* impl() { return session_->impl(); }
  TspDecoderRouter& router() { return *static_cast<TspDecoderRouter*>(impl()->router()); }
  EsDemux& demux() { return *static_cast<EsDemux*>(impl()->demux()); }

  int32_t audio(int64_t pts, uint16_t pid = 0x101, uint8_t end = 0) {
    uint8_t wants = 1;
    const uint8_t byte = 0xFF;
    return router().feed(impl(), pid, &byte, 1, pts, -1, 0, end, 0, &wants, 1);
  }
  int32_t video(int64_t pts, uint8_t keyFrame, uint8_t discontinuity = 0, uint8_t end = 0) {
    uint8_t wants = 1;
    const uint8_t byte = 0;
    return router().feed(impl(), 0x100, &byte, 1, pts, -1, discontinuity, end, keyFrame, &wants, 0);
  }

 private:
  TspProcessorFactory previous_;
  std::unique_ptr<TspSession> session_;
};

TEST(DecoderFeeding, AudioStartsWithinHalfASecondBeforeTheVideoAndPackedAudioIsExempt) {
  struct Case {
    int64_t audioPts;
    uint16_t pid;
    bool accepted;
  };
  const int64_t reference = 900000;
  const Case cases[] = {{reference - 45000, 0x101, true},
                        {reference - 45001, 0x101, false},
                        {reference + 100, 0x101, true},
                        {0, 0x1AAC, true}};
  for (const Case& c : cases) {
    FeedingSession s;
    s.router().commitVideo(s.impl(), reference, 0);  // the first picture sets the reference
    ASSERT_EQ(s.router().referencePts(), reference);
    const uint32_t drops = TspStatistics::shared().read(35);
    EXPECT_EQ(s.audio(c.audioPts, c.pid), 0);
    EXPECT_EQ(s.router().audioWaitsForVideo(), !c.accepted) << c.audioPts;
    EXPECT_EQ(TspStatistics::shared().read(35) - drops, c.accepted ? 0u : 1u);
    // A dropped unit is still decoded; its output is discarded.
    EXPECT_EQ(feedScript().decoded.size(), 1u);
    if (!c.accepted) EXPECT_EQ(s.router().lastAudioPts(), -1);
  }
  // Once a unit was accepted, the rule is spent until the next start.
  FeedingSession s;
  s.router().commitVideo(s.impl(), reference, 0);
  s.audio(reference);
  const uint32_t drops = TspStatistics::shared().read(35);
  s.audio(0);
  EXPECT_EQ(TspStatistics::shared().read(35), drops);
}

TEST(DecoderFeeding, LateVideoIsDroppedToCatchUpAndCounted) {
  struct Case {
    std::vector<int64_t> lags;  // behind the last audio, in order
    std::vector<bool> decoded;
  };
  const Case cases[] = {
      {{450000}, {true}},
      {{450001}, {false}},
      {{899999}, {false}},
      {{900000}, {true}},  // a jump, not a lag
      // While catching up 90001 is dropped and 90000 ends the catch-up; after it, 90001 is
      // decoded again and only a lag above 450000 starts a new one.
      {{450001, 90001, 90000, 90001}, {false, false, true, true}},
      {{450001, 90001, 90000, 90001, 450001, 90001}, {false, false, true, true, false, false}},
  };
  for (const Case& c : cases) {
    FeedingSession s;
    s.router().commitAudio(s.impl(), 2000000, 0);
    int32_t expectedDrops = 0;
    for (size_t i = 0; i < c.lags.size(); ++i) {
      feedScript().decoded.clear();
      s.video(2000000 - c.lags[i], 1);
      EXPECT_EQ(feedScript().decoded.size(), c.decoded[i] ? 1u : 0u)
          << "lag " << c.lags[i] << " at " << i;
      if (!c.decoded[i]) ++expectedDrops;
    }
    EXPECT_EQ(s.impl()->droppedFrames(), expectedDrops);
  }
}

TEST(DecoderFeeding, ADiscontinuityWithoutAKeyPictureWaitsForOne) {
  struct Unit {
    uint8_t keyFrame;
    uint8_t discontinuity;
    int decodedWith;  // -1 skipped, else the discontinuity byte the decoder got
  };
  const std::vector<std::vector<Unit>> cases = {
      {{0, 1, -1}, {0, 0, -1}, {1, 0, 1}, {0, 0, 0}},
      {{1, 1, 1}, {0, 0, 0}},
  };
  for (const auto& units : cases) {
    FeedingSession s;
    for (size_t i = 0; i < units.size(); ++i) {
      feedScript().decoded.clear();
      s.video(static_cast<int64_t>(i) * 3600, units[i].keyFrame, units[i].discontinuity);
      if (units[i].decodedWith < 0) {
        EXPECT_TRUE(feedScript().decoded.empty()) << i;
      } else {
        ASSERT_EQ(feedScript().decoded.size(), 1u) << i;
        EXPECT_EQ(feedScript().decoded[0].discontinuity, units[i].decodedWith) << i;
        EXPECT_EQ(feedScript().decoded[0].videoPts, static_cast<int64_t>(i) * 3600);
      }
    }
  }
}

TEST(DecoderFeeding, AacReportsBecomeTheAudioFormat) {
  struct Case {
    int32_t rate;
    int32_t channels;
    int32_t blockBytes;
    int32_t blockDurationUs;
  };
  const Case cases[] = {{48000, 2, 4096, 21334}, {44100, 2, 4096, 23220}, {8000, 1, 2048, 128000}};
  for (const Case& c : cases) {
    FeedingSession s;
    s.demux().setAudioStreamType(15);
    s.router().commitVideo(s.impl(), 0, 0);
    feedScript().sampleRate = c.rate;
    feedScript().channels = c.channels;
    s.audio(100);
    AudioFormatInfo format;
    ASSERT_EQ(s.impl()->audioOutput()->format(format), 0);
    EXPECT_EQ(format.sampleRate, c.rate);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.samplesPerFrame, 1024);
    EXPECT_EQ(format.bitsPerSample, 16);
    EXPECT_EQ(format.blockBytes, c.blockBytes);
    EXPECT_EQ(format.blockDurationUs, c.blockDurationUs);
    // The change waits for the element: the next unit's destination is refused with 1.
    uint8_t* destination = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(s.impl()->audioOutput()->getDestination(&destination, &size), 1);
  }
}

// A format read from the frame headers (MPEG audio) is known before the first decode: the
// unit that meets the waiting change hands back its time without samples and ends the step
// (wantsInput cleared), so that the pull sees the change. A step that went on fed the whole
// stream into the waiting change.
TEST(DecoderFeeding, AUnitThatMeetsAWaitingFormatChangeEndsTheStep) {
  FeedingSession s;
  s.demux().setAudioStreamType(3);
  s.router().commitVideo(s.impl(), 0, 0);
  AudioFormatInfo headerFormat;
  headerFormat.sampleRate = 48000;
  headerFormat.channels = 2;
  headerFormat.bitsPerSample = 16;
  headerFormat.samplesPerFrame = 1152;
  headerFormat.blockBytes = 4608;
  s.impl()->audioOutput()->setDecodedFormat(headerFormat);
  uint8_t wants = 1;
  const uint8_t byte = 0xFF;
  int64_t pts = 100;
  EXPECT_EQ(s.router().feed(s.impl(), 0x101, &byte, 1, pts, -1, 0, 0, 0, &wants, 1), 0);
  EXPECT_EQ(wants, 0);
  EXPECT_EQ(feedScript().decoded.size(), 1u);
  EXPECT_TRUE(feedScript().readDestinations.empty());  // no samples while the change waits
  uint8_t* destination = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(s.impl()->audioOutput()->getDestination(&destination, &size), 1);
}

TEST(DecoderFeeding, AVideoEndBeforeAnyPictureReleasesTheWaitingAudio) {
  FeedingSession s;
  s.router().setAudioWaitLimit(std::chrono::hours(1));  // only the end may release it
  ASSERT_TRUE(s.router().audioWaitsForVideo());
  std::thread audio([&] { s.audio(5000); });
  s.video(-1, 0, 0, /*end=*/1);
  audio.join();
  EXPECT_EQ(s.router().referencePts(), 0);
  EXPECT_FALSE(s.router().audioWaitsForVideo());
}

TEST(DecoderFeeding, TheAudioWaitAlsoEndsWithoutVideoAndAfterItsLimit) {
  {
    FeedingSession s;
    s.router().setAudioWaitLimit(std::chrono::hours(1));
    s.router().setVideoAbsent(true);  // a program without a video stream
    s.audio(5000);
    EXPECT_EQ(feedScript().decoded.size(), 1u);
  }
  {
    FeedingSession s;
    s.router().setAudioWaitLimit(std::chrono::milliseconds(0));
    s.audio(5000);
    EXPECT_FALSE(s.router().audioWaitsForVideo());
    EXPECT_EQ(feedScript().decoded.size(), 1u);
  }
}

// A PMT tells whether the program has a video stream this router decodes: without one (no
// video stream, or a type it has no decoder for) the audio waits for no picture; a PMT with
// H.264 makes it wait again. Either path's handler tells it.
TEST(DecoderFeeding, APmtWithoutDecodableVideoReleasesTheAudioWait) {
  struct Case {
    std::vector<tsp_test::Stream> streams;
    bool videoHandler;
    bool absent;
  };
  const Case cases[] = {
      {{{0x0F, 0x101, {}}}, false, true},                    // audio only
      {{{0x0F, 0x101, {}}}, true, true},                     // seen by the video path
      {{{0x24, 0x100, {}}, {0x0F, 0x101, {}}}, false, true},  // HEVC: no decoder here
      {{{0x02, 0x100, {}}, {0x0F, 0x101, {}}}, false, true},  // MPEG-2: no table given
      {{{0x1B, 0x100, {}}, {0x0F, 0x101, {}}}, false, false},
  };
  for (const Case& c : cases) {
    FeedingSession s;
    s.router().setAudioWaitLimit(std::chrono::hours(1));
    tsp_test::Bytes packets = tsp_test::packetize(0, tsp_test::pat({{1, 0x1000}}))[0];
    for (const tsp_test::Bytes& p : tsp_test::packetize(0x1000, tsp_test::pmt(1, 0x101, c.streams)))
      packets.insert(packets.end(), p.begin(), p.end());
    TsProgramHandler& handler = c.videoHandler ? s.demux().videoHandler() : s.demux().audioHandler();
    for (size_t at = 0; at < packets.size(); at += 188) handler.processPsi(packets.data() + at);
    ASSERT_EQ(s.router().videoAbsent(), c.absent) << int(c.streams[0].type);
    if (c.absent) {
      s.audio(5000);  // released at once: the wait limit is an hour
      EXPECT_EQ(feedScript().decoded.size(), 1u);
    }
  }
  // A later PMT with H.264 makes the audio wait for the first picture again.
  FeedingSession s;
  for (const auto& streams : {std::vector<tsp_test::Stream>{{0x0F, 0x101, {}}},
                              std::vector<tsp_test::Stream>{{0x1B, 0x100, {}}, {0x0F, 0x101, {}}}}) {
    tsp_test::Bytes packets = tsp_test::packetize(0, tsp_test::pat({{1, 0x1000}}))[0];
    const tsp_test::Bytes pmt = tsp_test::packetize(0x1000, tsp_test::pmt(1, 0x101, streams))[0];
    packets.insert(packets.end(), pmt.begin(), pmt.end());
    for (size_t at = 0; at < packets.size(); at += 188)
      s.demux().audioHandler().processPsi(packets.data() + at);
  }
  EXPECT_FALSE(s.router().videoAbsent());
}

TEST(DecoderFeeding, OtherCategoriesChangeNothing) {
  FeedingSession s;
  int64_t pts = 1;
  uint8_t wants = 1;
  EXPECT_EQ(s.router().feed(s.impl(), 0x102, nullptr, 0, pts, -1, 1, 0, 0, &wants, 2), 0);
  EXPECT_EQ(wants, 1);
  EXPECT_TRUE(feedScript().decoded.empty());
}

// An ADTS frame of `length` bytes (AAC-LC, 48 kHz, stereo) with a zero payload.
std::vector<uint8_t> adtsFrame(int32_t length) {
  std::vector<uint8_t> f(static_cast<size_t>(length > 7 ? length : 7), 0);
  f[0] = 0xFF;
  f[1] = 0xF1;
  f[2] = (1 << 6) | (3 << 2);
  f[3] = static_cast<uint8_t>((2 << 6) | ((length >> 11) & 3));
  f[4] = static_cast<uint8_t>(length >> 3);
  f[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  f[6] = 0xFC;
  return f;
}

TEST(ElementaryStreamConsumers, AChunkOfThreeAdtsFramesIsFedOneFramePerCall) {
  FeedingSession s;
  s.demux().start(false);
  s.router().commitVideo(s.impl(), 0, 0);
  RawEsInput& input = s.demux().rawAudio();
  ASSERT_TRUE(input.context);
  std::vector<uint8_t> chunk;
  for (int32_t length : {20, 30, 40}) {
    const auto f = adtsFrame(length);
    chunk.insert(chunk.end(), f.begin(), f.end());
  }
  const uint8_t* data = chunk.data();
  uint32_t remaining = static_cast<uint32_t>(chunk.size());
  for (int64_t pts : {10, 20, 30}) EXPECT_EQ(consumeAdts(s.demux(), input, data, remaining, 0, pts), 0);
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(consumeAdts(s.demux(), input, data, remaining, 0, 40), -1);
  ASSERT_EQ(feedScript().decoded.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(feedScript().decoded[i].audioPts, int64_t(10 * (i + 1)));
    EXPECT_EQ(feedScript().decoded[i].size, int32_t(20 + 10 * i));
  }
}

TEST(ElementaryStreamConsumers, AnAdtsFrameLongerThanTheChunkDropsTheRestUnread) {
  FeedingSession s;
  s.demux().start(false);
  RawEsInput& input = s.demux().rawAudio();
  ASSERT_TRUE(input.context);
  auto chunk = adtsFrame(400);
  chunk.resize(100);  // the frame says 400 bytes, 100 arrived
  const uint8_t* data = chunk.data();
  uint32_t remaining = 100;
  EXPECT_EQ(consumeAdts(s.demux(), input, data, remaining, 0, 1), 0);
  EXPECT_EQ(remaining, 0u);
  EXPECT_TRUE(feedScript().decoded.empty());
}

TEST(ElementaryStreamConsumers, ARawH264BufferIsFedWholeAsOneKeyUnit) {
  FeedingSession s;
  s.demux().start(false);
  RawEsInput& input = s.demux().rawVideo();
  ASSERT_TRUE(input.context);
  const std::vector<uint8_t> buffer = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0};
  const uint8_t* data = buffer.data();
  uint32_t remaining = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(consumeH264(s.demux(), input, data, remaining, 0, 3600), 0);
  EXPECT_EQ(remaining, 0u);
  ASSERT_EQ(feedScript().decoded.size(), 1u);
  EXPECT_EQ(feedScript().decoded[0].size, static_cast<int32_t>(buffer.size()));
  EXPECT_EQ(feedScript().decoded[0].videoPts, 3600);
  const uint8_t tiny[2] = {0, 0};
  data = tiny;
  remaining = 2;
  EXPECT_EQ(consumeH264(s.demux(), input, data, remaining, 0, 0), -1);
}

// A raw input announces its stream with its first consume call (once per setup), so the
// router chooses the decoder for the pseudo-PID: H.264 on 0x1AAE, AAC on 0x1AAD.
TEST(ElementaryStreamConsumers, TheFirstConsumeCallOfEachRawInputAnnouncesItsStreamOnce) {
  FeedingSession s;
  s.demux().start(false);
  s.router().commitVideo(s.impl(), 0, 0);
  EXPECT_EQ(s.demux().rawVideo().announcePending, 1);
  EXPECT_EQ(s.demux().rawAudio().announcePending, 1);
  const std::vector<uint8_t> buffer = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0};
  const auto frame = adtsFrame(20);
  for (int call = 0; call < 2; ++call) {
    const uint8_t* data = buffer.data();
    uint32_t remaining = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(consumeH264(s.demux(), s.demux().rawVideo(), data, remaining, 0, 0), 0);
    data = frame.data();
    remaining = static_cast<uint32_t>(frame.size());
    EXPECT_EQ(consumeAdts(s.demux(), s.demux().rawAudio(), data, remaining, 0, 0), 0);
    EXPECT_EQ(s.router().videoPid(), kRawH264Pid);
    EXPECT_EQ(s.router().audioPid(), kRawAdtsPid);
    EXPECT_EQ(s.demux().rawVideo().announcePending, 0);
    EXPECT_EQ(s.demux().rawAudio().announcePending, 0);
    EXPECT_EQ(s.demux().audioStreamType(), 15);
  }
  // A new setup of the audio input announces again.
  s.demux().resetAudio();
  EXPECT_EQ(s.demux().rawAudio().announcePending, 1);
}

}  // namespace
