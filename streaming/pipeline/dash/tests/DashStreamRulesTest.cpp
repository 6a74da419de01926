// The DASH stream's failure rules as a table: what a failed transfer leads to and whether its
// status is raised.

#include <gtest/gtest.h>

#include "dash/DashStream.h"

namespace {

using namespace orbel::abr;

TEST(DashFailureRules, EachFailureLeadsToItsAction) {
  struct Case {
    const char* name;
    DashFailureInput in;
    DashFailureAction action;
  };
  auto input = [](bool media, bool dynamic, int32_t status, bool n, bool n1) {
    DashFailureInput in;
    in.media = media;
    in.dynamic = dynamic;
    in.status = status;
    in.listsNumber = n;
    in.listsNext = n1;
    return in;
  };
  DashFailureInput trick = input(true, true, 404, true, true);
  trick.trickPlay = true;
  DashFailureInput trickOff = trick;
  trickOff.trickPlayEnabled = false;
  DashFailureInput mode3 = input(true, false, 404, true, true);
  mode3.deliveryMode = 3;
  const Case cases[] = {
      {"static 404 skips", input(true, false, 404, false, false), DashFailureAction::kSkip},
      {"static 500 skips", input(true, false, 500, true, true), DashFailureAction::kSkip},
      {"dynamic 503 skips", input(true, true, 503, false, false), DashFailureAction::kSkip},
      {"dynamic 404, n listed", input(true, true, 404, true, false), DashFailureAction::kSkip},
      {"dynamic 404, n+1 listed", input(true, true, 404, false, true), DashFailureAction::kSkip},
      {"dynamic 404, neither", input(true, true, 404, false, false),
       DashFailureAction::kRefreshAndRetry},
      {"index or init retried", input(false, false, 404, true, true), DashFailureAction::kRetry},
      {"dynamic trick 404", trick, DashFailureAction::kEndPending},
      {"dynamic trick 404, trick play off", trickOff, DashFailureAction::kEndOfStream},
      {"a skip in delivery mode 3 asks again", mode3, DashFailureAction::kRetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dashFailureAction(c.in), c.action);
  }
}

TEST(DashFailureRules, OnlyStaticFailuresBeyondTheSilentCodesAreRaised) {
  struct Case {
    int32_t code;
    bool media;
    bool dynamic;
    int32_t result;
    int32_t status;
    bool reported;
  } cases[] = {
      {16, true, false, -1, 404, false}, {22, true, false, -1, 504, false},
      {-1, true, false, 7, 0, false},    {21, true, false, -1, 403, true},
      {16, false, false, -1, 404, true},  // an index or initialisation segment
      {21, true, true, -1, 403, false},   // a dynamic presentation raises nothing
      {22, true, false, -1, 200, false},  // a status below 300 is not a failure to raise
      {20, true, false, -5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.status);
    EXPECT_EQ(dashReportsFailure(c.code, c.media, c.dynamic, c.result, c.status), c.reported);
  }
}

}  // namespace
