#include "tsp/AbrEngine.h"

#include <mutex>

#include "tsp/FileAbrEngine.h"

namespace {
std::mutex gFactoryLock;
AbrEngineFactory gFactory;
}  // namespace

AbrEngineFactory setAbrEngineFactory(AbrEngineFactory factory) {
  std::lock_guard<std::mutex> hold(gFactoryLock);
  AbrEngineFactory previous = std::move(gFactory);
  gFactory = std::move(factory);
  return previous;
}

std::shared_ptr<AbrEngine> createAbrEngine(AbrEngineCallbacks callbacks) {
  AbrEngineFactory factory;
  {
    std::lock_guard<std::mutex> hold(gFactoryLock);
    factory = gFactory;
  }
  if (factory) return factory(std::move(callbacks));
  return std::make_shared<FileAbrEngine>(std::move(callbacks), FileAbrEngine::Options{});
}
