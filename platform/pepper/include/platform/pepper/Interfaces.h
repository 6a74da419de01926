#pragma once
// The interface records a Pepper host offers a plug-in (PPB_*) and a plug-in offers its host
// (PPP_*), each fetched by its name string. A record is a table of functions; a later version
// of an interface adds functions at its end, so a record of a later version can be read as one
// of an earlier version.

#include <GLES2/gl2.h>

#include "platform/pepper/Types.h"

extern "C" {

// --- host interfaces -------------------------------------------------------------------------

#define PPB_CORE_INTERFACE_1_0 "PPB_Core;1.0"
struct PPB_Core_1_0 {
  void (*AddRefResource)(PP_Resource resource);
  void (*ReleaseResource)(PP_Resource resource);
  PP_Time (*GetTime)();
  PP_TimeTicks (*GetTimeTicks)();
  // Runs the callback on the main thread after delay_in_milliseconds with `result`.
  void (*CallOnMainThread)(int32_t delay_in_milliseconds, PP_CompletionCallback callback,
                           int32_t result);
  PP_Bool (*IsMainThread)();
};

#define PPB_VAR_INTERFACE_1_0 "PPB_Var;1.0"
#define PPB_VAR_INTERFACE_1_1 "PPB_Var;1.1"
#define PPB_VAR_INTERFACE_1_2 "PPB_Var;1.2"
// Version 1.0 names the module when it makes a string.
struct PPB_Var_1_0 {
  void (*AddRef)(PP_Var var);
  void (*Release)(PP_Var var);
  PP_Var (*VarFromUtf8)(PP_Module module, const char* data, uint32_t len);
  // The string's bytes (not terminated), valid while the var lives; null when not a string.
  const char* (*VarToUtf8)(PP_Var var, uint32_t* len);
};
// Versions 1.1 and 1.2 make strings without a module; the record of 1.1 is the first four
// functions of 1.2's, which adds resource vars.
struct PPB_Var_1_2 {
  void (*AddRef)(PP_Var var);
  void (*Release)(PP_Var var);
  PP_Var (*VarFromUtf8)(const char* data, uint32_t len);
  const char* (*VarToUtf8)(PP_Var var, uint32_t* len);
  PP_Resource (*VarToResource)(PP_Var var);  // from 1.2
  PP_Var (*VarFromResource)(PP_Resource resource);
};

#define PPB_INSTANCE_INTERFACE_1_0 "PPB_Instance;1.0"
struct PPB_Instance_1_0 {
  // Makes `device` (a 3D context, or 0 for none) the instance's picture.
  PP_Bool (*BindGraphics)(PP_Instance instance, PP_Resource device);
  PP_Bool (*IsFullFrame)(PP_Instance instance);
};

#define PPB_MESSAGING_INTERFACE_1_0 "PPB_Messaging;1.0"
struct PPB_Messaging_1_0 {
  // Queues `message` for the page; any thread may post.
  void (*PostMessage)(PP_Instance instance, PP_Var message);
};

// Attributes of a 3D context (the values are EGL's); a list of pairs ends with NONE.
enum PPB_Graphics3D_Attrib : int32_t {
  PP_GRAPHICS3DATTRIB_ALPHA_SIZE = 0x3021,
  PP_GRAPHICS3DATTRIB_BLUE_SIZE = 0x3022,
  PP_GRAPHICS3DATTRIB_GREEN_SIZE = 0x3023,
  PP_GRAPHICS3DATTRIB_RED_SIZE = 0x3024,
  PP_GRAPHICS3DATTRIB_DEPTH_SIZE = 0x3025,
  PP_GRAPHICS3DATTRIB_STENCIL_SIZE = 0x3026,
  PP_GRAPHICS3DATTRIB_SAMPLES = 0x3031,
  PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS = 0x3032,
  PP_GRAPHICS3DATTRIB_NONE = 0x3038,
  PP_GRAPHICS3DATTRIB_HEIGHT = 0x3056,
  PP_GRAPHICS3DATTRIB_WIDTH = 0x3057,
};

#define PPB_GRAPHICS_3D_INTERFACE_1_0 "PPB_Graphics3D;1.0"
struct PPB_Graphics3D_1_0 {
  int32_t (*GetAttribMaxValue)(PP_Resource instance, int32_t attribute, int32_t* value);
  // A context drawing into a picture of WIDTH x HEIGHT; 0 when none can be made.
  PP_Resource (*Create)(PP_Instance instance, PP_Resource share_context,
                        const int32_t attrib_list[]);
  PP_Bool (*IsGraphics3D)(PP_Resource resource);
  int32_t (*GetAttribs)(PP_Resource context, int32_t attrib_list[]);
  int32_t (*SetAttribs)(PP_Resource context, const int32_t attrib_list[]);
  int32_t (*GetError)(PP_Resource context);
  int32_t (*ResizeBuffers)(PP_Resource context, int32_t width, int32_t height);
  // Presents what was drawn; the callback runs once the picture is shown
  // (PP_OK_COMPLETIONPENDING is returned then).
  int32_t (*SwapBuffers)(PP_Resource context, PP_CompletionCallback callback);
};

#define PPB_VIEW_INTERFACE_1_0 "PPB_View;1.0"
#define PPB_VIEW_INTERFACE_1_1 "PPB_View;1.1"
#define PPB_VIEW_INTERFACE_1_2 "PPB_View;1.2"
// The record of 1.2; those of 1.0 and 1.1 are its first six and eight functions.
struct PPB_View_1_2 {
  PP_Bool (*IsView)(PP_Resource resource);
  PP_Bool (*GetRect)(PP_Resource view, PP_Rect* rect);
  PP_Bool (*IsFullscreen)(PP_Resource view);
  PP_Bool (*IsVisible)(PP_Resource view);
  PP_Bool (*IsPageVisible)(PP_Resource view);
  PP_Bool (*GetClipRect)(PP_Resource view, PP_Rect* clip);
  float (*GetDeviceScale)(PP_Resource view);  // from 1.1
  float (*GetCSSScale)(PP_Resource view);
  PP_Bool (*GetScrollOffset)(PP_Resource view, PP_Point* offset);  // from 1.2
};

// (PP_Resource context, the parameters of a GL function).
#define SENTRAVA_GLES2_WITH_CONTEXT(...) (PP_Resource context __VA_OPT__(, ) __VA_ARGS__)

// OpenGL ES 2.0 on a context: each function is the GL function of the same name with the
// context first (GLES2Functions.def lists them in this record's order).
#define PPB_OPENGLES2_INTERFACE_1_0 "PPB_OpenGLES2;1.0"
struct PPB_OpenGLES2 {
#define SENTRAVA_GLES2_FUNCTION(result, name, parameters, arguments) \
  result(*name) SENTRAVA_GLES2_WITH_CONTEXT parameters;
#include "platform/pepper/GLES2Functions.def"
#undef SENTRAVA_GLES2_FUNCTION
};

// The GL binding's companion interfaces (extensions); a module fetches them when present and
// needs none of them.
#define PPB_OPENGLES2_INSTANCEDARRAYS_INTERFACE_1_0 "PPB_OpenGLES2InstancedArrays;1.0"
#define PPB_OPENGLES2_FRAMEBUFFERBLIT_INTERFACE_1_0 "PPB_OpenGLES2FramebufferBlit;1.0"
#define PPB_OPENGLES2_FRAMEBUFFERMULTISAMPLE_INTERFACE_1_0 "PPB_OpenGLES2FramebufferMultisample;1.0"
#define PPB_OPENGLES2_CHROMIUMENABLEFEATURE_INTERFACE_1_0 "PPB_OpenGLES2ChromiumEnableFeature;1.0"
#define PPB_OPENGLES2_CHROMIUMMAPSUB_INTERFACE_1_0 "PPB_OpenGLES2ChromiumMapSub;1.0"
#define PPB_OPENGLES2_QUERY_INTERFACE_1_0 "PPB_OpenGLES2Query;1.0"
#define PPB_OPENGLES2_VERTEXARRAYOBJECT_INTERFACE_1_0 "PPB_OpenGLES2VertexArrayObject;1.0"
#define PPB_OPENGLES2_DRAWBUFFERS_DEV_INTERFACE_1_0 "PPB_OpenGLES2DrawBuffers(Dev);1.0"

// --- plug-in interfaces ----------------------------------------------------------------------

#define PPP_INSTANCE_INTERFACE_1_1 "PPP_Instance;1.1"
struct PPP_Instance_1_1 {
  // The embed element's attributes, argn[i] = argv[i]; PP_FALSE discards the instance (the
  // module has already let it go; DidDestroy does not follow).
  PP_Bool (*DidCreate)(PP_Instance instance, uint32_t argc, const char* argn[], const char* argv[]);
  void (*DidDestroy)(PP_Instance instance);
  void (*DidChangeView)(PP_Instance instance, PP_Resource view);
  void (*DidChangeFocus)(PP_Instance instance, PP_Bool has_focus);
  PP_Bool (*HandleDocumentLoad)(PP_Instance instance, PP_Resource url_loader);
};

#define PPP_MESSAGING_INTERFACE_1_0 "PPP_Messaging;1.0"
struct PPP_Messaging_1_0 {
  void (*HandleMessage)(PP_Instance instance, PP_Var message);
};

#define PPP_INPUT_EVENT_INTERFACE_0_1 "PPP_InputEvent;0.1"
struct PPP_InputEvent_0_1 {
  PP_Bool (*HandleInputEvent)(PP_Instance instance, PP_Resource input_event);
};

#define PPP_GRAPHICS_3D_INTERFACE_1_0 "PPP_Graphics_3D;1.0"
struct PPP_Graphics3D_1_0 {
  // The instance's 3D context is gone (and its GL objects with it); make a new one.
  void (*Graphics3DContextLost)(PP_Instance instance);
};

}  // extern "C"
