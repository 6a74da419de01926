// The element's lock: properties set from another thread while buffers flow, a bus sync
// handler that sets a property when "CC-Avail" is posted, and the caption model outliving the
// element in the buffers the sink still holds.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CaptionPipeline.h"
#include "CaptionTestSupport.h"
#include "captions/CaptionElementNames.h"
#include "captions/CaptionModel.h"

namespace {

namespace cn = captionnames;
using captiongst::CaptionPipeline;
using captiontest::control;
using captiontest::join;
using captiontest::textPairs;
using Bytes = std::vector<uint8_t>;

std::vector<Bytes> captionBuffers(const std::string& text) {
  std::vector<Bytes> out;
  for (const captiontest::Pair& x :
       join({control(0x14, 0x20), control(0x14, 0x2E), control(0x14, 0x70), textPairs(text),
             control(0x14, 0x2F)}))
    out.push_back(captiontest::ga94Pair(1, x.first, x.second));
  return out;
}

TEST(Concurrency, PropertiesSetFromAnotherThreadWhileBuffersFlow) {
  CaptionPipeline p({.player = 2, .enable = true, .permitted = true});
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread player([&] {
    // What the player does from its own threads: service changes, enabling, rechecks,
    // accumulate mode, availability reads.
    for (guint i = 0; !done.load(); ++i) {
      g_object_set(p.cc(), cn::kServiceId, 1 + i % 4, nullptr);
      g_object_set(p.cc(), cn::kServiceType, i % 5 != 0 ? TRUE : FALSE, nullptr);
      g_object_set(p.cc(), cn::kEnable, i % 7 != 0 ? TRUE : FALSE, nullptr);
      g_object_set(p.cc(), cn::kRecheckAvail, TRUE, cn::kAccumMode, i % 2 ? TRUE : FALSE, nullptr);
      gint present = 0;
      g_object_get(p.cc(), cn::k608Present, &present, nullptr);
      EXPECT_TRUE(present >= 0 && present <= 2);
      rounds.fetch_add(1);
    }
  });
  for (int n = 0; n < 40; ++n) {
    for (const Bytes& b : captionBuffers("Line " + std::to_string(n))) p.push(b);
    p.push(captiontest::ga94({{0xFF, 0x02, 0x21}, {0xFE, 0x20, 0x41}}));
    if (n % 8 == 0) p.sync();
  }
  p.sync();
  done = true;
  player.join();
  EXPECT_GT(rounds.load(), 0);
  EXPECT_GT(p.pushes(), 0);
}

TEST(Concurrency, ABusSyncHandlerMaySetAPropertyWhenCcAvailArrives) {
  CaptionPipeline p({.player = 5, .permitted = true});
  std::atomic<int> handled{0};
  // The handler runs on the streaming thread that posts the message, inside the chain of the
  // buffer that changed the availability.
  p.onAvail([&](GstElement* cc) {
    g_object_set(cc, cn::kRecheckAvail, TRUE, nullptr);
    handled.fetch_add(1);
  });
  for (int i = 0; i < 5; ++i) p.pushAndSync(captiontest::ga94Pair(1, 0x14, 0x2C));
  // Each recheck made the availability unknown again, so every buffer posted.
  EXPECT_EQ(5, handled.load());
  EXPECT_EQ(5u, p.avails().size());
}

struct Held {
  std::mutex lock;
  std::vector<GstBuffer*> buffers;
};

GstPadProbeReturn holdBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* held = static_cast<Held*>(data);
  std::lock_guard<std::mutex> hold(held->lock);
  held->buffers.push_back(gst_buffer_ref(GST_PAD_PROBE_INFO_BUFFER(info)));
  return GST_PAD_PROBE_OK;
}

void elementGone(gpointer data, GObject*) { static_cast<std::atomic<bool>*>(data)->store(true); }

TEST(Lifetime, TheModelOutlivesTheElementInTheBuffersTheSinkStillHolds) {
  Held held;
  std::atomic<bool> gone{false};
  {
    CaptionPipeline p({.enable = true, .queued = 5});
    g_object_weak_ref(G_OBJECT(p.cc()), elementGone, &gone);
    // Paint-on into window 0; what that pushes is taken from the sink.
    for (const captiontest::Pair& x : join({control(0x14, 0x29), control(0x14, 0x70)}))
      p.push(captiontest::ga94Pair(1, x.first, x.second));
    p.sync();
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.sink()), 0))
      gst_sample_unref(sample);
    GstPad* sinkPad = gst_element_get_static_pad(p.sink(), "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, holdBuffer, &held, nullptr);
    gst_object_unref(sinkPad);
    // Five pairs of characters: five changes of the model, which "ccsink" queues for nobody.
    for (const captiontest::Pair& x : textPairs("abcdefghij"))
      p.push(captiontest::ga94Pair(1, x.first, x.second));
    p.sync();
    {
      std::lock_guard<std::mutex> hold(held.lock);
      ASSERT_EQ(5u, held.buffers.size());
    }
    p.tearDown();  // the sink drops its queue, the element goes
  }
  EXPECT_TRUE(gone.load());
  // Every buffer still reads the model, which its last reference frees.
  for (GstBuffer* buffer : held.buffers) {
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    ASSERT_EQ(sizeof(CaptionModel), map.size);
    EXPECT_EQ("abcdefghij", captiontest::modelText(*reinterpret_cast<CaptionModel*>(map.data)));
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
  }
}

}  // namespace
