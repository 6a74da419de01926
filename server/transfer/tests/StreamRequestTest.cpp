// The stream request: the parse rules, the safe http form, the numeric reads, and no logged
// line that holds the request.
#include "server/transfer/StreamRequest.h"

#include "LogCapture.h"
#include "common/Exceptions.h"
#include "server/transfer/TransferStatus.h"

#include <gtest/gtest.h>

namespace {

using varn::StreamRequest;

struct ParseCase {
  const char* text;
  std::vector<std::pair<size_t, std::string>> fields;  // every other field empty
};

const ParseCase kParses[] = {
    {"orbelstream://box1?uri=a&provider=b", {{0, "a"}, {3, "box1"}, {11, "b"}, {10, "0"}}},
    {"orbelstream://box1?uri=a&rq10=2", {{0, "a"}, {3, "box1"}, {10, "2"}}},
    {"orbelstream://box1?rq10=", {{3, "box1"}, {10, "0"}}},
    // A partial query: keys without values and a key without "=".
    {"orbelstream://b?uri=&urlType=3&token", {{3, "b"}, {7, "3"}, {10, "0"}}},
    {"ORBELSTREAM://Box?appData=x%20y&nothing=1&bitrate=9",
     {{3, "Box"}, {13, "x y"}, {17, "9"}, {10, "0"}}},
    {"orbelstream://h?maxBitrate=1&maxHeight=2&maxWidth=3&minBitrate=4&minHeight=5&minWidth=6",
     {{3, "h"}, {22, "1"}, {23, "2"}, {24, "3"}, {25, "4"}, {26, "5"}, {27, "6"}, {10, "0"}}},
    {"http://host/a%3Db%20c%41?x=1", {{0, "http://host/a=b c%41?x=1"}}},
    {"HTTP://host:8080/p", {{0, "HTTP://host:8080/p"}}},
    // Control codes stay escaped; an escaped "@" in the path decodes (the host stays).
    {"http://host/a%0D%0Ab", {{0, "http://host/a%0D%0Ab"}}},
    {"http://host/a%250D", {{0, "http://host/a%0D"}}},
    {"http://a%0D%0A/x", {{0, "http://a%0D%0A/x"}}},
    {"http://host/a%40b", {{0, "http://host/a@b"}}},
};

TEST(StreamRequestParse, FieldsByTheTable) {
  for (const ParseCase& c : kParses) {
    SCOPED_TRACE(c.text);
    const StreamRequest request = StreamRequest::parse(c.text);
    EXPECT_EQ(request.flags(), 0u);
    for (size_t n = 0; n < StreamRequest::kFieldCount; ++n) {
      std::string expected;
      for (const auto& [field, text] : c.fields)
        if (field == n) expected = text;
      EXPECT_EQ(request.field(n), expected) << "field " << n;
    }
  }
}

TEST(StreamRequestParse, RefusedTexts) {
  // Texts that do not parse, and http texts whose decoding would lead elsewhere.
  for (const char* text :
       {"orbelstream://h:x:y?uri=a", "orbelstream://h?uri=%zz", "http://box%40evil/x",
        "http://box%2540evil/x", "http://box%2Fevil/x", "http://box%3A81/x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(StreamRequest::parse(text), ExceptionXFERComponentCode<132>);
  }
  try {
    StreamRequest::parse("http://box%40evil/x");
  } catch (const ExceptionXFERComponentCode<132>& refused) {
    EXPECT_EQ(refused.getStatus(), varn::xferStatus(3, 132));
  }
  EXPECT_THROW(StreamRequest::parse("ftp://host/file"), orbel::util::UnknownException);
  EXPECT_THROW(StreamRequest::parse("rtsp://host/file"), orbel::util::UnknownException);
}

TEST(StreamRequestParse, NoLoggedLineHoldsTheRequest) {
  transfertest::LogCaptureScope log;
  const char* secret = "S3CRETTOKEN";
  for (std::string text : {std::string("orbelstream://h:x:y?token=") + secret,
                           std::string("ftp://host/?token=") + secret,
                           std::string("http://box%40evil/?token=") + secret}) {
    try {
      StreamRequest::parse(text);
    } catch (const orbel::util::BaseException&) {
    }
  }
  EXPECT_FALSE(log->lines().empty());  // the failures are logged ...
  EXPECT_FALSE(log->anyHolds(secret));  // ... without the request
}

TEST(StreamRequestParse, AssignmentKeepsOrCopies) {
  StreamRequest request = StreamRequest::parse("orbelstream://h?urlType=2");
  request.setField(StreamRequest::kField8, "0");
  request.setField(StreamRequest::kUrlType, request.field(StreamRequest::kUrlType));
  EXPECT_EQ(request.urlType(), "2");
  EXPECT_EQ(request.field(8), "0");
}

TEST(StreamRequestNumbers, WholeDecimalTextsOnly) {
  EXPECT_EQ(varn::requestUnsigned("42"), 42u);
  EXPECT_EQ(varn::requestUnsigned("4294967295"), 4294967295u);
  EXPECT_EQ(varn::requestUnsigned64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(varn::requestSigned("-1"), -1);
  EXPECT_EQ(varn::requestSigned("2147483647"), 2147483647);
  for (const char* bad : {"", "-", "4294967296", " 1", "1 ", "0x10", "+1", "-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(varn::requestUnsigned(bad), orbel::mox::util::MoxStatusExceptionWrapper);
  }
  for (const char* bad : {"", "-", "2147483648", "1a", "--1"})
    EXPECT_THROW(varn::requestSigned(bad), orbel::mox::util::MoxStatusExceptionWrapper) << bad;
  try {
    varn::requestUnsigned("x");
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& failure) {
    EXPECT_EQ(failure.getStatus(), varn::xferFailure());
  }
}

}  // namespace
