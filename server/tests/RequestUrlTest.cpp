#include "server/api/RequestUrl.h"

#include "common/Exceptions.h"
#include "common/MoxConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace quorvinapi;
using orbel::mox::util::MoxStatusExceptionWrapper;

namespace {

std::string project() { return *MoxConfig::getProjectName(); }

// The status words of the exception that building `params` throws.
std::pair<uint32_t, uint32_t> buildFailure(const StreamRequestParams& params) {
  try {
    buildRequestUrl(params);
  } catch (const MoxStatusExceptionWrapper& error) {
    return {error.getStatus().first.value(), error.getStatus().second.value()};
  }
  return {0, 0};
}

// Every text member of the parameters, by name, for tables over all of them.
const std::pair<const char*, std::string StreamRequestParams::*> kTextMembers[] = {
    {"host", &StreamRequestParams::host},   {"hfecm", &StreamRequestParams::hfecm},
    {"uri", &StreamRequestParams::uri},     {"token", &StreamRequestParams::token},
    {"key1", &StreamRequestParams::key1},   {"key2", &StreamRequestParams::key2},
    {"key8", &StreamRequestParams::key8},   {"key10", &StreamRequestParams::key10},
    {"key11", &StreamRequestParams::key11}, {"key13", &StreamRequestParams::key13},
    {"key14", &StreamRequestParams::key14}};

}  // namespace

TEST(RequestUrl, KeyTableIsConsistent) {
  std::set<std::string> texts;
  for (const char* key : kStreamRequestKeys) {
    if (key) {
      EXPECT_TRUE(texts.insert(key).second) << key;
    }
  }
  EXPECT_EQ(nullptr, kStreamRequestKeys[kStreamRequestHostField]);
  EXPECT_STREQ("uri", kStreamRequestKeys[0]);
  EXPECT_STREQ("hfecm", kStreamRequestKeys[2]);
  EXPECT_STREQ("token", kStreamRequestKeys[4]);

  std::set<int> fields;
  for (const auto& key : kRequestQueryKeys) {
    if (key.field < 0) {
      EXPECT_TRUE(texts.insert(key.text).second) << key.text;  // unread keys clash with nothing
      continue;
    }
    EXPECT_TRUE(fields.insert(key.field).second) << key.text;
    EXPECT_STREQ(kStreamRequestKeys[key.field], key.text);
  }
  // Keys 1, 2, 3, 5, 6, 7, 10 to 14, 16 and 17 are read back; 4, 8, 9 and 15 are not.
  for (size_t k : {4, 8, 9, 15}) EXPECT_EQ(-1, kRequestQueryKeys[k - 1].field) << k;
  EXPECT_EQ(13u, fields.size());
}

TEST(RequestUrl, EmptyValuesKeepEveryKey) {
  EXPECT_EQ(
      "orbelstream://?hfecm=&uri=&token=&rq18=&rq19=&rq5=0&rqk4=0&rq8=0&rq9=0&rq6=0&rqk8=&rqk9=." +
          project() + "&rq20=&rq21=&rq12=0&rq15=&rq16=&rqk15=0&rq10=0&rq1=0",
      buildRequestUrl({}));
}

TEST(RequestUrl, ValuesAreWrittenByKind) {
  StreamRequestParams params;
  params.host = "box1";
  params.hfecm = "a b/c";
  params.uri = "a b/c";
  params.token = "T0k3n";
  params.key3 = -7;
  params.key4 = 2147483647;
  params.key15 = 4294967295u;
  params.key16 = true;
  params.key17 = -1;
  const std::string url = buildRequestUrl(params);
  EXPECT_EQ(0u, url.find("orbelstream://box1?hfecm=a%20b%2Fc&uri=a%20b%2Fc&token=T0k3n&")) << url;
  for (const char* piece : {"&rq5=-7&", "&rqk4=2147483647&", "&rqk15=4294967295&", "&rq10=1&"})
    EXPECT_NE(std::string::npos, url.find(piece)) << piece << " in " << url;
  EXPECT_EQ("&rq1=-1", url.substr(url.size() - 7));
}

TEST(RequestUrl, UnescapableBytesFailTheBuild) {
  const uint32_t invalid = 0xFE100207;  // (3, 16, 1049095)
  for (const auto& [name, member] : kTextMembers) {
    for (const char* bad : {"\t", "x\x80", "\xff", "a\nb"}) {
      StreamRequestParams params;
      params.*member = bad;
      EXPECT_EQ(std::make_pair(invalid, invalid), buildFailure(params)) << name;
    }
  }
  EXPECT_THROW(escapeUrlValue("caf\xc3\xa9"), MoxStatusExceptionWrapper);
  EXPECT_EQ("A%20%2F%7E%25z9", escapeUrlValue("A /~%z9"));
}

TEST(RequestUrl, ReaderGetsBackWhatTheBuilderWrote) {
  const std::string awkward = " /&=?#%+;:@\"'<>[]{}|\\^`~!$(),*-._";
  const std::string cases[] = {"", "plain", awkward, "x&uri=injected"};
  for (const std::string& text : cases) {
    StreamRequestParams params;
    int n = 0;
    for (const auto& [name, member] : kTextMembers) params.*member = text + std::to_string(n++);
    params.key3 = -1;
    params.key5 = 3;
    params.key6 = 2147483647;
    params.key7 = 1;
    params.key12 = -2147483647 - 1;
    params.key16 = true;
    params.key17 = -1;

    const StreamRequestFields fields = readRequestUrl(buildRequestUrl(params));
    EXPECT_EQ(params.uri, fields[0]);
    EXPECT_EQ(params.hfecm, fields[2]);
    EXPECT_EQ(params.host, fields[3]);
    EXPECT_EQ(params.token, fields[4]);
    const std::string byKey[17] = {
        params.key1,  params.key2,  "-1", "",           "3",          "2147483647",
        "1",          "",           "",   params.key10, params.key11, "-2147483648",
        params.key13, params.key14, "",   "1",          "-1"};
    for (size_t k = 0; k < kRequestQueryKeys.size(); ++k) {
      if (kRequestQueryKeys[k].field >= 0) {
        EXPECT_EQ(byKey[k], fields[kRequestQueryKeys[k].field]) << "key " << k + 1;
      }
    }
    // Fields that no builder key fills stay empty.
    for (int field : {7, 11, 13, 14, 17, 22, 23, 24, 25, 26, 27, 28})
      EXPECT_EQ("", fields[field]) << field;
  }
}

TEST(RequestUrl, ReaderOfOtherRequestTexts) {
  StreamRequestFields fields = readRequestUrl("orbelstream://box1?uri=a&provider=b");
  EXPECT_EQ("a", fields[0]);
  EXPECT_EQ("box1", fields[3]);
  EXPECT_EQ("b", fields[11]);
  EXPECT_EQ("0", fields[kStreamRequestContentModeField]);
  for (size_t field : {1, 2, 4, 5, 6, 7, 8, 9, 12, 13, 28}) EXPECT_EQ("", fields[field]) << field;

  fields = readRequestUrl("ORBELSTREAM://h?rq10=&rq9=4&maxWidth=1280&unknown=1");
  EXPECT_EQ("0", fields[10]);
  EXPECT_EQ("4", fields[9]);
  EXPECT_EQ("1280", fields[24]);

  fields = readRequestUrl("http://host/a%3Db%20c%41?x=1");
  EXPECT_EQ("http://host/a=b c%41?x=1", fields[0]);
  for (size_t field = 1; field < fields.size(); ++field) EXPECT_EQ("", fields[field]) << field;

  EXPECT_THROW(readRequestUrl("ftp://host/file"), orbel::util::UnknownException);
  EXPECT_THROW(readRequestUrl("orbelstream://h:x:y?uri=a"), ExceptionXFERComponentCode<132>);
  EXPECT_THROW(readRequestUrl("orbelstream://h?uri=%zz"), ExceptionXFERComponentCode<132>);
}
