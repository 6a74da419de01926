// The page's JavaScript binding: the render delegate that installs it.
#include "htmlengine/EngineApp.h"

namespace htmlengine {

EngineApp::RenderDelegates EngineApp::makeRenderDelegates() { return {}; }

}  // namespace htmlengine
