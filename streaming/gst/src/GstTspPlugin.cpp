// The plug-in library: one element, "TSP". The loader looks the description up by the
// library's file name (gst_plugin_Fennick_get_desc), which hands out the one this defines.
#include "GstTsp.h"

#define PACKAGE "gstreamer"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, TSP, "Transport-stream processor",
                  gst_tsp_plugin_init, "0.10.23.3", "LGPL", "gstreamer", "Unknown package origin")

extern "C" GST_PLUGIN_EXPORT const GstPluginDesc* gst_plugin_Fennick_get_desc(void) {
  return gst_plugin_TSP_get_desc();
}
