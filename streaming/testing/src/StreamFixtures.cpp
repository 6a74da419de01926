#include "enginetest/StreamFixtures.h"

#include "codectest/FixtureFiles.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace enginetest {

std::string fixturesRoot() {
  const char* root = std::getenv("ENGINE_FIXTURES");
  return root != nullptr ? root : "";
}

std::string fixturePath(const std::string& relative) {
  const std::string path = fixturesRoot() + "/" + relative;
  std::ifstream probe(path);
  if (fixturesRoot().empty() || !probe) {
    ADD_FAILURE() << "stream fixture missing: " << path
                  << " (made by scripts/make_stream_fixtures.sh; set ENGINE_FIXTURES)";
  }
  return path;
}

std::vector<uint8_t> readFile(const std::string& path) { return codectest::readFileBytes(path); }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> splitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

std::string runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> all = argv;
  std::vector<char*> pointers;
  for (std::string& a : all) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return text;
}

const std::string& pythonProgram() {
  static const std::string program = [] {
    const std::string found =
        runProgram({"python3", "-c", "import sys; sys.stdout.write(sys.executable)"});
    return !found.empty() && access(found.c_str(), X_OK) == 0 ? found : std::string("python3");
  }();
  return program;
}

std::string runPython(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {pythonProgram(), "-c", program};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(all);
}

std::string demuxedSamples(const std::vector<uint8_t>& file, const std::string& key) {
  const std::string path = writeTempFile(file, ".mp4");
  std::vector<std::string> args = {"ffmpeg", "-v", "quiet"};
  if (!key.empty()) args.insert(args.end(), {"-decryption_key", key});
  args.insert(args.end(), {"-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"});
  const std::string out = runProgram(args);
  // framemd5's lines: stream, dts, pts, duration, size, hash[, side data...].
  std::string kept;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t cut = 0;
    for (int field = 0; field < 6 && cut != std::string::npos; ++field)
      cut = line.find(',', cut == 0 ? 0 : cut + 1);
    kept += line.substr(0, cut) + "\n";
  }
  return kept;
}

std::string writeTempFile(const std::vector<uint8_t>& bytes, const std::string& suffix) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  std::string pattern = std::string(root != nullptr ? root : "/tmp") + "/engine-XXXXXX" + suffix;
  const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    ADD_FAILURE() << "cannot create a temporary file " << pattern;
    return {};
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return pattern;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TempFolder::TempFolder(const std::string& prefix) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  std::string pattern = std::string(root != nullptr ? root : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool makeMuxedFragmentedHls(const std::string& folder, const std::string& pictureSize,
                            const std::string& audioBitrate) {
  const std::string bitrate = audioBitrate.empty() ? "" : "-b:a " + audioBitrate + " ";
  return runProgram({"sh", "-c",
                     "cd \"$0\" && ffmpeg -nostdin -v error -y "
                     "-f lavfi -i testsrc2=size=" +
                         pictureSize +
                         ":rate=25 "
                         "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 12 -c:v libx264 "
                         "-preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac " +
                         bitrate +
                         "-f hls -hls_time 4 -hls_playlist_type vod -hls_segment_type fmp4 "
                         "-hls_fmp4_init_filename init.mp4 -hls_segment_filename 'seg%d.m4s' "
                         "index.m3u8; echo exit=$?",
                     folder}) == "exit=0\n";
}

}  // namespace enginetest
