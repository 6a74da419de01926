#pragma once
// The GL ES 2 entry points the renderer draws with: 142 entries, one for each GL ES 2.0
// function, in the order of the host's GL interface (ActiveTexture is entry 0, Viewport entry
// 141). An entry takes the GL function's arguments and returns its result; an empty entry
// throws std::bad_function_call.

#include <GLES2/gl2.h>

#include <cstddef>
#include <functional>

namespace renderer {

struct GLFunctionTable {
#define SENTRAVA_GLES2_FUNCTION(result, name, parameters, arguments) \
  std::function<result parameters> name;
#include "platform/pepper/GLES2Functions.def"
#undef SENTRAVA_GLES2_FUNCTION
};

inline constexpr size_t kGLFunctionCount = 142;

// The entries' names, in table order.
const char* const* glFunctionNames();

// The module-wide table: every entry calls the function of the same name of the host's GL
// binding (pp::gles2) on the binding's current context. Without the binding an entry does
// nothing and returns zero.
GLFunctionTable bindingGLFunctions();

// Empties every entry.
void clearGLFunctions(GLFunctionTable& table);

}  // namespace renderer
