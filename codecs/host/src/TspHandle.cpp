#include "TspHandles.h"

#include "host/TspSemaphore.h"

namespace tsphandles {

sentrava::HandleTable& table() {
  static auto* instance = new sentrava::HandleTable;
  return *instance;
}

TspSemaphore* find(TspHandle handle) {
  return static_cast<TspSemaphore*>(table().find(handle, sentrava::HandleTable::kAnyType));
}

}  // namespace tsphandles

bool tspSignalHandle(TspHandle handle) {
  return tsphandles::table().withLocked(handle, sentrava::HandleTable::kAnyType, [](void* object) {
    static_cast<TspSemaphore*>(object)->release(1);
  });
}

TspHandleLease::TspHandleLease(TspSemaphore& semaphore)
    : handle_(static_cast<TspHandle>(tsphandles::table().insert(tsphandles::kLeased, &semaphore))) {}

TspHandleLease::~TspHandleLease() { tsphandles::table().remove(handle_, tsphandles::kLeased); }
