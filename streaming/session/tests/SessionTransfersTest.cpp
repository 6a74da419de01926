// The session's side of its transfers, through the state machine with a scripted channel:
// the redirect rule (two followed under a limit of 3, the third and any non-web target fail
// with 414), the time-out check's intervals, the cancel that waits for the video slot too,
// and results of a transfer its slot no longer holds, which are dropped.

#include <gtest/gtest.h>

#include "RecordingStream.h"
#include "SessionTestSupport.h"
#include "TransferTestSupport.h"
#include "session/SessionActions.h"
#include "session/SessionStateMachine.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace {

using namespace orbel::abr;

TEST(TimeoutCheck, TheNextCheckComesAfterHalfTheRemainderWithin100To2000Ms) {
  struct Case {
    int32_t remaining;
    int32_t interval;
  };
  for (const Case& c : {Case{150, 100}, Case{3000, 1500}, Case{10000, 2000}, Case{1, 100},
                        Case{200, 100}, Case{202, 101}, Case{4000, 2000}, Case{4002, 2000},
                        Case{13000, 2000}}) {
    EXPECT_EQ(nextTimeoutCheckMs(c.remaining), c.interval) << c.remaining;
  }
}

struct MachineWithChannel {
  MachineWithChannel() : machine(parts()) {
    for (int32_t id : {0, 1, 2}) context().slot(id).channel = channels[id];
    context().manifestAddress = "http://h/a/master.m3u8";
  }
  SessionParts parts() {
    SessionParts p;
    p.host = &host;
    return p;
  }
  SessionContext& context() { return machine.context(); }
  // The event through the machine; its action runs with the recording queue.
  std::string post(std::shared_ptr<SessionEvent> event) {
    std::unique_ptr<SessionAction> action = machine.process(*event);
    if (!action) return "";
    const std::string name = action->name();
    action->execute(queue);
    return name;
  }
  std::string state() { return machine.current().name(); }

  sessiontest::FakeHost host;
  SessionStateMachine machine;
  sessiontest::RecordingEventQueue queue;
  std::shared_ptr<transfertest::ScriptedChannel> channels[3] = {
      std::make_shared<transfertest::ScriptedChannel>(0),
      std::make_shared<transfertest::ScriptedChannel>(1),
      std::make_shared<transfertest::ScriptedChannel>(2)};
};

// A redirect of the manifest as the transfer reports it, through Tuning.
std::shared_ptr<ETransferRedirected> redirectOf(const std::shared_ptr<Transfer>& t,
                                                const std::string& target) {
  auto e = std::make_shared<ETransferRedirected>();
  e->transferId = 0;
  e->address = target;
  e->transfer = t;
  e->channel = t->channel();
  return e;
}

TEST(SessionRedirects, WithALimitOfThreeTwoAreFollowedAndTheThirdFailsWith414) {
  MachineWithChannel m;
  m.post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8"));
  ASSERT_EQ(m.state(), "TuningState");
  std::shared_ptr<Transfer> t = m.context().slot(0).transfer;
  ASSERT_TRUE(t);
  ASSERT_TRUE(m.context().slot(0).active);
  EXPECT_EQ(m.channels[0]->urls, std::vector<std::string>{"http://h/a/master.m3u8"});
  struct Step {
    const char* target;
    const char* action;
    const char* url;
  };
  const Step steps[] = {
      {"/b/list.m3u8", "FollowRedirect", "http://h/b/list.m3u8"},
      {"c/list.m3u8", "FollowRedirect", "http://h/b/c/list.m3u8"},
      {"http://other/d.m3u8", "RedirectionFailure", nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.target);
    t->onHeaders(302, 0);
    t->onComplete(-1, 0);  // what the client reports after a refused 3xx: the redirect event
    m.queue.posted.clear();
    EXPECT_EQ(m.post(redirectOf(t, s.target)), s.action);
    if (s.url != nullptr) EXPECT_EQ(m.channels[0]->urls.back(), s.url);
  }
  // The third fails unsent with 414 and the tune ends with status 5 (the tuning map).
  ASSERT_EQ(m.queue.posted.size(), 1u);
  auto failed = std::dynamic_pointer_cast<EDocumentTransferFailed>(m.queue.posted[0].event);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 414);
  EXPECT_EQ(m.post(failed), "TuningFailed");
  EXPECT_EQ(m.state(), "IdleState");
  EXPECT_EQ(tuningStatusCode(failed->result, failed->status), 5);
}

TEST(SessionRedirects, ATargetOfAnotherSchemeFailsWith414AndIsNeverRequested) {
  MachineWithChannel m;
  m.post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8"));
  std::shared_ptr<Transfer> t = m.context().slot(0).transfer;
  ASSERT_TRUE(t);
  t->onHeaders(301, 0);
  t->onComplete(-1, 0);
  m.queue.posted.clear();
  EXPECT_EQ(m.post(redirectOf(t, "file:///etc/passwd")), "RedirectionFailure");
  ASSERT_EQ(m.queue.posted.size(), 1u);
  auto failed = std::dynamic_pointer_cast<EDocumentTransferFailed>(m.queue.posted[0].event);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 414);
  EXPECT_EQ(m.channels[0]->urls.size(), 1u) << "only the manifest itself was asked for";
}

TEST(SessionTransfers, AResultOfATransferItsSlotNoLongerHoldsIsDropped) {
  MachineWithChannel m;
  m.post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8"));
  ASSERT_EQ(m.state(), "TuningState");
  std::shared_ptr<Transfer> current = m.context().slot(0).transfer;
  auto old = std::make_shared<DocumentTransfer>(m.channels[0], nullptr, nullptr);
  // Unexpected in Tuning (a fragment result) or a document of another transfer: nothing
  // changes, where a dispatched event would have shut the session down or ended the tune.
  auto fragment = std::make_shared<EFragmentTransferComplete>();
  fragment->transferId = 0;
  fragment->source = old.get();
  EXPECT_EQ(m.post(fragment), "");
  auto document = std::make_shared<EDocumentTransferFailed>();
  document->transferId = 0;
  document->source = old.get();
  document->result = -1;
  document->status = 404;
  EXPECT_EQ(m.post(document), "");
  EXPECT_EQ(m.state(), "TuningState");
  EXPECT_EQ(m.context().slot(0).transfer, current);
  // The slot's own transfer is heard.
  document->source = current.get();
  EXPECT_EQ(m.post(document), "TuningFailed");
  EXPECT_EQ(m.state(), "IdleState");
}

TEST(SessionTransfers, ASeekWaitsForTheVideoSlotsTransferAndItsLateResultIsDropped) {
  MachineWithChannel m;
  SessionContext& c = m.context();
  // Streaming, with a video fragment running in slot 0.
  auto stream = std::make_shared<sessiontest::RecordingStream>("http://h/a/master.m3u8");
  c.mediaStream = stream;
  {
    m.post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8"));
    // The manifest is in (its completion is another test's matter).
    c.slot(0).active = false;
    c.slot(0).transfer.reset();
    auto tuned = std::make_shared<ETuneComplete>(true);
    tuned->stream = stream;
    m.post(tuned);
    m.post(std::make_shared<EPositionComplete>(true));
  }
  ASSERT_EQ(m.state(), "StreamingState");
  auto start = std::make_shared<EStartFragmentTransfer>();
  start->streamId = 0;
  start->location = SegmentLocation("http://h/a/v0_seg3.ts", "v0_seg3.ts");
  EXPECT_EQ(m.post(start), "DownloadFragment");
  std::shared_ptr<Transfer> video = c.slot(0).transfer;
  ASSERT_TRUE(video);
  ASSERT_TRUE(c.slot(0).active);
  const int cancelsBefore = m.channels[0]->cancels;

  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 3000;
  EXPECT_EQ(m.post(seek), "AEnsureCancelled");
  EXPECT_EQ(m.channels[0]->cancels, cancelsBefore + 1) << "the video download is cancelled";
  EXPECT_EQ(m.state(), "CancellingState->TuningState");
  EXPECT_EQ(m.post(std::make_shared<ECheckCancelCompletion>()), "");
  EXPECT_EQ(m.state(), "CancellingState->TuningState") << "it waits for slot 0";
  // The cancelled transfer reports: the wait ends and positioning restarts.
  video->onComplete(-1, 0);
  auto failed = std::dynamic_pointer_cast<EFragmentTransferFailed>(m.queue.posted.back().event);
  ASSERT_TRUE(failed);
  EXPECT_EQ(m.post(failed), "RestartPositioning");
  EXPECT_EQ(m.state(), "TuningState");
  // A second report of the same transfer (late, after the slot let it go) is dropped.
  auto late = std::make_shared<EFragmentTransferComplete>();
  late->transferId = 0;
  late->source = video.get();
  EXPECT_EQ(m.post(late), "");
  EXPECT_EQ(m.state(), "TuningState");
}

TEST(SessionTransfers, TheCheckOfARunningTransferIsRearmedAndEndsWithIt) {
  MachineWithChannel m;
  m.post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8"));
  ASSERT_EQ(m.queue.posted.size(), 1u);
  EXPECT_EQ(m.queue.posted[0].event->name(), "ETimeoutCheck");
  EXPECT_EQ(m.queue.posted[0].delay, 2000);
  m.queue.posted.clear();
  EXPECT_EQ(m.post(std::make_shared<ETimeoutCheck>(0)), "CheckTimeout");
  ASSERT_EQ(m.queue.posted.size(), 1u);
  // The recording queue's clock stands at 0: 15000 ms left, so the next check in 2000.
  EXPECT_EQ(m.queue.posted[0].delay, 2000);
  m.context().slot(0).active = false;
  m.queue.posted.clear();
  EXPECT_EQ(m.post(std::make_shared<ETimeoutCheck>(0)), "") << "an ended transfer is not checked";
}

}  // namespace
