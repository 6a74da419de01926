#include "GLFunctionTable.h"

#include <type_traits>

#include "platform/pepper/cpp/GLES2Binding.h"

namespace renderer {

namespace {

template <class R>
R none() {
  if constexpr (!std::is_void_v<R>) return R{};
}

// (the binding's current context, the arguments of a GL function)
#define SENTRAVA_RENDERER_ON_CURRENT(...) (pp::gles2::CurrentContext() __VA_OPT__(, ) __VA_ARGS__)

const char* const kNames[] = {
#define SENTRAVA_GLES2_FUNCTION(result, name, parameters, arguments) #name,
#include "platform/pepper/GLES2Functions.def"
#undef SENTRAVA_GLES2_FUNCTION
};
static_assert(sizeof kNames / sizeof kNames[0] == kGLFunctionCount);

}  // namespace

const char* const* glFunctionNames() { return kNames; }

GLFunctionTable bindingGLFunctions() {
  GLFunctionTable table;
#define SENTRAVA_GLES2_FUNCTION(result, name, parameters, arguments) \
  table.name = [] parameters -> result {                             \
    const PPB_OpenGLES2* gl = pp::gles2::Interface();                \
    if (!gl) return none<result>();                                  \
    return gl->name SENTRAVA_RENDERER_ON_CURRENT arguments;          \
  };
#include "platform/pepper/GLES2Functions.def"
#undef SENTRAVA_GLES2_FUNCTION
  return table;
}

void clearGLFunctions(GLFunctionTable& table) {
#define SENTRAVA_GLES2_FUNCTION(result, name, parameters, arguments) table.name = nullptr;
#include "platform/pepper/GLES2Functions.def"
#undef SENTRAVA_GLES2_FUNCTION
}

}  // namespace renderer
