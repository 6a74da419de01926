// Every session class against the library's double: the options each sets in order, the URL
// types it refuses before the library starts, the variants' own options, the query results,
// the factory's choice of class, and the handle.
#include "SessionTestSupport.h"

#include "server/transfer/DownloadSession.h"
#include "server/transfer/HomeNetworkPlaybackSession.h"
#include "server/transfer/SessionVariants.h"
#include "server/transfer/XferManager.h"

#include <typeinfo>

namespace {

using namespace sessiontest;
using namespace varn;
using csmfake::CallKind;

class SessionClasses : public FakeLibraryTest {
 protected:
  Recorder recorder_;
};


struct ClassCase {
  const char* name;
  std::string importType;
  int32_t sourceType;
  bool local;
  const std::type_info& type;
  int engine, kind;
  std::vector<int> order;
};

std::vector<ClassCase> classCases() {
  return {
      {"linear", LINEAR_IMPORT_TYPE::getName(), 0, false, typeid(HomeNetworkPlaybackSessionImpl),
       0, 0, kBase},
      {"linear event", LINEAR_EVENT_IMPORT_TYPE::getName(), 0, false,
       typeid(HomeNetworkPlaybackSessionImpl), 0, 0, kBase},
      {"on demand", VOD_IMPORT_TYPE::getName(), 0, false, typeid(HomeNetworkPlaybackSessionImpl), 0,
       1, kBase},
      {"source stream", VOD_IMPORT_TYPE::getName(), 1, false, typeid(SourceStreamSessionImpl), 0, 2,
       with({22})},
      {"source stream 2", LINEAR_IMPORT_TYPE::getName(), 2, true, typeid(SourceStreamSessionImpl),
       0, 2, with({22})},
      {"local playback", DOWNLOAD_IMPORT_TYPE::getName(), 0, true,
       typeid(LocalPlaybackSessionImpl), 0, 3, with({15, 9})},
      {"local playback of a box", DOWNLOAD_IMPORT_TYPE::getName(), 1, true,
       typeid(LocalPlaybackSessionImpl), 0, 3, with({15, 9})},
      {"download", DOWNLOAD_IMPORT_TYPE::getName(), 0, false, typeid(DownloadSessionImpl), 1, 1,
       with({15, 16, 7, 8})},
      {"remote download", DOWNLOAD_IMPORT_TYPE::getName(), 1, false,
       typeid(RemoteDownloadSessionImpl), 1, 2, with({15, 16, 7, 8})},
      {"query", QUERY_IMPORT_TYPE::getName(), 0, true, typeid(QuerySessionImpl), 2, 1, kBase},
      {"query of a box", QUERY_IMPORT_TYPE::getName(), 2, false, typeid(QuerySessionImpl), 2, 2,
       kBase},
  };
}

Asset classAsset(const ClassCase& c, const std::string& query) {
  Asset a = makeAsset(c.importType, request(query), c.sourceType);
  a.record()->path = "/downloads/7";
  a.record()->extraText4 = "/downloads/7/download_content/7";
  return a;
}

// Starts a created session and waits until the library has been asked to start it (the
// download starts on a thread of its own).
MoxStatus startAndWait(XferSession& handle, Recorder& recorder, int starts) {
  const MoxStatus result = handle.start(recorder.callbacks());
  EXPECT_TRUE(testclock::waitUntil([&] {
    return csmfake::Fake::instance().count(CallKind::kStart) >= starts || recorder.reportCount() > 0;
  }));
  return result;
}

TEST_F(SessionClasses, FactoryAndOptionsOfEveryClass) {
  for (const ClassCase& c : classCases()) {
    SCOPED_TRACE(c.name);
    fake().reset();
    XferManager manager(api());
    XferSession handle;
    ASSERT_EQ(manager.createSession(classAsset(c, "rq10=0"), handle, "player", c.local),
              xferSuccess());
    ASSERT_TRUE(handle.valid());
    EXPECT_EQ(typeid(*handle.implementation()), c.type);
    EXPECT_EQ(handle.implementation()->label(), "player");
    EXPECT_EQ(manager.sessionCounter(), 1u);
    Recorder recorder;
    ASSERT_EQ(startAndWait(handle, recorder, 1), xferSuccess());
    const int h = fake().lastSession();
    EXPECT_EQ(fake().optionOrder(h), c.order);
    EXPECT_EQ(fake().lastOption(h, 0)->number, c.engine);
    EXPECT_EQ(fake().lastOption(h, 12)->number, c.kind);
    EXPECT_EQ(fake().lastOption(h, 10)->number, 1);
    EXPECT_EQ(handle.close(), xferSuccess());
    EXPECT_FALSE(fake().exists(h));
  }
}

TEST_F(SessionClasses, UrlTypes2To4AreRefusedOnEveryClassButLocalPlayback) {
  for (const ClassCase& c : classCases()) {
    for (const char* type : {"2", "3", "4"}) {
      SCOPED_TRACE(std::string(c.name) + " " + type);
      fake().reset();
      XferManager manager(api());
      XferSession handle;
      ASSERT_EQ(manager.createSession(
                    classAsset(c, std::string("rq8=0&rq9=0&urlType=") + type), handle, "",
                    c.local),
                xferSuccess());
      auto* plm = dynamic_cast<PlmXferSessionImpl*>(handle.implementation().get());
      ASSERT_NE(plm, nullptr);
      // runStart is the download's start on the caller's thread.
      auto* download = dynamic_cast<DownloadSessionImpl*>(plm);
      const MoxStatus result =
          download ? download->runStart(recorder_.callbacks()) : plm->start(recorder_.callbacks());
      if (c.kind == 3) {
        EXPECT_EQ(result, xferSuccess());
        EXPECT_EQ(fake().count(CallKind::kStart), 1);
      } else {
        EXPECT_EQ(result.first, MoxStatusVal(3, 12, 105));
        EXPECT_EQ(result.second, MoxStatusVal(3, 0, 1));
        EXPECT_EQ(fake().count(CallKind::kStart), 0);
      }
    }
  }
}

TEST_F(SessionClasses, LocalPlaybackOfADownloadStartsWithoutASuffix) {
  XferManager manager(api());
  Asset a = makeAsset(DOWNLOAD_IMPORT_TYPE::getName(),
                      request("rq10=0&uri=http%3A%2F%2Fother%2Fx.m3u8"));
  a.record()->path = "/downloads/7";
  a.record()->extraText4 = "/downloads/7/download_content/7";
  XferSession handle;
  ASSERT_EQ(manager.createLocalPlaybackSession(a, "", handle), xferSuccess());
  ASSERT_EQ(handle.start(recorder_.callbacks()), xferSuccess());
  const int h = fake().lastSession();
  EXPECT_EQ(fake().lastOption(h, 9)->text, "/downloads/7/download_content/7");
  EXPECT_EQ(fake().lastOption(h, 15)->text, "/downloads/7");
  const std::string published = "http://127.0.0.1/fake/" + std::to_string(h) + "/main.m3u8";
  EXPECT_EQ(a.getPlaybackUri(), published);
  // Not a download: no session, no number used.
  XferSession other;
  EXPECT_EQ(manager.createLocalPlaybackSession(makeAsset(VOD_IMPORT_TYPE::getName(), ""), "",
                                               other),
            xferFailure());
  EXPECT_FALSE(other.valid());
  EXPECT_EQ(manager.sessionCounter(), 1u);
}

TEST_F(SessionClasses, SourceStreamContentNumbers) {
  EXPECT_EQ(sourceStreamContentNumber("VELKA"), 985763u);
  EXPECT_EQ(sourceStreamContentNumber("VELKAX"), 5767168u);
  EXPECT_EQ(sourceStreamContentNumber(""), 5767168u);
  SourceStreamSessionImpl s(makeAsset(VOD_IMPORT_TYPE::getName(), request("rq10=0"), 1), 0, "",
                            api());
  ASSERT_EQ(s.start({}), xferSuccess());
  EXPECT_EQ(uint64_t(fake().lastOption(fake().lastSession(), 22)->number),
            sourceStreamContentNumber(MoxConfig::getProjectString()));
}

TEST_F(SessionClasses, QueryResultsFromThePublishedLists) {
  QuerySessionImpl s(makeAsset(QUERY_IMPORT_TYPE::getName(), request("rq10=0")), 0, api());
  std::shared_ptr<QueryResultMap> map;
  std::shared_ptr<QueryResultList> list;
  EXPECT_EQ(s.getResultMap(map), xferFailure());
  EXPECT_EQ(s.getResultList(list), xferFailure());
  ASSERT_EQ(s.start(recorder_.callbacks()), xferSuccess());
  const int h = fake().lastSession();
  char v1[] = "v1", n1[] = "n1", v2[] = "v2", n3[] = "n3", v4[] = "v4";
  csm_rendition items[5] = {};
  items[0] = {0, v1, n1};
  items[1] = {1, v2, n1};  // kind 1: skipped
  items[2] = {2, nullptr, n3};
  items[3] = {0, nullptr, nullptr};  // ends the list
  items[4] = {0, v4, n1};
  csm_rendition_list renditions{5, items};
  csm_variant_entry variants[2] = {{800000, 1, nullptr, 1, 640, 360}, {64000, 2, nullptr, 0, 9, 9}};
  csm_variant_list variantList{2, variants};
  fake().publishPointer(h, 4, &renditions);
  fake().publishPointer(h, 3, &variantList);
  ASSERT_TRUE(fake().fireEvent(h, 0, 7, 0));
  EXPECT_EQ(recorder_.reports(), std::vector<MoxStatus>{xferStatus(0, 148)});
  ASSERT_EQ(s.getResultMap(map), xferSuccess());
  ASSERT_EQ(s.getResultList(list), xferSuccess());
  EXPECT_EQ(*map, (QueryResultMap{{1, {{"n1", "v1"}}}, {2, {{"n3", ""}}}}));
  EXPECT_EQ(*list, (QueryResultList{{800000, 640, 360}, {64000, 0, 0}}));
  // A later collection replaces both; holders keep theirs.
  renditions.count = 0;
  variantList.count = 0;
  ASSERT_TRUE(fake().fireEvent(h, 0, 7, 0));
  std::shared_ptr<QueryResultMap> second;
  ASSERT_EQ(s.getResultMap(second), xferSuccess());
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(map->size(), 2u);
}

TEST_F(SessionClasses, FactoryTable) {
  struct Case {
    std::string importType;
    int32_t source;
    bool local;
    const std::type_info* type;  // null: no session
  };
  const Case cases[] = {
      {QUERY_IMPORT_TYPE::getName(), 1, true, &typeid(QuerySessionImpl)},
      {DOWNLOAD_IMPORT_TYPE::getName(), 2, true, &typeid(LocalPlaybackSessionImpl)},
      {DOWNLOAD_IMPORT_TYPE::getName(), 2, false, &typeid(RemoteDownloadSessionImpl)},
      {DOWNLOAD_IMPORT_TYPE::getName(), 0, false, &typeid(DownloadSessionImpl)},
      {DOWNLOAD_IMPORT_TYPE::getName(), 4, false, &typeid(DownloadSessionImpl)},
      {VOD_IMPORT_TYPE::getName(), 2, false, &typeid(SourceStreamSessionImpl)},
      {VOD_IMPORT_TYPE::getName(), 0, true, &typeid(HomeNetworkPlaybackSessionImpl)},
      {LINEAR_EVENT_IMPORT_TYPE::getName(), 3, false, &typeid(HomeNetworkPlaybackSessionImpl)},
      {UNKNOWN_IMPORT_TYPE::getName(), 1, false, &typeid(SourceStreamSessionImpl)},
      {UNKNOWN_IMPORT_TYPE::getName(), 0, false, nullptr},
      {"SOMETHING_ELSE", 0, true, nullptr},
  };
  XferManager manager(api());
  uint32_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.importType + " " + std::to_string(c.source));
    XferSession handle;
    const MoxStatus result =
        manager.createSession(makeAsset(c.importType, "", c.source), handle, "", c.local);
    if (c.type) {
      EXPECT_EQ(result, xferSuccess());
      EXPECT_EQ(typeid(*handle.implementation()), *c.type);
      auto* session = handle.implementation().get();
      EXPECT_EQ(session->sessionNumberText(), std::to_string(expected));
      ++expected;
    } else {
      EXPECT_EQ(result, xferFailure());
      EXPECT_FALSE(handle.valid());
    }
    EXPECT_EQ(manager.sessionCounter(), expected);
  }
}

TEST_F(SessionClasses, TheManagerOwnsTheLibrary) {
  {
    XferManager manager(api());
    XferManager copy = manager;
    const auto calls = fake().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, CallKind::kGlobalOption);
    EXPECT_EQ(calls[0].option, 2);
    EXPECT_EQ(calls[1].kind, CallKind::kInit);
  }
  EXPECT_EQ(fake().count(CallKind::kDestroy), 1);
}

TEST_F(SessionClasses, TheHandle) {
  XferSession fresh;
  EXPECT_FALSE(fresh.valid());
  EXPECT_EQ(fresh.getStatus(), xferFailure());
  EXPECT_EQ(fresh.start({}), xferSuccess());
  EXPECT_EQ(fresh.close(), xferSuccess());
  std::shared_ptr<QueryResultMap> map;
  EXPECT_EQ(fresh.getResultMap(map), xferFailure());
  std::string text = "x";
  EXPECT_EQ(fresh.getText(text), xferFailure());
  EXPECT_EQ(text, "");
  fresh.setName("n");
  EXPECT_EQ(fresh.implementation()->label(), "");

  XferManager manager(api());
  XferSession handle;
  ASSERT_EQ(manager.createSession(makeAsset(VOD_IMPORT_TYPE::getName(), request("rq10=0")),
                                  handle, "", false),
            xferSuccess());
  ASSERT_EQ(handle.start({}), xferSuccess());
  XferSession copy = handle;
  EXPECT_EQ(handle.close(), xferSuccess());
  EXPECT_EQ(fake().count(CallKind::kDestroySession), 1);
  EXPECT_EQ(handle.close(), xferSuccess());  // no second stop
  EXPECT_EQ(handle.getStatus(), xferFailure());
  EXPECT_TRUE(copy.valid());  // copies are values
}

}  // namespace
