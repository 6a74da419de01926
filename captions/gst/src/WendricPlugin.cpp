// The caption plug-in libWendric.so: one element, "CC". The player loads it by file name; the
// loader looks the description up by the library's name (gst_plugin_Wendric_get_desc).
#include "GstCC.h"

#define PACKAGE "sentrava"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, Wendric, "Closed-caption element",
                  gst_cc_plugin_init, "1.0", "Proprietary", "sentrava", "Sentrava")
