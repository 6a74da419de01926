// The process-wide GStreamer set-up of the player library, run once before the first player.
#pragma once

#include <string>
#include <vector>

namespace player {

// GST_PLUGIN_SYSTEM_PATH = Debian's plug-in folder, GST_PLUGIN_PATH = "",
// GST_REGISTRY_UPDATE = GST_REGISTRY_FORK = "no". GST_REGISTRY is left as the caller set it.
void setGstEnvironment();
// setGstEnvironment, gst_init_check, GStreamer's and GLib's default logging silenced; when
// the registry lacks the system elements the pipelines need, the plug-in folders are scanned.
bool initGstreamer();
// Whether the registry holds the system elements every pipeline of the player builds with.
bool systemElementsRegistered();
// The folder of the library file holding this code (no trailing slash); empty when unknown.
std::string libraryFolder();
// Loads the streaming and caption plug-ins ("Fennick", "Wendric") from `folder` by file; the
// names of the plug-ins that loaded.
std::vector<std::string> loadGstPlugins(const std::string& folder);
std::vector<std::string> loadGstPlugins();
// Releases the list of loaded plug-ins (they stay registered).
void releaseLoadedPlugins();
// initGstreamer then loadGstPlugins, once per process; the answer of the first attempt.
bool setUpGstreamerOnce();
// Ends the idle threads of GLib's shared pool now (with no player left, none has work).
void releaseIdleThreads();

}  // namespace player
