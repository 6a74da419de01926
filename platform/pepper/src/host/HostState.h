#pragma once
// The inside of PepperHost, shared by its source files: the module, instances, vars, resources, the
// main loop and the 3D contexts over EGL.

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/pepper/PepperHost.h"

namespace sentrava::pepper {

// One 3D context: an EGL context (with a 1 x 1 pbuffer where the display is not surfaceless)
// and the framebuffer object it draws into.
struct HostContext {
  PP_Resource resource = 0;
  PP_Instance instance = 0;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  GLuint framebuffer = 0;
  GLuint colour = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool alpha = false;
  bool lost = false;
  GLint unpackAlignment = 4;
  // The swap in flight: its callback and the number that names it.
  bool swapPending = false;
  PP_CompletionCallback swapCallback{nullptr, nullptr, 0};
  uint64_t swapNumber = 0;
  uint64_t swaps = 0;
};

struct HostView {
  PP_Rect rect{{0, 0}, {0, 0}};
  PP_Rect clip{{0, 0}, {0, 0}};
};

struct HostResource {
  int refs = 1;
  std::unique_ptr<HostContext> gl;
  std::unique_ptr<HostView> view;
};

struct HostInstance {
  PP_Resource bound = 0;
  std::vector<PepperHost::TextureUpload> uploads;
};

struct HostTask {
  std::chrono::steady_clock::time_point due;
  std::function<void()> run;
};

struct PepperHost::State {
  std::thread::id mainThread = std::this_thread::get_id();

  // The module.
  void* library = nullptr;
  PP_InitializeModule_Func initialize = nullptr;
  PP_GetInterface_Func getInterface = nullptr;
  PP_ShutdownModule_Func shutdown = nullptr;
  bool initialised = false;
  int32_t initializeResult = PP_ERROR_FAILED;
  std::string error;
  PP_Module moduleId = 1;

  // What is offered.
  std::set<std::string> withheld;
  bool failContexts = false;
  std::optional<std::string> extensions;

  // The clock.
  mutable std::mutex clockMutex;
  std::function<double()> ticks;
  std::atomic<uint64_t> tickReads{0};

  // Vars (any thread).
  std::mutex varMutex;
  std::map<int64_t, std::pair<std::string, int>> strings;  // text, references
  int64_t nextString = 1;

  // Instances and their messages (messages from any thread).
  std::map<PP_Instance, HostInstance> instances;
  PP_Instance nextInstance = 1;
  mutable std::mutex messageMutex;
  std::map<PP_Instance, std::vector<std::string>> messages;
  std::set<PP_Instance> accepting;  // instances that may post

  // Resources (main thread).
  std::map<PP_Resource, HostResource> resources;
  PP_Resource nextResource = 1;
  int contextsCreated = 0;

  // The main loop (posts from any thread).
  std::mutex taskMutex;
  std::condition_variable taskAdded;
  std::deque<HostTask> tasks;

  // EGL.
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool surfaceless = false;
  bool eglReady = false;
  EGLContext current = EGL_NO_CONTEXT;
  std::string renderer;
  std::string mesaExtensions;

  bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
  HostContext* context(PP_Resource resource);
  // The context, made current, or null (unknown, lost, or off the main thread).
  HostContext* enter(PP_Resource resource);
  bool makeCurrent(HostContext& c);
  bool startEgl();
  void stopEgl();
  PP_Resource createContext(PP_Instance instance, const int32_t* attributes);
  void destroyContext(HostContext& c);
  bool sizePicture(HostContext& c, int32_t width, int32_t height);
  void postTask(std::function<void()> run, std::chrono::milliseconds delay);
  void release(PP_Resource resource);
  std::string describe(const PP_Var& var);
  PP_Var makeString(const char* data, uint32_t length);
};

// The one host of the process (null when none).
PepperHost::State* hostState();
void setHostState(PepperHost::State* state);

// The host's records of the browser interfaces.
const void* browserInterfaceRecord(const char* name);
// The GL ES 2 record (HostGL.cpp).
const PPB_OpenGLES2* gles2Record();

}  // namespace sentrava::pepper
