#include "htmlengine/EngineStart.h"

#include "htmlengine/EngineNames.h"

#include "common/BrandName.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "platform/Dpi.h"
#include "platform/Spawn.h"

#include <charconv>

namespace htmlengine {

namespace {
// Configuration keys of the engine.
constexpr char kCefLogsKey[] = "enable.cef.logs";
constexpr char kDoubleClickTimeKey[] = "htmlengine.doubleclick.time";
constexpr char kDoubleClickWidthKey[] = "htmlengine.doubleclick.width";
constexpr char kDoubleClickHeightKey[] = "htmlengine.doubleclick.height";
constexpr char kSystemDpiKey[] = "htmlengine.system.dpi";
constexpr char kMonitorDpiKey[] = "htmlengine.monitor.dpi";
}  // namespace

uint32_t parseOwnerWindow(const std::string& text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

EngineCommandLine parseEngineCommandLine(int argc, const char* const* argv) {
  EngineCommandLine line;
  auto valueOf = [](std::string_view argument, std::string_view name) -> std::optional<std::string> {
    if (!argument.starts_with("--")) return std::nullopt;
    argument.remove_prefix(2);
    if (!argument.starts_with(name) || argument.size() <= name.size() || argument[name.size()] != '=')
      return std::nullopt;
    return std::string(argument.substr(name.size() + 1));
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i] ? argv[i] : "";
    if (auto v = valueOf(a, kBrandSwitch)) line.brand = *v;
    else if (auto w = valueOf(a, kOwnerWindowSwitch)) line.ownerWindow = parseOwnerWindow(*w);
    else if (auto s = valueOf(a, kChannelSuffixSwitch)) line.channelSuffix = *s;
  }
  return line;
}

cef::CefSettings engineSettings() {
  cef::CefSettings settings;
  settings.multi_threaded_message_loop = false;
  settings.windowless_rendering_enabled = true;
  settings.cache_path = *MoxConfig::getBaseDirectory() + "/localStorage/";
  settings.log_severity = MoxConfig::optionalBool(kCefLogsKey, false) ? cef::LOGSEVERITY_DEFAULT
                                                                      : cef::LOGSEVERITY_DISABLE;
  return settings;
}

DoubleClickSettings applyDisplaySettings() {
  DoubleClickSettings click;
  click.timeMs = static_cast<unsigned>(MoxConfig::optionalInt(kDoubleClickTimeKey, 500, 1, 5000));
  click.width = MoxConfig::optionalInt(kDoubleClickWidthKey, 4, 0, 1000);
  click.height = MoxConfig::optionalInt(kDoubleClickHeightKey, 4, 0, 1000);
  sentrava::platform::setSystemDpi(static_cast<unsigned>(MoxConfig::optionalInt(kSystemDpiKey, 96, 24, 960)));
  sentrava::platform::setMonitorDpi(static_cast<unsigned>(MoxConfig::optionalInt(kMonitorDpiKey, 96, 24, 960)));
  return click;
}

Engine::~Engine() {
  std::lock_guard lock(mutex_);
  engineClientHandler_.reset();
  hostWindow_.reset();
}

bool Engine::startEngine(uint32_t ownerWindow, const std::string& channelSuffix, uint32_t serverPid,
                         bool hostInMemory) {
  registerLogGroup("HtmlOverlay");
  registerLogger("HtmlOverlay", "", "", "PAL");
  DoubleClickSettings click = applyDisplaySettings();
  auto handler = std::make_shared<ClientHandler>(channelSuffix);
  handler->setServerProcessId(serverPid);
  handler->setQuitHandler([this] { quitEngine(); });
  {
    std::lock_guard lock(mutex_);
    engineClientHandler_ = handler;
  }
  auto window = std::make_shared<HtmlOverlayWindow>(this);
  window->setDoubleClickSettings(click);
  if (!window->create(ownerWindow, kStartRect, std::string(kWindowClassName), hostInMemory))
    SV_LOG(ERR, "HtmlOverlay", "the host window cannot be made");
  hostWindow_ = window;
  handler->setHostWindow(window->handle());
  handler->setRenderTarget(window);
  cef::CefWindowInfo info;
  info.parent_window = window->handle();
  info.windowless_rendering_enabled = true;
  info.transparent_painting_enabled = true;
  if (!cef::CefBrowserHost::CreateBrowser(info, handler, std::string(kFirstPageAddress),
                                          cef::CefBrowserSettings()))
    SV_LOG(ERR, "HtmlOverlay", "the browser cannot be made");
  SV_LOG(MIL, "HtmlOverlay", "engine started: owner %u, host window %u, server %u", ownerWindow,
         window->handle(), serverPid);
  return true;
}

void Engine::quitEngine() {
  {
    std::lock_guard lock(mutex_);
    engineClientHandler_.reset();
  }
  cef::cef_quit_message_loop();
}

cef::CefRefPtr<cef::CefBrowser> Engine::getBrowser() {
  auto handler = clientHandler();
  return handler ? handler->currentMainBrowser() : nullptr;
}

std::shared_ptr<ClientHandler> Engine::clientHandler() {
  std::lock_guard lock(mutex_);
  return engineClientHandler_;
}

int runEngine(int argc, char** argv) {
  auto app = std::make_shared<EngineApp>();
  cef::CefMainArgs args{argc, argv};
  int code = cef::cef_execute_process(args, app, nullptr);
  if (code >= 0) return code;
  EngineCommandLine line = parseEngineCommandLine(argc, argv);
  if (line.brand && !line.brand->empty()) {
    if (!orbel::util::isValidBrand(*line.brand)) {
      registerLogGroup("HtmlOverlay");
      SV_LOG(ERR, "HtmlOverlay", "brand \"%s\" refused; the engine ends", line.brand->c_str());
      return 1;
    }
    MoxConfig::setActiveBrand(*line.brand);
  }
  cef::CefSettings settings = engineSettings();
  if (!cef::cef_initialize(args, settings, app, nullptr))
    SV_LOG(ERR, "HtmlOverlay", "the browser layer does not start");
  {
    Engine engine;
    engine.startEngine(line.ownerWindow, line.channelSuffix,
                       static_cast<uint32_t>(sentrava::platform::parentProcessIdFromEnvironment()));
    cef::cef_run_message_loop();
    cef::cef_shutdown();
  }
  return 0;
}

}  // namespace htmlengine
