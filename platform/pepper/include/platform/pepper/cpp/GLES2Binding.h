#pragma once
// The plug-in side of the GL ES 2 binding: the host's "PPB_OpenGLES2;1.0" record and the
// context GL calls go to. Every instance that draws initialises the binding when it is made
// and terminates it when it goes; the binding stays while any instance holds it. Main thread.

#include "platform/pepper/Interfaces.h"

namespace pp::gles2 {

// Fetches the GL interface and each companion interface not yet fetched; false when the host
// offers no "PPB_OpenGLES2;1.0" (the binding is still held and must be terminated).
bool Initialize(PPB_GetInterface get_browser_interface);
void Terminate();
// The GL interface, or null (not offered, or no instance holds the binding).
const PPB_OpenGLES2* Interface();
// A companion interface by its name, or null.
const void* Companion(const char* interface_name);

// The context GL calls go to (0: none).
void SetCurrentContext(PP_Resource context);
PP_Resource CurrentContext();

}  // namespace pp::gles2
