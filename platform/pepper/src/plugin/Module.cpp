#include "platform/pepper/cpp/Module.h"

#include <cstring>

#include "platform/pepper/cpp/Graphics3DClient.h"
#include "platform/pepper/cpp/Instance.h"

namespace pp {

namespace {
Module* g_module = nullptr;
}  // namespace

// The plug-in interface records: each function finds the instance object and calls it.
struct ModuleGlue {
  static Instance* find(PP_Instance instance) {
    Module* module = Module::Get();
    return module ? module->InstanceForPPInstance(instance) : nullptr;
  }

  static PP_Bool DidCreate(PP_Instance instance, uint32_t argc, const char* argn[],
                           const char* argv[]) {
    Module* module = Module::Get();
    if (!module) return PP_FALSE;
    Instance* object = module->CreateInstance(instance);
    if (!object) return PP_FALSE;
    module->instances_[instance] = object;
    if (!object->Init(argc, argn, argv)) {
      module->instances_.erase(instance);
      delete object;
      return PP_FALSE;
    }
    return PP_TRUE;
  }

  static void DidDestroy(PP_Instance instance) {
    Module* module = Module::Get();
    if (!module) return;
    auto found = module->instances_.find(instance);
    if (found == module->instances_.end()) return;
    Instance* object = found->second;
    module->instances_.erase(found);
    delete object;
  }

  static void DidChangeView(PP_Instance instance, PP_Resource view) {
    if (Instance* object = find(instance)) object->DidChangeView(View(view));
  }

  static void DidChangeFocus(PP_Instance instance, PP_Bool has_focus) {
    if (Instance* object = find(instance)) object->DidChangeFocus(PP_ToBool(has_focus));
  }

  static PP_Bool HandleDocumentLoad(PP_Instance instance, PP_Resource url_loader) {
    Instance* object = find(instance);
    return PP_FromBool(object && object->HandleDocumentLoad(url_loader));
  }

  static void HandleMessage(PP_Instance instance, PP_Var message) {
    if (Instance* object = find(instance)) object->HandleMessage(Var(message));
  }

  static PP_Bool HandleInputEvent(PP_Instance instance, PP_Resource event) {
    Instance* object = find(instance);
    return PP_FromBool(object && object->HandleInputEvent(event));
  }

  static void Graphics3DContextLost(PP_Instance instance) {
    Instance* object = find(instance);
    if (object && object->graphics_3d_client())
      object->graphics_3d_client()->Graphics3DContextLost();
  }
};

namespace {

const PPP_Instance_1_1 kInstanceInterface = {
    &ModuleGlue::DidCreate, &ModuleGlue::DidDestroy, &ModuleGlue::DidChangeView,
    &ModuleGlue::DidChangeFocus, &ModuleGlue::HandleDocumentLoad};
const PPP_Messaging_1_0 kMessagingInterface = {&ModuleGlue::HandleMessage};
const PPP_InputEvent_0_1 kInputEventInterface = {&ModuleGlue::HandleInputEvent};
const PPP_Graphics3D_1_0 kGraphics3DInterface = {&ModuleGlue::Graphics3DContextLost};

}  // namespace

Module::Module() = default;

Module::~Module() {
  if (g_module == this) g_module = nullptr;
}

Module* Module::Get() { return g_module; }

bool Module::InternalInit(PP_Module module, PPB_GetInterface get_browser_interface) {
  if (!get_browser_interface) return false;
  module_ = module;
  get_browser_interface_ = get_browser_interface;
  core_ = static_cast<const PPB_Core_1_0*>(get_browser_interface(PPB_CORE_INTERFACE_1_0));
  if (!core_) return false;
  static const char* const kVarNames[] = {PPB_VAR_INTERFACE_1_2, PPB_VAR_INTERFACE_1_1,
                                          PPB_VAR_INTERFACE_1_0};
  for (int i = 0; i < 3 && !var_; ++i) {
    var_ = get_browser_interface(kVarNames[i]);
    var_minor_ = 2 - i;
  }
  if (!var_) return false;
  instance_ =
      static_cast<const PPB_Instance_1_0*>(get_browser_interface(PPB_INSTANCE_INTERFACE_1_0));
  messaging_ =
      static_cast<const PPB_Messaging_1_0*>(get_browser_interface(PPB_MESSAGING_INTERFACE_1_0));
  graphics_3d_ =
      static_cast<const PPB_Graphics3D_1_0*>(get_browser_interface(PPB_GRAPHICS_3D_INTERFACE_1_0));
  // The view records of 1.1 and 1.2 begin with that of 1.0, which is all the wrappers use.
  static const char* const kViewNames[] = {PPB_VIEW_INTERFACE_1_2, PPB_VIEW_INTERFACE_1_1,
                                           PPB_VIEW_INTERFACE_1_0};
  for (int i = 0; i < 3 && !view_; ++i)
    view_ = static_cast<const PPB_View_1_2*>(get_browser_interface(kViewNames[i]));
  g_module = this;
  if (!Init()) {
    g_module = nullptr;
    return false;
  }
  return true;
}

const void* Module::GetBrowserInterface(const char* interface_name) const {
  return get_browser_interface_ ? get_browser_interface_(interface_name) : nullptr;
}

const void* Module::GetPluginInterface(const char* interface_name) const {
  if (!interface_name) return nullptr;
  if (std::strcmp(interface_name, PPP_INSTANCE_INTERFACE_1_1) == 0) return &kInstanceInterface;
  if (std::strcmp(interface_name, PPP_MESSAGING_INTERFACE_1_0) == 0) return &kMessagingInterface;
  if (std::strcmp(interface_name, PPP_INPUT_EVENT_INTERFACE_0_1) == 0) return &kInputEventInterface;
  if (std::strcmp(interface_name, PPP_GRAPHICS_3D_INTERFACE_1_0) == 0) return &kGraphics3DInterface;
  return nullptr;
}

Instance* Module::InstanceForPPInstance(PP_Instance instance) const {
  auto found = instances_.find(instance);
  return found == instances_.end() ? nullptr : found->second;
}

}  // namespace pp
