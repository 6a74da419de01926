#pragma once
// The engine tests' origin and stream: a python3 folder server that counts requests, holds a
// gated body and answers a redirect; ffmpeg-made HLS; ffmpeg's frame hashes of a URL.

#include <sys/types.h>

#include <string>

namespace csmtest {

// Serves a folder on 127.0.0.1; counts the requests of every path ("/count?p=PATH" answers
// the count), sends the head of "/gate/<file>" at once and its body only after "/open", and
// answers "/moved?to=URL" with a 302.
class CountingOrigin {
 public:
  explicit CountingOrigin(const std::string& folder);
  ~CountingOrigin();
  std::string url(const std::string& path) const;
  int count(const std::string& path) const;
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// index.m3u8 with seg0.ts .. seg2.ts (H.264 video, 3 s), made once per program.
const std::string& streamFolder();
// "renditions/" in the stream folder: master.m3u8 with the variant r0.m3u8 (video, 3
// segments), the audio rendition "English" (rEnglish.m3u8, AAC, 4 segments), the subtitle
// rendition "Subs" (subs.m3u8, two WebVTT segments) and a closed-caption entry; made once.
const std::string& renditionFolder();
// What ffmpeg decodes of the URL's video (-f framemd5).
std::string framemd5(const std::string& url);
// The same of the streams `map` selects ("0:a"), with the protocols a stored playlist that
// names remote keys needs.
std::string framemd5Of(const std::string& url, const std::string& map);
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
// A stored folder: the stream's segments back to back in "all.ts", described by "all.m3u8"
// or "all.mpd", with "ts_list.m3u8".
void storeFolder(const std::string& folder, bool mpd);

}  // namespace csmtest
