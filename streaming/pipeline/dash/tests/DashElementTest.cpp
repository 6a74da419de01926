// The streaming element "TSP" itself, loaded from the plug-in file as the player loads it (the
// plug-in carries our engine, demux and decoders; nothing of them is linked here), plays
// ffmpeg's DASH presentation of two transport-stream segments from the test origin, asked for
// without the fragmented-MP4 kind: every picture on "src" (I420) is ffmpeg's yuv420p decode of
// the segments joined, in order, and the video pad ends.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DashTransportStream.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "gsttsp/TspEntries.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr GstClockTime kWait = 60 * GST_SECOND;  // against a hang, never a measure

// The element and an appsink on each of its pads (pictures, sound, captions), none of them
// keeping time: the pictures come as fast as the element makes them.
struct ElementPipeline {
  ElementPipeline() {
    pipeline = gst_pipeline_new(nullptr);
    tsp = gst_element_factory_make("TSP", "demux");
    if (tsp == nullptr) return;
    gst_bin_add(GST_BIN(pipeline), tsp);
    const char* pads[3] = {"src", "src2", "src3"};
    for (int i = 0; i < 3; ++i) {
      sinks[i] = gst_element_factory_make("appsink", nullptr);
      g_object_set(sinks[i], "sync", FALSE, nullptr);
      if (i == 2) g_object_set(sinks[i], "async", FALSE, nullptr);  // no caption to preroll
      gst_bin_add(GST_BIN(pipeline), sinks[i]);
      linked = linked && gst_element_link_pads(tsp, pads[i], sinks[i], "sink");
    }
  }
  ~ElementPipeline() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  TspEntryTable* entries() const {
    return static_cast<TspEntryTable*>(g_object_get_data(G_OBJECT(tsp), TSP_ENTRY_TABLE_KEY));
  }
  GstElement* pipeline = nullptr;
  GstElement* tsp = nullptr;
  GstElement* sinks[3] = {nullptr, nullptr, nullptr};
  bool linked = true;
};

TEST(DashElement, TransportStreamSegmentsPlayThroughTheElementToFfmpegsPictures) {
  gst_init(nullptr, nullptr);
  const char* file = std::getenv("DASH_ELEMENT_PLUGIN");
  ASSERT_NE(file, nullptr);
  GError* error = nullptr;
  GstPlugin* plugin = gst_plugin_load_file(file, &error);
  ASSERT_NE(plugin, nullptr) << (error != nullptr ? error->message : file);
  gst_object_unref(plugin);

  const std::string mpd = dashtest::makeTransportStreamMpd();
  ASSERT_FALSE(mpd.empty());
  Bytes joined;
  for (const char* segment : {"dash-ts/seg-1.ts", "dash-ts/seg-2.ts"}) {
    const Bytes b = enginetest::readFile(enginetest::fixturePath(segment));
    ASSERT_FALSE(b.empty()) << segment;
    joined.insert(joined.end(), b.begin(), b.end());
  }
  const std::string pictures = enginetest::writeTempFile({}, ".yuv");
  enginetest::runProgram({"ffmpeg", "-v", "error", "-y", "-i",
                          enginetest::writeTempFile(joined, ".ts"), "-map", "0:v", "-pix_fmt",
                          "yuv420p", "-f", "rawvideo", pictures});
  const Bytes theirs = enginetest::readFile(pictures);
  constexpr size_t kPictureBytes = 160 * 120 * 3 / 2;
  ASSERT_FALSE(theirs.empty());
  ASSERT_EQ(theirs.size() % kPictureBytes, 0u);

  enginetest::OriginServer origin(enginetest::fixturesRoot());
  ASSERT_TRUE(origin.running());
  ElementPipeline p;
  ASSERT_NE(p.tsp, nullptr);
  ASSERT_TRUE(p.linked);
  g_object_set(p.tsp, "colorspace_output", int(TSP_COLOUR_I420), nullptr);
  TspEntryTable* entries = p.entries();
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->setUrl(p.tsp, origin.url(mpd + "?abrmode=vod").c_str()), 1);
  ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  size_t got = 0;
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.sinks[0]), kWait)) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const size_t at = got * kPictureBytes;
      EXPECT_TRUE(map.size == kPictureBytes && at + kPictureBytes <= theirs.size() &&
                  std::equal(map.data, map.data + map.size, theirs.begin() + long(at)))
          << "picture " << got << " of " << map.size << " bytes";
      gst_buffer_unmap(buffer, &map);
    }
    ++got;
    gst_sample_unref(sample);
  }
  EXPECT_EQ(got, theirs.size() / kPictureBytes);
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[0])));
  entries->setEndOfStream(p.tsp, 1);
}

}  // namespace
