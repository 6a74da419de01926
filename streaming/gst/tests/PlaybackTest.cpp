// The element plays an ffmpeg-made H.264 + AAC transport stream end to end: the stand-in
// engine serves the file in units, the session runs the real demux steps, decoder feeding and
// decoders: the pictures on "src" equal ffmpeg's yuv420p decode byte for byte, the PCM on
// "src2" its s16le decode within 1 LSB.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "ElementFixture.h"
#include "convert/ColourConverter.h"
#include "Id3Builder.h"
#include "tsp/DecoderWrappers.h"
#include "tsp/EsStreamSlots.h"
#include "tsp/TsDemuxSteps.h"

namespace {

using gsttest::EngineFactory;
using gsttest::Pipeline;

enum Pad { kVideo = 0, kAudio = 1, kCaption = 2 };

using gsttest::readAll;
using gsttest::run;
using gsttest::tempFile;
using gsttest::writeAll;

// ffmpeg, quiet and overwriting its outputs, on `arguments`.
bool ffmpeg(const std::string& arguments) {
  return run("ffmpeg -hide_banner -loglevel error -y " + arguments);
}

// ffmpeg's s16le decode of the audio of `input` into the file `pcm`, with the `options` given
// before the output (a stream map, a channel count).
bool decodePcm(const std::string& input, const std::string& options, const std::string& pcm) {
  return ffmpeg("-i '" + input + "' " + options + " -f s16le '" + pcm + "'");
}

// ffmpeg's yuv420p decode of the video of `input` into the file `yuv`.
bool decodePictures(const std::string& input, const std::string& options, const std::string& yuv) {
  return ffmpeg("-i '" + input + "' " + options + " -pix_fmt yuv420p -f rawvideo '" + yuv + "'");
}

// ffmpeg's stereo AAC coding of a 440 Hz tone at 48 kHz lasting `seconds`, into the file
// `path` in the `container` ("adts", "mpegts").
bool aacTone(const std::string& path, const std::string& seconds, const std::string& container) {
  return ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + seconds +
                " -c:a aac -aac_pns 0 -ac 2 -f " + container + " '" + path + "'");
}

// The element's own output colourspace (none asked for).
constexpr int kDefaultColourspace = -1;

// Plays `url` in `p`, the element asked for the output `colorspace` first.
void startPlaying(Pipeline& p, const std::string& url, int colorspace) {
  if (colorspace != kDefaultColourspace)
    g_object_set(p.tsp, "colorspace_output", colorspace, nullptr);
  ASSERT_TRUE(p.setUrl(url));
  ASSERT_EQ(p.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
}

struct Stream {
  std::string ts;
  std::vector<uint8_t> pictures;  // ffmpeg's yuv420p decode
  std::string pcm;                // ffmpeg's s16le decode of the audio (a file)
  int width;
  int height;
};

// x264 video and AAC-LC stereo 48 kHz audio in a transport stream, with ffmpeg's decode of
// its pictures. The audio has no noise substitution, whose noise each decoder draws itself,
// so that ffmpeg's decode is an oracle to the LSB.
Stream makeStream(const std::string& name, int width, int height, const char* rate,
                  const char* seconds) {
  Stream s;
  s.width = width;
  s.height = height;
  s.ts = tempFile(name + ".ts");
  const std::string yuv = tempFile(name + ".yuv");
  const std::string make =
      "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
      ":rate=" + rate + ":duration=" + seconds +
      " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + seconds +
      " -c:v libx264 -threads 1 -preset veryfast -bf 2 -g 12"
      " -c:a aac -aac_pns 0 -ac 2 -ar 48000 -f mpegts '" + s.ts + "'";
  s.pcm = tempFile(name + ".pcm");
  if (!ffmpeg(make) || !decodePictures(s.ts, "-map 0:v", yuv) ||
      !decodePcm(s.ts, "-map 0:a -ac 2", s.pcm))
    return Stream{};
  s.pictures = readAll(yuv);
  return s;
}

// A file of native-endian 16-bit samples (ffmpeg's s16le decode on this machine).
std::vector<int16_t> readPcm(const std::string& path) {
  const std::vector<uint8_t> bytes = readAll(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

struct PulledAudio {
  std::vector<int16_t> pcm;  // interleaved s16
  int buffers = 0;
};

// Pulls "src2" to its end, each buffer's caps checked for `rate` and `channels` (and a channel
// mask beyond stereo).
PulledAudio pullAudio(Pipeline& p, int rate, int channels) {
  PulledAudio audio;
  while (GstSample* sample = p.pull(kAudio, 5 * GST_SECOND)) {
    GstMapInfo map;
    if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
      const auto* samples = reinterpret_cast<const int16_t*>(map.data);
      audio.pcm.insert(audio.pcm.end(), samples, samples + map.size / 2);
      gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    }
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    EXPECT_STREQ(gst_structure_get_name(caps), "audio/x-raw");
    EXPECT_STREQ(gst_structure_get_string(caps, "format"), "S16LE");
    EXPECT_STREQ(gst_structure_get_string(caps, "layout"), "interleaved");
    EXPECT_EQ(gsttest::fieldInt(caps, "rate"), rate);
    EXPECT_EQ(gsttest::fieldInt(caps, "channels"), channels);
    if (channels > 2) EXPECT_TRUE(gst_structure_has_field(caps, "channel-mask"));
    ++audio.buffers;
    gst_sample_unref(sample);
  }
  return audio;
}

// An AAC stream's first block is ffmpeg's second: only the priming frame gives no PCM.
constexpr int kAacFirstBlock = 1;

// The PCM equals ffmpeg's s16le decode in `referencePath` within 1 LSB once aligned: the
// best of the alignments at ffmpeg's first four blocks of `blockValues` interleaved values.
// With `lastBlockLsb` the stream's last block (an AAC stream's final frame) is held to that
// bound instead; with `expectedShift` the alignment must be at that block.

void expectPcmAsFfmpegDecodes(const std::vector<int16_t>& pcm, const std::string& referencePath,
                              size_t blockValues, int lastBlockLsb = 1, int expectedShift = -1) {
  const std::vector<int16_t> reference = readPcm(referencePath);
  ASSERT_FALSE(pcm.empty());
  ASSERT_FALSE(reference.empty());
  int bestShift = -1;
  int bestError = 1 << 30;
  int bestLast = 0;
  for (int shift = 0; shift <= 3; ++shift) {
    const size_t offset = size_t(shift) * blockValues;
    if (offset >= reference.size()) break;
    const size_t n = std::min(pcm.size(), reference.size() - offset);
    const bool ownLast = lastBlockLsb != 1 && offset + pcm.size() == reference.size();
    const size_t body = ownLast && n > blockValues ? n - blockValues : n;
    int worst = 0;
    int last = 0;
    for (size_t i = 0; i < n; ++i) {
      int& bound = i < body ? worst : last;
      bound = std::max(bound, std::abs(int(pcm[i]) - int(reference[offset + i])));
    }
    if (worst < bestError) {
      bestError = worst;
      bestShift = shift;
      bestLast = last;
    }
  }
  EXPECT_LE(bestError, 1) << "best at block " << bestShift << " of ffmpeg's";
  if (expectedShift >= 0) EXPECT_EQ(bestShift, expectedShift);
  EXPECT_LE(bestLast, lastBlockLsb) << "the last block";
}

// The video caps of a picture: the format, the descriptor's size, the frame duration as the
// frame rate field (microseconds * 1000 over 1) and a square pixel aspect ratio.
void expectVideoCaps(GstSample* sample, const char* format, int width, int height,
                     int frameDurationUs) {
  const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  EXPECT_STREQ(gst_structure_get_name(caps), "video/x-raw");
  EXPECT_STREQ(gst_structure_get_string(caps, "format"), format);
  EXPECT_EQ(gsttest::fieldInt(caps, "width"), width);
  EXPECT_EQ(gsttest::fieldInt(caps, "height"), height);
  gint n = 0, d = 0;
  EXPECT_TRUE(gst_structure_get_fraction(caps, "framerate", &n, &d));
  EXPECT_EQ(n, frameDurationUs * 1000);
  EXPECT_EQ(d, 1);
  EXPECT_TRUE(gst_structure_get_fraction(caps, "pixel-aspect-ratio", &n, &d));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(d, 1);
}

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = setTspProcessorFactory(
        [] { return orbel::tsp::makeStreamingProcessorParts(orbel::tsp::wrappedDecoderTables()); });
  }
  void TearDown() override { setTspProcessorFactory(previous_); }

  // Plays the stream in I420 and compares every picture; the count of audio buffers. With
  // `multithreaded` the element's "using_multithreaded_decoder" is set first.
  void play(const Stream& s, int minimumAudioBuffers, int frameDurationUs,
            bool multithreaded = false) {
    ASSERT_FALSE(s.ts.empty()) << "ffmpeg could not make the stream";
    const size_t frameBytes = size_t(s.width) * s.height * 3 / 2;
    ASSERT_EQ(s.pictures.size() % frameBytes, 0u);
    const size_t expected = s.pictures.size() / frameBytes;
    FileAbrEngine::Options options;
    options.unitSize = 188 * 64;
    EngineFactory factory(EngineFactory::Kind::File, options);
    Pipeline p;
    if (multithreaded) g_object_set(p.tsp, "using_multithreaded_decoder", TRUE, nullptr);
    ASSERT_NO_FATAL_FAILURE(startPlaying(p, s.ts, 3));
    size_t got = 0;
    while (GstSample* sample = p.pull(kVideo)) {
      expectVideoCaps(sample, "I420", s.width, s.height, frameDurationUs);
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (got < expected && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        EXPECT_EQ(map.size, frameBytes);
        EXPECT_TRUE(map.size == frameBytes &&
                    std::equal(map.data, map.data + frameBytes, s.pictures.begin() + got * frameBytes))
            << "picture " << got;
        gst_buffer_unmap(buffer, &map);
      }
      ++got;
      gst_sample_unref(sample);
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
    const PulledAudio audio = pullAudio(p, 48000, 2);
    const std::vector<int16_t>& pcm = audio.pcm;
    EXPECT_GT(audio.buffers, minimumAudioBuffers);  // 47 blocks of 1024 samples a second
    // The blocks start at one of ffmpeg's first blocks (the decoders differ in what the
    // priming frame gives).
    // Every frame comes out, the last one too (the AAC decoder's last frame is within a few
    // LSB of ffmpeg's).
    expectPcmAsFfmpegDecodes(pcm, s.pcm, 2048, 8, kAacFirstBlock);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kAudio])));
    // At the stream's end the player ends the element: the caption pad ends too.
    gsttest::entries(p.tsp)->setEndOfStream(p.tsp, 1);
    EXPECT_TRUE(p.waitEos(kCaption));
    p.setState(GST_STATE_NULL);
  }

  TspProcessorFactory previous_;
};

TEST_F(Playback, H264AndAacAt720pGivePicturesAndPcmAsFfmpegDecodesThem) {
  play(makeStream("play-720p", 1280, 720, "25", "1"), 30, 40000);
}

// Answers the allocation query of the pad's element: its planes are read where a GstVideoMeta
// puts them.
GstPadProbeReturn takeVideoMeta(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return GST_PAD_PROBE_HANDLED;
}

// Whether the picture of `sample` equals the packed I420 picture at `expected`, read through
// its video meta.
bool pictureEquals(GstSample* sample, const uint8_t* expected) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return false;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
    return false;
  bool equal = true;
  for (guint plane = 0; plane < 3 && equal; ++plane) {
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane);
    const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
    for (int row = 0; row < height && equal; ++row, expected += width)
      equal = std::memcmp(data + ptrdiff_t(row) * stride, expected, size_t(width)) == 0;
  }
  gst_video_frame_unmap(&frame);
  return equal;
}

// Downstream that reads planes through a GstVideoMeta gets pictures lent out of the decoder's
// frame stores (read-only memory), at most eight at once and copies beyond them. A reader that
// keeps the last `hold` pictures (and all of them past the pipeline's end) finds each one, when
// it lets go, equal to ffmpeg's decode: nothing was written over, nothing stalled or was lost.
// Without the meta every picture is the packed copy.
void playHolding(const Stream& s, size_t hold, bool announceMeta, bool multithreaded) {
  ASSERT_FALSE(s.ts.empty()) << "ffmpeg could not make the stream";
  const size_t frameBytes = size_t(s.width) * s.height * 3 / 2;
  const size_t expected = s.pictures.size() / frameBytes;
  FileAbrEngine::Options options;
  options.unitSize = 188 * 64;
  EngineFactory factory(EngineFactory::Kind::File, options);
  std::deque<std::pair<size_t, GstSample*>> held;
  size_t got = 0, lent = 0;
  auto letGoOldest = [&] {
    auto [index, sample] = held.front();
    held.pop_front();
    EXPECT_TRUE(index < expected && pictureEquals(sample, s.pictures.data() + index * frameBytes))
        << "picture " << index;
    gst_sample_unref(sample);
  };
  {
    Pipeline p;
    if (multithreaded) g_object_set(p.tsp, "using_multithreaded_decoder", TRUE, nullptr);
    if (announceMeta) {
      GstPad* pad = gst_element_get_static_pad(p.sinks[kVideo], "sink");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, takeVideoMeta, nullptr, nullptr);
      gst_object_unref(pad);
    }
    ASSERT_NO_FATAL_FAILURE(startPlaying(p, s.ts, 3));
    while (GstSample* sample = p.pull(kVideo)) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      const bool readOnly = GST_MEMORY_IS_READONLY(gst_buffer_peek_memory(buffer, 0));
      if (readOnly) ++lent;
      if (!readOnly) EXPECT_EQ(gst_buffer_get_size(buffer), frameBytes) << "picture " << got;
      held.emplace_back(got++, sample);
      if (held.size() > hold) letGoOldest();
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
    gsttest::entries(p.tsp)->setEndOfStream(p.tsp, 1);
    p.setState(GST_STATE_NULL);
  }
  while (!held.empty()) letGoOldest();  // the element and its decoder are gone by now
  if (announceMeta) {
    EXPECT_GT(lent, 0u);
  } else {
    EXPECT_EQ(lent, 0u);
  }
}

TEST_F(Playback, LentPicturesHeldDownstreamStayAsDecodedAndTheCopyServesTheRest) {
  const Stream s = makeStream("play-lend", 640, 360, "25", "2");
  playHolding(s, 4, true, false);
  playHolding(s, 20, true, false);  // more than the decoder lends at once
  playHolding(s, 6, true, true);
  playHolding(s, 4, false, false);
}

// MPEG-2 pictures are lent the same way, out of the MPEG-2 decoder's picture stores. Its inverse
// transform is not ffmpeg's, so the pictures to match are the element's own copies of the same
// stream (as many as ffmpeg decodes): a reader holding lent pictures, B pictures' references
// among them, finds each as the copy has it when it lets go.
TEST_F(Playback, LentMpeg2PicturesHeldDownstreamStayAsTheCopiedOnes) {
  Stream s;
  s.width = 720;
  s.height = 576;
  s.ts = tempFile("play-lend-mpeg2.ts");
  const std::string yuv = tempFile("play-lend-mpeg2.yuv");
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -c:v mpeg2video "
                     "-threads 1 -bf 2 -g 12 -an -f mpegts '" + s.ts + "'"));
  ASSERT_TRUE(decodePictures(s.ts, "", yuv));
  const size_t frameBytes = size_t(s.width) * s.height * 3 / 2;
  const size_t expected = readAll(yuv).size() / frameBytes;
  ASSERT_EQ(expected, 50u);
  {
    FileAbrEngine::Options options;
    options.unitSize = 188 * 64;
    EngineFactory factory(EngineFactory::Kind::File, options);
    Pipeline p;
    ASSERT_NO_FATAL_FAILURE(startPlaying(p, s.ts, 3));
    while (GstSample* sample = p.pull(kVideo)) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      EXPECT_FALSE(GST_MEMORY_IS_READONLY(gst_buffer_peek_memory(buffer, 0)));
      GstMapInfo map;
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        EXPECT_EQ(map.size, frameBytes);
        s.pictures.insert(s.pictures.end(), map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
    gsttest::entries(p.tsp)->setEndOfStream(p.tsp, 1);
    p.setState(GST_STATE_NULL);
  }
  ASSERT_EQ(s.pictures.size(), expected * frameBytes);
  playHolding(s, 4, true, false);
  playHolding(s, 20, true, false);  // more than the decoder lends at once
  playHolding(s, 6, true, true);
}

// The video decoder's create word of the last create, recorded by a table that hands the
// create on to the H.264 wrapper.
uint32_t gH264CreateWord = 99;
int32_t recordedH264Create(orbel::tsp::DecoderInstance* out,
                           const orbel::tsp::DecoderCreateParams* params) {
  gH264CreateWord = params ? params->multithreading : 0;
  return orbel::tsp::h264DecoderOps().create(out, params);
}

// "using_multithreaded_decoder" set on the element reaches the H.264 decoder's create, which
// then decodes as picture jobs on the decoder host's threads: the same pictures in the same
// order and timing as on one thread.
TEST_F(Playback, TheMultithreadedDecoderOptionReachesTheDecoderAndKeepsEveryPicture) {
  static orbel::tsp::DecoderOps recording = orbel::tsp::h264DecoderOps();
  recording.create = recordedH264Create;
  orbel::tsp::DecoderTables tables = orbel::tsp::wrappedDecoderTables();
  tables.h264 = &recording;
  setTspProcessorFactory([tables] { return orbel::tsp::makeStreamingProcessorParts(tables); });
  const Stream s = makeStream("play-720p-threads", 1280, 720, "25", "1");
  for (bool on : {false, true}) {
    gH264CreateWord = 99;
    play(s, 30, 40000, on);
    EXPECT_EQ(gH264CreateWord, on ? 1u : 0u);
  }
}

// Bytes that are no packet between two packets (junk before a segment's first packet, the
// rest of a cut one) put every later packet out of step with the units (of 64 packets): the
// demux goes on from the next packet start, and a packet that two units split is read whole,
// so every picture and all the sound come as ffmpeg decodes the stream without them.
TEST_F(Playback, BytesThatAreNoPacketLoseNoPictureAndNoSound) {
  Stream s = makeStream("play-junk", 320, 240, "25", "2");
  ASSERT_FALSE(s.ts.empty()) << "ffmpeg could not make the stream";
  std::vector<uint8_t> bytes = readAll(s.ts);
  ASSERT_EQ(bytes.size() % 188, 0u);
  std::vector<uint8_t> junk(77, 0);
  for (size_t i = 0; i < junk.size(); i += 11) junk[i] = 0x47;  // sync bytes that lead nowhere
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 188 / 3 * 188),
               junk.begin(), junk.end());
  s.ts = tempFile("play-junk-out-of-step.ts");
  ASSERT_TRUE(writeAll(s.ts, bytes));
  play(s, 60, 40000);
}

TEST_F(Playback, AnAudioOnlyStreamPlaysItsAudioAndEndsBothPads) {
  const std::string ts = tempFile("play-audio-only.ts");
  ASSERT_TRUE(aacTone(ts, "1", "mpegts"));
  EngineFactory factory(EngineFactory::Kind::File, FileAbrEngine::Options{});
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, kDefaultColourspace));
  int audio = 0;
  while (GstSample* sample = p.pull(kAudio)) {
    ++audio;
    gst_sample_unref(sample);
  }
  EXPECT_GT(audio, 40);  // 47 blocks of 1024 samples in the second
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kAudio])));
  EXPECT_EQ(p.pull(kVideo, GST_SECOND), nullptr);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
  p.setState(GST_STATE_NULL);
}

// ffprobe's packet sizes of the first audio stream of `ts`, in file order.
std::vector<size_t> audioPacketSizes(const std::string& ts) {
  const std::string command =
      "ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + ts + "'";
  std::vector<size_t> sizes;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return sizes;
  char line[128];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (line[0] >= '0' && line[0] <= '9') sizes.push_back(std::strtoul(line, nullptr, 10));
  }
  if (pclose(pipe) != 0) sizes.clear();
  return sizes;
}

// ffmpeg's AAC encoder ends this stream with a frame of 12 bytes (whose decode still carries
// the sound's last samples), which lies whole in the last bytes that the frame scan leaves
// unread while more could follow: at the end of the input it is read and played too (it was
// lost, and the stream ended one frame short).
TEST_F(Playback, AShortLastAacFrameComesOutBeforeTheEnd) {
  const std::string ts = tempFile("play-short-last-frame.ts");
  ASSERT_TRUE(ffmpeg("-f lavfi -i 'aevalsrc=exprs=0.4*sin(2*PI*(220+200*t)*t):s=44100:d=4' "
                     "-c:a aac -aac_pns 0 -ac 1 -ar 44100 -b:a 128k -f mpegts '" + ts + "'"));
  const std::vector<size_t> sizes = audioPacketSizes(ts);
  ASSERT_GT(sizes.size(), 100u);
  ASSERT_LT(sizes.back(), size_t(orbel::tsp::EsStreamSlots::kWindowMargin)) << "the stream's last frame";
  const std::string reference = tempFile("play-short-last-frame.pcm");
  ASSERT_TRUE(decodePcm(ts, "-map 0:a", reference));
  EngineFactory factory(EngineFactory::Kind::File, FileAbrEngine::Options{});
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, kDefaultColourspace));
  const PulledAudio audio = pullAudio(p, 44100, 1);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kAudio])));
  p.setState(GST_STATE_NULL);
  // Every frame but the priming one, the short last one too: ffmpeg's decode from its second
  // block on, to its end.
  EXPECT_EQ(size_t(audio.buffers) + 1, sizes.size());
  EXPECT_EQ(audio.pcm.size() + 1024, readPcm(reference).size());
  expectPcmAsFfmpegDecodes(audio.pcm, reference, 1024, 1, kAacFirstBlock);
}

// MPEG-2 video with MPEG-1 layer II stereo audio: every picture, and the PCM on "src2" as
// ffmpeg decodes the MP2 track.
TEST_F(Playback, Mpeg2VideoPlaysEveryPictureAndEnds) {
  const std::string ts = tempFile("play-mpeg2.ts");
  const std::string yuv = tempFile("play-mpeg2.yuv");
  const std::string reference = tempFile("play-mpeg2.pcm");
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=size=352x288:rate=25 "
             "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
             "-c:v mpeg2video -threads 1 -g 12 "
             "-c:a mp2 -ac 2 -f mpegts '" +
             ts + "'"));
  ASSERT_TRUE(decodePictures(ts, "-map 0:v", yuv));
  ASSERT_TRUE(decodePcm(ts, "-map 0:a -ac 2", reference));
  const size_t frameBytes = 352 * 288 * 3 / 2;
  const size_t expected = readAll(yuv).size() / frameBytes;
  EngineFactory factory(EngineFactory::Kind::File, FileAbrEngine::Options{});
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, 3));
  size_t pictures = 0;
  while (GstSample* sample = p.pull(kVideo)) {
    EXPECT_EQ(gst_buffer_get_size(gst_sample_get_buffer(sample)), frameBytes);
    ++pictures;
    gst_sample_unref(sample);
  }
  EXPECT_EQ(pictures, expected);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
  const PulledAudio audio = pullAudio(p, 48000, 2);
  const std::vector<int16_t>& pcm = audio.pcm;
  EXPECT_GT(audio.buffers, 35);  // 41.7 frames of 1152 samples a second
  // One MP2 frame is 1152 samples of two channels.
  expectPcmAsFfmpegDecodes(pcm, reference, 2 * 1152);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kAudio])));
  p.setState(GST_STATE_NULL);
}

// The lowest per-channel SNR (dB) of `pcm` against `reference`, both interleaved with
// `channels`, with the reference shifted by `offset` values.
double lowestChannelSnr(const std::vector<int16_t>& pcm, const std::vector<int16_t>& reference,
                        size_t offset, int channels) {
  double lowest = 1e9;
  const size_t n = std::min(pcm.size(), reference.size() - offset) / size_t(channels);
  for (int c = 0; c < channels; ++c) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
      const double want = reference[offset + i * size_t(channels) + size_t(c)];
      const double got = pcm[i * size_t(channels) + size_t(c)];
      signal += want * want;
      noise += (got - want) * (got - want);
    }
    const double snr = noise == 0 ? 1e9 : 10 * std::log10(signal / noise);
    lowest = std::min(lowest, snr);
  }
  return n == 0 ? -1e9 : lowest;
}

// H.264 with AC-3 5.1 (a different tone in each channel): six-channel caps with a channel
// mask on "src2", and each channel's PCM as ffmpeg decodes it, above 60 dB SNR.
TEST_F(Playback, H264AndAc3SurroundGiveSixChannelsAsFfmpegDecodesThem) {
  const std::string ts = tempFile("play-ac3.ts");
  const std::string reference = tempFile("play-ac3.pcm");
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 "
             "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*300*t)|0.5*sin(2*PI*500*t)|0.5*sin(2*PI*700*t)|"
             "0.5*sin(2*PI*60*t)|0.5*sin(2*PI*1100*t)|0.5*sin(2*PI*1300*t):s=48000:c=5.1\" "
             "-t 1 -c:v libx264 -threads 1 -preset veryfast -g 12 -c:a ac3 -b:a 448k -f mpegts '" +
             ts + "'"));
  ASSERT_TRUE(decodePcm(ts, "-map 0:a", reference));
  EngineFactory factory(EngineFactory::Kind::File, FileAbrEngine::Options{});
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, 3));
  int pictures = 0;
  while (GstSample* sample = p.pull(kVideo)) {
    ++pictures;
    gst_sample_unref(sample);
  }
  EXPECT_EQ(pictures, 25);
  const PulledAudio audio = pullAudio(p, 48000, 6);
  const std::vector<int16_t>& pcm = audio.pcm;
  EXPECT_GT(audio.buffers, 25);  // 31.25 frames of 1536 samples a second
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kAudio])));
  p.setState(GST_STATE_NULL);
  const std::vector<int16_t> want = readPcm(reference);
  ASSERT_FALSE(pcm.empty());
  ASSERT_FALSE(want.empty());
  // Aligned at one of ffmpeg's first four frames of 1536 samples.
  double best = -1e9;
  int bestShift = -1;
  for (int shift = 0; shift <= 3; ++shift) {
    const size_t offset = size_t(shift) * 6 * 1536;
    if (offset >= want.size()) break;
    const double snr = lowestChannelSnr(pcm, want, offset, 6);
    if (snr > best) best = snr, bestShift = shift;
  }
  EXPECT_GT(best, 60.0) << "best at frame " << bestShift << " of ffmpeg's";
}

// ffprobe's presentation times of the frames of one stream of `ts` (the video: "v"), in 90 kHz
// ticks, in display order.
std::vector<int64_t> framePtsOf(const std::string& ts, const char* stream = "v") {
  const std::string command = std::string("ffprobe -v error -select_streams ") + stream +
                              " -show_entries frame=pts -of csv=p=0 '" + ts + "'";
  std::vector<int64_t> times;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return times;
  char line[128];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (line[0] >= '0' && line[0] <= '9') times.push_back(std::strtoll(line, nullptr, 10));
  }
  if (pclose(pipe) != 0) times.clear();
  std::sort(times.begin(), times.end());
  return times;
}

// x264 with two B-frames and a short GOP: each picture on "src" carries its own access unit's
// time, so the times rise strictly in display order and equal ffprobe's frame times. After a
// GOP start the I picture's begin waits while the decoder hands out held pictures; the B and P
// pictures there once took the next unit's record.
// On one thread and with the multithreaded decoder option (picture jobs) alike.
TEST_F(Playback, H264WithBFramesGivesEachPictureItsOwnTime) {
  const Stream s = makeStream("play-bframes", 320, 240, "25", "2");
  ASSERT_FALSE(s.ts.empty()) << "ffmpeg could not make the stream";
  const std::vector<int64_t> expected = framePtsOf(s.ts);
  ASSERT_EQ(expected.size(), 50u);
  for (bool multithreaded : {false, true}) {
    SCOPED_TRACE(multithreaded ? "multithreaded decoder" : "one thread");
    FileAbrEngine::Options options;
    options.unitSize = 188 * 64;
    EngineFactory factory(EngineFactory::Kind::File, options);
    Pipeline p;
    g_object_set(p.tsp, "using_multithreaded_decoder", multithreaded ? TRUE : FALSE, nullptr);
    ASSERT_NO_FATAL_FAILURE(startPlaying(p, s.ts, 3));
    std::vector<GstClockTime> times;
    while (GstSample* sample = p.pull(kVideo)) {
      times.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
      gst_sample_unref(sample);
    }
    p.setState(GST_STATE_NULL);
    ASSERT_EQ(times.size(), expected.size());
    // The element's times start near zero: one constant offset from ffprobe's (the median of
    // the differences, so that no single wrong time sets it). The first picture is anchored by
    // the A/V sync one frame after zero before any audio block is out; from the second on,
    // video takes audio's offset, so the first picture's time is only held to the rise.
    std::vector<int64_t> offsets;
    for (size_t i = 0; i < times.size(); ++i) {
      ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(times[i])) << "picture " << i;
      offsets.push_back(int64_t(gst_util_uint64_scale(uint64_t(expected[i]), GST_SECOND, 90000)) -
                        int64_t(times[i]));
    }
    std::vector<int64_t> sorted = offsets;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int64_t offset = sorted[sorted.size() / 2];
    for (size_t i = 0; i < times.size(); ++i) {
      if (i == 0) continue;
      EXPECT_GT(times[i], times[i - 1]) << "picture " << i;
      EXPECT_LE(std::abs(offsets[i] - offset), 100)
          << "picture " << i << ": " << times[i] << " ns, ffprobe " << expected[i] << " ticks";
    }
  }
}

// Audio and video times against ffprobe's, one AAC frame per PES so that every frame carries
// its own time: the buffers on "src2" and on "src" differ from ffprobe's times by one and the
// same offset, within 100 ns. Audio buffer i holds frame i + 1's samples and time: the decoder
// gives no PCM for the first frame (the encoder's priming); the first block, which makes the
// decoder's format known, follows its negotiation.
TEST_F(Playback, AudioAndVideoTimesFollowFfprobesWithOneOffset) {
  const std::string ts = tempFile("play-av-times.ts");
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i "
             "testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -threads 1 "
             "-preset veryfast -bf 2 -g 12 -c:a aac -aac_pns 0 -ac 2 -ar 48000 "
             "-pes_payload_size 0 -f mpegts '" +
             ts + "'"));
  const std::vector<int64_t> video = framePtsOf(ts);
  const std::vector<int64_t> audio = framePtsOf(ts, "a");
  ASSERT_EQ(video.size(), 50u);
  ASSERT_GT(audio.size(), 90u);
  FileAbrEngine::Options options;
  options.unitSize = 188 * 64;
  EngineFactory factory(EngineFactory::Kind::File, options);
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, 3));
  std::vector<GstClockTime> pictures, blocks;
  while (GstSample* sample = p.pull(kVideo)) {
    pictures.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
    gst_sample_unref(sample);
  }
  while (GstSample* sample = p.pull(kAudio)) {
    blocks.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
    gst_sample_unref(sample);
  }
  p.setState(GST_STATE_NULL);
  ASSERT_EQ(pictures.size(), video.size());
  // Every frame but the priming one, the last too, which nothing closes.
  ASSERT_EQ(blocks.size() + 1, audio.size());
  const auto ns = [](int64_t ticks) { return int64_t(gst_util_uint64_scale(uint64_t(ticks), GST_SECOND, 90000)); };
  // The offset of the first audio buffer; the first picture is anchored before any audio.
  const int64_t offset = ns(audio[1]) - int64_t(blocks[0]);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_LE(std::abs(ns(audio[i + 1]) - int64_t(blocks[i]) - offset), 100)
        << "audio buffer " << i << ": " << blocks[i] << " ns, ffprobe " << audio[i + 1] << " ticks";
  }
  for (size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_LE(std::abs(ns(video[i]) - int64_t(pictures[i]) - offset), 100)
        << "picture " << i << ": " << pictures[i] << " ns, ffprobe " << video[i] << " ticks";
  }
}

// The project's shared samples, found as the fixture scripts find them.
std::string sharedSample(const std::string& name) {
  if (const char* folder = std::getenv("SENTRAVA_SHARED_FIXTURES")) return std::string(folder) + "/" + name;
  const std::string beside = std::string(TSP_SOURCE_DIR) + "/../shared/fixtures/" + name;
  if (std::ifstream(beside).good()) return beside;
  return "/work/shared/fixtures/" + name;
}

// ffprobe's count of the pictures of `ts` that carry A/53 caption data.
int captionPicturesOf(const std::string& ts) {
  const std::string command = "ffprobe -v error -show_frames -show_entries "
                              "frame_side_data=side_data_type -of compact '" + ts + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  int count = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::strstr(line, "A53") != nullptr) ++count;
  }
  return pclose(pipe) == 0 ? count : -1;
}

// The "GA94" payloads of each video access unit of `ts` in display order, read from ffprobe's
// packet dump (times and bytes in decode order): every SEI user_data_registered_itu_t_t35
// message (ITU-T H.264 D.1.6, payload type 4) of the United States (country code 0xB5) whose
// data starts "GA94", from "GA94" on, appended, at most 1000 bytes. Units without one give
// no entry.
std::vector<std::vector<uint8_t>> ga94PayloadsOf(const std::string& ts) {
  const std::string command = "ffprobe -v error -select_streams v -show_packets -show_data "
                              "-show_entries packet=pts,data '" + ts + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> units;
  if (pipe == nullptr) return {};
  char line[512];
  bool inData = false;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::strncmp(line, "pts=", 4) == 0) {
      units.emplace_back(std::strtoll(line + 4, nullptr, 10), std::vector<uint8_t>());
      inData = false;
    } else if (std::strncmp(line, "data=", 5) == 0) {
      inData = true;
    } else if (inData && !units.empty() && std::strlen(line) > 10 && line[8] == ':') {
      // "00000000: 0000 0001 09f0 ...  text": eight groups of two bytes.
      const char* at = line + 10;
      for (int group = 0; group < 8; ++group, ++at) {
        for (int byte = 0; byte < 2; ++byte) {
          unsigned value = 0;
          if (std::sscanf(at, "%2x", &value) != 1) break;
          units.back().second.push_back(uint8_t(value));
          at += 2;
        }
        if (*at != ' ') break;
      }
    } else {
      inData = false;
    }
  }
  if (pclose(pipe) != 0) return {};
  std::stable_sort(units.begin(), units.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& [pts, b] : units) {
    std::vector<uint8_t> captions;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
      if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || (b[i + 3] & 0x1F) != 6) continue;
      // The SEI's RBSP: emulation prevention bytes out, up to the next start code.
      std::vector<uint8_t> rbsp;
      size_t k = i + 4;
      for (; k < b.size(); ++k) {
        if (k + 2 < b.size() && b[k] == 0 && b[k + 1] == 0 && b[k + 2] <= 1) break;
        if (k + 2 < b.size() && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 3) {
          rbsp.push_back(0);
          rbsp.push_back(0);
          k += 2;
          continue;
        }
        rbsp.push_back(b[k]);
      }
      size_t m = 0;
      while (m + 2 <= rbsp.size() && rbsp[m] != 0x80) {
        size_t type = 0, size = 0;
        while (m < rbsp.size() && rbsp[m] == 0xFF) type += 255, ++m;
        if (m < rbsp.size()) type += rbsp[m++];
        while (m < rbsp.size() && rbsp[m] == 0xFF) size += 255, ++m;
        if (m < rbsp.size()) size += rbsp[m++];
        if (m + size > rbsp.size()) break;
        if (type == 4 && size > 7 && rbsp[m] == 0xB5 && std::memcmp(&rbsp[m + 3], "GA94", 4) == 0)
          captions.insert(captions.end(), rbsp.begin() + long(m + 3), rbsp.begin() + long(m + size));
        m += size;
      }
      i = k - 1;
    }
    if (captions.size() > 1000) captions.resize(1000);
    if (!captions.empty()) payloads.push_back(std::move(captions));
  }
  return payloads;
}

// ffprobe's byte positions of the video packets of `ts`, in file (decode) order.
std::vector<size_t> videoPacketPositions(const std::string& ts) {
  const std::string command =
      "ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + ts + "'";
  std::vector<size_t> positions;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return positions;
  char line[128];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (line[0] >= '0' && line[0] <= '9') positions.push_back(std::strtoul(line, nullptr, 10));
  }
  if (pclose(pipe) != 0) positions.clear();
  return positions;
}

// The first 150 of the 599 pictures of the shared caption sample (20 s of 1080p, each with
// caption data): the file cut where the 151st picture's packet starts, so every picture
// kept is whole and refers only to pictures before it in decode order. Each of the pictures
// that ffprobe finds caption data in gives one buffer on the caption pad, in display order,
// holding that picture's "GA94" payload as its SEI carries it. (The whole sample took a
// quarter of a minute to decode under the sanitizers and shows nothing more.)
TEST_F(Playback, EachCaptionSeiGivesOneCaptionBufferWithItsGa94Payload) {
  const std::string sample = sharedSample("captions/h264_cea608_cea708_known_text.ts");
  ASSERT_TRUE(std::ifstream(sample).good()) << sample;
  constexpr size_t kPictures = 150;
  const std::vector<size_t> positions = videoPacketPositions(sample);
  ASSERT_EQ(positions.size(), 599u) << "ffprobe's count of the sample's pictures";
  ASSERT_EQ(positions[kPictures] % 188, 0u) << "a packet starts a transport packet";
  std::vector<uint8_t> bytes = readAll(sample);
  bytes.resize(positions[kPictures]);
  const std::string ts = tempFile("play-captions-150.ts");
  ASSERT_TRUE(writeAll(ts, bytes));
  const int expected = captionPicturesOf(ts);
  ASSERT_EQ(expected, int(kPictures)) << "ffprobe's count of the cut's caption pictures";
  const std::vector<std::vector<uint8_t>> payloads = ga94PayloadsOf(ts);
  ASSERT_EQ(payloads.size(), size_t(expected)) << "the SEIs read from ffprobe's packets";
  EngineFactory factory(EngineFactory::Kind::File, FileAbrEngine::Options{});
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, 3));
  int pictures = 0;
  while (GstSample* sample = p.pull(kVideo)) {
    ++pictures;
    gst_sample_unref(sample);
  }
  int captions = 0;
  while (GstSample* sample = p.pull(kCaption, GST_SECOND)) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    EXPECT_TRUE(map.size > 4 && std::memcmp(map.data, "GA94", 4) == 0) << "caption " << captions;
    if (size_t(captions) < payloads.size()) {
      const std::vector<uint8_t>& want = payloads[size_t(captions)];
      EXPECT_TRUE(map.size == want.size() && std::equal(want.begin(), want.end(), map.data))
          << "caption " << captions << ": " << map.size << " bytes, the picture's SEI " << want.size();
    }
    EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(gst_sample_get_caps(sample), 0)),
                 TSP_CAPTION_MEDIA_TYPE);
    gst_buffer_unmap(buffer, &map);
    ++captions;
    gst_sample_unref(sample);
  }
  EXPECT_EQ(captions, expected) << pictures << " pictures";
  EXPECT_EQ(size_t(pictures), kPictures);
  p.setState(GST_STATE_NULL);
}

// The ADTS frames of a file (whole frames only), each as its bytes.
std::vector<std::vector<uint8_t>> adtsFramesOf(const std::vector<uint8_t>& b) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + 7 <= b.size();) {
    const size_t length = (size_t(b[at + 3] & 3) << 11) | (size_t(b[at + 4]) << 3) | (b[at + 5] >> 5);
    if (b[at] != 0xFF || length < 7 || at + length > b.size()) break;
    frames.emplace_back(b.begin() + long(at), b.begin() + long(at + length));
    at += length;
  }
  return frames;
}

// Raw elementary streams (the engine's raw flag): H.264 in access units on the video track
// and ADTS frames on the audio track, each unit with its start time. Every picture equals
// ffmpeg's decode of the H.264 file, the PCM its decode of the ADTS file, and the pictures
// carry the units' times.
TEST_F(Playback, RawH264AndAdtsUnitsGivePicturesAndPcmAsFfmpegDecodesThem) {
  const std::string h264 = tempFile("play-raw.h264");
  const std::string aac = tempFile("play-raw.aac");
  const std::string yuv = tempFile("play-raw.yuv");
  const std::string reference = tempFile("play-raw.pcm");
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i "
             "testsrc2=size=640x360:rate=25:duration=2 -c:v libx264 -threads 1 "
             "-preset veryfast -bf 0 -g 12 -f h264 '" +
             h264 + "'"));
  ASSERT_TRUE(aacTone(aac, "2", "adts"));
  ASSERT_TRUE(decodePictures(h264, "", yuv));
  ASSERT_TRUE(decodePcm(aac, "-ac 2", reference));
  const std::vector<uint8_t> pictures = readAll(yuv);
  const size_t frameBytes = 640 * 360 * 3 / 2;
  ASSERT_EQ(pictures.size(), 50 * frameBytes);
  FileAbrEngine::Options options;
  options.rawElementaryStream = true;
  options.trackFiles[1] = aac;
  options.cut[0] = FileAbrEngine::UnitCut::H264AccessUnits;
  options.cut[1] = FileAbrEngine::UnitCut::AdtsFrames;
  EngineFactory factory(EngineFactory::Kind::File, options);
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, h264, 3));
  size_t got = 0;
  std::vector<GstClockTime> times;
  while (GstSample* sample = p.pull(kVideo)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (got < 50 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      EXPECT_TRUE(map.size == frameBytes &&
                  std::equal(map.data, map.data + frameBytes, pictures.begin() + long(got * frameBytes)))
          << "picture " << got;
      gst_buffer_unmap(buffer, &map);
    }
    times.push_back(GST_BUFFER_PTS(buffer));
    ++got;
    gst_sample_unref(sample);
  }
  EXPECT_EQ(got, 50u);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
  // The units' times, 40 ms apart, from the second picture on (the first is anchored by the
  // A/V sync before any audio).
  for (size_t i = 2; i < times.size(); ++i) {
    EXPECT_EQ(int64_t(times[i] - times[i - 1]), 40 * int64_t(GST_MSECOND)) << "picture " << i;
  }
  const PulledAudio audio = pullAudio(p, 48000, 2);
  EXPECT_GT(audio.buffers, 80);  // 47 blocks of 1024 samples a second
  // Every frame comes out, the last one too: the AAC decoder's last frame (the encoder's
  // flush) is within a few LSB of ffmpeg's.
  expectPcmAsFfmpegDecodes(audio.pcm, reference, 2048, 8, kAacFirstBlock);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kAudio])));
  p.setState(GST_STATE_NULL);
}

// Packed audio (HLS audio segments): ADTS frames led by an ID3 tag with the transport-stream
// timestamp, two segments in a row. The PCM equals ffmpeg's decode of the ADTS frames, the
// buffer times rise one block at a time inside each segment, and the video pad ends.
TEST_F(Playback, PackedAudioPlaysItsPcmAsFfmpegDecodesIt) {
  const std::string aac = tempFile("play-packed-source.aac");
  const std::string packed = tempFile("play-packed.aac");
  const std::string reference = tempFile("play-packed.pcm");
  ASSERT_TRUE(aacTone(aac, "2", "adts"));
  ASSERT_TRUE(decodePcm(aac, "-ac 2", reference));
  const std::vector<std::vector<uint8_t>> frames = adtsFramesOf(readAll(aac));
  ASSERT_GT(frames.size(), 90u);
  // Two segments: each led by its tag, the second's time one frame of 1920 ticks per frame on.
  const size_t half = frames.size() / 2;
  const uint64_t firstTicks = 900000;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == 0 || i == half) {
      const std::vector<uint8_t> tag =
          tsp_test::id3Tag(tsp_test::timestampFrame(firstTicks + uint64_t(i) * 1920));
      bytes.insert(bytes.end(), tag.begin(), tag.end());
    }
    bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
  }
  ASSERT_TRUE(writeAll(packed, bytes));
  FileAbrEngine::Options options;
  options.unitSize = 4096;  // units cut anywhere: frames and tags span them
  EngineFactory factory(EngineFactory::Kind::File, options);
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, packed, kDefaultColourspace));
  PulledAudio audio;
  std::vector<GstClockTime> times;
  while (GstSample* sample = p.pull(kAudio)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const auto* samples = reinterpret_cast<const int16_t*>(map.data);
      audio.pcm.insert(audio.pcm.end(), samples, samples + map.size / 2);
      gst_buffer_unmap(buffer, &map);
    }
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    EXPECT_EQ(gsttest::fieldInt(caps, "rate"), 48000);
    EXPECT_EQ(gsttest::fieldInt(caps, "channels"), 2);
    times.push_back(GST_BUFFER_PTS(buffer));
    ++audio.buffers;
    gst_sample_unref(sample);
  }
  EXPECT_GE(size_t(audio.buffers), frames.size() - 2);
  expectPcmAsFfmpegDecodes(audio.pcm, reference, 2048, 8, kAacFirstBlock);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kAudio])));
  // Inside a segment every frame carries its tag's time and the blocks follow one another by
  // 1024 samples at 48 kHz (21333 us, within a microsecond of rounding); the second tag's time
  // comes in at the segment border, later than the blocks before it.
  size_t border = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(times[i])) << "block " << i;
    EXPECT_GT(times[i], times[i - 1]) << "block " << i;
    if (std::abs(double(times[i] - times[i - 1]) - 21333333.0) > 1000.0) {
      EXPECT_EQ(border, 0u) << "a second jump at block " << i;
      border = i;
    }
  }
  EXPECT_GT(border, half - 4) << "the jump is at the second tag";
  EXPECT_LT(border, half + 2) << "the jump is at the second tag";
  EXPECT_EQ(p.pull(kVideo, GST_SECOND), nullptr);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
  p.setState(GST_STATE_NULL);
}

// Colour spaces 2 (YUY2) and 6 (BGRA): each picture equals the colour converter's own
// conversion of the same decoded picture (ffmpeg's yuv420p decode, which the I420 output
// equals byte for byte, handed over as the decoder hands its planes: YV12, progressive),
// with the caps and the buffer size of the output descriptor (stride * height).
TEST_F(Playback, ColourSpaces2And6GiveTheColourConvertersOutputOfEachPicture) {
  struct Format {
    int colorspace;
    const char* caps;
    uint32_t fourcc;
    int bytesPerPixel;
  };
  const Format formats[] = {{2, "YUY2", colconv_fourcc('Y', 'U', 'Y', '2'), 2},
                            {6, "BGRx", colconv_fourcc('B', 'G', 'R', 'A'), 4}};
  struct Input {
    Stream stream;
    int frameDurationUs;  // 25 fps; 30000/1001 fps as ceil(2 * 1001 * 10^6 / 60000)
  };
  const Input inputs[] = {{makeStream("play-colour-720p", 1280, 720, "25", "0.4"), 40000},
                          {makeStream("play-colour-1080p", 1920, 1080, "30000/1001", "0.2"), 33367}};
  ColourConverter* converter = colconv_create(0);
  ASSERT_NE(converter, nullptr);
  for (const Input& input : inputs) {
    const Stream& s = input.stream;
    ASSERT_FALSE(s.ts.empty()) << "ffmpeg could not make the stream";
    const size_t w = size_t(s.width), h = size_t(s.height);
    const size_t yuvBytes = w * h * 3 / 2;
    const size_t expected = s.pictures.size() / yuvBytes;
    ASSERT_GT(expected, 4u);
    for (const Format& f : formats) {
      const size_t frameBytes = w * h * size_t(f.bytesPerPixel);
      std::vector<uint8_t> want(frameBytes);
      FileAbrEngine::Options options;
      options.unitSize = 188 * 64;
      EngineFactory factory(EngineFactory::Kind::File, options);
      Pipeline p;
      ASSERT_NO_FATAL_FAILURE(startPlaying(p, s.ts, f.colorspace));
      size_t got = 0;
      while (GstSample* sample = p.pull(kVideo)) {
        expectVideoCaps(sample, f.caps, s.width, s.height, input.frameDurationUs);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (got < expected && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
          EXPECT_EQ(map.size, frameBytes);
          auto* picture = const_cast<uint8_t*>(s.pictures.data() + got * yuvBytes);
          VideoPictureDesc from;
          from.width = uint32_t(w);
          from.height = int32_t(h);
          from.fourcc = colconv_fourcc('Y', 'V', '1', '2');
          from.plane[0] = picture;
          from.plane[1] = picture + w * h + (w / 2) * (h / 2);  // Cr
          from.plane[2] = picture + w * h;                      // Cb
          from.stride[0] = int32_t(w);
          from.stride[1] = from.stride[2] = int32_t(w / 2);
          VideoPictureDesc to;
          to.width = uint32_t(w);
          to.height = int32_t(h);
          to.fourcc = f.fourcc;
          to.plane[0] = want.data();
          to.stride[0] = int32_t(w) * f.bytesPerPixel;
          ASSERT_EQ(colconv_convert(converter, &to, &from, kColconvFlagCallerThread), 1);
          EXPECT_TRUE(map.size == frameBytes && std::equal(map.data, map.data + frameBytes, want.begin()))
              << f.caps << " picture " << got << " of " << s.width << "x" << s.height;
          gst_buffer_unmap(buffer, &map);
        }
        ++got;
        gst_sample_unref(sample);
      }
      EXPECT_EQ(got, expected) << f.caps;
      EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
      EXPECT_TRUE(p.waitEos(kAudio));
      p.setState(GST_STATE_NULL);
    }
  }
  colconv_destroy(converter);
}

// Damaged transport streams through the real decoders: cut short in the middle of a packet,
// with bits flipped all over (payloads, headers, PSI), or both. Every damaged stream plays to
// its end on both pads, with pictures of the negotiated size, and stays clean under the
// sanitizers.
TEST_F(Playback, TruncatedAndBitFlippedStreamsPlayToTheirEnd) {
  const Stream s = makeStream("play-damaged", 320, 240, "25", "1");
  ASSERT_FALSE(s.ts.empty()) << "ffmpeg could not make the stream";
  const std::vector<uint8_t> clean = readAll(s.ts);
  ASSERT_GT(clean.size(), 188u * 100);
  struct Case {
    const char* name;
    double keep;        // share of the bytes kept
    size_t flipEvery;   // 0: no bit flips
  };
  const Case cases[] = {{"truncated", 0.6, 0}, {"flipped", 1.0, 997}, {"both", 0.45, 211}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cut 77 bytes into a packet; a stream kept whole stays whole (the cut once read 77
    // bytes past the end of the clean stream).
    const size_t kept = std::min(clean.size(), size_t(double(clean.size()) * c.keep) + 77);
    std::vector<uint8_t> bytes(clean.begin(), clean.begin() + long(kept));
    uint32_t seed = 12345;  // a fixed sequence: the same damage on every run
    for (size_t at = c.flipEvery; c.flipEvery != 0 && at < bytes.size(); at += c.flipEvery) {
      seed = seed * 1103515245u + 12345u;
      bytes[at - (seed >> 16) % (c.flipEvery / 2)] ^= uint8_t(1u << ((seed >> 8) & 7));
    }
    const std::string path = tempFile(std::string("play-damaged-") + c.name + ".ts");
    ASSERT_TRUE(writeAll(path, bytes));
    FileAbrEngine::Options options;
    options.unitSize = 188 * 7;
    EngineFactory factory(EngineFactory::Kind::File, options);
    Pipeline p;
    ASSERT_NO_FATAL_FAILURE(startPlaying(p, path, 3));
    size_t pictures = 0;
    while (GstSample* sample = p.pull(kVideo)) {
      EXPECT_EQ(gst_buffer_get_size(gst_sample_get_buffer(sample)), size_t(320 * 240 * 3 / 2));
      ++pictures;
      gst_sample_unref(sample);
    }
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
    EXPECT_LE(pictures, s.pictures.size() / (320 * 240 * 3 / 2) + 2);
    EXPECT_TRUE(p.waitEos(kAudio));
    p.setState(GST_STATE_NULL);
  }
}

// An MPEG-2 stream whose pictures grow mid-stream (two ffmpeg streams of 640x360 and 1280x720
// one after the other): the element renegotiates, every picture comes out in a buffer and
// caps of its own size, none lost, and both pads end.
TEST_F(Playback, AnMpeg2StreamThatGrowsRenegotiatesWithoutLosingAPicture) {
  const std::string small = tempFile("play-grow-small.ts");
  const std::string large = tempFile("play-grow-large.ts");
  const std::string ts = tempFile("play-grow.ts");
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i "
             "testsrc2=size=640x360:rate=25:duration=1 -c:v mpeg2video -threads 1 -g 12 -an "
             "-f mpegts '" +
             small + "'"));
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i "
             "testsrc2=size=1280x720:rate=25:duration=1 -c:v mpeg2video -threads 1 -g 12 -an "
             "-output_ts_offset 1 -f mpegts '" +
             large + "'"));
  ASSERT_TRUE(run("cat '" + small + "' '" + large + "' > '" + ts + "'"));
  EngineFactory factory(EngineFactory::Kind::File, FileAbrEngine::Options{});
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, 3));
  std::vector<int> widths;
  while (GstSample* sample = p.pull(kVideo)) {
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    const int width = gsttest::fieldInt(caps, "width");
    const int height = gsttest::fieldInt(caps, "height");
    EXPECT_EQ(gst_buffer_get_size(gst_sample_get_buffer(sample)), size_t(width) * size_t(height) * 3 / 2);
    EXPECT_EQ(width * 9, height * 16) << "picture " << widths.size();
    widths.push_back(width);
    gst_sample_unref(sample);
  }
  std::vector<int> expected(25, 640);
  expected.resize(50, 1280);
  EXPECT_EQ(widths, expected);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideo])));
  EXPECT_TRUE(p.waitEos(kAudio));
  p.setState(GST_STATE_NULL);
}

TEST_F(Playback, H264At1080pWithCroppingAndNtscRatePlays) {
  // The frame duration from the SPS timing: ceil(2 * 1001 * 10^6 / 60000) us.
  play(makeStream("play-1080p", 1920, 1080, "30000/1001", "0.4"), 10, 33367);
}

}  // namespace

namespace {

// The status word of the next "kestrix-notification" on the bus (0 when none came in time).
uint32_t nextNotification(Pipeline& p) {
  GstMessage* message = p.waitElementMessage("kestrix-notification");
  if (message == nullptr) return 0;
  const uint32_t status =
      static_cast<uint32_t>(gsttest::fieldInt(gst_message_get_structure(message), "status"));
  gst_message_unref(message);
  return status;
}

}  // namespace

// ffmpeg's libx264 in High 4:2:2 (10 bits) and High 4:4:4: our decoder refuses both, and the
// element gave no picture and a normal end with no word. It posts the fatal status of
// unsupported media, which the player relays to the page and stops on.
TEST_F(Playback, H264OfFourTwoTwoOrFourFourFourPostsTheFatalUnsupportedStatus) {
  for (const char* format : {"yuv422p10le", "yuv444p"}) {
    SCOPED_TRACE(format);
    const std::string ts = tempFile(std::string("play-") + format + ".ts");
    ASSERT_TRUE(ffmpeg(std::string("-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 -an ") +
                       "-c:v libx264 -threads 1 -preset veryfast -pix_fmt " + format +
                       " -f mpegts '" + ts + "'"));
    EngineFactory factory(EngineFactory::Kind::File, FileAbrEngine::Options{});
    Pipeline p;
    ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, kDefaultColourspace));
    const uint32_t status = nextNotification(p);
    EXPECT_EQ(0xFC210068u, status);  // severity 3, component 1, the unsupported stream's code
    EXPECT_EQ(nullptr, p.pull(kVideo, 100 * GST_MSECOND));
    p.setState(GST_STATE_NULL);
  }
}

// MPEG audio Layer III (ffmpeg's libmp3lame) beside H.264: the pictures played in silence with
// no word. They still play, and the element posts a warning of unsupported media.
TEST_F(Playback, MpegAudioLayerThreePostsAWarningAndThePicturesPlay) {
  const std::string ts = tempFile("play-mp3.ts");
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 "
                     "-t 0.6 -c:v libx264 -threads 1 -preset veryfast -c:a libmp3lame -f mpegts '" +
                     ts + "'"));
  EngineFactory factory(EngineFactory::Kind::File, FileAbrEngine::Options{});
  Pipeline p;
  ASSERT_NO_FATAL_FAILURE(startPlaying(p, ts, kDefaultColourspace));
  EXPECT_EQ(0x7C210068u, nextNotification(p));  // severity 1: a warning
  int pictures = 0;
  while (GstSample* sample = p.pull(kVideo)) {
    ++pictures;
    gst_sample_unref(sample);
  }
  EXPECT_GT(pictures, 0);
  p.setState(GST_STATE_NULL);
}
