#pragma once
// The streams made by scripts/make_stream_fixtures.sh for this build tree (the CTest fixture
// "engine_streams"), found through ENGINE_FIXTURES. A missing stream fails the test.

#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

std::string fixturesRoot();
// The full path of a stream file below the root; fails the calling test when it is missing.
std::string fixturePath(const std::string& relative);
std::vector<uint8_t> readFile(const std::string& path);
std::string readText(const std::string& path);

// The fields of one line separated by `separator`.
std::vector<std::string> splitFields(const std::string& line, char separator = '\t');

// Runs a program (found on PATH, argv[0]) and returns its standard output.
std::string runProgram(const std::vector<std::string>& argv);
// The python3 interpreter itself, found once per test program (a launcher on PATH, such as a
// version manager's shim, can cost a few hundred milliseconds a start); "python3" when it
// cannot be told.
const std::string& pythonProgram();
// Runs a python3 program (a text) with arguments and returns its standard output.
std::string runPython(const std::string& program, const std::vector<std::string>& args = {});
// Writes bytes to a new file in the test's temporary folder and returns its path.
std::string writeTempFile(const std::vector<uint8_t>& bytes, const std::string& suffix);

// ffmpeg's samples of every stream of a file as its demuxer hands them on, not decoded (an
// MP4's samples decrypted with `key`, in hex, when one is given): one line a sample with its
// stream, times, size and the MD5 of its bytes (side data left off). Two files whose lines
// agree give any decoder the same input, byte for byte.
std::string demuxedSamples(const std::vector<uint8_t>& file, const std::string& key = {});

// A copy of `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// A folder of its own in the test's temporary folder for the streams a test makes, removed
// with everything in it when the object goes; path() is empty when it could not be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "engine");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ffmpeg's HLS presentation of 12 s in 4 s fragmented-MP4 segments that carry video and audio
// (longer than the timelines' jump limit of 3 s), made in `folder`: index.m3u8, init.mp4 and
// seg<n>.m4s. The video is x264's coding of a test picture of `pictureSize` ("160x120") at
// 25 frames a second with a key frame each second, the audio AAC of a 440 Hz tone at 48 kHz
// at `audioBitrate` ("64k"; the encoder's default when empty). True when ffmpeg succeeded.
bool makeMuxedFragmentedHls(const std::string& folder, const std::string& pictureSize,
                            const std::string& audioBitrate = {});

}  // namespace enginetest
