#include "player/GstSetup.h"

#include <dlfcn.h>
#include <gst/gst.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/TsanHandOver.h"

namespace player {

namespace {

// The plug-ins the player loads by file from its own folder; GStreamer finds the rest of
// what it needs (core elements, app, audio conversion, volume, the audio sink) in the system
// folder.
const char* const kPluginFiles[] = {"Fennick", "Wendric"};

// The elements of the system folder that every pipeline of the player builds with.
const char* const kSystemElements[] = {"appsink", "fakesink", "audioconvert", "audioresample",
                                       "volume"};

std::mutex pluginsLock;
GList* loadedPlugins = nullptr;

void discardLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// A bin that finishes an asynchronous change towards a higher target continues it on a
// thread of GStreamer's pool, handed over through GLib's queue, which ThreadSanitizer cannot
// see: that thread's first lock of the bin's state lock looked unordered with the lock's
// creation. In a ThreadSanitizer build the hand-over is told to it: the player releases each
// top-level pipeline once built (GstPlayerPipeline::open), and the continuation acquires it
// when it announces itself in the bin's debug log, before it takes the lock. Elsewhere this
// is nothing.
#ifdef SENTRAVA_TSAN_BUILD
void takeContinuationOver(GstDebugCategory*, GstDebugLevel, const gchar*, const gchar* function,
                          gint, GObject* object, GstDebugMessage*, gpointer) {
  if (object && function && std::strcmp(function, "gst_bin_continue_func") == 0)
    sentrava::platform::takeOver(object);
}
void tellContinuationHandOvers() {
  gst_debug_add_log_function(takeContinuationOver, nullptr, nullptr);
  GstDebugLevel level = GST_LEVEL_NONE;
  GSList* categories = gst_debug_get_all_categories();
  for (GSList* c = categories; c; c = c->next) {
    GstDebugCategory* category = static_cast<GstDebugCategory*>(c->data);
    if (std::strcmp(gst_debug_category_get_name(category), "bin") == 0)
      level = gst_debug_category_get_threshold(category);
  }
  g_slist_free(categories);
  if (level < GST_LEVEL_DEBUG) gst_debug_set_threshold_for_name("bin", GST_LEVEL_DEBUG);
}
#else
void tellContinuationHandOvers() {}
#endif

}  // namespace

void setGstEnvironment() {
  setenv("GST_PLUGIN_SYSTEM_PATH", SENTRAVA_GST_PLUGIN_SYSTEM_PATH, 1);
  setenv("GST_PLUGIN_PATH", "", 1);
  setenv("GST_REGISTRY_UPDATE", "no", 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
}

bool initGstreamer() {
  setGstEnvironment();
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    g_clear_error(&error);
    return false;
  }
  gst_debug_remove_log_function(gst_debug_log_default);
  g_log_set_default_handler(discardLog, nullptr);
  // The registry is not brought up to date at start (GST_REGISTRY_UPDATE=no, which also
  // disables gst_update_registry), so a cached registry that another program wrote with fewer
  // plug-ins would leave the pipelines without their elements: then the system folder is
  // scanned into it once.
  if (!systemElementsRegistered())
    gst_registry_scan_path(gst_registry_get(), SENTRAVA_GST_PLUGIN_SYSTEM_PATH);
  tellContinuationHandOvers();
  // GStreamer's tasks (the element's pads, a bin's continuations) run on threads of GLib's
  // shared pool, which keeps idle ones up to 15 s, carrying the names of the threads that
  // made them (plr-machine) or of their last task (demux:src): a player's threads outlived it.
  // An idle pool thread now ends half a second after its last task (GLib's own wait).
  g_thread_pool_set_max_unused_threads(0);
  return true;
}

void releaseIdleThreads() { g_thread_pool_stop_unused_threads(); }

bool systemElementsRegistered() {
  for (const char* name : kSystemElements) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) return false;
    gst_object_unref(factory);
  }
  return true;
}

std::string libraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash);
}

std::vector<std::string> loadGstPlugins(const std::string& folder) {
  std::vector<std::string> loaded;
  if (folder.empty()) return loaded;
  std::lock_guard<std::mutex> hold(pluginsLock);
  for (const char* name : kPluginFiles) {
    std::string path = folder + "/lib" + name + ".so";
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(path.c_str(), &error);
    g_clear_error(&error);
    if (plugin) {
      loadedPlugins = g_list_prepend(loadedPlugins, plugin);
      loaded.emplace_back(name);
    }
  }
  return loaded;
}

std::vector<std::string> loadGstPlugins() { return loadGstPlugins(libraryFolder()); }

void releaseLoadedPlugins() {
  std::lock_guard<std::mutex> hold(pluginsLock);
  gst_plugin_list_free(loadedPlugins);
  loadedPlugins = nullptr;
}

bool setUpGstreamerOnce() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = initGstreamer();
    if (ready) loadGstPlugins();
  });
  return ready;
}

}  // namespace player
