// The plug-in library: one element, "TSP". The loader looks the description up by the
// library's file name (gst_plugin_Fennick_get_desc), which hands out the one this defines.
#include "GstTsp.h"
#include "bridge/SelectingAbrEngine.h"
#include "tsp/DecoderWrappers.h"
#include "tsp/TsDemuxSteps.h"

#define PACKAGE "gstreamer"

namespace {

// The library's sessions play streams: the demux steps, the decoder feeding and the
// process's decoders behind the processor seam; local files come from the stand-in file
// engine, every other address from the adaptive-streaming engine.
gboolean fennickPluginInit(GstPlugin* plugin) {
  setTspProcessorFactory(
      [] { return orbel::tsp::makeStreamingProcessorParts(orbel::tsp::wrappedDecoderTables()); });
  installSelectingAbrEngine();
  return gst_tsp_plugin_init(plugin);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, TSP, "Transport-stream processor",
                  fennickPluginInit, "0.10.23.3", "LGPL", "gstreamer", "Unknown package origin")

extern "C" GST_PLUGIN_EXPORT const GstPluginDesc* gst_plugin_Fennick_get_desc(void) {
  return gst_plugin_TSP_get_desc();
}
