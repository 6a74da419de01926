// The streaming-library session wrapper against the library's double: the options it sets and
// their order, the refusals before the library starts, the published URL, the event table with
// its once-only reports, and the other callbacks.
#include "LogCapture.h"
#include "SessionTestSupport.h"

#include "common/MoxConfig.h"
#include "server/api/RequestUrl.h"
#include "server/transfer/PlmXferSession.h"
#include "server/transfer/TransferNames.h"

namespace {

using namespace sessiontest;
using varn::PlmXferSessionImpl;
using varn::DOWNLOAD_IMPORT_TYPE;
using varn::LINEAR_EVENT_IMPORT_TYPE;
using varn::LINEAR_IMPORT_TYPE;
using varn::QUERY_IMPORT_TYPE;
using varn::UNKNOWN_IMPORT_TYPE;
using varn::VOD_IMPORT_TYPE;
namespace names = varn::xfernames;

class SessionWrapper : public FakeLibraryTest {
 protected:
  void TearDown() override {
    MoxConfig::set(names::kPlaylistMarkerKey, false);
    MoxConfig::set(names::kPlaylistCodeKey, std::string());
    FakeLibraryTest::TearDown();
  }
  std::unique_ptr<PlmXferSessionImpl> session(const std::string& importType,
                                              const std::string& text, int engine = 0,
                                              int kind = 0) {
    return std::make_unique<PlmXferSessionImpl>(makeAsset(importType, text), 0, "", engine,
                                                kind, api());
  }
  Recorder recorder_;
};

TEST_F(SessionWrapper, OptionsInTheirOrder) {
  struct Case {
    const char* query;
    bool code;
    std::vector<int> order;
  };
  const std::vector<int> tail = {27, 28, 33, 2, 3, 4};
  auto with = [&](std::vector<int> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"provider=p", false, with({13, 9, 10, 14, 11, 12, 0})},
      {"rq1=4&rq8=0&urlType=1&rq9=2", false, with({13, 9, 10, 14, 11, 12, 0, 19})},
      {"rq1=-1&rq8=0&urlType=0&rq9=2", true, with({13, 37, 9, 10, 14, 11, 12, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    fake().reset();
    MoxConfig::set(names::kPlaylistCodeKey, std::string(c.code ? "7153860215" : ""));
    auto s = session(LINEAR_IMPORT_TYPE::getName(), request(c.query));
    ASSERT_TRUE(varn::isXferSuccess(s->start(recorder_.callbacks())));
    EXPECT_EQ(fake().optionOrder(fake().lastSession()), c.order);
  }
}

TEST_F(SessionWrapper, OptionValuesOfARequest) {
  auto s = session(VOD_IMPORT_TYPE::getName(),
                   request("rq1=12&rq8=0&urlType=1&rq9=3&appData=secret&rq10=0"), 0, 1);
  ASSERT_TRUE(varn::isXferSuccess(s->start(recorder_.callbacks())));
  const int h = fake().lastSession();
  EXPECT_EQ(fake().lastOption(h, 13)->number, 3);
  EXPECT_EQ(fake().lastOption(h, 9)->text, "http://box.local/live.m3u8");
  EXPECT_EQ(fake().lastOption(h, 10)->number, 0);  // URL type 1
  EXPECT_EQ(fake().lastOption(h, 14)->text, "secret");
  EXPECT_EQ(fake().lastOption(h, 11)->text, "box.local");
  EXPECT_EQ(fake().lastOption(h, 12)->number, 1);
  EXPECT_EQ(fake().lastOption(h, 0)->number, 0);
  EXPECT_EQ(fake().lastOption(h, 19)->number, 12);
  EXPECT_EQ(fake().lastOption(h, 2)->pointer, s->callbackState().get());
  // Field 9 defaulted: hfecm absent gives 0.
  auto d = session(VOD_IMPORT_TYPE::getName(), request("provider=p"), 0, 1);
  ASSERT_TRUE(varn::isXferSuccess(d->start(recorder_.callbacks())));
  EXPECT_EQ(fake().lastOption(fake().lastSession(), 13)->number, 0);
  EXPECT_EQ(fake().lastOption(fake().lastSession(), 10)->number, 1);
}

TEST_F(SessionWrapper, ThePlaylistSwitchTakesTheExactCodeOrTheMarker) {
  struct Case {
    std::string code;
    bool marker;
    bool on;
  };
  const Case cases[] = {{"7153860215", false, true},  {"71538602150", false, false},
                        {"715386021", false, false},  {"", false, false},
                        {"", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fake().reset();
    MoxConfig::set(names::kPlaylistCodeKey, c.code);
    MoxConfig::set(names::kPlaylistMarkerKey, c.marker);
    auto s = session(LINEAR_IMPORT_TYPE::getName(), request("provider=p"));
    ASSERT_TRUE(varn::isXferSuccess(s->start(recorder_.callbacks())));
    EXPECT_EQ(fake().lastOption(fake().lastSession(), 37) != nullptr, c.on);
  }
}

TEST_F(SessionWrapper, RequestsOfTheServersBuilderConfigureDeliveryKind1) {
  quorvinapi::StreamRequestParams content;
  content.host = "box.local";
  content.uri = "http://box.local/live.m3u8";
  content.token = "t0ken";
  quorvinapi::StreamRequestParams download = content;
  download.key13 = "800";
  for (const auto& params : {content, download}) {
    fake().reset();
    const std::string text = quorvinapi::buildRequestUrl(params);
    ASSERT_TRUE(varn::StreamRequest::parse(text).urlType().empty());
    auto s = session(VOD_IMPORT_TYPE::getName(), text, 0, 1);
    ASSERT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
    EXPECT_EQ(fake().lastOption(fake().lastSession(), 10)->number, 1);
  }
}

TEST_F(SessionWrapper, UrlTypes2To4AreRefusedBeforeTheLibraryStarts) {
  for (const char* type : {"2", "3", "4"}) {
    SCOPED_TRACE(type);
    fake().reset();
    auto s = session(LINEAR_IMPORT_TYPE::getName(),
                     request(std::string("rq8=0&rq9=0&urlType=") + type));
    const MoxStatus result = s->start(recorder_.callbacks());
    EXPECT_EQ(result.first, MoxStatusVal(3, 12, 105));
    EXPECT_EQ(result.second, MoxStatusVal(3, 0, 1));
    EXPECT_EQ(fake().count(csmfake::CallKind::kStart), 0);
    EXPECT_FALSE(s->started());
  }
  // Stored content (transfer kind 3) is served as delivery kind 1 whatever the type.
  auto local = session(DOWNLOAD_IMPORT_TYPE::getName(), request("rq8=0&rq9=0&urlType=3"), 0, 3);
  ASSERT_EQ(local->start(recorder_.callbacks()), varn::xferSuccess());
  EXPECT_EQ(fake().lastOption(fake().lastSession(), 10)->number, 1);
}

TEST_F(SessionWrapper, NoLoggedLineHoldsTheRequestItsQueryOrItsData) {
  transfertest::LogCaptureScope log;
  const std::string secret = "S3CRET";
  const std::string query = "token=" + secret + "&appData=" + secret + "&rq8=0&rq9=0";
  for (const char* type : {"1", "3", "x"}) {
    auto s = session(LINEAR_IMPORT_TYPE::getName(),
                     "orbelstream://box.local?uri=http%3A%2F%2Fbox.local%2F%3Fq%3D" + secret +
                         "&urlType=" + type + "&" + query);
    s->start(recorder_.callbacks());
  }
  EXPECT_TRUE(log->anyHolds("URL type 3"));  // the refusal is logged by its type only
  EXPECT_FALSE(log->anyHolds(secret));
}

TEST_F(SessionWrapper, FieldsThatMustBeNumbersFailTheStart) {
  for (const char* query : {"rq8=0&urlType=0&rq9=x", "rq8=0&urlType=z&rq9=1", "rq1=q&rq9=1"}) {
    SCOPED_TRACE(query);
    auto s = session(LINEAR_IMPORT_TYPE::getName(), request(query));
    EXPECT_EQ(s->start(recorder_.callbacks()), varn::xferFailure());
  }
  auto unreadable = session(LINEAR_IMPORT_TYPE::getName(), "http://box%40evil/x");
  EXPECT_EQ(unreadable->start(recorder_.callbacks()).first, MoxStatusVal(3, 12, 132));
  auto scheme = session(LINEAR_IMPORT_TYPE::getName(), "ftp://box/x");
  EXPECT_EQ(scheme->start(recorder_.callbacks()), varn::xferFailure());
}

TEST_F(SessionWrapper, LibraryFailuresCarryTheirResult) {
  const std::pair<csmfake::CallKind, int> failures[] = {
      {csmfake::CallKind::kCreate, 3}, {csmfake::CallKind::kOption, 13},
      {csmfake::CallKind::kStart, 5}};
  for (const auto& [kind, result] : failures) {
    fake().failNext(kind, result);
    auto s = session(LINEAR_IMPORT_TYPE::getName(), request("provider=p"));
    const MoxStatus status = s->start(recorder_.callbacks());
    EXPECT_EQ(status.first, MoxStatusVal(3, 12, 105));
    EXPECT_EQ(status.second, MoxStatusVal(3, 0, uint32_t(result)));
    EXPECT_FALSE(s->started());
  }
}

TEST_F(SessionWrapper, ThePublishedUrlGetsTheSuffixOfItsImportType) {
  struct Case {
    std::string type;
    const char* query;
    int engine;
    std::string suffix;
  };
  const Case cases[] = {
      {LINEAR_IMPORT_TYPE::getName(), "rq10=0", 0, "?content=live"},
      {LINEAR_EVENT_IMPORT_TYPE::getName(), "rq10=0", 0, "?content=live"},
      {VOD_IMPORT_TYPE::getName(), "rq10=0", 0, "?content=vod"},
      {UNKNOWN_IMPORT_TYPE::getName(), "rq10=0", 0, "?content=other"},
      {DOWNLOAD_IMPORT_TYPE::getName(), "rq10=0", 0, ""},
      {VOD_IMPORT_TYPE::getName(), "rq10=1", 0, ""},
      {VOD_IMPORT_TYPE::getName(), "rq10=0", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + c.query);
    auto s = session(c.type, request(c.query), c.engine, 1);
    ASSERT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
    const std::string url =
        "http://127.0.0.1/fake/" + std::to_string(fake().lastSession()) + "/main.m3u8" + c.suffix;
    EXPECT_EQ(s->sessionUrl(), url);
    EXPECT_EQ(s->asset().getPlaybackUri(), url);
  }
  EXPECT_EQ(varn::importTypeUrlText(VOD_IMPORT_TYPE::getName(), "http://h/p?a=1"), "&content=vod");
  // A query session (engine 2) publishes nothing.
  auto q = session(QUERY_IMPORT_TYPE::getName(), request("rq10=0"), 2, 1);
  ASSERT_EQ(q->start(recorder_.callbacks()), varn::xferSuccess());
  EXPECT_EQ(q->sessionUrl(), "");
}

TEST_F(SessionWrapper, ASecondStartOnlyReplacesTheCallbacks) {
  auto s = session(LINEAR_IMPORT_TYPE::getName(), request("provider=p"));
  ASSERT_EQ(s->start({}), varn::xferSuccess());
  ASSERT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
  EXPECT_EQ(fake().count(csmfake::CallKind::kCreate), 1);
  EXPECT_EQ(fake().count(csmfake::CallKind::kStart), 1);
  ASSERT_TRUE(fake().fireEvent(fake().lastSession(), 0, 9, 0));
  EXPECT_EQ(recorder_.reportCount(), 1u);  // the new record received it
}

TEST_F(SessionWrapper, StopDestroysTheLibrarySession) {
  auto s = session(LINEAR_IMPORT_TYPE::getName(), request("provider=p"));
  ASSERT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
  const int h = fake().lastSession();
  EXPECT_EQ(s->stop(), varn::xferSuccess());
  EXPECT_FALSE(s->started());
  EXPECT_FALSE(fake().exists(h));
  EXPECT_FALSE(fake().fireEvent(h, 0, 9, 0));
}

struct EventCase {
  int entity, event;
  std::vector<MoxStatus> reports;
};

MoxStatus st(uint32_t sev, uint32_t code) { return varn::xferStatus(sev, code); }
MoxStatus st(uint32_t sev, uint32_t code, MoxStatusVal cause) {
  return varn::xferStatus(sev, code, cause);
}

TEST_F(SessionWrapper, TheEventTable) {
  const EventCase cases[] = {
      {3, 4, {st(3, 121, MoxStatusVal(3, 0, 4))}},
      {2, 17, {st(3, 216, MoxStatusVal(17))}},
      {0, 7, {st(0, 786576)}},
      {0, 8, {}},
      {0, 25, {st(2, 197, MoxStatusVal(2, 30, 25))}},
      {0, 26, {st(3, 196, MoxStatusVal(3, 30, 26))}},
      {0, 28, {st(3, 105, MoxStatusVal(3, 30, 28))}},
      {0, 33, {st(3, 105, MoxStatusVal(3, 30, 33))}},
      {0, 31, {st(2, 208)}},
      {0, 34, {st(3, 219, MoxStatusVal(3, 30, 34))}},
      {0, 15, {st(3, 107, MoxStatusVal(3, 0, 15))}},
      {0, 22, {st(3, 131, MoxStatusVal(3, 0, 22))}},
      {5, 1, {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.entity) + "/" + std::to_string(c.event));
    Recorder recorder;
    auto s = session(LINEAR_IMPORT_TYPE::getName(), request("provider=p"));
    ASSERT_EQ(s->start(recorder.callbacks()), varn::xferSuccess());
    ASSERT_TRUE(fake().fireEvent(fake().lastSession(), c.entity, c.event, 0));
    EXPECT_EQ(recorder.reports(), c.reports);
  }
}

TEST_F(SessionWrapper, LibraryErrorEventsAreReportedOncePerSession) {
  auto s = session(LINEAR_IMPORT_TYPE::getName(), request("provider=p"));
  // Without a status callback the texts are still recorded.
  ASSERT_EQ(s->start({}), varn::xferSuccess());
  const int h = fake().lastSession();
  fake().fireEvent(h, 0, 14, 0);
  ASSERT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
  fake().fireEvent(h, 0, 20 + 0, 0);  // no published list: nothing
  fake().fireEvent(h, 0, 15, 0);      // 107 like 14: already reported
  fake().fireEvent(h, 0, 14, 0);
  fake().fireEvent(h, 0, 4, 0);  // another code
  fake().fireEvent(h, 0, 6, 0);  // 121 again, with another cause: a new text
  fake().fireEvent(h, 0, 4, 0);
  EXPECT_EQ(recorder_.reports(),
            (std::vector<MoxStatus>{st(3, 107, MoxStatusVal(3, 0, 15)),
                                    st(3, 121, MoxStatusVal(3, 0, 4)),
                                    st(3, 121, MoxStatusVal(3, 0, 6))}));
}

TEST_F(SessionWrapper, QueryInterruptionsGoToTheStatus) {
  auto s = session(QUERY_IMPORT_TYPE::getName(), request("provider=p"), 2, 1);
  EXPECT_EQ(s->getStatus(), MoxStatus());  // the word 0, not (0, 12, 0)
  ASSERT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
  const int h = fake().lastSession();
  fake().publishInt(h, 1, int32_t(MoxStatusVal(3, 7, 77).value()));
  fake().fireEvent(h, 0, 14, 0);
  EXPECT_EQ(recorder_.reportCount(), 0u);
  const MoxStatus status = s->getStatus();
  EXPECT_EQ(status.first, MoxStatusVal(3, 12, 107));
  EXPECT_EQ(status.second, MoxStatusVal(3, 7, 77));
  fake().fireEvent(h, 0, 22, 0);
  EXPECT_EQ(s->getStatus(), st(3, 131, MoxStatusVal(3, 0, 22)));
}

TEST_F(SessionWrapper, PublishedStateAndValueEvents) {
  auto s = session(LINEAR_IMPORT_TYPE::getName(), request("provider=p"));
  ASSERT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
  const int h = fake().lastSession();
  csm_rendition entry{};
  csm_rendition_list list{1, &entry};
  fake().publishPointer(h, 5, &list);
  for (int state : {0, 2, 1}) {
    entry.type = state;
    fake().fireEvent(h, 0, 20, 0);
  }
  fake().publishInt64(h, 2, int64_t(1) << 40);
  fake().fireEvent(h, 0, 27, 0);
  EXPECT_EQ(recorder_.reports(), (std::vector<MoxStatus>{st(3, 212), st(3, 213)}));
  EXPECT_EQ(recorder_.values, (std::vector<int64_t>{int64_t(1) << 40}));
}

TEST_F(SessionWrapper, ResourceChangesAndData) {
  auto s = session(LINEAR_IMPORT_TYPE::getName(), request("provider=p"));
  ASSERT_EQ(s->start({}), varn::xferSuccess());
  const int h = fake().lastSession();
  // Without onTexts, a failed change reports nothing.
  fake().fireResourceRecord(h, {4, 1, 1});
  ASSERT_EQ(s->stop(), varn::xferSuccess());
  ASSERT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
  const int h2 = fake().lastSession();
  fake().fireResourceRecord(h2, {1, 300, 300});
  fake().fireResourceRecord(h2, {4, 1, 1});
  fake().fireSourceEvent(h2, "bytes here", "10");
  EXPECT_EQ(recorder_.texts, (std::vector<std::pair<std::string, std::string>>{{"300", "300"}}));
  EXPECT_EQ(recorder_.reports(), std::vector<MoxStatus>{st(3, 205)});
  EXPECT_EQ(recorder_.data, std::vector<std::string>{"bytes here"});
}

}  // namespace
