#include "tsp/AbrEngine.h"

#include "ReplaceableFactory.h"
#include "tsp/FileAbrEngine.h"

namespace {
ReplaceableFactory<AbrEngineFactory> gFactory;
ReplaceableFactory<AbrEngineFactory> gDefaultFactory;
}  // namespace

AbrEngineFactory setAbrEngineFactory(AbrEngineFactory factory) {
  return gFactory.replace(std::move(factory));
}

void setDefaultAbrEngineFactory(AbrEngineFactory factory) {
  gDefaultFactory.replace(std::move(factory));
}

std::shared_ptr<AbrEngine> createAbrEngine(AbrEngineCallbacks callbacks) {
  if (AbrEngineFactory factory = gFactory.current()) return factory(std::move(callbacks));
  if (AbrEngineFactory factory = gDefaultFactory.current()) return factory(std::move(callbacks));
  return std::make_shared<FileAbrEngine>(std::move(callbacks), FileAbrEngine::Options{});
}
