#pragma once
// The plug-in side of one embed element. The host calls the virtual operations on the main
// thread; PostMessage may be called from any thread.

#include <cstdint>

#include "platform/pepper/cpp/Var.h"
#include "platform/pepper/cpp/View.h"

namespace pp {

class Graphics3D;
class Graphics3DClient;

class Instance {
 public:
  explicit Instance(PP_Instance instance);
  virtual ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  PP_Instance pp_instance() const { return instance_; }

  // The embed element's attributes; false discards the instance.
  virtual bool Init(uint32_t argc, const char* argn[], const char* argv[]);
  // The view form; the default calls the rectangle form with the view's position and clip.
  virtual void DidChangeView(const View& view);
  virtual void DidChangeView(const Rect& position, const Rect& clip);
  virtual void DidChangeFocus(bool has_focus);
  virtual bool HandleInputEvent(PP_Resource event);         // default false
  virtual bool HandleDocumentLoad(PP_Resource url_loader);  // default false
  virtual void HandleMessage(const Var& message);

  // Makes the context the instance's picture (a null context unbinds).
  bool BindGraphics(const Graphics3D& graphics);
  // Queues a message for the page; any thread.
  void PostMessage(const Var& message);

  // The instance's 3D client, told when its context is lost (null: none).
  Graphics3DClient* graphics_3d_client() const { return graphics_3d_client_; }

 private:
  friend class Graphics3DClient;
  PP_Instance instance_;
  Graphics3DClient* graphics_3d_client_ = nullptr;
};

// What a constructor that names its instance takes: an instance object or its id.
class InstanceHandle {
 public:
  InstanceHandle(const Instance* instance)  // NOLINT(runtime/explicit)
      : instance_(instance ? instance->pp_instance() : 0) {}
  explicit InstanceHandle(PP_Instance instance) : instance_(instance) {}
  PP_Instance pp_instance() const { return instance_; }

 private:
  PP_Instance instance_;
};

}  // namespace pp
