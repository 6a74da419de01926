#pragma once
// A lane of a fragmented-MP4 stream (HLS or DASH) against ffprobe's and ffmpeg's reading of
// the track it carries: one block per sample, flagged raw and timed, video in start-code form,
// audio as ADTS frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "OriginSessionTest.h"
#include "TestElement.h"
#include "enginetest/StreamFixtures.h"
#include "engine/MediaBufferQueue.h"

namespace enginetest {

// ffprobe's packets of one stream of an MP4 file ("v", "a"), in file order: their times
// (90 kHz) and whether each is a key (sync) sample. One ffprobe run (its start is most of
// its cost).
struct ProbedPackets {
  std::vector<int64_t> times;
  std::vector<bool> keys;
};
inline ProbedPackets probedPackets(const std::vector<uint8_t>& file, const std::string& stream) {
  const std::string path = writeTempFile(file, ".mp4");
  const std::string out =
      runProgram({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-select_streams", stream,
                  "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", path});
  ProbedPackets packets;
  for (const std::string& line : splitFields(out, '\n')) {
    const std::vector<std::string> fields = splitFields(line, ',');
    if (fields.size() < 2 || fields[0].empty()) continue;
    packets.times.push_back(std::llround(std::stod(fields[0]) * 90000));
    packets.keys.push_back(!fields[1].empty() && fields[1][0] == 'K');
  }
  return packets;
}

// ffmpeg's own copy of an MP4 file's audio as an ADTS stream.
inline std::vector<uint8_t> ffmpegAdts(const std::vector<uint8_t>& file) {
  const std::string in = writeTempFile(file, ".mp4");
  const std::string out = writeTempFile({}, ".aac");
  runProgram(
      {"ffmpeg", "-v", "error", "-y", "-i", in, "-map", "0:a", "-c", "copy", "-f", "adts", out});
  return readFile(out);
}

// One lane against its track in `file` (the initialisation section and the media segments
// joined): one block per sample, flagged raw, timed at ffprobe's time of the sample (within a
// millisecond: the sample durations are taken in microseconds), and rising when the stream has
// no B-frames; `segments` timed fragment starts; video in start-code form, each sync sample
// led by the track's parameter sets, decoding to the file's pictures; audio with ADTS headers,
// one frame a block, ffmpeg's ADTS copy of the file's audio byte for byte.
inline void expectSampleLane(const LaneReader& lane, const std::vector<uint8_t>& file, bool video,
                             size_t segments, bool risingTimes) {
  std::vector<const LaneReader::Block*> samples;
  for (const auto& b : lane.blockList())
    if (!b.endOfStream && b.size > 0) samples.push_back(&b);
  const ProbedPackets probed = probedPackets(file, video ? "v" : "a");
  const std::vector<int64_t>& times = probed.times;
  const std::vector<bool>& keys = probed.keys;
  ASSERT_FALSE(times.empty());
  ASSERT_EQ(samples.size(), times.size());
  ASSERT_EQ(keys.size(), times.size());
  size_t starts = 0;
  const std::vector<uint8_t>& bytes = lane.bytes();
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& b = *samples[i];
    EXPECT_EQ(b.producerFlag, 1);  // the element reads it as a raw elementary stream
    ASSERT_TRUE(b.hasMarker);
    EXPECT_LE(std::abs(b.markerTime - times[i]), 90) << b.markerTime << " " << times[i];
    if (risingTimes && i > 0) EXPECT_GT(b.markerTime, samples[i - 1]->markerTime);
    if (b.markerFlags & orbel::abr::StreamMarker::kSegmentStart) {
      EXPECT_TRUE(b.markerFlags & orbel::abr::StreamMarker::kReportConsumed);
      ++starts;
    }
    const uint8_t* p = bytes.data() + b.offset;
    if (video) {
      ASSERT_GE(b.size, 5u);
      EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
      // A sequence parameter set (nal_unit_type 7) first.
      if (keys[i]) EXPECT_EQ(p[4] & 0x1F, 7);
    } else {
      ASSERT_GE(b.size, 7u);
      EXPECT_TRUE(p[0] == 0xFF && (p[1] & 0xF0) == 0xF0);
      EXPECT_EQ(size_t((p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5), b.size);  // one frame
    }
  }
  EXPECT_EQ(starts, segments);
  if (video) {
    const auto want = sessiontest::decodedHashes(file, ".mp4", "0:v");
    EXPECT_FALSE(want.empty());
    EXPECT_TRUE(sessiontest::decodedHashes(bytes, ".h264") == want);
  } else {
    const std::vector<uint8_t> want = ffmpegAdts(file);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(bytes.size(), want.size());
    EXPECT_TRUE(bytes == want);
    EXPECT_FALSE(sessiontest::decodedHashes(want, ".aac").empty());  // frames ffmpeg decodes
  }
}

}  // namespace enginetest
