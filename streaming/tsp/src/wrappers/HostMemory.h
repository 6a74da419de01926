// Objects and a first-in first-out list on the decoder host's allocator, for the wrappers.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "host/TspOs.h"

namespace orbel::tsp::wrappers {

// Constructed in a TspOs block; null when the block cannot be had.
template <typename T, typename... Args>
T* hostNew(Args&&... args) {
  void* block = TspOs::alloc(sizeof(T));
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

template <typename T>
void hostDelete(T* object) {
  if (!object) return;
  object->~T();
  TspOs::free(object);
}

// The decoder interface's destroy of a wrapper (the instance is the wrapper): one without a
// decoder is left alone. What is process-wide (the video decoders' semaphore table and decoder
// pool) stays: other decoders use it.
template <typename Wrapper>
int32_t destroyWrapper(void* instance) {
  auto* w = static_cast<Wrapper*>(instance);
  if (!w || !w->decoder) return 0;
  hostDelete(w);
  return 0;
}

// Zeroed bytes from the host, or null.
inline uint8_t* hostBytes(size_t count) {
  return static_cast<uint8_t*>(TspOs::calloc(count == 0 ? 1 : count, 1));
}

// Oldest first; one host block per entry.
template <typename T>
class HostFifo {
 public:
  HostFifo() = default;
  HostFifo(const HostFifo&) = delete;
  HostFifo& operator=(const HostFifo&) = delete;
  ~HostFifo() { clear(); }

  bool push(const T& value) {
    Node* node = hostNew<Node>(Node{value, nullptr});
    if (!node) return false;
    (tail_ ? tail_->next : head_) = node;
    tail_ = node;
    ++count_;
    return true;
  }
  bool empty() const { return head_ == nullptr; }
  int32_t size() const { return count_; }
  T& front() { return head_->value; }
  void pop() {
    Node* node = head_;
    head_ = node->next;
    if (!head_) tail_ = nullptr;
    --count_;
    hostDelete(node);
  }
  void clear() {
    while (head_) pop();
  }

 private:
  struct Node {
    T value;
    Node* next;
  };
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int32_t count_ = 0;
};

}  // namespace orbel::tsp::wrappers
