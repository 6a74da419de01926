#pragma once
// Playlists made by ffmpeg at test time (once per test program) and a plain HTTP server
// over their folder, for ffprobe to read rewritten playlists from.

#include <string>

namespace csmtest {

// The folder holding master.m3u8 (two variants and an audio rendition) with out_0.m3u8 ..
// out_2.m3u8, range.m3u8 (one file, byte ranges), fmp4.m3u8 (fragmented MP4 in one file,
// its init section a range) and aes.m3u8 (AES-128, key k.bin, IV 00112233...eeff).
const std::string& hlsFolder();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

// python3's http.server over a folder on 127.0.0.1; it ignores query strings.
class FolderServer {
 public:
  explicit FolderServer(const std::string& folder);
  ~FolderServer();
  int port() const { return port_; }

 private:
  int pid_ = 0;
  int port_ = 0;
};

}  // namespace csmtest
