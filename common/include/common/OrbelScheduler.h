#pragma once
// A first-in first-out scheduler of boost::statechart asynchronous state machines over one
// OrbelWorker: creating, initiating and destroying a machine, and every event for one, are work
// items of that worker, run on the thread that runs the scheduler. An event for a machine that
// no longer exists is dropped. Beyond Boost's fifo_scheduler it can put an item at the front
// and drop only the pending items whose tag a predicate selects; plain work items (calls
// without arguments) share the queue with the machines' events.
//
// Machines derive from boost::statechart::asynchronous_state_machine<M, Initial,
// orbel::util::OrbelScheduler>. The scheduler must outlive its machines' work items: destroy
// the machines (or terminate the worker and join its thread) before it goes.

#include "common/AsyncCallbackQueue.h"

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>
#include <boost/statechart/detail/memory.hpp>
#include <boost/statechart/event_base.hpp>
#include <boost/statechart/processor_container.hpp>

#include <memory>
#include <utility>

namespace orbel::util {

class OrbelScheduler : boost::noncopyable {
  // Boost's container builds its items with an allocator, as boost::function takes one.
  using container =
      boost::statechart::processor_container<OrbelScheduler, boost::function0<void>>;

 public:
  using processor_handle = container::processor_handle;
  using processor_context = container::processor_context;
  using event_ptr_type = boost::intrusive_ptr<const boost::statechart::event_base>;
  using work_item = OrbelWorker::WorkItem;
  using Tag = OrbelWorker::Tag;

  explicit OrbelScheduler(bool waitOnEmptyQueue = true) : worker_(waitOnEmptyQueue) {}

  // Up to six constructor arguments after the machine's context, as Boost's container takes.
  template <class Processor, class... Args>
  processor_handle create_processor(Args... args) {
    processor_handle result;
    worker_.queueWorkItem(work_item(container_.template create_processor<Processor>(result, *this, args...)));
    return result;
  }
  void initiate_processor(const processor_handle& processor) {
    worker_.queueWorkItem(work_item(container_.initiate_processor(processor)));
  }
  void terminate_processor(const processor_handle& processor) {
    worker_.queueWorkItem(work_item(container_.terminate_processor(processor)));
  }
  void destroy_processor(const processor_handle& processor) {
    worker_.queueWorkItem(work_item(container_.destroy_processor(processor)));
  }

  // The event at the back (queue_event) or at the front (queue_event_first) of the queue. An
  // event that reaches a machine not made yet (put in front of its creation) or destroyed
  // already is dropped; one before its initiation finds no state and is discarded.
  void queue_event(const processor_handle& processor, const event_ptr_type& event, Tag tag = 0) {
    worker_.queueWorkItem(deliver(processor, event), tag);
  }
  void queue_event_first(const processor_handle& processor, const event_ptr_type& event,
                         Tag tag = 0) {
    worker_.queueWorkItemFirst(deliver(processor, event), tag);
  }
  void queue_work_item(work_item item, Tag tag = 0) {
    worker_.queueWorkItem(std::move(item), tag);
  }
  void queue_work_item_first(work_item item, Tag tag = 0) {
    worker_.queueWorkItemFirst(std::move(item), tag);
  }

  // Drops the pending items whose tag `select` accepts; answers how many.
  size_t discard_queued_if(const std::function<bool(Tag)>& select) {
    return worker_.discardQueuedIf(select);
  }
  size_t pending() const { return worker_.pending(); }

  // Ends the run once every item queued before has run.
  void terminate() { worker_.terminate(); }
  bool terminated() const { return worker_.terminated(); }
  // Runs items until terminated or `maximum` have run (0: no limit).
  size_t operator()(size_t maximum = 0) { return worker_(maximum); }

 private:
  static work_item deliver(const processor_handle& processor, const event_ptr_type& event) {
    return [processor, event] {
      if (const auto holder = processor.lock(); holder && holder->get())
        (*holder)->process_event(*event);
    };
  }

  container container_;
  OrbelWorker worker_;
};

}  // namespace orbel::util
