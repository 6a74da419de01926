#pragma once
// Completion callbacks, and the factory that makes them for an object's member functions. The
// factory is safe across threads: a callback it made that runs after CancelAll (or after the
// factory is gone) does nothing, whichever thread made, runs or cancels it.

#include <memory>
#include <mutex>

#include "platform/pepper/Types.h"

namespace pp {

class CompletionCallback {
 public:
  CompletionCallback() : callback_{nullptr, nullptr, 0} {}
  CompletionCallback(PP_CompletionCallback_Func func, void* user_data)
      : callback_{func, user_data, 0} {}
  const PP_CompletionCallback& pp_completion_callback() const { return callback_; }
  bool is_null() const { return callback_.func == nullptr; }
  // Runs the callback now with `result` (for an operation that finished at once).
  void Run(int32_t result) const {
    if (callback_.func) callback_.func(callback_.user_data, result);
  }

 private:
  PP_CompletionCallback callback_;
};

template <class T>
class CompletionCallbackFactory {
 public:
  explicit CompletionCallbackFactory(T* object = nullptr)
      : back_(std::make_shared<BackPointer>(object)) {}
  ~CompletionCallbackFactory() { CancelAll(); }
  CompletionCallbackFactory(const CompletionCallbackFactory&) = delete;
  CompletionCallbackFactory& operator=(const CompletionCallbackFactory&) = delete;

  void Initialize(T* object) {
    std::lock_guard<std::recursive_mutex> hold(back_->lock);
    back_->object = object;
  }

  // Callbacks made before run nothing from now on; later ones work as before.
  void CancelAll() {
    std::shared_ptr<BackPointer> fresh = std::make_shared<BackPointer>(nullptr);
    std::lock_guard<std::recursive_mutex> hold(back_->lock);
    fresh->object = back_->object;
    back_->object = nullptr;
    back_.swap(fresh);
  }

  // A callback that runs method(result) on the object. Each callback runs at most once (the
  // host runs every callback it was given exactly once).
  CompletionCallback NewCallback(void (T::*method)(int32_t)) {
    std::shared_ptr<BackPointer> back;
    {
      std::lock_guard<std::recursive_mutex> hold(back_->lock);
      back = back_;
    }
    return CompletionCallback(&Pending::Run, new Pending{std::move(back), method});
  }

 private:
  struct BackPointer {
    explicit BackPointer(T* o) : object(o) {}
    std::recursive_mutex lock;
    T* object;
  };
  struct Pending {
    std::shared_ptr<BackPointer> back;
    void (T::*method)(int32_t);
    static void Run(void* data, int32_t result) {
      std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
      std::lock_guard<std::recursive_mutex> hold(pending->back->lock);
      if (T* object = pending->back->object) (object->*pending->method)(result);
    }
  };

  std::shared_ptr<BackPointer> back_;
};

}  // namespace pp
