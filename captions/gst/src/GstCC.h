// The caption element's registration, for the plug-in entry.
#pragma once

#include <gst/gst.h>

// Registers the type "GstCC" as the element "CC" (rank none).
gboolean gst_cc_plugin_init(GstPlugin* plugin);
