// The player's GStreamer set-up against a cached registry that another program wrote with
// none of the system plug-ins (as GStreamer's own tool writes it with an empty plug-in path):
// the registry is not updated at start, so without a rescan no pipeline could be built.
#include "player/GstSetup.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PlayerProcess.h"

namespace {

using playertest::runToEnd;

std::string homePath(const char* name) {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/" + name;
}

}  // namespace

TEST(GstRegistry, ARegistryWithoutTheSystemElementsIsScannedAgain) {
  const std::string registry = homePath("stale-registry.bin");
  // A whole registry first; then a program whose plug-in path holds nothing scans it again
  // and saves what it found: the static elements alone.
  ASSERT_EQ(0, runToEnd({"GST_REGISTRY=" + registry, "gst-inspect-1.0", "coreelements"}));
  ASSERT_EQ(0, runToEnd({"GST_REGISTRY=" + registry, "GST_PLUGIN_SYSTEM_PATH=/nonexistent",
                         "GST_PLUGIN_PATH=", "gst-inspect-1.0"}));
  // The cached registry really lacks them when it is not brought up to date.
  ASSERT_NE(0, runToEnd({"GST_REGISTRY=" + registry, "GST_REGISTRY_UPDATE=no", "gst-inspect-1.0",
                         "appsink"}));

  setenv("GST_REGISTRY", registry.c_str(), 1);
  ASSERT_TRUE(player::initGstreamer());
  EXPECT_TRUE(player::systemElementsRegistered());
  for (const char* name : {"appsink", "fakesink", "audioconvert", "audioresample", "volume"}) {
    GstElement* element = gst_element_factory_make(name, nullptr);
    EXPECT_NE(nullptr, element) << name;
    if (element) gst_object_unref(gst_object_ref_sink(element));
  }
}
