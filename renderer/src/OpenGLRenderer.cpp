#include "OpenGLRenderer.h"

#include <GLES2/gl2ext.h>

#include <atomic>
#include <cstring>

#include "GLDrawing.h"
#include "RendererPlugin.h"
#include "common/AsyncCallbackQueue.h"
#include "common/RateMeter.h"

namespace renderer {

namespace {

constexpr size_t kFrameRateSamples = 5;
const uint8_t kBlackPixel[4] = {0, 0, 0, 255};
const uint8_t kBlackYuv[6] = {16, 16, 16, 16, 128, 128};
const char* const kRgbSamplers[] = {"rgb_texture"};
const char* const kYuvSamplers[] = {"y_texture", "u_texture", "v_texture"};

bool mentions(const char* extensions, const char* name) {
  return extensions && std::strstr(extensions, name) != nullptr;
}

}  // namespace

class OpenGLRendererImpl {
 public:
  OpenGLRendererImpl(const std::string& applicationRefId, const RendererOptions& options);
  ~OpenGLRendererImpl();

  void setFrameSizeCallback(void (*callback)(int32_t, int32_t, void*), void* context);
  void connect(int32_t playerId, int32_t timeoutMs, void (*completion)(bool, void*), void* context);
  void disconnect();
  void setPlaybackBlocked(bool blocked) { link_->a(blocked); }
  bool setupGL(ModuleGL& module);
  bool releaseGL();
  void render(int32_t x, int32_t y, int32_t width, int32_t height);
  void sampleFrameRate() { frameRateMeter_->sampleOnce(); }
  RendererPlugin& link() { return *link_; }

 private:
  // The link's handlers (its receiving thread, inside its frame lock) and the meter's.
  void onPictureArrived();
  void onEmptyPicture();
  void onRateChanged(int32_t rate) { link_->renderedFrameRateChanged(rate); }
  // Inside the frame lock, on the main thread.
  void uploadPendingPicture();

  std::shared_ptr<RendererPlugin> link_;
  GLFunctionTable gl_;
  std::shared_ptr<Program> rgbProgram_;
  std::shared_ptr<YuvProgram> yuvProgram_;
  GLuint vertexBuffer_ = 0;
  std::shared_ptr<Texture> frameTexture_;
  std::shared_ptr<Texture> rgbPlaceholder_;
  std::shared_ptr<Texture> yuvPlaceholder_;
  GLenum rgbInternalFormat_ = 0;
  // Under the link's frame lock: written by the handlers, read by the upload.
  bool framePending_ = false;
  bool clearRequested_ = false;
  unsigned queueToken_ = 0;
  // Read by the render pass outside the lock as well.
  std::atomic<bool> pendingIsRGB_{true};
  // Main thread only.
  bool redrawRequested_ = false;
  bool textureIsRGB_ = true;
  int32_t lastWidth_ = 0;
  int32_t lastHeight_ = 0;
  std::function<void(int32_t, int32_t)> frameSizeCallback_;
  std::unique_ptr<RateMeter> frameRateMeter_;
};

OpenGLRendererImpl::OpenGLRendererImpl(const std::string& applicationRefId,
                                       const RendererOptions& options)
    : link_(std::make_shared<RendererPlugin>(applicationRefId)) {
  clearGLFunctions(gl_);
  // The meter's thread samples a second after it starts: the callback is set well before.
  frameRateMeter_ = std::make_unique<RateMeter>(kFrameRateSamples, options.frameRateWorker);
  frameRateMeter_->onChange = [this](int rate) { onRateChanged(rate); };
  link_->setFrameCallback([this](const uint8_t*, int32_t, int32_t, int32_t, bool isRGB) {
    pendingIsRGB_ = isRGB;
    onPictureArrived();
  });
  link_->setErrorCallback([](const orbel::mox::util::MoxStatus&) {});
  link_->setEmptyFrameCallback([this] { onEmptyPicture(); });
}

OpenGLRendererImpl::~OpenGLRendererImpl() {
  auto cancelToken = [this] {
    link_->withFrameLock([this] { orbel::util::releaseRegistration(queueToken_); });
  };
  cancelToken();
  link_->disconnect();
  frameRateMeter_->reset();
  frameSizeCallback_ = nullptr;
  cancelToken();
  frameRateMeter_.reset();  // stops and joins its thread
  rgbPlaceholder_.reset();
  yuvPlaceholder_.reset();
  frameTexture_.reset();
  rgbProgram_.reset();
  yuvProgram_.reset();
  clearGLFunctions(gl_);
  // The link goes with its last holder (a registration or a posted notice may hold it).
  link_->setFrameCallback(nullptr);
  link_->setEmptyFrameCallback(nullptr);
  link_.reset();
}

void OpenGLRendererImpl::setFrameSizeCallback(void (*callback)(int32_t, int32_t, void*),
                                              void* context) {
  if (!callback) {
    frameSizeCallback_ = nullptr;
    return;
  }
  frameSizeCallback_ = [callback, context](int32_t w, int32_t h) { callback(w, h, context); };
}

void OpenGLRendererImpl::connect(int32_t playerId, int32_t timeoutMs,
                                 void (*completion)(bool, void*), void* context) {
  RendererPlugin::Completion done;
  if (completion) done = [completion, context](bool ok) { completion(ok, context); };
  link_->connect(playerId, timeoutMs, std::move(done));
}

void OpenGLRendererImpl::disconnect() {
  link_->disconnect();
  frameRateMeter_->reset();
}

void OpenGLRendererImpl::onPictureArrived() {
  if (framePending_) {
    // The picture before was never drawn: the player hears of it from the callback queue's
    // thread, so that neither this thread nor the render pass waits for the send.
    orbel::util::AsyncCallbackQueue& queue = orbel::util::getProcessSingleton();
    if (queueToken_ == 0) queue.reRegister(queueToken_);
    std::shared_ptr<RendererPlugin> link = link_;
    queue.post([link] { link->frameDropped(); }, queueToken_);
  }
  framePending_ = true;
}

void OpenGLRendererImpl::onEmptyPicture() {
  framePending_ = false;
  clearRequested_ = true;
}

bool OpenGLRendererImpl::setupGL(ModuleGL& module) {
  gl_ = module.functions;
  if (module.extensionTestPending) {
    const char* extensions = reinterpret_cast<const char*>(gl_.GetString(GL_EXTENSIONS));
    if (mentions(extensions, "APPLE_texture_format_BGRA8888") || mentions(extensions, "EXT_bgra"))
      module.rgbInternalFormat = GL_RGBA;
    else if (mentions(extensions, "EXT_texture_format_BGRA8888"))
      module.rgbInternalFormat = GL_BGRA_EXT;
    else
      return false;  // the next set-up tests again
    module.extensionTestPending = false;
  }
  rgbInternalFormat_ = module.rgbInternalFormat;

  rgbProgram_ = std::make_shared<Program>(gl_);
  rgbProgram_->build(vertexShaderSource(), rgbFragmentShaderSource(), kRgbSamplers, 1);
  rgbPlaceholder_ = std::make_shared<RgbTexture>(gl_, GL_NEAREST, rgbInternalFormat_);
  rgbPlaceholder_->update(1, 1, kBlackPixel, sizeof kBlackPixel);
  yuvProgram_ = std::make_shared<YuvProgram>(gl_);
  yuvProgram_->build(vertexShaderSource(), yuvFragmentShaderSource(), kYuvSamplers, 3);
  yuvPlaceholder_ = std::make_shared<YuvTexture>(gl_, GL_NEAREST);
  yuvPlaceholder_->update(2, 2, kBlackYuv, sizeof kBlackYuv);
  gl_.GenBuffers(1, &vertexBuffer_);
  gl_.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  gl_.BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad.data(), GL_STATIC_DRAW);
  redrawRequested_ = true;
  return true;
}

bool OpenGLRendererImpl::releaseGL() {
  for (std::shared_ptr<Texture>* texture : {&rgbPlaceholder_, &yuvPlaceholder_, &frameTexture_})
    if (*texture) {
      (*texture)->release();
      texture->reset();
    }
  if (rgbProgram_) {
    rgbProgram_->release();
    rgbProgram_.reset();
  }
  if (yuvProgram_) {
    yuvProgram_->release();
    yuvProgram_.reset();
  }
  return true;  // the vertex buffer goes with the context
}

void OpenGLRendererImpl::uploadPendingPicture() {
  if (clearRequested_) {
    if (frameTexture_) {
      frameTexture_->release();
      frameTexture_.reset();
    }
    clearRequested_ = false;
    return;
  }
  if ((!framePending_ && !redrawRequested_) || link_->width() == 0 || link_->height() == 0) return;
  if (link_->frameBuffer()) {
    const bool isRGB = pendingIsRGB_;
    if (frameTexture_ && textureIsRGB_ != isRGB) {
      frameTexture_->release();
      frameTexture_.reset();
    }
    if (!frameTexture_) {
      if (isRGB)
        frameTexture_ = std::make_shared<RgbTexture>(gl_, GL_LINEAR, rgbInternalFormat_);
      else
        frameTexture_ = std::make_shared<YuvTexture>(gl_, GL_LINEAR);
      textureIsRGB_ = isRGB;
    }
    frameTexture_->update(link_->width(), link_->height(), link_->frameBuffer(),
                          link_->frameBufferSize());
    if (link_->width() != lastWidth_ || link_->height() != lastHeight_) {
      lastWidth_ = link_->width();
      lastHeight_ = link_->height();
      if (frameSizeCallback_) frameSizeCallback_(lastWidth_, lastHeight_);
    }
    if (framePending_) frameRateMeter_->add(1);
  }
  redrawRequested_ = false;
  framePending_ = false;
}

void OpenGLRendererImpl::render(int32_t x, int32_t y, int32_t width, int32_t height) {
  gl_.Viewport(x, y, width, height);
  if (!rgbProgram_ || !yuvProgram_ || !rgbPlaceholder_ || !yuvPlaceholder_) return;
  int32_t displayWidth = 0;
  link_->withFrameLock([&] {
    uploadPendingPicture();
    displayWidth = link_->displayWidth();
  });
  // The program of the picture being drawn (the latest arrival's kind when none is).
  const bool rgb = frameTexture_ ? textureIsRGB_ : pendingIsRGB_.load();
  Program& program = rgb ? static_cast<Program&>(*rgbProgram_) : *yuvProgram_;
  Texture& placeholder = rgb ? *rgbPlaceholder_ : *yuvPlaceholder_;
  program.use();
  program.bindVertexBuffer(vertexBuffer_);
  program.setOffset(0, 0);
  placeholder.bind();
  gl_.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);  // the whole viewport black
  if (frameTexture_ && frameTexture_->height() > 0 && height > 0) {
    const float frameRatio =
        static_cast<float>(displayWidth) / static_cast<float>(frameTexture_->height());
    const float viewRatio = static_cast<float>(width) / static_cast<float>(height);
    float offsetX = 0, offsetY = 0;
    if (frameRatio > viewRatio)
      offsetY = 1 - viewRatio / frameRatio;
    else if (frameRatio < viewRatio)
      offsetX = 1 - frameRatio / viewRatio;
    program.setOffset(offsetX, offsetY);
    frameTexture_->bind();
    gl_.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  gl_.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl_.UseProgram(0);
}

// --- OpenGLRenderer -----------------------------------------------------------------------------

OpenGLRenderer::OpenGLRenderer(const std::string& applicationRefId, RendererOptions options)
    : impl_(std::make_unique<OpenGLRendererImpl>(applicationRefId, options)) {}

OpenGLRenderer::~OpenGLRenderer() = default;

void OpenGLRenderer::setFrameSizeCallback(void (*callback)(int32_t, int32_t, void*),
                                          void* context) {
  impl_->setFrameSizeCallback(callback, context);
}

void OpenGLRenderer::connect(int32_t playerId, int32_t timeoutMs, void (*completion)(bool, void*),
                             void* context) {
  impl_->connect(playerId, timeoutMs, completion, context);
}

void OpenGLRenderer::disconnect() { impl_->disconnect(); }
void OpenGLRenderer::setPlaybackBlocked(bool blocked) { impl_->setPlaybackBlocked(blocked); }
bool OpenGLRenderer::setupGL(ModuleGL& module) { return impl_->setupGL(module); }
bool OpenGLRenderer::releaseGL() { return impl_->releaseGL(); }
void OpenGLRenderer::render(int32_t x, int32_t y, int32_t width, int32_t height) {
  impl_->render(x, y, width, height);
}
void OpenGLRenderer::sampleFrameRate() { impl_->sampleFrameRate(); }
RendererPlugin& OpenGLRenderer::link() { return impl_->link(); }

}  // namespace renderer
