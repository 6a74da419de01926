#pragma once
// Work a handler asks for after its transition has been applied, run on the worker with the
// session's event queue.

#include <string>

namespace orbel::abr {

class SessionEventQueue;

class SessionAction {
 public:
  virtual std::string name() const { return "Unknown"; }
  virtual ~SessionAction() = default;
  virtual void run(SessionEventQueue&) {}
  virtual void execute(SessionEventQueue& queue) { run(queue); }
};

}  // namespace orbel::abr
