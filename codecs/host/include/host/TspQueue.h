// Lock-free multi-producer multi-consumer FIFO (`TspQueue`) over fixed node pools
// (`TspNodePool`), after Michael and Scott: linked nodes, a permanent dummy node and counted
// references against the ABA problem.
//
// A node is addressed by its number in the pool (1-based; 0 is null). A counted reference is
// one 64-bit word, the node number in the low half and a tag in the high half, so that every
// reference is read, written and exchanged as one unit. Node storage lives inside the pool and
// is never returned to the system, so a thread that reads a node another thread has just
// recycled reads valid memory; the tags make it notice and retry. Every field a racing thread
// may read is atomic, values included (they are copied in and out as 64-bit words).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tsp_queue_detail {
constexpr uint64_t pack(uint32_t ref, uint32_t tag) { return uint64_t(tag) << 32 | ref; }
constexpr uint32_t refOf(uint64_t v) { return uint32_t(v); }
constexpr uint32_t tagOf(uint64_t v) { return uint32_t(v >> 32); }
}  // namespace tsp_queue_detail

// A fixed set of queue nodes for values of type T. Nodes are handed out first from the free
// stack and then from the part of the array never used yet, so a pool needs no set-up pass
// and can be a constant-initialised global.
template <typename T>
class TspNodePool {
  static_assert(std::is_trivially_copyable_v<T>, "queue values are copied as raw words");

 public:
  static constexpr size_t kWords = (sizeof(T) + 7) / 8;

  struct Node {
    // Even while the node is free, odd while it is taken.
    std::atomic<uint32_t> generation{0};
    std::atomic<uint64_t> freeLink{0};
    std::atomic<uint64_t> next{0};
    std::array<std::atomic<uint64_t>, kWords> words{};

    void store(const T& value) {
      uint64_t raw[kWords] = {};
      std::memcpy(raw, &value, sizeof(T));
      for (size_t i = 0; i < kWords; ++i) words[i].store(raw[i], std::memory_order_relaxed);
    }
    T load() const {
      uint64_t raw[kWords];
      for (size_t i = 0; i < kWords; ++i) raw[i] = words[i].load(std::memory_order_relaxed);
      T value;
      std::memcpy(&value, raw, sizeof(T));
      return value;
    }
  };

  TspNodePool(const TspNodePool&) = delete;
  TspNodePool& operator=(const TspNodePool&) = delete;

  uint32_t capacity() const { return count_; }

  // Takes a node; its number, or 0 when the pool is empty.
  uint32_t take() {
    using namespace tsp_queue_detail;
    uint64_t top = top_.load();
    while (refOf(top) != 0) {
      const uint64_t next = node(refOf(top)).freeLink.load();
      if (top_.compare_exchange_weak(top, next)) {
        node(refOf(top)).generation.fetch_add(1);
        return refOf(top);
      }
    }
    uint32_t used = unused_.load();
    while (used < count_) {
      if (unused_.compare_exchange_weak(used, used + 1)) {
        node(used + 1).generation.store(1);
        return used + 1;
      }
    }
    return 0;
  }

  // Gives a taken node back. A number outside the pool or a node that is already free is
  // refused (false), so a double give cannot put one node on the free stack twice.
  bool give(uint32_t ref) {
    using namespace tsp_queue_detail;
    if (ref == 0 || ref > unused_.load()) return false;
    Node& n = node(ref);
    uint32_t g = n.generation.load();
    do {
      if ((g & 1) == 0) return false;
    } while (!n.generation.compare_exchange_weak(g, g + 1));
    const uint64_t mine = pack(ref, g + 1);
    uint64_t top = top_.load();
    do {
      n.freeLink.store(top);
    } while (!top_.compare_exchange_weak(top, mine));
    return true;
  }

  Node& node(uint32_t ref) { return nodes_[ref - 1]; }

 protected:
  constexpr TspNodePool(Node* nodes, uint32_t count) : nodes_(nodes), count_(count) {}

 private:
  Node* const nodes_;
  const uint32_t count_;
  std::atomic<uint64_t> top_{0};     // counted reference: node, its generation when pushed
  std::atomic<uint32_t> unused_{0};  // nodes [unused_, count_) have never been taken
};

template <typename T, uint32_t Count>
struct TspNodeStorage {
  std::array<typename TspNodePool<T>::Node, Count> nodes{};
};

// A node pool with its storage inline: declare one as a global (or a member) of the size
// the queues of one value type need together. The storage is a base, so that it exists
// before the pool records its address.
template <typename T, uint32_t Count>
class TspStaticNodePool : private TspNodeStorage<T, Count>, public TspNodePool<T> {
 public:
  constexpr TspStaticNodePool()
      : TspNodeStorage<T, Count>(), TspNodePool<T>(this->nodes.data(), Count) {}
};

template <typename T>
class TspQueue {
 public:
  // Takes the dummy node from the pool; without one the queue stays unusable (valid()
  // false, every push and pop fails).
  explicit TspQueue(TspNodePool<T>& pool) : pool_(pool) {
    const uint32_t dummy = pool_.take();
    if (dummy != 0) pool_.node(dummy).next.store(0);
    head_.store(dummy);
    tail_.store(dummy);
  }
  ~TspQueue() {
    T ignored;
    while (pop(ignored)) {}
    const uint32_t dummy = tsp_queue_detail::refOf(head_.load());
    if (dummy != 0) pool_.give(dummy);
  }
  TspQueue(const TspQueue&) = delete;
  TspQueue& operator=(const TspQueue&) = delete;

  bool valid() const { return tsp_queue_detail::refOf(head_.load()) != 0; }

  // false when no node is free (the queue is unchanged).
  bool push(const T& value) {
    using namespace tsp_queue_detail;
    if (!valid()) return false;
    const uint32_t n = pool_.take();
    if (n == 0) return false;
    auto& node = pool_.node(n);
    node.store(value);
    node.next.store(pack(0, tagOf(node.next.load()) + 1));
    for (;;) {
      uint64_t tail = tail_.load();
      auto& last = pool_.node(refOf(tail));
      uint64_t next = last.next.load();
      if (tail != tail_.load()) continue;
      if (refOf(next) != 0) {
        tail_.compare_exchange_strong(tail, pack(refOf(next), tagOf(tail) + 1));
        continue;
      }
      if (last.next.compare_exchange_strong(next, pack(n, tagOf(next) + 1))) {
        tail_.compare_exchange_strong(tail, pack(n, tagOf(tail) + 1));
        return true;
      }
    }
  }

  // Whether the queue held no value at one moment during the call: the dummy node at the head
  // has no successor (a push links its node there when the queue is empty, whatever the tail
  // says). A push that ended before the call began is always seen.
  bool empty() {
    using namespace tsp_queue_detail;
    if (!valid()) return true;
    for (;;) {
      const uint64_t head = head_.load();
      const uint64_t next = pool_.node(refOf(head)).next.load();
      if (head == head_.load()) return refOf(next) == 0;
    }
  }

  // false when the queue is empty (the queue is unchanged).
  bool pop(T& out) {
    using namespace tsp_queue_detail;
    if (!valid()) return false;
    for (;;) {
      uint64_t head = head_.load();
      uint64_t tail = tail_.load();
      const uint64_t next = pool_.node(refOf(head)).next.load();
      if (head != head_.load()) continue;
      if (refOf(head) == refOf(tail)) {
        if (refOf(next) == 0) return false;
        tail_.compare_exchange_strong(tail, pack(refOf(next), tagOf(tail) + 1));
        continue;
      }
      if (refOf(next) == 0) continue;  // a stale read of a recycled node
      const T value = pool_.node(refOf(next)).load();
      if (head_.compare_exchange_strong(head, pack(refOf(next), tagOf(head) + 1))) {
        out = value;
        pool_.give(refOf(head));
        return true;
      }
    }
  }

 private:
  TspNodePool<T>& pool_;
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
};
