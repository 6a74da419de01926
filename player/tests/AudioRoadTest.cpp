// The audio road through the real player and the real streaming element: an ffmpeg-made
// H.264 + AAC stream plays through the player's pipeline (the element, the player's audio
// chain and a recording sound output chosen through "player.audioSink"), and
//  - every PCM block that reaches the sound output equals ffmpeg's s16le decode of the same
//    stream within 1 LSB, once aligned at the offset a bounded search finds, which is the
//    one AAC frame the decoder holds back (the encoder's priming frame);
//  - no sample is missing or added between the first block and the last;
//  - the audio blocks' times and the pictures' times at the video sink keep the stream's own
//    relation (ffprobe's packet times) within 40 ms over the whole run.
// Local files come through the stand-in file engine, HLS through the real engine from the
// test origin. Playback runs on the pipeline's clock; every wait is bounded.
//
// The end of a run is the player's end report (5), which comes once the player has closed its
// pipeline at the end of the pictures: from then on nothing more is pushed or played. The
// element's audio pad is not waited for: these streams' audio ends with the pictures, within a
// frame, and the sound output (which keeps time) paces the element's audio task, so whether the
// task reaches the end of its audio before the pictures end is a matter of timing. When it does
// not, the pad's end-of-stream comes only from the player's stop (the element is told the
// stream is over and taken to READY at once): the sound output's flush releases the task, which
// sends it on its next pass if that comes before the element's pads deactivate, and not at all
// otherwise. The "late_audio" case pauses the task (the element's own `pauseAudioTask` entry)
// with the block that reaches the last picture, before it can end the pad itself, so that the
// task never runs after the player's stop: the ordering a loaded run met, every time. A task
// that runs behind the pictures (a loaded machine again) is paused when the pictures' end
// reaches the video sink instead, before the sink takes it and the player stops.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PcmRecorderSink.h"
#include "PlayerTestSupport.h"
#include "common/MoxConfig.h"
#include "enginetest/OriginServer.h"
#include "gsttsp/TspEntries.h"
#include "host/TspAsan.h"  // TSP_ASAN in an AddressSanitizer build
#include "player/PlayerSettings.h"

namespace playertest {
namespace {

constexpr int kAacFrame = 1024;                    // samples per channel of one AAC-LC frame
constexpr int64_t kSyncBoundNs = 40 * 1000000LL;   // the A/V bound
// How long before the pictures' end a block may be that had not reached the sound output when
// the player stopped. The player stops at the pictures' end without waiting for the audio road
// (as designed), so that is the A/V bound; an instrumented build on a loaded machine may run
// its audio chain further behind the clock (a block due 50 ms before the end was still on its
// way in a 15-core run), and there it is 150 ms.
#ifdef TSP_ASAN
constexpr int64_t kUnplayedBoundNs = 150 * 1000000LL;
#else
constexpr int64_t kUnplayedBoundNs = kSyncBoundNs;
#endif
constexpr int kMaxOffsetFrames = 4;                // the alignment search: up to 4 AAC frames

std::string tempFile(const std::string& name) { return ::testing::TempDir() + "/" + name; }

bool ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runToEnd(argv) == 0;
}

std::vector<int16_t> readPcm(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<int16_t> samples(static_cast<size_t>(in.tellg()) / 2);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2))) return {};
  return samples;
}

// ffprobe's packet times (90 kHz) of the first stream of `kind` ("v" or "a"), in file order.
std::vector<int64_t> packetTimes(const std::string& input, const char* kind) {
  const std::string listing = tempFile(std::string("packets-") + kind + ".csv");
  std::vector<int64_t> times;
  if (runToEnd({"ffprobe", "-v", "error", "-select_streams", std::string(kind) + ":0",
                "-show_entries", "packet=pts", "-of", "csv=p=0", "-o", listing, input}) != 0)
    return times;
  std::ifstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line[0] >= '0' && line[0] <= '9') times.push_back(std::strtoll(line.c_str(), nullptr, 10));
  }
  return times;
}

int64_t ticksToNs(int64_t ticks) { return ticks * 100000 / 9; }  // 90 kHz to nanoseconds

constexpr int kFrameRate = 25;
constexpr GstClockTime kPictureDuration = GST_SECOND / kFrameRate;

// What the player's video sink saw: each picture's time, and the end of the stream. With
// `holdAudioAt` pictures in the stream, the audio block that reaches the time of the last one
// pauses the streaming element's audio task (through the element's entry, from that task's
// own thread, so the pass pushing the block is its last).
struct VideoTrace {
  std::mutex lock;
  std::vector<GstClockTime> pts;
  bool endOfStream = false;
  int holdAudioAt = 0;  // the stream's pictures; 0: the audio task is not held
  bool audioHeld = false;
};

// The streaming element "demux" of the pipeline that holds `pad`, with a reference, or null.
GstElement* demuxOfPipeline(GstPad* pad) {
  GstObject* top = gst_object_get_parent(GST_OBJECT(pad));
  while (top) {
    GstObject* up = gst_object_get_parent(top);
    if (!up) break;
    gst_object_unref(top);
    top = up;
  }
  GstElement* demux = top && GST_IS_BIN(top) ? gst_bin_get_by_name(GST_BIN(top), "demux") : nullptr;
  if (top) gst_object_unref(top);
  return demux;
}

void holdElementAudio(GstPad* audioSinkPad, VideoTrace* trace) {
  GstElement* demux = demuxOfPipeline(audioSinkPad);
  const auto* entries = demux ? static_cast<const TspEntryTable*>(
                                    g_object_get_data(G_OBJECT(demux), TSP_ENTRY_TABLE_KEY))
                              : nullptr;
  if (entries && entries->pauseAudioTask) {
    entries->pauseAudioTask(demux);
    std::lock_guard<std::mutex> hold(trace->lock);
    trace->audioHeld = true;
  }
  if (demux) gst_object_unref(demux);
}

// At the sound output's input, on the element's audio task (no queue between): the block
// whose end passes the last picture's time (the earliest picture's plus the pictures after it)
// holds the task.
GstPadProbeReturn onAudioSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* trace = static_cast<VideoTrace*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !GST_BUFFER_DURATION_IS_VALID(buffer))
    return GST_PAD_PROBE_OK;
  {
    std::lock_guard<std::mutex> hold(trace->lock);
    if (trace->holdAudioAt <= 0 || trace->audioHeld || trace->pts.empty()) return GST_PAD_PROBE_OK;
    const GstClockTime last = *std::min_element(trace->pts.begin(), trace->pts.end()) +
                              GstClockTime(trace->holdAudioAt - 1) * kPictureDuration;
    if (GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer) <= last) return GST_PAD_PROBE_OK;
  }
  holdElementAudio(pad, trace);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onVideoSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* trace = static_cast<VideoTrace*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> hold(trace->lock);
    trace->pts.push_back(GST_BUFFER_PTS(buffer));
  } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info)) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
      bool hold;
      {
        std::lock_guard<std::mutex> lock(trace->lock);
        trace->endOfStream = true;
        hold = trace->holdAudioAt > 0 && !trace->audioHeld;
      }
      // Before the sink takes the end (and the player stops): the audio task runs behind.
      if (hold) holdElementAudio(pad, trace);
    }
  }
  Reports::notify();
  return GST_PAD_PROBE_OK;
}

// The player as built for the server, with a watch on its video sink's input.
class WatchedPlayer : public player::Player {
 public:
  WatchedPlayer(player::PlayerSetup setup, std::shared_ptr<player::RendererPipelineCallbacks> c,
                VideoTrace* trace)
      : player::Player(std::move(setup), std::move(c)), trace_(trace) {}
  GstElement* createVideoSink() override {
    GstElement* sink = player::Player::createVideoSink();
    if (!sink) return sink;
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onVideoSinkData, trace_, nullptr);
    gst_object_unref(pad);
    return sink;
  }
  GstElement* createAudioSink() override {
    GstElement* sink = player::Player::createAudioSink();
    if (!sink || trace_->holdAudioAt <= 0) return sink;
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onAudioSinkData, trace_, nullptr);
    gst_object_unref(pad);
    return sink;
  }

 private:
  VideoTrace* trace_;
};

enum class Transport { File, Hls };

struct AudioCase {
  const char* name;
  int rate;
  int channels;
  Transport transport;
  bool holdAudio = false;  // the element's audio task does not run again after the last picture
};

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

// A stream of `seconds` of test pictures (320x240, 25 fps, x264 with B-frames) and two
// chirps (one when mono), AAC-LC at `rate`: the chirps make every alignment but the right
// one differ by far more than an LSB. Without noise substitution, whose noise is random by
// design (each decoder draws its own), so that ffmpeg's decode is an oracle to the LSB.
std::string makeTransportStream(const AudioCase& c, int seconds) {
  const std::string ts = tempFile(std::string(c.name) + ".ts");
  const std::string exprs = c.channels == 1 ? "0.4*sin(2*PI*(220+200*t)*t)"
                                            : "0.4*sin(2*PI*(220+200*t)*t)|0.3*sin(2*PI*(330+150*t)*t)";
  const std::string d = std::to_string(seconds);
  const bool ok = ffmpeg({"-f", "lavfi", "-i",
                          "testsrc2=size=320x240:rate=" + std::to_string(kFrameRate) + ":duration=" + d,
                          "-f", "lavfi", "-i",
                          "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(c.rate) + ":d=" + d,
                          "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-c:a",
                          "aac", "-ac", std::to_string(c.channels), "-ar", std::to_string(c.rate),
                          "-b:a", "128k", "-aac_pns", "0", "-f", "mpegts", ts});
  return ok ? ts : std::string();
}

struct Played {
  PcmRecording audio;
  std::vector<GstClockTime> pictures;
  bool audioHeld = false;
};

// A player whose sound output is the recorder, with its video trace, its listeners and its
// clocks (kept still).
struct RecordingRig {
  explicit RecordingRig(int holdAudioAt = 0) {
    PcmRecorder::reset();
    video.holdAudioAt = holdAudioAt;
    setup.handle = 1;
    setup.kind = 1;
    setup.clock = [this] { return clockNs.load(); };
    setup.monitorClock = [this] { return wallUs.load(); };
    player = std::make_shared<WatchedPlayer>(setup, callbacks, &video);
    player->initialise();
  }
  RecordingRig(const RecordingRig&) = delete;
  RecordingRig& operator=(const RecordingRig&) = delete;

  VideoTrace video;
  std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
  std::shared_ptr<RecordingPlayerListener> listener = std::make_shared<RecordingPlayerListener>();
  std::shared_ptr<player::RendererPipelineCallbacks> callbacks =
      std::make_shared<player::RendererPipelineCallbacks>(
          1, std::weak_ptr<PresentationListener>(presentation),
          std::weak_ptr<PlayerListener>(listener), false);
  player::PlayerSetup setup;
  std::atomic<int64_t> clockNs{1000};
  std::atomic<int64_t> wallUs{1000000};
  std::shared_ptr<WatchedPlayer> player;
};

// Plays `url` to its end through a player whose sound output is the recorder.
void playToTheEnd(const std::string& url, int holdAudioAt, Played& out) {
  RecordingRig rig(holdAudioAt);
  VideoTrace& video = rig.video;
  auto& listener = rig.listener;
  auto& player = rig.player;
  auto reports = [&] {
    std::string text;
    for (const auto& call : listener->log.calls()) text += " [" + call + "]";
    return text;
  };
  // Held at the first picture, then resumed: every block then plays once, in PLAYING.
  player->start(url, false);
  EXPECT_TRUE(Reports::waitFor([&] { return player->lastReportedState() == 2; }))
      << "no first picture; reports:" << reports();
  player->resume();
  // The pictures end at the video sink and the player ends (5) with its pipeline closed; the
  // sound output saw its last blocks only when they were due before that. Whether the
  // element's audio pad sent its end-of-stream before the close is not awaited (see the top).
  EXPECT_TRUE(Reports::waitFor([&] {
    std::lock_guard<std::mutex> hold(video.lock);
    return video.endOfStream && player->lastReportedState() == 5;
  })) << "the pictures or the player did not end:" << reports();
  player->shutdown();
  out.audio = PcmRecorder::snapshot();
  std::lock_guard<std::mutex> hold(video.lock);
  out.pictures = video.pts;
  out.audioHeld = video.audioHeld;
}

// The alignment of `pcm` in `reference` (offsets in samples per channel, 0 to `maxOffset`):
// the offset whose largest difference over the first `span` frames is least.
struct Alignment {
  int offset = -1;
  int worst = 1 << 30;
};
Alignment align(const std::vector<int16_t>& pcm, const std::vector<int16_t>& reference,
                int channels, int maxOffset, size_t span) {
  Alignment best;
  const size_t n = std::min(pcm.size(), span * channels);
  for (int offset = 0; offset <= maxOffset; ++offset) {
    const size_t base = size_t(offset) * channels;
    if (base + n > reference.size()) break;
    int worst = 0;
    for (size_t i = 0; i < n && worst < best.worst; ++i)
      worst = std::max(worst, std::abs(int(pcm[i]) - int(reference[base + i])));
    if (worst < best.worst) best = Alignment{offset, worst};
  }
  return best;
}

// Caps text of 16-bit interleaved PCM at `rate` with `channels`.
bool isPcm16(const std::string& text, int rate, int channels) {
  GstCaps* caps = gst_caps_from_string(text.c_str());
  if (!caps) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint r = 0, n = 0;
  const gchar* format = gst_structure_get_string(s, "format");
  const gchar* layout = gst_structure_get_string(s, "layout");
  const bool ok = gst_structure_has_name(s, "audio/x-raw") && format &&
                  std::strcmp(format, "S16LE") == 0 && layout &&
                  std::strcmp(layout, "interleaved") == 0 && gst_structure_get_int(s, "rate", &r) &&
                  r == rate && gst_structure_get_int(s, "channels", &n) && n == channels;
  gst_caps_unref(caps);
  return ok;
}

int64_t median(std::vector<int64_t> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

class AudioRoad : public ::testing::TestWithParam<AudioCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PcmRecorder::registerElement()); }
  void SetUp() override {
    MoxConfig::set(playersettings::kAudioSink, std::string(kPcmRecorderFactory));
  }
  void TearDown() override { MoxConfig::set(playersettings::kAudioSink, std::string("fakesink")); }
};

TEST_P(AudioRoad, PcmAtTheSoundOutputIsFfmpegsDecodeAndKeepsTimeWithThePictures) {
  const AudioCase c = GetParam();
  constexpr int kSeconds = 2;  // two HLS segments; the sound output plays in real time
  const std::string ts = makeTransportStream(c, kSeconds);
  ASSERT_FALSE(ts.empty()) << "ffmpeg could not make the stream";

  // What the player plays, and the same bytes for ffmpeg and ffprobe.
  std::string url, local;
  std::unique_ptr<enginetest::OriginServer> origin;
  if (c.transport == Transport::File) {
    url = "file://" + ts;
    local = ts;
  } else {
    const std::string folder = tempFile(std::string(c.name) + "-hls");
    ASSERT_TRUE(runToEnd({"rm", "-rf", folder}) == 0 && runToEnd({"mkdir", "-p", folder}) == 0);
    ASSERT_TRUE(
        ffmpeg({"-i", ts, "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                "-hls_segment_filename", folder + "/seg%d.ts", folder + "/index.m3u8"}));
    origin = std::make_unique<enginetest::OriginServer>(folder);
    ASSERT_TRUE(origin->running());
    url = origin->url("/index.m3u8?abrmode=vod");  // the engine plays a VOD presentation
    local = folder + "/index.m3u8";
  }
  const std::string pcmPath = tempFile(std::string(c.name) + ".pcm");
  ASSERT_TRUE(ffmpeg({"-i", local, "-map", "0:a:0", "-f", "s16le", pcmPath}));
  const std::vector<int16_t> reference = readPcm(pcmPath);
  std::vector<int64_t> videoTimes = packetTimes(local, "v");
  const std::vector<int64_t> audioTimes = packetTimes(local, "a");
  ASSERT_EQ(videoTimes.size(), size_t(kFrameRate * kSeconds));
  ASSERT_FALSE(audioTimes.empty());
  std::sort(videoTimes.begin(), videoTimes.end());  // display order

  Played played;
  ASSERT_NO_FATAL_FAILURE(playToTheEnd(url, c.holdAudio ? kFrameRate * kSeconds : 0, played));
  const PcmRecording& audio = played.audio;
  if (c.holdAudio) {
    // The ordering was the one asked for: the task was held before it could end the pad, and
    // the pad's end-of-stream, which then only the player's stop sends, never went out.
    EXPECT_TRUE(played.audioHeld) << "the element's audio task was not paused";
    EXPECT_FALSE(audio.source.endOfStream) << "the held audio task still ended its pad";
  }
  // The format at the sound output is the one the element produced: 16-bit interleaved at
  // the stream's rate and channel count, so the converter and the resampler pass it through.
  ASSERT_FALSE(audio.sink.caps.empty());
  ASSERT_FALSE(audio.source.caps.empty());
  for (const std::string& text : {audio.sink.caps.front(), audio.sink.caps.back(),
                                  audio.source.caps.back()})
    EXPECT_TRUE(isPcm16(text, c.rate, c.channels)) << text;
  EXPECT_EQ("demux:src2", audio.feeder);
  EXPECT_EQ((std::vector<std::string>{"audioconvert", "audioresample", "volume"}), audio.chain);

  // What the sound output played is what the element pushed, block for block, up to where the
  // player stopped (at the pictures' end): at most blocks due after that are missing.
  const int channels = c.channels;
  ASSERT_GT(audio.sink.blocks.size(), 10u);
  ASSERT_LE(audio.sink.blocks.size(), audio.source.blocks.size());
  for (size_t j = 0; j < audio.sink.blocks.size(); ++j) {
    EXPECT_EQ(audio.sink.blocks[j].pts, audio.source.blocks[j].pts) << "block " << j;
    EXPECT_TRUE(audio.sink.blocks[j].samples == audio.source.blocks[j].samples) << "block " << j;
  }
  ASSERT_FALSE(played.pictures.empty());
  const GstClockTime videoEnd = played.pictures.back() + 40 * GST_MSECOND;
  for (size_t j = audio.sink.blocks.size(); j < audio.source.blocks.size(); ++j)
    EXPECT_GE(audio.source.blocks[j].pts + kUnplayedBoundNs, videoEnd) << "unplayed block " << j;

  // Aligned: the offset is the one frame the decoder holds back. The element's PCM is every
  // sample of ffmpeg's decode from there on, none missing, none added, up to the end or to
  // where the player stopped it (checked below against the last picture).
  const std::vector<int16_t> pushed = audio.source.joined();
  ASSERT_EQ(pushed.size() % channels, 0u);
  const Alignment a = align(pushed, reference, channels, kMaxOffsetFrames * kAacFrame, 4 * kAacFrame);
  EXPECT_EQ(kAacFrame, a.offset) << "best alignment error " << a.worst;
  ASSERT_GE(a.offset, 0);
  const size_t frames = pushed.size() / channels;
  const size_t referenceFrames = reference.size() / channels;
  ASSERT_LE(frames + size_t(a.offset), referenceFrames);
  const size_t compared = std::min(pushed.size(), reference.size() - size_t(a.offset) * channels);
  int worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < compared; ++i) {
    const int d = std::abs(int(pushed[i]) - int(reference[size_t(a.offset) * channels + i]));
    if (d > worst) {
      worst = d;
      worstAt = i;
    }
  }
  EXPECT_LE(worst, 1) << "at sample " << worstAt / channels << " of " << frames << ", channel "
                      << worstAt % channels;

  // The blocks' times follow from the first block's time and the samples before each, within
  // one sample period and a 90 kHz tick.
  const int64_t tolerance = 1000000000LL / c.rate + 11112;
  const GstClockTime first = audio.source.blocks.front().pts;
  ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(first));
  size_t before = 0;
  for (size_t j = 0; j < audio.source.blocks.size(); ++j) {
    const PcmBlock& b = audio.source.blocks[j];
    const int64_t expected = int64_t(first) + int64_t(before / channels) * 1000000000LL / c.rate;
    EXPECT_LE(std::abs(int64_t(b.pts) - expected), tolerance) << "audio block " << j;
    before += b.samples.size();
  }

  // A/V: a picture's time at the video sink minus its stream time (ffprobe's) is its offset;
  // an audio block's time at the sound output minus the stream time of its first sample
  // (ffprobe's first audio packet plus the samples before it in ffmpeg's decode) is its
  // offset. Every audio offset is within 40 ms of the pictures' and every picture's within
  // 40 ms of the blocks'.
  ASSERT_EQ(played.pictures.size(), videoTimes.size()) << "pictures at the video sink";
  std::vector<int64_t> videoOffsets, audioOffsets;
  for (size_t i = 0; i < played.pictures.size(); ++i) {
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(played.pictures[i])) << "picture " << i;
    videoOffsets.push_back(int64_t(played.pictures[i]) - ticksToNs(videoTimes[i]));
  }
  before = 0;
  for (const PcmBlock& b : audio.sink.blocks) {
    const int64_t streamNs = ticksToNs(audioTimes.front()) +
                             int64_t(size_t(a.offset) + before / channels) * 1000000000LL / c.rate;
    audioOffsets.push_back(int64_t(b.pts) - streamNs);
    before += b.samples.size();
  }
  const int64_t videoOffset = median(videoOffsets);
  const int64_t audioOffset = median(audioOffsets);
  int64_t worstSkew = 0;
  for (size_t j = 0; j < audioOffsets.size(); ++j) {
    const int64_t skew = audioOffsets[j] - videoOffset;
    if (std::abs(skew) > std::abs(worstSkew)) worstSkew = skew;
    EXPECT_LE(std::abs(skew), kSyncBoundNs) << "audio block " << j;
  }
  for (size_t i = 0; i < videoOffsets.size(); ++i)
    EXPECT_LE(std::abs(videoOffsets[i] - audioOffset), kSyncBoundNs) << "picture " << i;
  // The samples of ffmpeg's decode that the element did not push were all due after the last
  // picture began: the player ends the stream with its pictures.
  const size_t missing = referenceFrames - size_t(a.offset) - frames;
  if (missing > 0) {
    const int64_t tailNs = ticksToNs(audioTimes.front()) +
                           int64_t(size_t(a.offset) + frames) * 1000000000LL / c.rate + audioOffset;
    EXPECT_GE(tailNs, int64_t(played.pictures.back())) << missing << " samples missing at the end";
  }
  std::printf("[ %s ] offset %d samples, max |diff| %d LSB over %zu samples (%zu of ffmpeg's "
              "last not pushed), %zu of %zu blocks played, %zu pictures, A/V %.3f ms (worst "
              "%.3f ms), caps %s\n",
              c.name, a.offset, worst, compared, missing, audio.sink.blocks.size(),
              audio.source.blocks.size(), played.pictures.size(),
              double(audioOffset - videoOffset) / 1e6, double(worstSkew) / 1e6,
              audio.sink.caps.front().c_str());
}

const AudioCase kCases[] = {
    {"stereo48_file", 48000, 2, Transport::File},
    {"mono44_file", 44100, 1, Transport::File},
    {"stereo48_hls", 48000, 2, Transport::Hls},
    {"mono44_file_late_audio", 44100, 1, Transport::File, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, AudioRoad, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                           return std::string(info.param.name);
                         });

// Destroying a player ends the streaming element's pad tasks before it returns: the video
// task of "src", the audio task of "src2" and the caption task of "src3" have each left their
// function (the task's running flag, which GStreamer clears as the task's thread leaves it,
// is false and the task is stopped) once `shutdown` is back. Held at the first picture, the
// sound output has prerolled and holds the audio task inside its push; playing, every task
// is busy. Neither moment deadlocks the shutdown (bounded: a hang fails the case).
// (The threads that ran the tasks belong to GStreamer's shared pool, which keeps an idle
// thread for a moment under the name of its last task before it ends it.)
enum class ShutdownMoment { Prerolled, Playing };

class ShutdownWithTheRealElement : public ::testing::TestWithParam<ShutdownMoment> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PcmRecorder::registerElement()); }
  void SetUp() override {
    MoxConfig::set(playersettings::kAudioSink, std::string(kPcmRecorderFactory));
  }
  void TearDown() override { MoxConfig::set(playersettings::kAudioSink, std::string("fakesink")); }
};

TEST_P(ShutdownWithTheRealElement, EndsEveryPadTaskOfTheElementBeforeItReturns) {
  const AudioCase c{"shutdown", 48000, 2, Transport::File};
  const std::string ts = makeTransportStream(c, 4);
  ASSERT_FALSE(ts.empty()) << "ffmpeg could not make the stream";
  RecordingRig rig;
  VideoTrace& video = rig.video;
  auto& player = rig.player;
  player->start("file://" + ts, false);
  ASSERT_TRUE(Reports::waitFor([&] { return player->lastReportedState() == 2; }))
      << "no first picture";
  if (GetParam() == ShutdownMoment::Playing) {
    player->resume();
    ASSERT_TRUE(Reports::waitFor([&] {
      std::lock_guard<std::mutex> hold(video.lock);
      return player->lastReportedState() == 3 && video.pts.size() >= 10;
    })) << "the pictures did not flow";
  } else {
    ASSERT_TRUE(Reports::waitFor([] { return !PcmRecorder::snapshot().sink.caps.empty(); }))
        << "the sound output never prerolled";
  }

  // The element's three pad tasks, with a reference each.
  auto pipeline = player->model().pipeline();
  ASSERT_TRUE(pipeline);
  GstElement* demux = pipeline->elementRef("demux");
  ASSERT_NE(demux, nullptr);
  pipeline.reset();
  std::vector<std::pair<std::string, GstTask*>> tasks;
  for (const char* name : {"src", "src2", "src3"}) {
    GstPad* pad = gst_element_get_static_pad(demux, name);
    ASSERT_NE(pad, nullptr) << name;
    GST_OBJECT_LOCK(pad);
    GstTask* task = GST_PAD_TASK(pad);
    if (task) gst_object_ref(task);
    GST_OBJECT_UNLOCK(pad);
    gst_object_unref(pad);
    ASSERT_NE(task, nullptr) << "no task on " << name;
    tasks.emplace_back(name, task);
  }
  gst_object_unref(demux);

  std::atomic<bool> returned{false};
  std::thread destroying([&] {
    player->shutdown();
    returned = true;
    Reports::notify();
  });
  if (!Reports::waitFor([&] { return returned.load(); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the shutdown did not return within 60 s\n");
    std::abort();  // a deadlock: the thread cannot be joined
  }
  destroying.join();
  for (auto& [name, task] : tasks) {
    GST_OBJECT_LOCK(task);
    const bool running = task->running;
    const GstTaskState state = GST_TASK_STATE(task);
    GST_OBJECT_UNLOCK(task);
    EXPECT_FALSE(running) << "the task of " << name << " is still in its function";
    EXPECT_EQ(state, GST_TASK_STOPPED) << "the task of " << name;
    gst_object_unref(task);
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, ShutdownWithTheRealElement,
                         ::testing::Values(ShutdownMoment::Prerolled, ShutdownMoment::Playing),
                         [](const ::testing::TestParamInfo<ShutdownMoment>& info) {
                           return std::string(info.param == ShutdownMoment::Prerolled ? "prerolled"
                                                                                      : "playing");
                         });

}  // namespace
}  // namespace playertest
