// The downloads marker with two engines in one process: the file (the oracle, as the
// monitor's own FlagFile sees it) exists exactly while either holds it.
#include "server/transfer/DownloadsMarker.h"

#include "rpc/FlagFile.h"
#include "rpc/MarkerNames.h"

#include <gtest/gtest.h>

namespace {

bool monitorSees(const std::string& brand) {
  return FlagFile(brand, markernames::kDownloadsMarker).exists();
}

TEST(DownloadsMarker, OneEnginesEndDoesNotDeleteTheOthersMarker) {
  varn::DownloadsMarker base("twoengines"), variant("twoengines");
  EXPECT_FALSE(monitorSees("twoengines"));
  base.hold(true);
  EXPECT_TRUE(monitorSees("twoengines"));
  variant.hold(true);
  base.hold(false);
  EXPECT_TRUE(monitorSees("twoengines"));  // the variant still downloads
  EXPECT_EQ(1, varn::DownloadsMarker::holders(base.path()));
  variant.hold(false);
  EXPECT_FALSE(monitorSees("twoengines"));
}

TEST(DownloadsMarker, RepeatedHoldsCountOnce) {
  varn::DownloadsMarker engine("repeated");
  engine.hold(true);
  engine.hold(true);
  EXPECT_EQ(1, varn::DownloadsMarker::holders(engine.path()));
  engine.hold(false);
  engine.hold(false);
  EXPECT_EQ(0, varn::DownloadsMarker::holders(engine.path()));
  EXPECT_FALSE(monitorSees("repeated"));
}

TEST(DownloadsMarker, ConstructionDeletesOnlyALeftOverMarker) {
  ASSERT_TRUE(FlagFile("leftover", markernames::kDownloadsMarker).set());
  varn::DownloadsMarker first("leftover");
  EXPECT_FALSE(monitorSees("leftover"));  // left by an earlier run
  first.hold(true);
  varn::DownloadsMarker second("leftover");  // made while the first downloads
  EXPECT_TRUE(monitorSees("leftover"));
}

TEST(DownloadsMarker, DestructionLetsGo) {
  {
    varn::DownloadsMarker engine("destroyed");
    engine.hold(true);
    EXPECT_TRUE(monitorSees("destroyed"));
  }
  EXPECT_FALSE(monitorSees("destroyed"));
}

}  // namespace
