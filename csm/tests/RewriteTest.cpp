// Playlist URI rewriting, key insertion and the upstream URL of a proxied request.

#include "HlsFixtures.h"
#include "TestServer.h"

#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Playlist.h"
#include "csm/PlaylistRewrite.h"
#include "csm/PlaylistText.h"
#include "csm/Strings.h"
#include "csm/Upstream.h"
#include "csm/Url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string rewritten(const std::string& text, const char* base, bool* ok = nullptr) {
  csm_playlist* p = nullptr;
  csm_playlist_create(&p);
  bool parsed = csm_playlist_parse(p, text.data(), text.size()) == 0 &&
                csm_playlist_rewrite_uris(p, base) == 0;
  csm_playlist_set_key_mode(p, 1, nullptr);  // marked keys are written
  if (ok) *ok = parsed;
  csm_playlist_text* t = nullptr;
  std::string out;
  if (csm_playlist_write(p, &t) == 0) {
    out.assign(t->text, t->length);
    csm_playlist_text_free(t);
  }
  csm_playlist_free(p);
  return out;
}

std::string oneUri(const char* uri, const char* base) {
  char* text = csm_strdup(uri);
  EXPECT_EQ(0, csm_rewrite_uri(&text, nullptr, base, "video", false, nullptr, nullptr, nullptr));
  std::string out = text;
  csm_free(text);
  return out;
}

std::string upstream(const char* scheme, const char* host, const char* port, const char* extra,
                     const char* request) {
  csm_upstream* u = nullptr;
  csm_upstream_create(&u);
  csm_upstream_set_defaults(u, scheme, host, port, extra);
  csm_url* in = nullptr;
  csm_url_create(&in);
  csm_url_parse(in, request);
  csm_url* out = nullptr;
  EXPECT_EQ(0, csm_upstream_build_url(u, in, &out));
  char* text = out ? csm_url_text(out) : nullptr;
  std::string result = text ? text : "<none>";
  csm_free(text);
  csm_url_free(out);
  csm_url_free(in);
  csm_upstream_free(u);
  return result;
}

}  // namespace

TEST(UriRewrite, PathsBecomeRelativeToThePlaylist) {
  const char* base = "http://localhost:9000/a/b/index.m3u8";
  EXPECT_EQ("seg.ts?svKind=video", oneUri("/a/b/seg.ts", base));
  EXPECT_EQ("../c/seg.ts?svKind=video", oneUri("/a/c/seg.ts", base));
  // An absolute URI keeps its origin in the context parameters (the local URI has none).
  EXPECT_EQ("../../x/seg.ts?svScheme=http&svHost=cdn.example&svPort=81&svKind=video",
            oneUri("http://cdn.example:81/x/seg.ts", base));
  EXPECT_EQ("../../x/seg.ts?svScheme=https&svHost=cdn.example&svKind=video",
            oneUri("https://cdn.example/x/seg.ts", base));
  // A relative path already resolves against the playlist's folder: it stays.
  EXPECT_EQ("seg.ts?svKind=video", oneUri("seg.ts", base));
  EXPECT_EQ("sub/seg.ts?q=1&svKind=video", oneUri("sub/seg.ts?q=1", base));
  EXPECT_EQ(5u, csm_common_dir_length("/a/b/index.m3u8", "/a/b/seg.ts"));
  EXPECT_EQ(0u, csm_common_dir_length("/a/b/index.m3u8", "seg.ts"));
}

TEST(UriRewrite, PassCarriesRangesMasterKindsAndContext) {
  bool ok = false;
  std::string out = rewritten(
      "#EXTM3U\n"
      "#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\n/p/f.ts\n"
      "#EXTINF:1,\n#EXT-X-BYTERANGE:500\n/p/f.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\n/p/g.ts\n",
      "http://localhost:9000/p/index.m3u8?svHost=origin.example&svPort=8080&other=1", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      "#EXTM3U\n"
      "#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\n"
      "f.ts?svKeyMethod=none&svRangeStart=0&svRangeEnd=999&svHost=origin.example&svPort=8080&"
      "svKind=video\n"
      "#EXTINF:1,\n#EXT-X-BYTERANGE:500@1000\n"
      "f.ts?svKeyMethod=none&svRangeStart=1000&svRangeEnd=1499&svHost=origin.example&svPort=8080&"
      "svKind=video\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\n"
      "g.ts?svHost=origin.example&svPort=8080&svKind=video\n",
      out);

  out = rewritten(
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"c\",INSTREAM-ID=\"CC1\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"n\",URI=\"/m/subs.m3u8\"\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"/m/i.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2\n/m/v.m3u8\n",
      "http://localhost:9000/m/master.m3u8", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"c\",INSTREAM-ID=\"CC1\",AUTOSELECT="
      "NO,DEFAULT=NO\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"subs.m3u8?svMaster=1&svKind=subtitles&svSubFormat="
      "webvtt\","
      "GROUP-ID=\"s\",NAME=\"n\",FORCED=NO,AUTOSELECT=NO,DEFAULT=NO\n"
      "#EXT-X-I-FRAME-STREAM-INF:URI=\"i.m3u8?svMaster=1&svKind=iframe\",BANDWIDTH=1\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2\nv.m3u8?svKeyMethod=none&svMaster=1&svKind=video\n",
      out);
}

TEST(UriRewrite, DateTimesTravelOnlyWithTheirFormatAndEncoded) {
  std::string out = rewritten(
      "#EXTM3U\n#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:00Z&svHost=evil\n"
      "#EXTINF:1,\ns.vtt\n",
      "http://localhost:1/s/list.m3u8?svKind=subtitles&svSubFormat=webvtt");
  EXPECT_NE(std::string::npos, out.find("svDateTime=2020-01-01T00:00:00Z%26svHost%3Devil")) << out;
  out = rewritten("#EXTM3U\n#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:00Z\n#EXTINF:1,\ns.ts\n",
                  "http://localhost:1/s/list.m3u8?svSubFormat=smptett");
  EXPECT_EQ(std::string::npos, out.find("svDateTime")) << out;
}

TEST(KeyInsertion, KeyBeforeTheFirstSegmentAndWholeBlocks) {
  std::string text =
      "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\n/v/f.ts\n"
      "#EXTINF:1,\n#EXT-X-BYTERANGE:1024@1000\n/v/f.ts\n";
  csm_playlist* p = nullptr;
  csm_playlist_create(&p);
  ASSERT_EQ(0, csm_playlist_parse(p, text.data(), text.size()));
  const char* request = "http://localhost:2/v/index.m3u8?svKey=abc";
  ASSERT_EQ(0, csm_playlist_rewrite_uris(p, request));
  ASSERT_EQ(0, csm_playlist_insert_key(p, csm_hls_key_method::kAes128, "http://localhost:2/key",
                                       "7D2E9A41C5B38F06E1A49C27D53B8E0F", request));
  csm_playlist_text* t = nullptr;
  ASSERT_EQ(0, csm_playlist_write(p, &t));
  EXPECT_EQ(
      "#EXTM3U\n#EXT-X-VERSION:2\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"http://localhost:2/"
      "key?svKey=abc\",IV=0x7D2E9A41C5B38F06E1A49C27D53B8E0F\n"
      "#EXTINF:1,\n#EXT-X-BYTERANGE:1008@0\n"
      "f.ts?svKeyMethod=none&svRangeStart=0&svRangeEnd=999&svKind=video&svKey=abc&svBlockStart=0&"
      "svBlockEnd=999\n"
      "#EXTINF:1,\n#EXT-X-BYTERANGE:1040@1000\n"
      "f.ts?svKeyMethod=none&svRangeStart=1000&svRangeEnd=2023&svKind=video&svKey=abc&"
      "svBlockStart=1000&svBlockEnd=2023\n",
      std::string(t->text, t->length));
  csm_playlist_text_free(t);
  csm_playlist_free(p);

  csm_playlist* empty = nullptr;
  csm_playlist_create(&empty);
  csm_playlist_parse(empty, "#EXTM3U\n", 8);
  EXPECT_EQ(1, csm_playlist_insert_key(empty, csm_hls_key_method::kAes128, "k", nullptr, nullptr));
  csm_playlist_free(empty);
}

TEST(UpstreamUrl, DefaultsHostParametersPortMapAndExtraQuery) {
  EXPECT_EQ("https://origin.example:8443/a/b.ts?x=1",
            upstream("https", "origin.example", "8443", nullptr,
                     "http://localhost:9000/a/b.ts?x=1&svKind=video&svMaster=1"));
  EXPECT_EQ("http://named.example/a.ts",
            upstream("https", "origin.example", "8443", nullptr,
                     "http://localhost:9000/a.ts?svHost=named.example&svScheme=http"));
  EXPECT_EQ(
      "https://second.example:444/a.ts",
      upstream(nullptr, "origin.example", nullptr, nullptr,
               "http://localhost:8081/a.ts?svHost=named.example&svMapSchemes=http;https"
               "&svMapHosts=first.example;second.example&svMapPorts=81;444&svMapLocal=8080;8081"));
  EXPECT_EQ("http://origin.example/q?a=1&b=3",
            upstream("http", "origin.example", nullptr, "a=1", "http://localhost:1/q?a=2&b=3"));
  // No host anywhere: the request's own scheme and host stay, the port goes.
  EXPECT_EQ("http://localhost/z",
            upstream(nullptr, nullptr, nullptr, nullptr, "http://localhost:5/z"));
}

// ffmpeg's playlists, rewritten for a playlist URL on a plain HTTP server over their folder,
// are read by ffprobe (the server ignores the context parameters).
TEST(UriRewrite, RewrittenFfmpegPlaylistsPlayInFfprobe) {
  const std::string& dir = csmtest::hlsFolder();
  csmtest::FolderServer server(dir);
  ASSERT_GT(server.port(), 0);
  std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  for (const char* name : {"master.m3u8", "out_0.m3u8", "range.m3u8", "fmp4.m3u8"}) {
    bool ok = false;
    std::string out =
        rewritten(csmtest::readFile(dir + "/" + name), (base + "rw_" + name).c_str(), &ok);
    ASSERT_TRUE(ok) << name;
    ASSERT_NE(std::string::npos, out.find("svKind=")) << out;
    csmtest::writeFile(dir + "/rw_" + name, out);
    std::string probe = csmtest::run(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name "
        "-of csv=p=0 '" +
        base + "rw_" + name + "' 2>&1");
    EXPECT_EQ(0u, probe.rfind("h264\n", 0)) << name << "\n" << probe << out;
    EXPECT_EQ(std::string::npos, probe.find("rror")) << name << "\n" << probe;
  }
}
