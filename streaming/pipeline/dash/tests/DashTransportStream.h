#pragma once
// A DASH presentation of transport-stream segments, shared by the session and end-to-end tests.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "enginetest/StreamFixtures.h"

namespace dashtest {

// ffmpeg's 4 s of video and audio in two transport-stream segments of 2 s (a PAT and PMT at
// the start of each), listed by an MPD of the transport-stream profile. Made once below the
// fixtures root as "dash-ts/ts.mpd" (seg-1.ts, seg-2.ts); empty when ffmpeg failed.
inline std::string makeTransportStreamMpd() {
  const std::string folder = enginetest::fixturesRoot() + "/dash-ts";
  if (std::FILE* f = std::fopen((folder + "/ts.mpd").c_str(), "rb")) {
    std::fclose(f);
    return "/dash-ts/ts.mpd";
  }
  const std::string aside = folder + ".tmp" + std::to_string(::getpid());
  enginetest::runProgram({"rm", "-rf", aside});
  enginetest::runProgram({"mkdir", "-p", aside});
  // clang-format off
  enginetest::runProgram(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
       "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50",
       "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-f", "segment",
       "-segment_time", "2", "-segment_format", "mpegts", "-segment_start_number", "1",
       aside + "/seg-%d.ts"});
  // clang-format on
  const std::string mpd =
      "<?xml version=\"1.0\"?>\n"
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "profiles=\"urn:mpeg:dash:profile:mp2t-simple:2011\" mediaPresentationDuration=\"PT4S\" "
      "minBufferTime=\"PT2S\"><Period start=\"PT0S\">"
      "<AdaptationSet id=\"0\" contentType=\"video\" mimeType=\"video/mp2t\">"
      "<Representation id=\"av\" bandwidth=\"300000\" width=\"160\" height=\"120\" "
      "codecs=\"avc1.640014,mp4a.40.2\">"
      "<SegmentTemplate timescale=\"1000\" duration=\"2000\" startNumber=\"1\" "
      "media=\"seg-$Number$.ts\" /></Representation></AdaptationSet></Period></MPD>\n";
  if (std::FILE* f = std::fopen((aside + "/seg-2.ts").c_str(), "rb")) {
    std::fclose(f);
  } else {
    return {};
  }
  if (std::FILE* f = std::fopen((aside + "/ts.mpd").c_str(), "wb")) {
    std::fwrite(mpd.data(), 1, mpd.size(), f);
    std::fclose(f);
  }
  if (std::rename(aside.c_str(), folder.c_str()) != 0) enginetest::runProgram({"rm", "-rf", aside});
  return "/dash-ts/ts.mpd";
}

}  // namespace dashtest
