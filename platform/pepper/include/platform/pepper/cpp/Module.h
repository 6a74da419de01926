#pragma once
// The plug-in side's module object: one per loaded module, made by the plug-in's
// pp::CreateModule when the host initialises the module, deleted when the host shuts it down.
// It keeps the host's interfaces, answers the host's requests for the plug-in's interfaces
// (instance, messaging, input, 3D client) and routes each request to its instance object.

#include <map>
#include <string>

#include "platform/pepper/Interfaces.h"

namespace pp {

class Instance;

class Module {
 public:
  Module();
  virtual ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The module of this library, or null outside initialisation and shutdown.
  static Module* Get();

  // Keeps the host's getter and interfaces, then runs Init; false leaves the module unusable.
  bool InternalInit(PP_Module module, PPB_GetInterface get_browser_interface);

  // The plug-in's own initialisation (true: nothing to do).
  virtual bool Init() { return true; }
  // A new instance object for a new embed element (null refuses it).
  virtual Instance* CreateInstance(PP_Instance instance) = 0;

  PP_Module pp_module() const { return module_; }
  PPB_GetInterface get_browser_interface() const { return get_browser_interface_; }
  // The host's interface of that name, or null.
  const void* GetBrowserInterface(const char* interface_name) const;
  // The plug-in's interface records PPP_Instance;1.1, PPP_Messaging;1.0, PPP_InputEvent;0.1
  // and PPP_Graphics_3D;1.0; null for any other name.
  const void* GetPluginInterface(const char* interface_name) const;

  // The host interfaces the wrappers use, fetched at initialisation (null when not offered).
  // The var interface is the newest version offered: var_minor() is 2, 1 or 0 for 1.2, 1.1
  // or 1.0 (1.0 makes strings with the module's id; the records agree otherwise).
  const PPB_Core_1_0* core() const { return core_; }
  const void* var() const { return var_; }
  int var_minor() const { return var_minor_; }
  const PPB_Instance_1_0* instance_interface() const { return instance_; }
  const PPB_Messaging_1_0* messaging() const { return messaging_; }
  const PPB_Graphics3D_1_0* graphics_3d() const { return graphics_3d_; }
  const PPB_View_1_2* view() const { return view_; }

  // accessor() of the current module, or null without one: Module::Of(&Module::core).
  template <class Interface>
  static const Interface* Of(const Interface* (Module::*accessor)() const) {
    Module* module = Get();
    return module ? (module->*accessor)() : nullptr;
  }

  // The object of a live instance, or null (main thread).
  Instance* InstanceForPPInstance(PP_Instance instance) const;

 private:
  friend struct ModuleGlue;

  PP_Module module_ = 0;
  PPB_GetInterface get_browser_interface_ = nullptr;
  const PPB_Core_1_0* core_ = nullptr;
  const void* var_ = nullptr;
  int var_minor_ = 0;
  const PPB_Instance_1_0* instance_ = nullptr;
  const PPB_Messaging_1_0* messaging_ = nullptr;
  const PPB_Graphics3D_1_0* graphics_3d_ = nullptr;
  const PPB_View_1_2* view_ = nullptr;
  std::map<PP_Instance, Instance*> instances_;
};

// Made by the plug-in: its module object (null when it cannot be made).
Module* CreateModule();

}  // namespace pp
