#include "RendererInstance.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "PageMessages.h"
#include "RendererModule.h"
#include "common/BrandName.h"
#include "platform/pepper/cpp/GLES2Binding.h"
#include "platform/pepper/cpp/Module.h"

namespace renderer {

namespace {

double timeTicks() {
  pp::Module* module = pp::Module::Get();
  return module && module->core() ? module->core()->GetTimeTicks() : 0.0;
}

}  // namespace

RendererInstance::RendererInstance(PP_Instance instance, RendererModule& module)
    : pp::Instance(instance),
      pp::Graphics3DClient(this),
      module_(module),
      connectTimeoutMs_(module.options().connectTimeoutMs),
      rendererOptions_(module.options().renderer),
      callbackFactory_(this) {
  if (!pp::gles2::Initialize(module.get_browser_interface()))
    postError(1, pagetext::kNoGl);  // the instance is made all the same
}

RendererInstance::~RendererInstance() {
  // The link first: its disconnect waits for a connect still running, whose completion takes
  // the lock and posts to this instance; both must still be whole then.
  if (renderer_) renderer_->disconnect();
  stop();
  const PP_Resource ours = context_ ? context_->pp_resource() : 0;
  if (renderer_) {
    if (ours) pp::gles2::SetCurrentContext(ours);
    renderer_->releaseGL();
  }
  context_.reset();
  if (ours && pp::gles2::CurrentContext() == ours) pp::gles2::SetCurrentContext(0);
  if (renderer_) {
    renderer_->disconnect();
    renderer_.reset();
  }
  pp::gles2::Terminate();
  callbackFactory_.CancelAll();  // a swap completion still in flight runs nothing
}

bool RendererInstance::Init(uint32_t argc, const char* argn[], const char* argv[]) {
  const size_t prefix = std::strlen(kAppRefIdAttribute);
  const char* value = nullptr;
  for (uint32_t i = 0; i < argc; ++i)
    if (argn[i] && argv[i] && std::strncmp(argn[i], kAppRefIdAttribute, prefix) == 0)
      value = argv[i];  // the last match wins
  // The brand names the configuration and the folder the channels live in: only a name the
  // brand rule accepts (never a path), and never an empty one.
  if (!value || !orbel::util::isValidBrand(value)) return false;
  renderer_ = std::make_unique<OpenGLRenderer>(value, rendererOptions_);
  renderer_->setFrameSizeCallback(&RendererInstance::postFrameSizeChanged, this);
  return true;
}

// --- page messages ------------------------------------------------------------------------------

void RendererInstance::HandleMessage(const pp::Var& message) {
  if (!message.is_string()) return;
  const PageMessage page = readPageMessage(message.AsString());
  switch (page.command) {
    case PageCommand::none: return;
    case PageCommand::connect: connectToPlayer(page.tokens[1]); return;
    case PageCommand::disconnect:
      if (!renderer_)
        postError(3, pagetext::kDisconnectNotInitialized);
      else
        renderer_->disconnect();
      return;
    case PageCommand::play: startHeartbeatThread(); return;
    case PageCommand::heartbeat: onHeartbeat(); return;
    case PageCommand::stop: stop(); return;
    case PageCommand::unrecognized: postError(5, pagetext::kUnrecognized + page.tokens[0]); return;
  }
}

void RendererInstance::connectToPlayer(const std::string& idToken) {
  const std::optional<int32_t> id = parsePlayerId(idToken);
  if (!id) {
    postError(5, pagetext::kInvalidPlayerId + idToken);
    return;
  }
  if (!renderer_) {
    postError(3, pagetext::kConnectNotInitialized);
    return;
  }
  renderer_->connect(*id, connectTimeoutMs_, &RendererInstance::onConnectResult, this);
}

void RendererInstance::onConnectResult(bool ok, void* context) {
  auto* self = static_cast<RendererInstance*>(context);
  if (!ok) {
    self->postError(6, pagetext::kConnectFailed);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(self->lock_);
    self->allowPlayback(false);
  }
  self->PostMessage(pagetext::kConnected);
}

void RendererInstance::postFrameSizeChanged(int32_t width, int32_t height, void* context) {
  static_cast<RendererInstance*>(context)->PostMessage(frameSizeMessage(width, height));
}

void RendererInstance::postError(int32_t code, const std::string& text) {
  PostMessage(errorMessage(code, text));
}

// --- playback permission ------------------------------------------------------------------------

void RendererInstance::allowPlayback(bool allow) {
  if (renderer_) renderer_->setPlaybackBlocked(!allow);
  playbackAllowed_ = allow;
}

int64_t RendererInstance::deadlineFromNow() {
  return static_cast<int64_t>(timeTicks() + kHeartbeatGrace + kHeartbeatSlack);
}

void RendererInstance::startHeartbeatThread() {
  std::unique_lock<std::mutex> hold(lock_);
  if (playbackAllowed_ || heartbeatThreadStarted_) return;
  try {
    heartbeatThreadHandle_ = std::thread([this] { heartbeatThread(); });
  } catch (const std::system_error&) {
    hold.unlock();
    postError(4, pagetext::kNoHeartbeatThread);
    return;
  }
  allowPlayback(true);
  heartbeatThreadStarted_ = true;
}

void RendererInstance::onHeartbeat() {
  std::lock_guard<std::mutex> hold(lock_);
  heartbeatDeadline_ = deadlineFromNow();
}

void RendererInstance::heartbeatThread() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    heartbeatDeadline_ = deadlineFromNow();
  }
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchdogPollMs));
    std::lock_guard<std::mutex> hold(lock_);
    if (!(playbackAllowed_ && static_cast<double>(heartbeatDeadline_) > timeTicks())) break;
  }
  std::lock_guard<std::mutex> hold(lock_);
  allowPlayback(false);
}

void RendererInstance::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (playbackAllowed_) allowPlayback(false);
  }
  if (heartbeatThreadStarted_) {
    if (heartbeatThreadHandle_.joinable()) heartbeatThreadHandle_.join();
    heartbeatThreadStarted_ = false;
  }
}

// --- the GL context and the draw loop -------------------------------------------------------------

bool RendererInstance::InitGL() {
  if (renderer_) {
    if (context_) pp::gles2::SetCurrentContext(context_->pp_resource());
    renderer_->releaseGL();  // its objects belong to the old context
  }
  context_.reset();
  pp::gles2::SetCurrentContext(0);
  const int32_t attributes[] = {
      PP_GRAPHICS3DATTRIB_ALPHA_SIZE, 0,      PP_GRAPHICS3DATTRIB_BLUE_SIZE,      8,
      PP_GRAPHICS3DATTRIB_GREEN_SIZE, 8,      PP_GRAPHICS3DATTRIB_RED_SIZE,       8,
      PP_GRAPHICS3DATTRIB_DEPTH_SIZE, 0,      PP_GRAPHICS3DATTRIB_STENCIL_SIZE,   0,
      PP_GRAPHICS3DATTRIB_SAMPLES,    0,      PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS, 0,
      PP_GRAPHICS3DATTRIB_WIDTH,      width_, PP_GRAPHICS3DATTRIB_HEIGHT,         height_,
      PP_GRAPHICS3DATTRIB_NONE};
  // Without the GL binding no context could be drawn into: none is made.
  if (pp::gles2::Interface()) context_ = std::make_unique<pp::Graphics3D>(this, attributes);
  if (!context_ || context_->is_null()) {
    postError(2, pagetext::kNoContext);
    return false;
  }
  BindGraphics(*context_);
  pp::gles2::SetCurrentContext(context_->pp_resource());
  GLFunctionTable& gl = module_.gl().functions;
  gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  gl.Viewport(0, 0, width_, height_);
  if (!renderer_) {
    postError(3, pagetext::kInitGlNotInitialized);
    return false;
  }
  if (!renderer_->setupGL(module_.gl())) postError(7, pagetext::kSetupFailed);
  return true;
}

void RendererInstance::DidChangeView(const pp::Rect& position, const pp::Rect&) {
  if (position.width() == 0 || position.height() == 0) return;
  if (position.width() != width_ || position.height() != height_) {
    width_ = position.width();
    height_ = position.height();
    if (!InitGL()) return;
  }
  drawAndSwap();
}

void RendererInstance::Graphics3DContextLost() {
  if (InitGL()) drawAndSwap();
}

void RendererInstance::drawAndSwap() {
  if (swapPending_ || !context_ || context_->is_null()) return;
  swapPending_ = true;
  // This instance's context, also when another instance of the page drew last.
  pp::gles2::SetCurrentContext(context_->pp_resource());
  if (playbackAllowed_)
    renderer_->render(0, 0, width_, height_);
  else
    module_.gl().functions.Clear(GL_COLOR_BUFFER_BIT);
  const pp::CompletionCallback done =
      callbackFactory_.NewCallback(&RendererInstance::onSwapBuffersDone);
  const int32_t result = context_->SwapBuffers(done);
  if (result != PP_OK_COMPLETIONPENDING) {
    // A refused swap (a lost context) ends the loop until the next context; its callback is
    // released without running.
    swapPending_ = false;
    callbackFactory_.CancelAll();
    done.Run(result);
  }
}

void RendererInstance::onSwapBuffersDone(int32_t) {
  swapPending_ = false;
  drawAndSwap();
}

}  // namespace renderer
