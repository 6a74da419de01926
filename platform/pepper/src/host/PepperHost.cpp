#include "platform/pepper/PepperHost.h"

#include <algorithm>
#include <cstring>

#include "HostState.h"
#include "platform/Module.h"

namespace sentrava::pepper {

namespace {

PepperHost::State* g_state = nullptr;

// The steady clock is CLOCK_MONOTONIC.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// --- PPB_Core ---------------------------------------------------------------------------------

void coreAddRef(PP_Resource resource) {
  if (!g_state) return;
  auto found = g_state->resources.find(resource);
  if (found != g_state->resources.end()) ++found->second.refs;
}

void coreRelease(PP_Resource resource) {
  if (g_state) g_state->release(resource);
}

PP_Time coreTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

PP_TimeTicks coreTimeTicks() {
  PepperHost::State* s = g_state;
  if (!s) return monotonicSeconds();
  s->tickReads.fetch_add(1);
  std::function<double()> ticks;
  {
    std::lock_guard<std::mutex> hold(s->clockMutex);
    ticks = s->ticks;
  }
  return ticks ? ticks() : monotonicSeconds();
}

void coreCallOnMainThread(int32_t delay, PP_CompletionCallback callback, int32_t result) {
  if (!g_state || !callback.func) return;
  g_state->postTask([callback, result] { callback.func(callback.user_data, result); },
                    std::chrono::milliseconds(std::max<int32_t>(delay, 0)));
}

PP_Bool coreIsMainThread() { return PP_FromBool(g_state && g_state->onMainThread()); }

const PPB_Core_1_0 kCore = {&coreAddRef,    &coreRelease,          &coreTime,
                            &coreTimeTicks, &coreCallOnMainThread, &coreIsMainThread};

// --- PPB_Var ----------------------------------------------------------------------------------

void varAddRef(PP_Var var) {
  if (!g_state || var.type != PP_VARTYPE_STRING) return;
  std::lock_guard<std::mutex> hold(g_state->varMutex);
  auto found = g_state->strings.find(var.value.as_id);
  if (found != g_state->strings.end()) ++found->second.second;
}

void varRelease(PP_Var var) {
  if (!g_state || var.type != PP_VARTYPE_STRING) return;
  std::lock_guard<std::mutex> hold(g_state->varMutex);
  auto found = g_state->strings.find(var.value.as_id);
  if (found != g_state->strings.end() && --found->second.second <= 0) g_state->strings.erase(found);
}

PP_Var varFromUtf8(const char* data, uint32_t length) {
  return g_state ? g_state->makeString(data, length) : PP_MakeUndefined();
}

PP_Var varFromUtf8WithModule(PP_Module, const char* data, uint32_t length) {
  return varFromUtf8(data, length);
}

const char* varToUtf8(PP_Var var, uint32_t* length) {
  if (length) *length = 0;
  if (!g_state || var.type != PP_VARTYPE_STRING) return nullptr;
  std::lock_guard<std::mutex> hold(g_state->varMutex);
  auto found = g_state->strings.find(var.value.as_id);
  if (found == g_state->strings.end()) return nullptr;
  if (length) *length = static_cast<uint32_t>(found->second.first.size());
  return found->second.first.data();  // stable while the var lives
}

PP_Resource varToResource(PP_Var) { return 0; }
PP_Var varFromResource(PP_Resource) { return PP_MakeUndefined(); }

const PPB_Var_1_0 kVar10 = {&varAddRef, &varRelease, &varFromUtf8WithModule, &varToUtf8};
const PPB_Var_1_2 kVar12 = {&varAddRef, &varRelease,    &varFromUtf8,
                            &varToUtf8, &varToResource, &varFromResource};

// --- PPB_Instance, PPB_Messaging ----------------------------------------------------------------

PP_Bool instanceBindGraphics(PP_Instance instance, PP_Resource device) {
  if (!g_state) return PP_FALSE;
  auto found = g_state->instances.find(instance);
  if (found == g_state->instances.end()) return PP_FALSE;
  if (device != 0) {
    HostContext* c = g_state->context(device);
    if (!c || c->instance != instance) return PP_FALSE;
  }
  found->second.bound = device;
  return PP_TRUE;
}

PP_Bool instanceIsFullFrame(PP_Instance) { return PP_FALSE; }

const PPB_Instance_1_0 kInstance = {&instanceBindGraphics, &instanceIsFullFrame};

void messagingPost(PP_Instance instance, PP_Var message) {
  if (!g_state) return;
  std::string text = g_state->describe(message);
  std::lock_guard<std::mutex> hold(g_state->messageMutex);
  if (g_state->accepting.count(instance)) g_state->messages[instance].push_back(std::move(text));
}

const PPB_Messaging_1_0 kMessaging = {&messagingPost};

// --- PPB_Graphics3D -----------------------------------------------------------------------------

int32_t graphicsMaxValue(PP_Resource, int32_t attribute, int32_t* value) {
  if (!value) return PP_ERROR_BADARGUMENT;
  switch (attribute) {
    case PP_GRAPHICS3DATTRIB_WIDTH:
    case PP_GRAPHICS3DATTRIB_HEIGHT: *value = 16384; return PP_OK;
    case PP_GRAPHICS3DATTRIB_ALPHA_SIZE:
    case PP_GRAPHICS3DATTRIB_BLUE_SIZE:
    case PP_GRAPHICS3DATTRIB_GREEN_SIZE:
    case PP_GRAPHICS3DATTRIB_RED_SIZE: *value = 8; return PP_OK;
    default: *value = 0; return PP_OK;
  }
}

PP_Resource graphicsCreate(PP_Instance instance, PP_Resource, const int32_t attributes[]) {
  if (!g_state || !g_state->onMainThread()) return 0;
  return g_state->createContext(instance, attributes);
}

PP_Bool graphicsIs(PP_Resource resource) {
  return PP_FromBool(g_state && g_state->context(resource) != nullptr);
}

int32_t graphicsGetAttribs(PP_Resource resource, int32_t attributes[]) {
  HostContext* c = g_state ? g_state->context(resource) : nullptr;
  if (!c) return PP_ERROR_BADRESOURCE;
  for (int32_t* a = attributes; a && a[0] != PP_GRAPHICS3DATTRIB_NONE; a += 2) {
    if (a[0] == PP_GRAPHICS3DATTRIB_WIDTH)
      a[1] = c->width;
    else if (a[0] == PP_GRAPHICS3DATTRIB_HEIGHT)
      a[1] = c->height;
    else if (a[0] == PP_GRAPHICS3DATTRIB_ALPHA_SIZE)
      a[1] = c->alpha ? 8 : 0;
    else if (a[0] >= PP_GRAPHICS3DATTRIB_BLUE_SIZE && a[0] <= PP_GRAPHICS3DATTRIB_RED_SIZE)
      a[1] = 8;
    else
      a[1] = 0;
  }
  return PP_OK;
}

int32_t graphicsSetAttribs(PP_Resource resource, const int32_t[]) {
  return g_state && g_state->context(resource) ? PP_ERROR_FAILED : PP_ERROR_BADRESOURCE;
}

int32_t graphicsError(PP_Resource resource) {
  HostContext* c = g_state ? g_state->context(resource) : nullptr;
  if (!c) return PP_ERROR_BADRESOURCE;
  return c->lost ? PP_ERROR_CONTEXT_LOST : PP_OK;
}

int32_t graphicsResize(PP_Resource resource, int32_t width, int32_t height) {
  HostContext* c = g_state ? g_state->context(resource) : nullptr;
  if (!c) return PP_ERROR_BADRESOURCE;
  if (c->lost) return PP_ERROR_CONTEXT_LOST;
  return g_state->onMainThread() && g_state->sizePicture(*c, width, height) ? PP_OK
                                                                            : PP_ERROR_BADARGUMENT;
}

int32_t graphicsSwap(PP_Resource resource, PP_CompletionCallback callback) {
  if (!g_state || !g_state->onMainThread()) return PP_ERROR_FAILED;
  HostContext* c = g_state->context(resource);
  if (!c) return PP_ERROR_BADRESOURCE;
  if (!callback.func) return PP_ERROR_BADARGUMENT;  // the main thread never blocks
  if (c->lost) return PP_ERROR_CONTEXT_LOST;
  if (c->swapPending) return PP_ERROR_INPROGRESS;
  if (g_state->makeCurrent(*c)) glFinish();
  c->swapPending = true;
  c->swapCallback = callback;
  const uint64_t number = ++c->swapNumber;
  PepperHost::State* s = g_state;
  s->postTask(
      [s, resource, number] {
        HostContext* ready = s->context(resource);
        if (!ready || !ready->swapPending || ready->swapNumber != number) return;
        PP_CompletionCallback done = ready->swapCallback;
        ready->swapPending = false;
        ready->swapCallback = PP_CompletionCallback{nullptr, nullptr, 0};
        ++ready->swaps;
        done.func(done.user_data, PP_OK);
      },
      std::chrono::milliseconds(0));
  return PP_OK_COMPLETIONPENDING;
}

const PPB_Graphics3D_1_0 kGraphics3D = {&graphicsMaxValue,   &graphicsCreate,     &graphicsIs,
                                        &graphicsGetAttribs, &graphicsSetAttribs, &graphicsError,
                                        &graphicsResize,     &graphicsSwap};

// --- PPB_View -----------------------------------------------------------------------------------

HostView* findView(PP_Resource resource) {
  if (!g_state) return nullptr;
  auto found = g_state->resources.find(resource);
  return found == g_state->resources.end() ? nullptr : found->second.view.get();
}

PP_Bool viewIs(PP_Resource resource) { return PP_FromBool(findView(resource) != nullptr); }
PP_Bool viewRect(PP_Resource resource, PP_Rect* rect) {
  HostView* v = findView(resource);
  if (!v || !rect) return PP_FALSE;
  *rect = v->rect;
  return PP_TRUE;
}
PP_Bool viewFalse(PP_Resource) { return PP_FALSE; }
PP_Bool viewTrue(PP_Resource resource) { return viewIs(resource); }
PP_Bool viewClip(PP_Resource resource, PP_Rect* clip) {
  HostView* v = findView(resource);
  if (!v || !clip) return PP_FALSE;
  *clip = v->clip;
  return PP_TRUE;
}
float viewScale(PP_Resource) { return 1.0f; }
PP_Bool viewScroll(PP_Resource resource, PP_Point* offset) {
  if (!findView(resource) || !offset) return PP_FALSE;
  *offset = PP_Point{0, 0};
  return PP_TRUE;
}

const PPB_View_1_2 kView = {&viewIs,   &viewRect,  &viewFalse, &viewTrue,  &viewTrue,
                            &viewClip, &viewScale, &viewScale, &viewScroll};

const void* getInterface(const char* name) {
  if (!g_state || !name) return nullptr;
  if (g_state->withheld.count(name)) return nullptr;
  struct Entry {
    const char* name;
    const void* record;
  };
  static const Entry kEntries[] = {
      {PPB_CORE_INTERFACE_1_0, &kCore},
      {PPB_VAR_INTERFACE_1_0, &kVar10},
      {PPB_VAR_INTERFACE_1_1, &kVar12},
      {PPB_VAR_INTERFACE_1_2, &kVar12},
      {PPB_INSTANCE_INTERFACE_1_0, &kInstance},
      {PPB_MESSAGING_INTERFACE_1_0, &kMessaging},
      {PPB_GRAPHICS_3D_INTERFACE_1_0, &kGraphics3D},
      {PPB_VIEW_INTERFACE_1_0, &kView},
      {PPB_VIEW_INTERFACE_1_1, &kView},
      {PPB_VIEW_INTERFACE_1_2, &kView},
  };
  for (const Entry& e : kEntries)
    if (std::strcmp(name, e.name) == 0) return e.record;
  if (std::strcmp(name, PPB_OPENGLES2_INTERFACE_1_0) == 0) return gles2Record();
  return nullptr;
}

}  // namespace

PepperHost::State* hostState() { return g_state; }
void setHostState(PepperHost::State* state) { g_state = state; }
const void* browserInterfaceRecord(const char* name) { return getInterface(name); }

// --- State ----------------------------------------------------------------------------------

void PepperHost::State::postTask(std::function<void()> run, std::chrono::milliseconds delay) {
  {
    std::lock_guard<std::mutex> hold(taskMutex);
    tasks.push_back(HostTask{std::chrono::steady_clock::now() + delay, std::move(run)});
  }
  taskAdded.notify_all();
}

void PepperHost::State::release(PP_Resource resource) {
  auto found = resources.find(resource);
  if (found == resources.end() || --found->second.refs > 0) return;
  if (found->second.gl) {
    HostContext& c = *found->second.gl;
    auto owner = instances.find(c.instance);
    if (owner != instances.end() && owner->second.bound == resource) owner->second.bound = 0;
    destroyContext(c);
  }
  resources.erase(resource);
}

std::string PepperHost::State::describe(const PP_Var& var) {
  switch (var.type) {
    case PP_VARTYPE_STRING: {
      std::lock_guard<std::mutex> hold(varMutex);
      auto found = strings.find(var.value.as_id);
      return found == strings.end() ? std::string("<dead string>") : found->second.first;
    }
    case PP_VARTYPE_INT32: return "<int " + std::to_string(var.value.as_int) + ">";
    case PP_VARTYPE_BOOL: return var.value.as_bool ? "<true>" : "<false>";
    case PP_VARTYPE_DOUBLE: return "<double " + std::to_string(var.value.as_double) + ">";
    case PP_VARTYPE_NULL: return "<null>";
    default: return "<undefined>";
  }
}

PP_Var PepperHost::State::makeString(const char* data, uint32_t length) {
  PP_Var var{};
  var.type = PP_VARTYPE_STRING;
  std::lock_guard<std::mutex> hold(varMutex);
  const int64_t id = nextString++;
  strings[id] = {std::string(data ? data : "", data ? length : 0), 1};
  var.value.as_id = id;
  return var;
}

// --- PepperHost -----------------------------------------------------------------------------

PepperHost::PepperHost() : state_(std::make_unique<State>()) { setHostState(state_.get()); }

PepperHost::~PepperHost() {
  unload();
  // What waits (aborted swaps of contexts the module left behind) runs no module code now.
  {
    std::lock_guard<std::mutex> hold(state_->taskMutex);
    state_->tasks.clear();
  }
  for (auto& [id, resource] : state_->resources)
    if (resource.gl) {
      resource.gl->swapPending = false;
      state_->destroyContext(*resource.gl);
    }
  state_->resources.clear();
  state_->stopEgl();
  setHostState(nullptr);
}

bool PepperHost::load(const std::string& libraryPath) {
  void* library = platform::openLibrary(libraryPath);
  if (!library) {
    state_->error = "cannot open " + libraryPath + ": " + platform::lastLibraryError();
    return false;
  }
  auto initialize = reinterpret_cast<PP_InitializeModule_Func>(
      platform::findSymbol(library, "PPP_InitializeModule"));
  auto lookup =
      reinterpret_cast<PP_GetInterface_Func>(platform::findSymbol(library, "PPP_GetInterface"));
  auto shutdown =
      reinterpret_cast<PP_ShutdownModule_Func>(platform::findSymbol(library, "PPP_ShutdownModule"));
  if (!initialize || !lookup || !shutdown) {
    state_->error = libraryPath + " lacks a module entry point";
    return false;
  }
  // The library stays loaded for the life of the process, as with a browser's plug-in
  // process; a later load finds it again and initialises a new module.
  state_->library = library;
  return attach(initialize, lookup, shutdown);
}

bool PepperHost::attach(PP_InitializeModule_Func initialize, PP_GetInterface_Func getInterface,
                        PP_ShutdownModule_Func shutdown) {
  if (state_->initialised) unload();
  state_->initialize = initialize;
  state_->getInterface = getInterface;
  state_->shutdown = shutdown;
  state_->initializeResult = initialize(++state_->moduleId, &browserInterfaceRecord);
  if (state_->initializeResult != PP_OK) {
    state_->error =
        "the module's initialisation answered " + std::to_string(state_->initializeResult);
    return false;
  }
  state_->initialised = true;
  return true;
}

void PepperHost::unload() {
  while (!state_->instances.empty()) destroyInstance(state_->instances.begin()->first);
  // Completions still due (aborted swaps) run before the module goes.
  runUntil([&] {
    std::lock_guard<std::mutex> hold(state_->taskMutex);
    return state_->tasks.empty();
  });
  if (state_->initialised && state_->shutdown) state_->shutdown();
  state_->initialised = false;
  state_->getInterface = nullptr;
}

const std::string& PepperHost::error() const { return state_->error; }
int32_t PepperHost::initializeResult() const { return state_->initializeResult; }

const void* PepperHost::pluginInterface(const std::string& name) const {
  return state_->initialised && state_->getInterface ? state_->getInterface(name.c_str()) : nullptr;
}

void PepperHost::withholdInterface(const std::string& name) { state_->withheld.insert(name); }
void PepperHost::failContextCreation(bool fail) { state_->failContexts = fail; }
void PepperHost::setExtensions(std::optional<std::string> extensions) {
  state_->extensions = std::move(extensions);
}

void PepperHost::setTimeTicks(std::function<double()> ticks) {
  std::lock_guard<std::mutex> hold(state_->clockMutex);
  state_->ticks = std::move(ticks);
}

uint64_t PepperHost::timeTicksReads() const { return state_->tickReads.load(); }

PP_Instance PepperHost::createInstance(const Attributes& attributes) {
  auto* instance =
      static_cast<const PPP_Instance_1_1*>(pluginInterface(PPP_INSTANCE_INTERFACE_1_1));
  if (!instance) return 0;
  const PP_Instance id = state_->nextInstance++;
  state_->instances[id];
  {
    std::lock_guard<std::mutex> hold(state_->messageMutex);
    state_->accepting.insert(id);
    state_->messages[id];
  }
  std::vector<const char*> names, values;
  for (const auto& [name, value] : attributes) {
    names.push_back(name.c_str());
    values.push_back(value.c_str());
  }
  const bool made = PP_ToBool(
      instance->DidCreate(id, static_cast<uint32_t>(names.size()), names.data(), values.data()));
  if (!made) {
    state_->instances.erase(id);
    std::lock_guard<std::mutex> hold(state_->messageMutex);
    state_->accepting.erase(id);
    return 0;
  }
  return id;
}

void PepperHost::destroyInstance(PP_Instance instance) {
  if (!state_->instances.count(instance)) return;
  if (auto* calls =
          static_cast<const PPP_Instance_1_1*>(pluginInterface(PPP_INSTANCE_INTERFACE_1_1)))
    calls->DidDestroy(instance);
  state_->instances.erase(instance);
  std::lock_guard<std::mutex> hold(state_->messageMutex);
  state_->accepting.erase(instance);
}

void PepperHost::changeView(PP_Instance instance, PP_Rect position, PP_Rect clip) {
  auto* calls = static_cast<const PPP_Instance_1_1*>(pluginInterface(PPP_INSTANCE_INTERFACE_1_1));
  if (!calls || !state_->instances.count(instance)) return;
  const PP_Resource id = state_->nextResource++;
  HostResource& r = state_->resources[id];
  r.view = std::make_unique<HostView>();
  r.view->rect = position;
  r.view->clip = clip;
  calls->DidChangeView(instance, id);
  state_->release(id);
}

void PepperHost::changeView(PP_Instance instance, int32_t width, int32_t height) {
  const PP_Rect rect{{0, 0}, {width, height}};
  changeView(instance, rect, rect);
}

void PepperHost::sendMessage(PP_Instance instance, const std::string& text) {
  PP_Var var = state_->makeString(text.data(), static_cast<uint32_t>(text.size()));
  sendMessage(instance, var);
  varRelease(var);
}

void PepperHost::sendMessage(PP_Instance instance, PP_Var value) {
  auto* calls = static_cast<const PPP_Messaging_1_0*>(pluginInterface(PPP_MESSAGING_INTERFACE_1_0));
  if (calls && state_->instances.count(instance)) calls->HandleMessage(instance, value);
}

void PepperHost::loseContext(PP_Instance instance) {
  auto found = state_->instances.find(instance);
  if (found == state_->instances.end()) return;
  if (HostContext* c = state_->context(found->second.bound)) c->lost = true;
  if (auto* client =
          static_cast<const PPP_Graphics3D_1_0*>(pluginInterface(PPP_GRAPHICS_3D_INTERFACE_1_0)))
    client->Graphics3DContextLost(instance);
}

std::vector<std::string> PepperHost::messages(PP_Instance instance) const {
  std::lock_guard<std::mutex> hold(state_->messageMutex);
  auto found = state_->messages.find(instance);
  return found == state_->messages.end() ? std::vector<std::string>() : found->second;
}

size_t PepperHost::messageCount(PP_Instance instance) const {
  std::lock_guard<std::mutex> hold(state_->messageMutex);
  auto found = state_->messages.find(instance);
  return found == state_->messages.end() ? 0 : found->second.size();
}

void PepperHost::clearMessages(PP_Instance instance) {
  std::lock_guard<std::mutex> hold(state_->messageMutex);
  auto found = state_->messages.find(instance);
  if (found != state_->messages.end()) found->second.clear();
}

void PepperHost::post(std::function<void()> task, std::chrono::milliseconds delay) {
  state_->postTask(std::move(task), delay);
}

size_t PepperHost::runTurn() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> hold(state_->taskMutex);
    for (auto it = state_->tasks.begin(); it != state_->tasks.end();) {
      if (it->due <= now) {
        due.push_back(std::move(it->run));
        it = state_->tasks.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& task : due) task();
  return due.size();
}

bool PepperHost::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (runTurn() == 0) {
      // Idle: another thread may post, or a delayed task may come due.
      std::unique_lock<std::mutex> hold(state_->taskMutex);
      state_->taskAdded.wait_for(hold, std::chrono::milliseconds(2));
    }
  }
  return true;
}

bool PepperHost::runUntilMessages(PP_Instance instance, size_t count,
                                  std::chrono::milliseconds limit) {
  return runUntil([&] { return messageCount(instance) >= count; }, limit);
}

PP_Resource PepperHost::boundGraphics(PP_Instance instance) const {
  auto found = state_->instances.find(instance);
  return found == state_->instances.end() ? 0 : found->second.bound;
}

std::vector<uint8_t> PepperHost::readPixels(PP_Instance instance, int32_t x, int32_t y,
                                            int32_t width, int32_t height) {
  HostContext* c = state_->context(boundGraphics(instance));
  if (!c || width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > c->width ||
      y + height > c->height || !state_->makeCurrent(*c))
    return {};
  glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
  glFinish();
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bottomUp(row * static_cast<size_t>(height));
  // GL counts rows from the bottom.
  glReadPixels(x, c->height - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
               bottomUp.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  std::vector<uint8_t> topDown(bottomUp.size());
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(topDown.data() + static_cast<size_t>(r) * row,
                bottomUp.data() + static_cast<size_t>(height - 1 - r) * row, row);
  return topDown;
}

std::vector<uint8_t> PepperHost::readPixels(PP_Instance instance) {
  const PP_Size size = pictureSize(instance);
  return readPixels(instance, 0, 0, size.width, size.height);
}

PP_Size PepperHost::pictureSize(PP_Instance instance) const {
  HostContext* c = state_->context(boundGraphics(instance));
  return c ? PP_Size{c->width, c->height} : PP_Size{0, 0};
}

uint64_t PepperHost::swapCount(PP_Instance instance) const {
  HostContext* c = state_->context(boundGraphics(instance));
  return c ? c->swaps : 0;
}

std::vector<PepperHost::TextureUpload> PepperHost::uploads(PP_Instance instance) const {
  auto found = state_->instances.find(instance);
  return found == state_->instances.end() ? std::vector<TextureUpload>() : found->second.uploads;
}

void PepperHost::clearUploads(PP_Instance instance) {
  auto found = state_->instances.find(instance);
  if (found != state_->instances.end()) found->second.uploads.clear();
}

int PepperHost::contextsCreated() const { return state_->contextsCreated; }

int PepperHost::contextsAlive() const {
  int alive = 0;
  for (const auto& [id, resource] : state_->resources)
    if (resource.gl) ++alive;
  return alive;
}

std::string PepperHost::renderer() const { return state_->renderer; }
std::string PepperHost::mesaExtensions() const { return state_->mesaExtensions; }

const void* PepperHost::browserInterface(const char* name) const { return getInterface(name); }

}  // namespace sentrava::pepper
