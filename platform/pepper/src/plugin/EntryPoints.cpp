// The three entry points of a plug-in module, over the plug-in's pp::CreateModule. A module
// library links this file (it exports nothing else).
#include "platform/pepper/cpp/Module.h"

namespace {
pp::Module* g_entry_module = nullptr;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t PPP_InitializeModule(
    PP_Module module, PPB_GetInterface get_browser_interface) {
  if (g_entry_module) return PP_ERROR_FAILED;  // initialised already
  pp::Module* made = pp::CreateModule();
  if (!made) return PP_ERROR_FAILED;
  if (!made->InternalInit(module, get_browser_interface)) {
    delete made;
    return PP_ERROR_FAILED;
  }
  g_entry_module = made;
  return PP_OK;
}

__attribute__((visibility("default"))) const void* PPP_GetInterface(const char* interface_name) {
  return g_entry_module ? g_entry_module->GetPluginInterface(interface_name) : nullptr;
}

__attribute__((visibility("default"))) void PPP_ShutdownModule() {
  delete g_entry_module;
  g_entry_module = nullptr;
}

}  // extern "C"
