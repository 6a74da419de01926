// The URL helpers by table, and every URI of the ffmpeg-made playlists and MPDs, resolved
// against its document's URL, fetched from the local origin.

#include "parsers/UrlHelpers.h"

#include "parsers/TextCase.h"

#include "common/Exceptions.h"
#include "common/Uri.h"
#include "csm/Url.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "enginetest/HttpFetch.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/XmlDocument.h"
#include "parsers/XmlLookup.h"

namespace {

using namespace orbel::abr;

// One text, three readers: the server's Uri (decoded parts, the authority checked whole),
// the local server's URL record and the engine's byte rules (kind and origin). Each keeps its
// own answer where they differ; this table is where they do.
TEST(UrlHelpers, ThreeReadersOfOneText) {
  auto byUri = [](const char* text) -> std::string {
    try {
      const orbel::util::Uri uri(text);
      return uri.scheme() + "|" + uri.host() + "|" + std::to_string(uri.port()) + "|" + uri.path();
    } catch (const orbel::util::UriException&) {
      return "refused";
    }
  };
  auto byRecord = [](const char* text) -> std::string {
    csm_url* url = nullptr;
    EXPECT_EQ(csm_url_create(&url), 0);
    const int result = csm_url_parse(url, text);
    std::string out = "result " + std::to_string(result);
    if (result == 0) {
      out.clear();
      for (int part : {CSM_URL_SCHEME, CSM_URL_HOST, CSM_URL_PORT, CSM_URL_PATH})
        out += std::string(part == CSM_URL_SCHEME ? "" : "|") +
               (url->parts[part] ? url->parts[part] : "-");
    }
    csm_url_free(url);
    return out;
  };
  auto byEngine = [](const char* text) {
    static const char* const kKinds[] = {"relative", "absolute path", "absolute URL"};
    const UriKind kind = classifyUri(text);
    const int index = kind == UriKind::AbsoluteUrl ? 2 : kind == UriKind::AbsolutePath ? 1 : 0;
    return std::string(kKinds[index]) + " " + urlOrigin(text).toString();
  };
  struct Row {
    const char* text;
    const char* uri;
    const char* record;
    const char* engine;
  };
  const Row rows[] = {
      {"http://h:80/a/b?q#f", "http|h|80|/a/b", "http|h|80|/a/b", "absolute URL http://h:80"},
      // Case: Uri lower-cases the scheme; the others keep the bytes.
      {"HTTP://H/a", "http|H|0|/a", "HTTP|H|-|/a", "absolute URL HTTP://H"},
      // An empty port: 0 for Uri, a failure (4) for the record.
      {"http://h:/x", "http|h|0|/x", "result 4", "absolute URL http://h:"},
      // A host with a colon: refused by Uri, the last digits are the record's port.
      {"http://a:b:80/p", "refused", "http|a:b|80|/p", "absolute URL http://a:b:80"},
      // No path: Uri's is empty, the record has none, the engine's origin runs into the query.
      {"http://h?q/r", "http|h|0|", "http|h|-|-", "absolute URL http://h?q"},
      // A digit in the scheme: a scheme for both splitters, a relative reference for the engine.
      {"h264://x/p", "h264|x|0|/p", "h264|x|-|/p", "relative h264://x"},
      // Escapes: decoded by Uri only.
      {"http://h/a%20b", "http|h|0|/a b", "http|h|-|/a%20b", "absolute URL http://h"},
      // "//" without a scheme: an authority for Uri, a path for the record.
      {"//h/p", "|h|0|/p", "-|-|-|//h/p", "absolute path //h"},
      // The file scheme: all path for Uri; the record reads "C:" as a host with an empty port.
      {"file://C:/d/x.ts", "file||0|C:/d/x.ts", "result 4", "absolute URL file://C:"},
      {"seg.ts", "||0|seg.ts", "-|-|-|seg.ts", "relative seg.ts"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(byUri(r.text), r.uri) << r.text;
    EXPECT_EQ(byRecord(r.text), r.record) << r.text;
    EXPECT_EQ(byEngine(r.text), r.engine) << r.text;
  }
}

TEST(UrlHelpers, Classify) {
  struct Row {
    const char* text;
    UriKind kind;
  };
  for (const Row& r : {Row{"abc://x", UriKind::AbsoluteUrl}, Row{"file://", UriKind::AbsoluteUrl},
                       Row{"HTTP://H/a", UriKind::AbsoluteUrl}, Row{"h264://x", UriKind::Relative},
                       Row{"abc:/x", UriKind::Relative}, Row{"/a/b", UriKind::AbsolutePath},
                       Row{"/", UriKind::AbsolutePath}, Row{"", UriKind::Relative},
                       Row{"a/b.ts", UriKind::Relative}, Row{"://x", UriKind::Relative},
                       Row{"a:", UriKind::Relative}, Row{"\xc3\xa9://x", UriKind::Relative}}) {
    EXPECT_EQ(classifyUri(r.text), r.kind) << r.text;
    EXPECT_EQ(classifyUriSpan(TextSpan(std::string_view(r.text))), r.kind) << r.text;
  }
}

TEST(UrlHelpers, BaseFileNameAndExtension) {
  struct Row {
    const char* url;
    const char* base;
    const char* file;
    const char* extension;
  };
  for (const Row& r : {
           Row{"http://h.example/a/b/c.m3u8?t=1", "http://h.example/a/b/", "c.m3u8", "m3u8"},
           Row{"list.m3u8", "", "", "m3u8"},
           Row{"http://h.example/a/b.mpd?x=1/2", "http://h.example/a/", "b.mpd", "mpd"},
           Row{"http://h.example/a/b.m3u8?p=c\\d", "", "", "m3u8"},
           Row{"http://h.example/x.ism/Manifest(format=mpd-time-csf)", "http://h.example/x.ism/",
               "Manifest(format=mpd-time-csf)", "mpd"},
           Row{"http://www.example.com", "http://", "www.example.com", "com"},
           Row{"http://h.example/x.m3u8?a=b.c", "http://h.example/", "x.m3u8", "m3u8"},
           Row{"http://h.example/a.b/file", "http://h.example/a.b/", "file", ""},
           Row{"C:\\media\\show\\list.m3u8", "C:\\media\\show\\", "list.m3u8", "m3u8"},
           Row{"", "", "", ""},
       }) {
    EXPECT_EQ(getUrlBase(r.url), r.base) << r.url;
    EXPECT_EQ(getUrlFileName(r.url), r.file) << r.url;
    EXPECT_EQ(getUrlExtension(r.url), r.extension) << r.url;
  }
}

TEST(UrlHelpers, LowerCaseCopyTouchesOnlyAsciiLetters) {
  EXPECT_EQ(toLowerCopy("URN:MPEG:DASH:Schema:MPD:2011"), "urn:mpeg:dash:schema:mpd:2011");
  EXPECT_EQ(toLowerCopy("\xC3\x89-Z9"), "\xC3\x89-z9");
}

TEST(UrlHelpers, OriginJoinAndResolve) {
  EXPECT_EQ(urlOrigin("http://h.example:8443/p/q").view(), "http://h.example:8443");
  EXPECT_EQ(urlOrigin("http://h.example").view(), "http://h.example");
  EXPECT_EQ(urlOrigin("ab/cd/e").view(), "ab");  // no "://": the search starts at index 2
  EXPECT_EQ(urlOrigin("/abc/d").view(), "/abc");
  EXPECT_EQ(urlOrigin("").view(), "");
  EXPECT_EQ(joinUrl("http://h.example/d/", "x/y"), "http://h.example/d/x/y");
  EXPECT_EQ(joinUrl("http://h.example/d", "/x"), "http://h.example/d/x");
  EXPECT_EQ(joinUrl("C:\\d\\", "x"), "C:\\d\\x");
  struct Row {
    const char* base;
    const char* reference;
    const char* resolved;
  };
  for (const Row& r :
       {Row{"http://h.example/d/", "/x/y.ts", "http://h.example/x/y.ts"}, Row{"d/", "/x", "/x"},
        Row{"", "a/b", "a/b"}, Row{"http://b/", "", "http://b/"},
        Row{"http://h.example/d/", "https://o.example/z", "https://o.example/z"},
        Row{"http://h.example/d/", "seg.m4s", "http://h.example/d/seg.m4s"},
        Row{"http://h.example/d/m.mpd", "seg.m4s", "http://h.example/d/m.mpd/seg.m4s"}}) {
    EXPECT_EQ(resolveUrl(r.base, r.reference), r.resolved) << r.base << " + " << r.reference;
  }
  for (const Row& r :
       {Row{"http://h.example/p/list.m3u8", "seg1.ts", "http://h.example/p/seg1.ts"},
        Row{"http://h.example:8443/p/list.m3u8", "/k/key", "http://h.example:8443/k/key"},
        Row{"http://h.example/p/list.m3u8", "HTTPS://o.example/a.ts", "HTTPS://o.example/a.ts"},
        Row{"list.m3u8", "seg.ts", "seg.ts"},
        Row{"http://h.example/p/list.m3u8", "../q/s.ts", "http://h.example/p/../q/s.ts"}}) {
    EXPECT_EQ(resolveUri(TextSpan(std::string_view(r.reference)), r.base), r.resolved)
        << r.base << " + " << r.reference;
  }
}

// --- Every URI of the fixtures, resolved and fetched ---------------------------------------

std::vector<std::string> playlistUris(const std::string& text) {
  std::vector<std::string> uris;
  std::istringstream lines(text);
  std::string line;
  const std::regex attribute("URI=\"([^\"]*)\"");
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != '#') {
      uris.push_back(line);
      continue;
    }
    for (std::sregex_iterator m(line.begin(), line.end(), attribute), end; m != end; ++m) {
      uris.push_back((*m)[1]);
    }
  }
  return uris;
}

// The MPD's media URLs: BaseURLs resolved down the tree, SegmentList URLs, and a template's
// initialization and first media segment.
std::vector<std::string> mpdUrls(const std::string& documentUrl, const std::string& text) {
  const std::string ns = "urn:mpeg:dash:schema:mpd:2011";
  XmlDocument doc;
  std::vector<std::string> urls;
  if (!doc.load(text.data(), text.size())) {
    ADD_FAILURE() << "MPD does not load: " << documentUrl;
    return urls;
  }
  std::function<void(const XmlNodeRef&, std::string)> walk = [&](const XmlNodeRef& node,
                                                                 std::string base) {
    const XmlNodeRef baseUrl = findQualified(node, "BaseURL", ns, true);
    if (baseUrl) base = resolveUrl(base, nodeText(baseUrl));
    const std::string directory = base.back() == '/' ? base : getUrlBase(base);
    const XmlNodeRef list = findQualified(node, "SegmentList", ns, true);
    if (list) {
      const XmlNodeRef init = findQualified(list, "Initialization", ns, true);
      // A URL left out names the BaseURL itself.
      auto named = [&](std::string_view url) {
        return url.empty() ? base : resolveUrl(directory, url);
      };
      if (init) urls.push_back(named(findAttribute(init, "sourceURL").value()));
      for (XmlNodeRef s = findQualified(list, "SegmentURL", ns, true); s;
           s = nextSiblingQualified(s, "SegmentURL", ns, true)) {
        urls.push_back(named(findAttribute(s, "media").value()));
      }
    }
    const XmlNodeRef tmpl = findQualified(node, "SegmentTemplate", ns, true);
    const XmlNodeRef representationId = findAttribute(node, "id");
    if (tmpl && representationId) {
      const std::string id(representationId.value());
      auto expand = [&](std::string_view pattern) {
        std::string s(pattern);
        s = std::regex_replace(s, std::regex("\\$RepresentationID\\$"), id);
        s = std::regex_replace(s, std::regex("\\$Number%05d\\$"), "00001");
        return s;
      };
      urls.push_back(resolveUrl(directory, expand(findAttribute(tmpl, "initialization").value())));
      urls.push_back(resolveUrl(directory, expand(findAttribute(tmpl, "media").value())));
    }
    if (findQualified(node, "SegmentBase", ns, true) && baseUrl) urls.push_back(base);
    for (const char* child : {"Period", "AdaptationSet", "Representation"}) {
      for (XmlNodeRef c = findQualified(node, child, ns, true); c;
           c = nextSiblingQualified(c, child, ns, true)) {
        walk(c, base);
      }
    }
  };
  walk(doc.root(), getUrlBase(documentUrl));
  return urls;
}

TEST(UrlHelpersAgainstTheOrigin, EveryResolvedUriOfTheStreamsIsServed) {
  enginetest::OriginServer origin(enginetest::fixturesRoot());
  ASSERT_TRUE(origin.running());
  std::set<std::string> seen;
  std::vector<std::string> playlists = {
      "/hls/master.m3u8",     "/subs/master.m3u8", "/fmp4/index.m3u8", "/single/index.m3u8",
      "/iframes/master.m3u8", "/aes/iv.m3u8",      "/aes/noiv.m3u8",   "/pdt/index.m3u8",
      "/joined/index.m3u8",   "/packed/index.m3u8"};
  size_t checked = 0;
  std::vector<std::string> pending;
  for (const std::string& p : playlists) pending.push_back(origin.url(p));
  while (!pending.empty()) {
    const std::string url = pending.back();
    pending.pop_back();
    if (!seen.insert(url).second) continue;
    const enginetest::FetchResult playlist = enginetest::fetch(url);
    ASSERT_EQ(playlist.status, 200) << url;
    for (const std::string& uri : playlistUris(playlist.text())) {
      const std::string resolved = resolveUri(TextSpan(std::string_view(uri)), url);
      if (getUrlExtension(resolved) == "m3u8") {
        pending.push_back(resolved);
        continue;
      }
      const enginetest::FetchResult r = enginetest::fetch(resolved, 0, 0, true);
      EXPECT_EQ(r.status, 200) << resolved << " from " << url;
      ++checked;
    }
  }
  for (const char* mpd :
       {"/dash/timeline.mpd", "/dash/number.mpd", "/dash/list.mpd", "/dash/single.mpd",
        "/dash/base.mpd", "/dash/timeline/manifest.mpd", "/dash/list/manifest.mpd"}) {
    const std::string url = origin.url(mpd);
    const enginetest::FetchResult doc = enginetest::fetch(url);
    ASSERT_EQ(doc.status, 200) << url;
    const std::vector<std::string> urls = mpdUrls(url, doc.text());
    EXPECT_FALSE(urls.empty()) << url;
    for (const std::string& resolved : urls) {
      const enginetest::FetchResult r = enginetest::fetch(resolved, 0, 0, true);
      EXPECT_EQ(r.status, 200) << resolved << " from " << url;
      ++checked;
    }
  }
  EXPECT_GT(checked, 60u);
}

}  // namespace
