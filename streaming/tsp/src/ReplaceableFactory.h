// A process-wide factory function that tests or a later library may replace.
#pragma once

#include <mutex>
#include <utility>

template <typename Factory>
class ReplaceableFactory {
 public:
  // Installs `factory` (an empty one means the default) and returns the previous one.
  Factory replace(Factory factory) {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(factory, factory_);
    return factory;
  }
  Factory current() const {
    std::lock_guard<std::mutex> hold(lock_);
    return factory_;
  }

 private:
  mutable std::mutex lock_;
  Factory factory_;
};
