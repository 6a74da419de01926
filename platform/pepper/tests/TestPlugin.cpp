// The host's test module. Each instance answers page messages:
//   "echo;<text>"      posts <text>
//   "threads;<n>"      four threads post "from <thread> <i>" n times each (joined at once)
//   "draw;<r>;<g>;<b>" clears its context (made at the view's size) to the colour and swaps;
//                      each swap's completion posts "swapped <result>"
//   "ticks"            posts GetTimeTicks in whole seconds
//   "extensions"       posts GL_EXTENSIONS
//   "drop"             drops its context while a swap may be in flight
// A non-string message posts "not a string". View changes post "view <w>x<h> clip <w>x<h>",
// a lost context posts "lost", Init posts "init" with the attributes; an attribute "refuse"
// makes Init fail.
#include <GLES2/gl2.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pepper/cpp/CompletionCallback.h"
#include "platform/pepper/cpp/GLES2Binding.h"
#include "platform/pepper/cpp/Graphics3D.h"
#include "platform/pepper/cpp/Graphics3DClient.h"
#include "platform/pepper/cpp/Instance.h"
#include "platform/pepper/cpp/Module.h"

namespace {

class TestInstance : public pp::Instance, public pp::Graphics3DClient {
 public:
  explicit TestInstance(PP_Instance instance)
      : pp::Instance(instance), pp::Graphics3DClient(this), factory_(this) {
    pp::gles2::Initialize(pp::Module::Get()->get_browser_interface());
  }
  ~TestInstance() override { pp::gles2::Terminate(); }

  bool Init(uint32_t argc, const char* argn[], const char* argv[]) override {
    std::string text = "init";
    for (uint32_t i = 0; i < argc; ++i) {
      if (std::string(argn[i]) == "refuse") return false;
      text += std::string(" ") + argn[i] + "=" + argv[i];
    }
    PostMessage(text);
    return true;
  }

  void DidChangeView(const pp::Rect& position, const pp::Rect& clip) override {
    width_ = position.width();
    height_ = position.height();
    PostMessage("view " + std::to_string(width_) + "x" + std::to_string(height_) + " clip " +
                std::to_string(clip.width()) + "x" + std::to_string(clip.height()));
  }

  void Graphics3DContextLost() override {
    context_ = pp::Graphics3D();
    PostMessage("lost");
  }

  void HandleMessage(const pp::Var& message) override {
    if (!message.is_string()) {
      PostMessage("not a string");
      return;
    }
    const std::string text = message.AsString();
    if (text.rfind("echo;", 0) == 0) {
      PostMessage(text.substr(5));
    } else if (text.rfind("threads;", 0) == 0) {
      const int n = std::stoi(text.substr(8));
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t, n] {
          for (int i = 0; i < n; ++i)
            PostMessage("from " + std::to_string(t) + " " + std::to_string(i));
        });
      for (std::thread& thread : threads) thread.join();
    } else if (text.rfind("draw;", 0) == 0) {
      draw(text.substr(5));
    } else if (text == "ticks") {
      const PPB_Core_1_0* core = pp::Module::Get()->core();
      PostMessage(std::to_string(static_cast<long long>(core->GetTimeTicks())));
    } else if (text == "extensions") {
      const PPB_OpenGLES2* gl = pp::gles2::Interface();
      const GLubyte* list = gl ? gl->GetString(context_.pp_resource(), GL_EXTENSIONS) : nullptr;
      PostMessage(list ? reinterpret_cast<const char*>(list) : "<none>");
    } else if (text == "drop") {
      context_ = pp::Graphics3D();
    }
  }

 private:
  void draw(const std::string& colour) {
    float rgb[3] = {0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      size_t end = colour.find(';', at);
      rgb[i] = std::stof(colour.substr(at, end - at)) / 255.0f;
      at = end == std::string::npos ? end : end + 1;
    }
    if (context_.is_null()) {
      const int32_t attributes[] = {
          PP_GRAPHICS3DATTRIB_ALPHA_SIZE, 0,       PP_GRAPHICS3DATTRIB_WIDTH, width_,
          PP_GRAPHICS3DATTRIB_HEIGHT,     height_, PP_GRAPHICS3DATTRIB_NONE};
      context_ = pp::Graphics3D(this, attributes);
      if (context_.is_null()) {
        PostMessage("no context");
        return;
      }
      BindGraphics(context_);
    }
    const PPB_OpenGLES2* gl = pp::gles2::Interface();
    const PP_Resource c = context_.pp_resource();
    gl->ClearColor(c, rgb[0], rgb[1], rgb[2], 1.0f);
    gl->Clear(c, GL_COLOR_BUFFER_BIT);
    const pp::CompletionCallback done = factory_.NewCallback(&TestInstance::swapped);
    const int32_t result = context_.SwapBuffers(done);
    if (result != PP_OK_COMPLETIONPENDING) {
      PostMessage("swap refused " + std::to_string(result));
      done.Run(result);  // a refused operation leaves its callback to the caller
    }
  }

  void swapped(int32_t result) { PostMessage("swapped " + std::to_string(result)); }

  int32_t width_ = 0;
  int32_t height_ = 0;
  pp::Graphics3D context_;
  pp::CompletionCallbackFactory<TestInstance> factory_;
};

class TestModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override { return new TestInstance(instance); }
};

}  // namespace

namespace pp {
Module* CreateModule() { return new TestModule(); }
}  // namespace pp
