// The host's 3D contexts: EGL on Mesa's surfaceless platform (a pbuffer display where it is
// missing), one framebuffer object per context, and the GL ES 2 record whose every function
// makes its context current and calls Mesa's function of the same name.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstring>
#include <type_traits>

#include "HostState.h"

namespace sentrava::pepper {

namespace {

// A GL function's result when its context is unusable.
template <class R>
R nothing() {
  if constexpr (!std::is_void_v<R>) return R{};
}

bool hasWord(const char* list, const char* word) {
  if (!list) return false;
  const size_t n = std::strlen(word);
  for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

}  // namespace

namespace {

// The EGL display, initialised once for the life of the process: terminating it unloads
// Mesa's driver, whose once-made state then reads as leaked.
struct ProcessDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool surfaceless = false;
  std::string error;
};

const ProcessDisplay& processDisplay() {
  static const ProcessDisplay made = [] {
    ProcessDisplay d;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay && hasWord(client, "EGL_MESA_platform_surfaceless")) {
      d.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      d.surfaceless = d.display != EGL_NO_DISPLAY;
    }
    if (d.display == EGL_NO_DISPLAY) d.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &major, &minor)) {
      d.display = EGL_NO_DISPLAY;
      d.error = "EGL could not be initialised";
      return d;
    }
    if (d.surfaceless &&
        !hasWord(eglQueryString(d.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
      d.surfaceless = false;
    const EGLint wanted[] = {EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_ES2_BIT,
                             EGL_SURFACE_TYPE,
                             EGL_PBUFFER_BIT,
                             EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(d.display, wanted, &d.config, 1, &count) || count < 1) {
      d.display = EGL_NO_DISPLAY;
      d.error = "EGL offers no GL ES 2 configuration";
    }
    return d;
  }();
  return made;
}

}  // namespace

bool PepperHost::State::startEgl() {
  if (eglReady) return true;
  const ProcessDisplay& d = processDisplay();
  if (d.display == EGL_NO_DISPLAY) {
    error = d.error;
    return false;
  }
  eglBindAPI(EGL_OPENGL_ES_API);
  display = d.display;
  config = d.config;
  surfaceless = d.surfaceless;
  eglReady = true;
  return true;
}

void PepperHost::State::stopEgl() {
  if (!eglReady) return;
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  current = EGL_NO_CONTEXT;
  eglReady = false;
}

bool PepperHost::State::makeCurrent(HostContext& c) {
  if (current == c.context) return true;
  if (!eglMakeCurrent(display, c.surface, c.surface, c.context)) return false;
  current = c.context;
  return true;
}

HostContext* PepperHost::State::context(PP_Resource resource) {
  auto found = resources.find(resource);
  return found == resources.end() ? nullptr : found->second.gl.get();
}

HostContext* PepperHost::State::enter(PP_Resource resource) {
  if (!onMainThread()) return nullptr;
  HostContext* c = context(resource);
  if (!c || c->lost || !makeCurrent(*c)) return nullptr;
  return c;
}

bool PepperHost::State::sizePicture(HostContext& c, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  if (!makeCurrent(c)) return false;
  glBindRenderbuffer(GL_RENDERBUFFER, c.colour);
  glRenderbufferStorage(GL_RENDERBUFFER, c.alpha ? GL_RGBA8_OES : GL_RGB8_OES, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, c.colour);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  c.width = width;
  c.height = height;
  return true;
}

PP_Resource PepperHost::State::createContext(PP_Instance instance, const int32_t* attributes) {
  if (failContexts || withheld.count(PPB_OPENGLES2_INTERFACE_1_0)) return 0;
  if (!instances.count(instance) || !startEgl()) return 0;
  int32_t width = 0, height = 0, alphaSize = 0;
  for (const int32_t* a = attributes; a && a[0] != PP_GRAPHICS3DATTRIB_NONE; a += 2) {
    if (a[0] == PP_GRAPHICS3DATTRIB_WIDTH) width = a[1];
    if (a[0] == PP_GRAPHICS3DATTRIB_HEIGHT) height = a[1];
    if (a[0] == PP_GRAPHICS3DATTRIB_ALPHA_SIZE) alphaSize = a[1];
  }
  auto c = std::make_unique<HostContext>();
  c->instance = instance;
  c->alpha = alphaSize > 0;
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  c->context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
  if (c->context == EGL_NO_CONTEXT) return 0;
  if (!surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    c->surface = eglCreatePbufferSurface(display, config, size);
    if (c->surface == EGL_NO_SURFACE) {
      eglDestroyContext(display, c->context);
      return 0;
    }
  }
  if (!makeCurrent(*c)) {
    destroyContext(*c);
    return 0;
  }
  glGenFramebuffers(1, &c->framebuffer);
  glGenRenderbuffers(1, &c->colour);
  if (!sizePicture(*c, width, height)) {
    destroyContext(*c);
    return 0;
  }
  glViewport(0, 0, width, height);
  if (renderer.empty()) {
    const GLubyte* name = glGetString(GL_RENDERER);
    const GLubyte* list = glGetString(GL_EXTENSIONS);
    renderer = name ? reinterpret_cast<const char*>(name) : "";
    mesaExtensions = list ? reinterpret_cast<const char*>(list) : "";
  }
  const PP_Resource id = nextResource++;
  c->resource = id;
  HostResource& r = resources[id];
  r.gl = std::move(c);
  ++contextsCreated;
  return id;
}

void PepperHost::State::destroyContext(HostContext& c) {
  if (c.context != EGL_NO_CONTEXT && makeCurrent(c)) {
    if (c.framebuffer) glDeleteFramebuffers(1, &c.framebuffer);
    if (c.colour) glDeleteRenderbuffers(1, &c.colour);
  }
  if (current == c.context) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    current = EGL_NO_CONTEXT;
  }
  if (c.surface != EGL_NO_SURFACE) eglDestroySurface(display, c.surface);
  if (c.context != EGL_NO_CONTEXT) eglDestroyContext(display, c.context);
  c.surface = EGL_NO_SURFACE;
  c.context = EGL_NO_CONTEXT;
  c.framebuffer = c.colour = 0;
  // A swap in flight completes, aborted, on the next turn.
  if (c.swapPending && c.swapCallback.func) {
    PP_CompletionCallback callback = c.swapCallback;
    postTask([callback] { callback.func(callback.user_data, PP_ERROR_ABORTED); },
             std::chrono::milliseconds(0));
  }
  c.swapPending = false;
  c.swapCallback = PP_CompletionCallback{nullptr, nullptr, 0};
}

// --- the GL ES 2 record -----------------------------------------------------------------------

namespace {

// (the context record, the parameters of a GL function)
#define SENTRAVA_HOST_WITH_CONTEXT(...) (HostContext & entered __VA_OPT__(, ) __VA_ARGS__)
#define SENTRAVA_HOST_CALL_WITH(...) (*entered __VA_OPT__(, ) __VA_ARGS__)

// Mesa's functions, each as it is.
struct MesaCalls {
#define SENTRAVA_GLES2_FUNCTION(result, name, parameters, arguments) \
  static result name SENTRAVA_HOST_WITH_CONTEXT parameters { return gl##name arguments; }
#include "platform/pepper/GLES2Functions.def"
#undef SENTRAVA_GLES2_FUNCTION
};

// What the host does around some of them: framebuffer 0 is the context's picture, the
// extension string may be the test's, and uploads are recorded with their unpack alignment.
struct Calls : MesaCalls {
  static void BindFramebuffer(HostContext& c, GLenum target, GLuint framebuffer) {
    glBindFramebuffer(target, framebuffer == 0 ? c.framebuffer : framebuffer);
  }
  static const GLubyte* GetString(HostContext& c, GLenum name) {
    PepperHost::State* s = hostState();
    if (name == GL_EXTENSIONS && s && s->extensions)
      return reinterpret_cast<const GLubyte*>(s->extensions->c_str());
    return glGetString(name);
  }
  static void PixelStorei(HostContext& c, GLenum pname, GLint param) {
    if (pname == GL_UNPACK_ALIGNMENT) c.unpackAlignment = param;
    glPixelStorei(pname, param);
  }
  static void TexImage2D(HostContext& c, GLenum target, GLint level, GLint internalformat,
                         GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type,
                         const void* pixels) {
    record(c, false, static_cast<GLenum>(internalformat), format, type, width, height);
    glTexImage2D(target, level, internalformat, width, height, border, format, type, pixels);
  }
  static void TexSubImage2D(HostContext& c, GLenum target, GLint level, GLint xoffset,
                            GLint yoffset, GLsizei width, GLsizei height, GLenum format,
                            GLenum type, const void* pixels) {
    record(c, true, 0, format, type, width, height);
    glTexSubImage2D(target, level, xoffset, yoffset, width, height, format, type, pixels);
  }

 private:
  static void record(HostContext& c, bool sub, GLenum internalFormat, GLenum format, GLenum type,
                     GLsizei width, GLsizei height) {
    PepperHost::State* s = hostState();
    if (!s) return;
    auto found = s->instances.find(c.instance);
    if (found == s->instances.end()) return;
    PepperHost::TextureUpload upload;
    upload.sub = sub;
    upload.internalFormat = internalFormat;
    upload.format = format;
    upload.type = type;
    upload.width = width;
    upload.height = height;
    upload.unpackAlignment = c.unpackAlignment;
    found->second.uploads.push_back(upload);
  }
};

// (Local names that no GL parameter has.)
#define SENTRAVA_GLES2_FUNCTION(result, name, parameters, arguments)    \
  result host##name SENTRAVA_GLES2_WITH_CONTEXT parameters {            \
    PepperHost::State* hostNow = hostState();                           \
    HostContext* entered = hostNow ? hostNow->enter(context) : nullptr; \
    if (!entered) return nothing<result>();                             \
    return Calls::name SENTRAVA_HOST_CALL_WITH arguments;               \
  }
#include "platform/pepper/GLES2Functions.def"
#undef SENTRAVA_GLES2_FUNCTION

const PPB_OpenGLES2 kGles2 = {
#define SENTRAVA_GLES2_FUNCTION(result, name, parameters, arguments) &host##name,
#include "platform/pepper/GLES2Functions.def"
#undef SENTRAVA_GLES2_FUNCTION
};

}  // namespace

const PPB_OpenGLES2* gles2Record() { return &kGles2; }

}  // namespace sentrava::pepper
