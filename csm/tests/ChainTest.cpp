// The serving modules in a session's chain behind the local server: the content router and
// its header fix-up, the WebVTT placeholder and the playlist rewriter, with curl, ffprobe
// and ffmpeg-made playlists and segments.

#include "HlsFixtures.h"
#include "LocalServer.h"
#include "TestServer.h"

#include "csm/ContentRouter.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/PlaylistRewriter.h"
#include "csm/Url.h"
#include "csm/WebVttPlaceholder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace {

using csmtest::curl;

}  // namespace

// What the session's document callback received.
struct Documents {
  std::mutex mutex;
  int calls = 0;
  std::string track, document;
  static void callback(int code, const char* track, const char* document, size_t length,
                       void* user) {
    auto* d = static_cast<Documents*>(user);
    std::lock_guard<std::mutex> lock(d->mutex);
    ++d->calls;
    d->track = track ? track : "(null)";
    d->document.assign(document, length);
  }
};

// router -> {playlist -> origin, webvtt -> origin, origin}, as a session wires them.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    csm_handle_table_acquire();
    ASSERT_EQ(0, csm_module_table_create(&table_));
    origin_ = new csmtest::Origin(table_);
    ASSERT_EQ(0,
              csm_module_register(table_, CSM_MODULE_CONTENT_ROUTER, nullptr, nullptr, &router_));
    ASSERT_EQ(0, csm_module_register(table_, CSM_MODULE_PLAYLIST, nullptr, nullptr, &playlist_));
    ASSERT_EQ(
        0, csm_module_register(table_, CSM_MODULE_WEBVTT_PLACEHOLDER, nullptr, nullptr, &webvtt_));
    EXPECT_STREQ("router", router_);
    csm_module_set_option(table_, router_, CSM_ROUTER_PLAYLIST_TARGET, playlist_);
    csm_module_set_option(table_, router_, CSM_ROUTER_DEFAULT_TARGET, origin_->name());
    csm_module_set_option(table_, router_, CSM_ROUTER_CAPTION_TARGET, webvtt_);
    csm_module_set_option(table_, playlist_, CSM_REWRITER_NEXT_MODULE, origin_->name());
    csm_module_set_option(table_, webvtt_, CSM_WEBVTT_NEXT_MODULE, origin_->name());
    csm_module_set_option(table_, webvtt_, CSM_WEBVTT_DOCUMENT_CALLBACK, &Documents::callback);
    csm_module_set_option(table_, webvtt_, CSM_WEBVTT_DOCUMENT_USER, &documents_);
    for (const char* name : {router_, playlist_, webvtt_})
      EXPECT_EQ(0, csm_module_start(table_, name));
  }
  void TearDown() override {
    servers_.clear();
    csm_module_table_destroy(table_);
    delete origin_;
    csm_handle_table_release();
  }
  csmtest::RunningServer& serve(const char* entry) {
    servers_.emplace_back(new csmtest::RunningServer(table_, entry));
    return *servers_.back();
  }

  int table_ = -1;
  csmtest::Origin* origin_ = nullptr;
  const char *router_ = nullptr, *playlist_ = nullptr, *webvtt_ = nullptr;
  Documents documents_;
  std::vector<std::unique_ptr<csmtest::RunningServer>> servers_;
};

TEST(RouterHeaders, LengthsAndRangesAgreeWithTheBody) {
  struct Case {
    int status;
    int64_t length;
    const char* range;  // null: none
    const char* length_before;
    const char* range_after;
    const char* length_after;
    const char* coding_after;
  } cases[] = {
      {206, 50, "bytes 0-99/5000", "100", "bytes 0-49/5000", "50", nullptr},
      {206, 20, "bytes 4990-5009/5000", nullptr, "bytes 4990-5009/5010", "20", nullptr},
      {206, 100, "bytes 100-199/*", nullptr, "bytes 100-199/*", "100", nullptr},
      {206, 10, "bytes 7-/*", nullptr, "bytes 7-/*", "10", nullptr},
      {206, 10, "pages", nullptr, "bytes 0-0/0", "10", nullptr},
      {200, -1, nullptr, "77", nullptr, "77", "chunked"},
      {200, 1000, nullptr, "12", nullptr, "1000", nullptr},
  };
  for (const Case& c : cases) {
    csm_response in{}, out{};
    in.status = c.status;
    in.content_length = c.length;
    csm_response_add_header(&in, "Transfer-Encoding", "gzip, chunked");
    if (c.range) csm_response_add_header(&in, "Content-Range", c.range);
    if (c.length_before) csm_response_add_header(&in, "Content-Length", c.length_before);
    ASSERT_EQ(0, csm_router_fixed_response(&in, &out));
    const char* value = nullptr;
    if (c.range_after) {
      ASSERT_EQ(0, csm_response_find_header(&out, "Content-Range", &value)) << c.range;
      EXPECT_STREQ(c.range_after, value) << c.range;
    }
    ASSERT_EQ(0, csm_response_find_header(&out, "Content-Length", &value));
    EXPECT_STREQ(c.length_after, value);
    int found = csm_response_find_header(&out, "Transfer-Encoding", &value);
    if (c.coding_after)
      EXPECT_STREQ(c.coding_after, value);
    else
      EXPECT_EQ(1, found);
    csm_response_clear(&in);
    csm_response_clear(&out);
  }
}

TEST(RouterRules, PlaylistAndCaptionRequests) {
  csm_param_list* none = nullptr;
  csm_param_list* master = nullptr;
  csm_param_list* caption = nullptr;
  csm_param_list_create(&none);
  csm_param_list_create(&master);
  csm_param_list_create(&caption);
  csm_param_list_parse(master, "svMaster=1");
  csm_param_list_parse(caption, "svSubFormat=WebVTT");
  EXPECT_TRUE(csm_router_is_playlist_request("/a/INDEX.M3U8", none));
  EXPECT_TRUE(csm_router_is_playlist_request("/a/list.m3u", none));
  EXPECT_TRUE(csm_router_is_playlist_request("/a/v", master));
  EXPECT_TRUE(csm_router_is_playlist_request("/a/live.hls", none));
  EXPECT_FALSE(csm_router_is_playlist_request("/a/seg.ts", none));
  EXPECT_TRUE(csm_router_is_caption_request(caption));
  EXPECT_FALSE(csm_router_is_caption_request(master));
  csm_param_list_free(none);
  csm_param_list_free(master);
  csm_param_list_free(caption);
}

TEST_F(ChainTest, TheRouterDispatchesByPathAndQuery) {
  origin_->serve("/seg/a.ts", "segment bytes");
  origin_->serve("/v/INDEX.M3U8", "#EXTM3U\n#EXTINF:1,\n/v/a.ts\n");
  auto& s = serve(router_);
  EXPECT_EQ("segment bytes", curl(s.url("/seg/a.ts")));
  EXPECT_EQ("#EXTM3U\n#EXTINF:1,\na.ts?svKeyMethod=none&svKind=video\n",
            curl(s.url("/v/INDEX.M3U8")));
  EXPECT_EQ("404",
            curl("-o /dev/null -w '%{http_code}' '" + s.url("/none.vtt?svSubFormat=webvtt") + "'"));
  auto urls = origin_->urls();
  ASSERT_EQ(3u, urls.size());
  EXPECT_NE(std::string::npos, urls[1].find("/v/INDEX.M3U8")) << urls[1];

  // A target that is not registered: the send fails and no callback comes (the server's 500).
  csm_module_set_option(table_, router_, CSM_ROUTER_DEFAULT_TARGET, "nobody");
  EXPECT_EQ("500", curl("-o /dev/null -w '%{http_code}' " + s.url("/seg/a.ts")));
  EXPECT_EQ(3u, origin_->urls().size());
}

TEST_F(ChainTest, ACancelAfterTheCompletionReachesNoModule) {
  origin_->serve("/seg/a.ts", "x");
  int message = -1;
  ASSERT_EQ(0, csm_message_create(&message));
  csm_url* url = nullptr;
  csm_url_create(&url);
  csm_url_parse(url, "http://localhost:1/seg/a.ts");
  csm_request request{};
  request.url = url;
  static int completions = 0;
  csm_callbacks callbacks{[](int, int, const csm_response*, void*) { return 0; },
                          [](int, int, const void*, size_t, int, void*) { return 0; },
                          [](int, int, int, void*) {
                            ++completions;
                            return 0;
                          }};
  ASSERT_EQ(0, csm_module_send(table_, message, router_, &request, &callbacks, nullptr));
  EXPECT_EQ(1, completions);
  int cancels = origin_->cancels();
  EXPECT_EQ(1, csm_module_cancel(table_, message, router_, CSM_CANCEL_ABORT));
  EXPECT_EQ(cancels, origin_->cancels());
  int length = -1;
  csm_message_route_length(message, &length);
  EXPECT_EQ(0, length);
  csm_url_free(url);
  csm_message_destroy(message);
}

TEST_F(ChainTest, WebVttPlaceholdersKeepTheDocumentsLength) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- X-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000 -->\n"
      "<tt><body><div><p begin = \"00:00:10.999\" "
      "end=\"00:00:12.000\">Hello</p></div></body></tt>\n";
  doc += std::string(3000 - doc.size(), ' ');
  origin_->serve("/sub/en.ttml", doc);
  auto& s = serve(router_);
  std::string out = curl("'" + s.url("/sub/en.ttml?svSubFormat=webvtt&svKind=en") + "'");
  std::string header =
      "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n00:00:10.998 --> "
      "00:00:10.999\n&nbsp;\n";
  ASSERT_EQ(3000u, out.size());
  EXPECT_EQ(header, out.substr(0, header.size()));
  EXPECT_EQ("NOTE ", out.substr(header.size(), 5));
  EXPECT_EQ('\n', out.back());
  EXPECT_NE(
      std::string::npos,
      curl("-I '" + s.url("/sub/en.ttml?svSubFormat=webvtt") + "'").find("Content-Type: text/vtt"));
  std::lock_guard<std::mutex> lock(documents_.mutex);
  EXPECT_EQ(2, documents_.calls);
  EXPECT_EQ("(null)", documents_.track);  // the second request named no track
  EXPECT_EQ(doc, documents_.document);
}

TEST_F(ChainTest, WebVttWithoutATimestampMapEndsInARealBadGateway) {
  origin_->serve("/sub/plain.ttml", "<tt><p begin=\"00:00:01.000\">x</p></tt>");
  auto& s = serve(router_);
  EXPECT_EQ("502", curl("-o /dev/null -w '%{http_code}' '" +
                        s.url("/sub/plain.ttml?svSubFormat=webvtt") + "'"));
  std::lock_guard<std::mutex> lock(documents_.mutex);
  EXPECT_EQ(1, documents_.calls);  // the document still reaches the session
}

// A document that is WebVTT itself: its map comes from its header block, and a segment without
// one (whose cue times are the presentation's, MPEG-TS 0 at local 0) gets a placeholder without
// one; the start is its first cue's. One that is not text or whose map does not read is a real
// Bad Gateway; the session still gets every document.
TEST_F(ChainTest, WebVttDocumentsGetPlaceholdersWithTheirOwnMapOrNone) {
  const std::string unmapped = "WEBVTT\n\n";  // no map: the cue times are the presentation's
  struct Case {
    const char* name;
    std::string document;
    std::string header;  // empty: the 502
  };
  const std::string cueText(120, 'x');
  const Case cases[] = {
      {"no map", "WEBVTT\n\n00:00:01.250 --> 00:00:02.000\n" + cueText + "\n",
       unmapped + "00:00:01.250 --> 00:00:01.251\n&nbsp;\n"},
      {"own map",
       "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:126000\n\n00:00:10.999 --> "
       "00:00:12.000\n" +
           cueText + "\n",
       "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n00:00:10.998 --> "
       "00:00:10.999\n&nbsp;\n"},
      {"mark, CR LF, minutes form, cue id and note",
       "\xEF\xBB\xBFWEBVTT - English\r\nKind: captions\r\n\r\nNOTE a note\r\n\r\nid-1\r\n"
       "01:02.345 --> 01:03.000 align:start\r\n" +
           cueText + "\r\n",
       unmapped + "00:01:02.345 --> 00:01:02.346\n&nbsp;\n"},
      {"hours of three digits", "WEBVTT\n\n100:00:00.000 --> 100:00:01.000\n" + cueText + "\n",
       unmapped + "100:00:00.000 --> 100:00:00.001\n&nbsp;\n"},
      {"a map after the header block is cue text",
       "WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nX-TIMESTAMP-MAP=MPEGTS:9,LOCAL:00:00:01.000\n" +
           cueText + "\n",
       unmapped + "00:00:03.000 --> 00:00:03.001\n&nbsp;\n"},
      {"no cue", "WEBVTT\n\n", unmapped},
      {"no cue, long", "WEBVTT\n\nNOTE " + cueText + "\n", unmapped},
      {"malformed map",
       "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:x,LOCAL:y\n\n00:00:01.000 --> 00:00:02.000\nx\n", ""},
      {"not text", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + std::string("\0\x01\x02\n", 4),
       ""},
      {"WEBVTT not followed by a separator", "WEBVTTX\n\n00:00:01.000 --> 00:00:02.000\nx\n", ""},
  };
  auto& s = serve(router_);
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/sub/" + std::to_string(calls) + ".vtt";
    origin_->serve(path, c.document);
    const std::string url = "'" + s.url(path + "?svSubFormat=webvtt&svKind=en") + "'";
    if (c.header.empty()) {
      EXPECT_EQ("502", curl("-o /dev/null -w '%{http_code}' " + url));
    } else {
      const std::string out = curl(url);
      ASSERT_EQ(std::max(c.document.size(), c.header.size()), out.size()) << out;
      EXPECT_EQ(c.header, out.substr(0, c.header.size()));
      const std::string rest = out.substr(c.header.size());
      if (rest.size() >= 6) EXPECT_EQ("NOTE ", rest.substr(0, 5));
      if (!rest.empty()) EXPECT_EQ('\n', rest.back());
    }
    ++calls;
    std::lock_guard<std::mutex> lock(documents_.mutex);
    EXPECT_EQ(calls, documents_.calls);
    EXPECT_EQ(c.document, documents_.document);
  }
}

// Stored renditions are cue files back to back, asked for by range: the placeholder of a
// range is partial like the answer it stands for, with its length and the range's position.
TEST_F(ChainTest, APlaceholderOfARangeIsPartialLikeItsDocument) {
  const std::string first = "WEBVTT\n\n00:00:00.100 --> 00:00:00.900\nLine 0 of the first\n";
  const std::string second = "WEBVTT\n\n00:00:01.100 --> 00:00:01.900\nLine 1 of the second\n";
  origin_->serve("/sub/media.vtt", first + second);
  auto& s = serve(router_);
  const std::string range =
      std::to_string(first.size()) + "-" + std::to_string(first.size() + second.size() - 1);
  const std::string out = curl("-i -r " + range + " '" +
                               s.url("/sub/media.vtt?svSubFormat=webvtt&svKind=subtitles") + "'");
  EXPECT_EQ(0u, out.rfind("HTTP/1.1 206 ", 0)) << out;
  EXPECT_NE(std::string::npos, out.find("Content-Range: bytes " + range + "/" +
                                        std::to_string(first.size() + second.size()) + "\r\n"))
      << out;
  const std::string header = "WEBVTT\n\n00:00:01.100 --> 00:00:01.101\n&nbsp;\n";
  const size_t body = out.find("\r\n\r\n") + 4;
  ASSERT_EQ(second.size(), out.size() - body) << out;
  EXPECT_EQ(header, out.substr(body, header.size()));
  std::lock_guard<std::mutex> lock(documents_.mutex);
  EXPECT_EQ(second, documents_.document);
}

TEST_F(ChainTest, WebVttRequestsWithoutTheConversionPassThrough) {
  origin_->serve("/sub/en.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi\n");
  auto& s = serve(webvtt_);
  EXPECT_EQ("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi\n", curl(s.url("/sub/en.vtt")));
  std::lock_guard<std::mutex> lock(documents_.mutex);
  EXPECT_EQ(0, documents_.calls);
}

TEST_F(ChainTest, PlaylistsAreRewrittenWholeAndPartialRequestsPassThrough) {
  const std::string& dir = csmtest::hlsFolder();
  std::string media = csmtest::readFile(dir + "/out_0.m3u8");
  origin_->serve("/v/index.m3u8", media, 200, "application/vnd.apple.mpegurl");
  origin_->serve("/v/bad.m3u8", "this is no playlist");
  auto& s = serve(router_);
  for (const char* probe : {"bytes=0-1", "bytes=0-"}) {
    std::string whole = curl("-H 'Range: " + std::string(probe) + "' -w '\n%{http_code}' " +
                             s.url("/v/index.m3u8"));
    EXPECT_NE(std::string::npos,
              whole.find("#EXTINF:1.000000,\nout_00.ts?svKeyMethod=none&svKind=video\n"))
        << whole;
    EXPECT_NE(std::string::npos, whole.find("\n200")) << whole;
  }
  std::string partial = curl("-i -H 'Range: bytes=10-19' " + s.url("/v/index.m3u8"));
  EXPECT_NE(std::string::npos, partial.find("HTTP/1.1 206 Partial Content\r\n")) << partial;
  EXPECT_NE(std::string::npos, partial.find("Content-Range: bytes 10-19/*\r\n")) << partial;
  EXPECT_EQ(media.substr(10, 10), partial.substr(partial.size() - 10));
  EXPECT_EQ("500 0",
            curl("-o /dev/null -w '%{http_code} %{size_download}' " + s.url("/v/bad.m3u8")));
}

TEST_F(ChainTest, EncryptedPlaylistsAnnounceTheLocalKeyAndTheirStart) {
  origin_->serve("/v/index.m3u8", csmtest::readFile(csmtest::hlsFolder() + "/out_0.m3u8"));
  csm_module_set_option(table_, playlist_, CSM_REWRITER_KEY_MODE, 1);
  csm_module_set_option(table_, playlist_, CSM_REWRITER_KEY_URL, "http://localhost:1/key");
  csm_module_set_option(table_, playlist_, CSM_REWRITER_START_OFFSET, 1500);
  auto& s = serve(router_);
  std::string out = curl(s.url("/v/index.m3u8"));
  EXPECT_NE(std::string::npos, out.find("#EXT-X-START:TIME-OFFSET=1.5\n")) << out;
  size_t key = out.find(
      "#EXT-X-KEY:METHOD=AES-128,URI=\"http://localhost:1/key?svKey=default\","
      "IV=0x00000000000000000000000000000001\n");
  EXPECT_NE(std::string::npos, key) << out;
  EXPECT_LT(key, out.find("#EXTINF:"));
  // A clear request gets no key, nor does a subtitle playlist whose segments go to the
  // placeholder, which answers in the clear.
  EXPECT_EQ(std::string::npos,
            curl("'" + s.url("/v/index.m3u8?svKeyMethod=clear") + "'").find("EXT-X-KEY"));
  origin_->serve("/s/subs.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsub0.vtt\n");
  out = curl("'" + s.url("/s/subs.m3u8?svMaster=1&svKind=subtitles&svSubFormat=webvtt") + "'");
  EXPECT_EQ(std::string::npos, out.find("EXT-X-KEY")) << out;
  EXPECT_NE(std::string::npos,
            out.find("sub0.vtt?svKeyMethod=none&svKind=subtitles&svSubFormat=webvtt"))
      << out;
}

// ffprobe plays ffmpeg's playlists through the local server: master, media, byte ranges and
// fragmented MP4, every playlist rewritten and every segment fetched back through the chain.
TEST_F(ChainTest, FfprobePlaysRewrittenPlaylistsThroughTheServer) {
  origin_->serveFolder(
      csmtest::hlsFolder(),
      {"master.m3u8", "out_0.m3u8", "out_1.m3u8", "out_2.m3u8", "out_00.ts", "out_01.ts",
       "out_02.ts", "out_10.ts", "out_11.ts", "out_12.ts", "out_20.ts", "out_21.ts", "out_22.ts",
       "range.m3u8", "range.ts", "fmp4.m3u8", "fmp4.m4s"});
  auto& s = serve(router_);
  for (const char* name : {"master.m3u8", "range.m3u8", "fmp4.m3u8"}) {
    std::string probe =
        csmtest::run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                     s.url(std::string("/") + name) + "' 2>&1");
    EXPECT_NE(std::string::npos, probe.find("h264\n")) << name << ": " << probe;
    EXPECT_EQ(std::string::npos, probe.find("rror")) << name << ": " << probe;
  }
  bool rewritten_variant = false;
  for (const std::string& url : origin_->urls())
    rewritten_variant = rewritten_variant || url.find("out_0.m3u8?") != std::string::npos;
  EXPECT_TRUE(rewritten_variant);
}
