// The transport's reading of response heads, line by line as libcurl hands them over.

#include "csm/HttpTransport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A head read from the lines, each given as one call (with its CR LF).
struct Head {
  csm_http_head head{};
  std::vector<int> kinds;
  explicit Head(std::vector<std::string> lines, int64_t known = -1, bool follow = false) {
    head.follow_redirects = follow;
    for (std::string& line : lines) {
      line += "\r\n";
      kinds.push_back(csm_http_head_line(&head, line.data(), line.size(), known));
    }
  }
  ~Head() { csm_response_clear(&head.response); }
  const csm_response& response() const { return head.response; }
  std::string header(int i) const {
    return std::string(response().headers[i].name) + "=" + response().headers[i].value;
  }
};

}  // namespace

TEST(HttpHead, OnlyTheLastHeadIsKept) {
  Head h({"HTTP/1.1 100 Continue", "X-First: 1", "", "HTTP/1.1 206 Partial Content",
          "Content-Type:  text/plain  ", "NoColon"});
  EXPECT_EQ(206, h.response().status);
  ASSERT_EQ(2, h.response().header_count);
  EXPECT_EQ("Content-Type=text/plain", h.header(0));
  EXPECT_EQ("NoColon=", h.header(1));
  EXPECT_EQ((std::vector<int>{CSM_HTTP_HEAD_STATUS, CSM_HTTP_HEAD_STORED, CSM_HTTP_HEAD_PASSED,
                              CSM_HTTP_HEAD_STATUS, CSM_HTTP_HEAD_STORED, CSM_HTTP_HEAD_STORED}),
            h.kinds);
}

TEST(HttpHead, StatusCodesHaveAtMostThreeDigits) {
  // A run of digits without end overflowed the code (seed long-status of fuzz_csm_http_head).
  EXPECT_EQ(0, Head({"HTTP/1.1 99999999999999999999 Big"}).response().status);
  EXPECT_EQ(0, Head({"HTTP/1.1 2147483648"}).response().status);
  EXPECT_EQ(0, Head({"HTTP/1.1 2000 X"}).response().status);
  EXPECT_EQ(404, Head({"HTTP/2 404"}).response().status);
  EXPECT_EQ(200, Head({"HTTP/1.1    200 OK"}).response().status);
  EXPECT_EQ(0, Head({"HTTP/1.1"}).response().status);
  EXPECT_EQ(0, Head({"HTTP/1.1 OK"}).response().status);
}

TEST(HttpHead, ContentRangeGivesALengthOnlyWhenItFits) {
  // The scan took signs and wrapped around (seed range-edges of fuzz_csm_http_head): a range
  // up to the largest 64-bit value gave length 0, one of 2^63 bytes a negative length.
  struct Case {
    const char* value;
    int64_t length;
  } cases[] = {
      {"bytes 0-751/7520", 752},
      {"bytes 100-100/*", 1},
      {"bytes   0- 4", 5},
      {"bytes 0-9223372036854775806/*", INT64_MAX},
      {"bytes 0-9223372036854775807/*", -1},
      {"bytes 0-18446744073709551615/*", -1},
      {"bytes 0-99999999999999999999/*", -1},
      {"bytes -1-5/9", -1},
      {"bytes 1--5/9", -1},
      {"bytes +1-5/9", -1},
      {"bytes 9-4/9", -1},
      {"bytes 0 -4/9", -1},
      {"octets 0-4/9", -1},
      {"bytes */9", -1},
  };
  for (const Case& c : cases) {
    Head h({"HTTP/1.1 206 Partial Content", std::string("Content-Range: ") + c.value});
    EXPECT_EQ(c.length, h.response().content_length) << c.value;
    EXPECT_EQ(1, h.response().header_count) << c.value;
  }
  // A length libcurl knows wins over the range.
  EXPECT_EQ(10,
            Head({"HTTP/1.1 206 X", "Content-Range: bytes 0-4/9"}, 10).response().content_length);
}

TEST(HttpHead, MultipartBodiesHaveNoLength) {
  Head h({"HTTP/1.1 206 Partial Content", "Content-Length: 300",
          "Content-Type: multipart/byteranges; boundary=b0und", "content-length: 300"},
         300);
  EXPECT_EQ(-1, h.response().content_length);
  ASSERT_EQ(1, h.response().header_count);
  EXPECT_EQ("Content-Type=multipart/byteranges; boundary=b0und", h.header(0));
  EXPECT_EQ(CSM_HTTP_HEAD_PASSED, h.kinds.back());
}

TEST(HttpHead, RedirectHeadsArePassedOverWhenFollowed) {
  Head followed({"HTTP/1.1 302 Found", "Location: /next"}, -1, true);
  EXPECT_EQ(0, followed.response().header_count);
  EXPECT_EQ(CSM_HTTP_HEAD_PASSED, followed.kinds.back());
  Head kept({"HTTP/1.1 302 Found", "Location: /next"}, -1, false);
  ASSERT_EQ(1, kept.response().header_count);
  EXPECT_EQ("Location=/next", kept.header(0));
}

TEST(HttpHead, ChunkedCodingIsToldAndHeadersBeyondSixtyFourArePassed) {
  std::vector<std::string> lines{"HTTP/1.1 200 OK", "Transfer-Encoding: Chunked"};
  for (int i = 1; i < CSM_MAX_HEADERS; ++i) lines.push_back("H" + std::to_string(i) + ": v");
  lines.push_back("Transfer-Encoding: chunked");
  Head h(lines);
  EXPECT_EQ(CSM_HTTP_HEAD_CHUNKED, h.kinds[1]);
  EXPECT_EQ(CSM_MAX_HEADERS, h.response().header_count);
  EXPECT_EQ(CSM_HTTP_HEAD_PASSED, h.kinds.back());
}
