#include "platform/pepper/cpp/Instance.h"

#include "platform/pepper/cpp/Graphics3D.h"
#include "platform/pepper/cpp/Graphics3DClient.h"
#include "platform/pepper/cpp/Module.h"

namespace pp {

Instance::Instance(PP_Instance instance) : instance_(instance) {}

Instance::~Instance() = default;

bool Instance::Init(uint32_t, const char*[], const char*[]) { return true; }

void Instance::DidChangeView(const View& view) {
  DidChangeView(view.GetRect(), view.GetClipRect());
}

void Instance::DidChangeView(const Rect&, const Rect&) {}

void Instance::DidChangeFocus(bool) {}

bool Instance::HandleInputEvent(PP_Resource) { return false; }

bool Instance::HandleDocumentLoad(PP_Resource) { return false; }

void Instance::HandleMessage(const Var&) {}

bool Instance::BindGraphics(const Graphics3D& graphics) {
  Module* module = Module::Get();
  if (!module || !module->instance_interface()) return false;
  return PP_ToBool(module->instance_interface()->BindGraphics(instance_, graphics.pp_resource()));
}

void Instance::PostMessage(const Var& message) {
  Module* module = Module::Get();
  if (module && module->messaging()) module->messaging()->PostMessage(instance_, message.pp_var());
}

Graphics3DClient::Graphics3DClient(Instance* instance) : instance_(instance) {
  if (instance_) instance_->graphics_3d_client_ = this;
}

Graphics3DClient::~Graphics3DClient() {
  if (instance_ && instance_->graphics_3d_client_ == this) instance_->graphics_3d_client_ = nullptr;
}

}  // namespace pp
