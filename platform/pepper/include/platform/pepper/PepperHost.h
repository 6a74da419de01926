#pragma once
// A small Pepper host: it loads a plug-in module, makes instances of it for embed elements,
// hands them view changes and page messages, collects the messages they post, runs their
// main-thread tasks and backs their 3D contexts with EGL and GL ES 2 (Mesa; surfaceless, or a
// pbuffer where the surfaceless platform is missing: no X server either way).
//
// The thread that makes the host is the module's main thread: every call below is made on it,
// except that instances post messages and the host's clock is read from any thread. One host
// lives in a process at a time (the interface records are plain functions).
//
// Each 3D context draws into a framebuffer object of its own the size of the context; GL
// framebuffer 0 of the plug-in is that object. SwapBuffers finishes the drawing and completes
// on the next turn of the main loop, so a draw loop paced by swaps draws once a turn.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pepper/Interfaces.h"

namespace sentrava::pepper {

class PepperHost {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // One TexImage2D or TexSubImage2D the plug-in made, with the unpack alignment in force.
  struct TextureUpload {
    bool sub = false;           // TexSubImage2D
    GLenum internalFormat = 0;  // TexImage2D only
    GLenum format = 0;
    GLenum type = 0;
    GLsizei width = 0;
    GLsizei height = 0;
    GLint unpackAlignment = 4;
  };

  PepperHost();
  // Destroys the instances left, completes what waits, shuts the module down, closes it.
  ~PepperHost();
  PepperHost(const PepperHost&) = delete;
  PepperHost& operator=(const PepperHost&) = delete;

  // --- the module ---------------------------------------------------------------------------
  // Opens the library (platform::openLibrary), finds PPP_InitializeModule, PPP_GetInterface and
  // PPP_ShutdownModule and initialises the module; false (error() says why) when a step fails
  // or initialisation does not answer PP_OK.
  bool load(const std::string& libraryPath);
  // The same for a module linked into this program.
  bool attach(PP_InitializeModule_Func initialize, PP_GetInterface_Func getInterface,
              PP_ShutdownModule_Func shutdown);
  // PPP_ShutdownModule (after the instances are gone) and the library's close.
  void unload();
  const std::string& error() const;
  int32_t initializeResult() const;
  // The module's interface record of that name, or null.
  const void* pluginInterface(const std::string& name) const;

  // --- what the host offers (set before the module or the instance that should see it) ----
  // The host answers null for this interface. Without "PPB_OpenGLES2;1.0" the host has no GL:
  // it makes no 3D contexts either.
  void withholdInterface(const std::string& name);
  // Every 3D context creation fails.
  void failContextCreation(bool fail);
  // What GetString(GL_EXTENSIONS) answers (nullopt: Mesa's own string).
  void setExtensions(std::optional<std::string> extensions);
  // The clock of PPB_Core's GetTimeTicks (seconds); null brings back CLOCK_MONOTONIC. The
  // function is called from any thread.
  void setTimeTicks(std::function<double()> ticks);
  // How often GetTimeTicks has been called.
  uint64_t timeTicksReads() const;

  // --- instances ------------------------------------------------------------------------------
  // A new instance with the embed element's attributes; 0 when the module refused it.
  PP_Instance createInstance(const Attributes& attributes);
  void destroyInstance(PP_Instance instance);
  // A view change: the element's position rectangle and its clip.
  void changeView(PP_Instance instance, PP_Rect position, PP_Rect clip);
  void changeView(PP_Instance instance, int32_t width, int32_t height);
  // A page message: a string, or any other var (an int, undefined).
  void sendMessage(PP_Instance instance, const std::string& text);
  void sendMessage(PP_Instance instance, PP_Var value);
  // Loses the instance's bound context (its GL calls and swaps fail from now on) and tells the
  // instance through PPP_Graphics_3D.
  void loseContext(PP_Instance instance);

  // The messages an instance posted, in order (strings as they are; other kinds as "<int N>",
  // "<undefined>", ...). Any thread may have posted them.
  std::vector<std::string> messages(PP_Instance instance) const;
  size_t messageCount(PP_Instance instance) const;
  void clearMessages(PP_Instance instance);

  // --- the main loop --------------------------------------------------------------------------
  // Queues a task for the main thread (any thread), after `delay` at the earliest.
  void post(std::function<void()> task,
            std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Runs the tasks that were due when the turn began; returns how many ran.
  size_t runTurn();
  // Runs turns until `done` holds (checked before each turn); between idle turns it waits a
  // little for other threads. False after `limit` (a hang guard, never a measure).
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Runs turns until the instance has posted `count` messages.
  bool runUntilMessages(PP_Instance instance, size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

  // --- 3D contexts ------------------------------------------------------------------------------
  // The context bound to the instance (0: none).
  PP_Resource boundGraphics(PP_Instance instance) const;
  // The bound context's picture as RGBA bytes, rows from the top (the area's top-left corner
  // is (x, y) from the picture's top-left corner); empty without a context.
  std::vector<uint8_t> readPixels(PP_Instance instance, int32_t x, int32_t y, int32_t width,
                                  int32_t height);
  std::vector<uint8_t> readPixels(PP_Instance instance);  // the whole picture
  // The size of the bound context's picture.
  PP_Size pictureSize(PP_Instance instance) const;
  // Swaps completed on the bound context.
  uint64_t swapCount(PP_Instance instance) const;
  // Uploads made on the instance's contexts, old and current, in order.
  std::vector<TextureUpload> uploads(PP_Instance instance) const;
  void clearUploads(PP_Instance instance);
  // 3D contexts made so far, and those alive.
  int contextsCreated() const;
  int contextsAlive() const;
  // GetString(GL_RENDERER) and Mesa's GL_EXTENSIONS (empty before the first context).
  std::string renderer() const;
  std::string mesaExtensions() const;

  // The host interface of that name as a module would get it (null when withheld or unknown).
  const void* browserInterface(const char* name) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sentrava::pepper
