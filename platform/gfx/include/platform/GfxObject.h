#pragma once
// What the drawing stand-ins (Direct3D 9, Direct2D, DirectDraw, GDI+) share: counted objects
// released by their last holder, a holder that releases what it holds, and result codes.
//
// The stand-ins draw in software over memory surfaces and over a window's pixels (a
// platform::DrawTarget), with the calls, arguments and results our drawing back ends make and
// test; they are no general implementation of those interfaces.

#include <atomic>
#include <cstdint>
#include <utility>

namespace sentrava::platform::gfx {

// A result: 0 succeeds; negative values (the system's high-bit codes) fail.
using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFail = static_cast<Result>(0x80004005u);
inline constexpr Result kInvalidArgument = static_cast<Result>(0x80070057u);
inline constexpr Result kNoInterface = static_cast<Result>(0x80004002u);
inline constexpr Result kOutOfMemory = static_cast<Result>(0x8007000Eu);
inline bool failed(Result result) { return result < 0; }

// An object with a reference count: made with one reference, destroyed by the release that
// takes the count to 0.
class Counted {
 public:
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  uint32_t addRef() { return refs_.fetch_add(1) + 1; }
  uint32_t release() {
    const uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  uint32_t references() const { return refs_.load(); }

 protected:
  Counted() = default;
  virtual ~Counted() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

// Holds one reference and releases it when reset or destroyed.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (a new object's first one).
  static Ref adopt(T* object) {
    Ref r;
    r.object_ = object;
    return r;
  }
  // Adds a reference of its own.
  static Ref share(T* object) {
    if (object) object->addRef();
    return adopt(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_) object_->addRef();
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* old = std::exchange(object_, nullptr)) old->release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace sentrava::platform::gfx
