// Chunked decoding, multipart parsing and content detection.

#include "csm/BodyDecoders.h"
#include "csm/MultipartFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Everything a chunk decoder reports, as one text.
struct ChunkLog {
  std::string events;
  std::string data;
  static ChunkLog* of(csm_chunk_decoder* d) {
    return static_cast<ChunkLog*>(csm_chunk_decoder_get_user(d));
  }
  static const csm_chunk_callbacks kCallbacks;
};
const csm_chunk_callbacks ChunkLog::kCallbacks = {
    [](csm_chunk_decoder* d, const char* text, size_t n) {
      of(d)->events += "ext[" + std::string(text, n) + "]";
      return 0;
    },
    [](csm_chunk_decoder* d) {
      of(d)->events += "size;";
      return 0;
    },
    [](csm_chunk_decoder* d, const unsigned char* bytes, size_t n) {
      of(d)->data.append(reinterpret_cast<const char*>(bytes), n);
      return 0;
    },
    [](csm_chunk_decoder* d, const char* line, size_t n) {
      of(d)->events += "trailer[" + std::string(line, n) + "]";
      return 0;
    },
};

struct ChunkResult {
  ChunkLog log;
  int error;
  size_t left_over;
};

// Feeds the body in the given slices.
ChunkResult decode(const std::string& body, const std::vector<size_t>& cuts) {
  ChunkResult result;
  csm_chunk_decoder* d = nullptr;
  EXPECT_EQ(0, csm_chunk_decoder_create(&d, &ChunkLog::kCallbacks));
  csm_chunk_decoder_set_user(d, &result.log);
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t end : ends) {
    if (end < at) continue;
    csm_chunk_decode(d, body.data() + at, end - at);
    at = end;
  }
  result.error = csm_chunk_decoder_error(d);
  result.left_over = csm_chunk_decoder_left_over(d);
  csm_chunk_decoder_free(d);
  return result;
}

}  // namespace

TEST(ChunkDecoder, Cases) {
  struct Case {
    std::string body;
    int error;
    std::string data, events;
  } cases[] = {
      {"4\r\nWiki\r\n0\r\n\r\n", -1, "Wiki", "size;size;"},
      {"4;name=value;flag\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", -1, "Wikipedia",
       "ext[name=value]ext[flag]size;size;size;"},
      {"3;q=\"a;b\"\r\nabc\r\n0\r\n\r\n", -1, "abc", "ext[q=\"a;b\"]size;size;"},
      {"1\r\nx\r\n0\r\nA: 1\r\nB: 2\r\n\r\n", -1, "x",
       "size;size;trailer[A: 1\r\n]trailer[B: 2\r\n]"},
      {"a\r\n0123456789\r\n0\r\n\r\n", -1, "0123456789", "size;size;"},
      {"12345678901234567\r\n", 1, "", ""},  // 17 digits
      {"\r\n", 2, "", ""},
      {"2\r\nabX", 3, "ab", "size;"},
      {"2\r\nab\rX", 3, "ab", "size;"},
  };
  for (const Case& c : cases) {
    ChunkResult r = decode(c.body, {});
    EXPECT_EQ(c.error, r.error) << c.body;
    EXPECT_EQ(c.data, r.log.data) << c.body;
    EXPECT_EQ(c.events, r.log.events) << c.body;
  }
}

TEST(ChunkDecoder, SameResultAtEverySplit) {
  const std::string body =
      "4;piece=one\r\nWiki\r\n5\r\npedia\r\nE;q=\"x;\r\ny\"\r\n in\r\n\r\nchunks.\r\n0\r\nT: "
      "v\r\n\r\n";
  ChunkResult whole = decode(body, {});
  ASSERT_EQ(-1, whole.error);
  EXPECT_EQ("Wikipedia in\r\n\r\nchunks.", whole.log.data);
  for (size_t i = 0; i <= body.size(); ++i) {
    ChunkResult r = decode(body, {i});
    EXPECT_EQ(whole.log.data, r.log.data) << "split at " << i;
    EXPECT_EQ(whole.log.events, r.log.events) << "split at " << i;
    EXPECT_EQ(-1, r.error);
  }
  std::vector<size_t> every;
  for (size_t i = 1; i < body.size(); ++i) every.push_back(i);
  ChunkResult bytewise = decode(body, every);
  EXPECT_EQ(whole.log.data, bytewise.log.data);
  EXPECT_EQ(whole.log.events, bytewise.log.events);
}

TEST(ChunkDecoder, SizesBeyondThirtyTwoBitsAndLeftOvers) {
  csm_chunk_decoder* d = nullptr;
  ASSERT_EQ(0, csm_chunk_decoder_create(&d, nullptr));
  const char big[] = "1234567890A\r\n";
  EXPECT_EQ(sizeof(big) - 1, csm_chunk_decode(d, big, sizeof(big) - 1));
  EXPECT_EQ(0x1234567890AULL, csm_chunk_decoder_size(d));
  csm_chunk_decoder_free(d);

  ASSERT_EQ(0, csm_chunk_decoder_create(&d, nullptr));
  const std::string body = "1\r\nx\r\n0\r\n\r\nEXTRA";
  EXPECT_EQ(body.size() - 5, csm_chunk_decode(d, body.data(), body.size()));
  EXPECT_EQ(5u, csm_chunk_decoder_left_over(d));
  EXPECT_EQ(0u, csm_chunk_decode(d, "more", 4));
  csm_chunk_decoder_free(d);
}

TEST(ChunkDecoder, ExtensionAndTrailerTextsAreCapped) {
  std::string long_extension =
      "1;" + std::string(CSM_CHUNK_TEXT_CAP + 10, 'e') + "\r\nx\r\n0\r\n\r\n";
  EXPECT_EQ(CSM_CHUNK_TEXT_TOO_LONG, decode(long_extension, {}).error);
  std::string long_trailer = "0\r\nT: " + std::string(CSM_CHUNK_TEXT_CAP + 10, 't') + "\r\n\r\n";
  EXPECT_EQ(CSM_CHUNK_TEXT_TOO_LONG, decode(long_trailer, {}).error);
  std::string fits = "1;" + std::string(CSM_CHUNK_TEXT_CAP - 10, 'e') + "\r\nx\r\n0\r\n\r\n";
  EXPECT_EQ(-1, decode(fits, {}).error);
  // A decoder in error stays there.
  csm_chunk_decoder* d = nullptr;
  ASSERT_EQ(0, csm_chunk_decoder_create(&d, nullptr));
  EXPECT_EQ(1u, csm_chunk_decode(d, "zz", 2));
  EXPECT_EQ(2, csm_chunk_decoder_error(d));
  EXPECT_EQ(1u, csm_chunk_decode(d, "1\r\n", 3));
  csm_chunk_decoder_free(d);
}

namespace {

struct PartLog {
  std::string text;
  char last = 0;
  // Pieces of one name, value or data run are joined, so any split reads the same.
  void add(char kind, const char* t, size_t n) {
    if (last == kind && kind != 'D') {
      text.insert(text.size() - 1, t, n);
    } else if (kind == 'D') {
      text.append(t, n);
    } else {
      text += std::string(1, kind) + "(" + std::string(t, n) + ")";
    }
    last = kind;
  }
  void mark(const char* what) {
    text += what;
    last = 0;
  }
  static PartLog* of(csm_multipart_parser* p) {
    return static_cast<PartLog*>(csm_multipart_get_user(p));
  }
  static const csm_multipart_settings kSettings;
};
const csm_multipart_settings PartLog::kSettings = {
    [](csm_multipart_parser* p, const char* t, size_t n) {
      of(p)->add('N', t, n);
      return 0;
    },
    [](csm_multipart_parser* p, const char* t, size_t n) {
      of(p)->add('V', t, n);
      return 0;
    },
    [](csm_multipart_parser* p, const char* t, size_t n) {
      of(p)->add('D', t, n);
      return 0;
    },
    [](csm_multipart_parser* p) {
      of(p)->mark("<begin>");
      return 0;
    },
    [](csm_multipart_parser* p) {
      of(p)->mark("<headers>");
      return 0;
    },
    [](csm_multipart_parser* p) {
      of(p)->mark("<end>");
      return 0;
    },
    [](csm_multipart_parser* p) {
      of(p)->mark("<done>");
      return 0;
    },
};

std::string parse(const std::string& body, const std::vector<size_t>& cuts,
                  size_t* stopped = nullptr) {
  PartLog log;
  csm_multipart_parser* p = csm_multipart_create("--XYZ", &PartLog::kSettings);
  csm_multipart_set_user(p, &log);
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t end : ends) {
    size_t n = csm_multipart_parse(p, body.data() + at, end - at);
    if (n != end - at) {
      if (stopped) *stopped = at + n;
      break;
    }
    at = end;
  }
  csm_multipart_free(p);
  return log.text;
}

}  // namespace

TEST(MultipartParser, TwoPartsAtEverySplit) {
  const std::string body =
      "--XYZ\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-4/20\r\n\r\nhello\r\n"
      "--XYZ\r\ncontent-range: bytes 10-19/20\r\n\r\nline\r\n--XY not yet\r\n--XYZ--\r\nepilogue";
  const std::string expected =
      "<begin>N(Content-Type)V(text/plain)N(Content-Range)V(bytes 0-4/20)<headers>hello<end>"
      "<begin>N(content-range)V(bytes 10-19/20)<headers>line\r\n--XY not yet<end><done>";
  EXPECT_EQ(expected, parse(body, {}));
  for (size_t i = 0; i <= body.size(); ++i)
    EXPECT_EQ(expected, parse(body, {i})) << "split at " << i;
  std::vector<size_t> every;
  for (size_t i = 1; i < body.size(); ++i) every.push_back(i);
  EXPECT_EQ(expected, parse(body, every));
}

TEST(MultipartParser, MalformedInputStopsWhereItIs) {
  size_t stopped = 0;
  parse("--XYQ\r\n", {}, &stopped);
  EXPECT_EQ(4u, stopped);
  parse("--XYZ\r\nBad_Name: x\r\n", {}, &stopped);
  EXPECT_EQ(10u, stopped);
  // A line end before the opening delimiter is skipped.
  EXPECT_EQ("<begin><headers>x<end><done>", parse("\r\n--XYZ\r\n\r\nx\r\n--XYZ--", {}));
}

TEST(MultipartParser, Delimiters) {
  char delimiter[64];
  ASSERT_TRUE(
      csm_multipart_delimiter("multipart/byteranges; boundary=abc", delimiter, sizeof(delimiter)));
  EXPECT_STREQ("--abc", delimiter);
  ASSERT_TRUE(csm_multipart_delimiter("Multipart/Byteranges; BOUNDARY=\"q r\"; x=1", delimiter,
                                      sizeof(delimiter)));
  EXPECT_STREQ("--q r", delimiter);
  EXPECT_FALSE(csm_multipart_delimiter("multipart/byteranges", delimiter, sizeof(delimiter)));
  EXPECT_FALSE(csm_multipart_delimiter("text/plain; boundary=abc", delimiter, sizeof(delimiter)));
}

TEST(ContentDetect, Kinds) {
  std::string ts(564, '\0');
  ts[0] = ts[188] = ts[376] = 0x47;
  std::string id3(73, '\0');
  std::memcpy(id3.data(), "ID3\x04\x00\x00\x00\x00\x00\x3F", 10);
  std::memcpy(id3.data() + 10, "PRIV\x00\x00\x00\x35\x00\x00", 10);
  std::memcpy(id3.data() + 20, "com.apple.streaming.transportStreamTimestamp", 45);
  std::string ttml =
      "<?xml version=\"1.0\"?><tt xmlns=\"http://www.w3.org/ns/ttml\">" + std::string(300, ' ');
  struct Case {
    std::string bytes;
    int result, kind;
  } cases[] = {
      {ts, 0, 0},
      {id3, 0, 1},
      {"WEBVTT\n\n00:00.000 --> 00:01.000\n", 0, 2},
      {"\xEF\xBB\xBFWEBVTT\n\n", 0, 2},
      {ttml, 0, 3},
      {"#EXTM3U\n" + std::string(92, '#'), 0, 4},  // a match wins over detectors that want more
      {"#EXT", 2, -1},
      {std::string(600, 'x'), 1, -1},
  };
  for (const Case& c : cases) {
    int kind = -1;
    EXPECT_EQ(c.result, csm_detect_content(c.bytes.data(), c.bytes.size(), &kind))
        << c.bytes.substr(0, 8);
    EXPECT_EQ(c.kind, kind) << c.bytes.substr(0, 8);
  }
  EXPECT_EQ(564u, csm_detect_min_bytes());
}
