#pragma once
// Numbered tickets with which one thread waits until another has carried out its request:
// completing a number releases every waiter on that number or below.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "parsers/Ticket.h"

namespace orbel::abr {

class TicketSequencer {
 public:
  explicit TicketSequencer(std::string label = {}) : label_(std::move(label)) {}

  Ticket issue();
  Ticket nullTicket() { return Ticket(this, 0); }
  // Raises the reached number to the ticket's and wakes every waiter; a lower number than
  // the one reached changes nothing.
  void complete(const Ticket& ticket);
  void waitFor(const Ticket& ticket);
  // The same within `limit` (steady clock); false when the limit passed first.
  bool waitFor(const Ticket& ticket, std::chrono::milliseconds limit);

  uint32_t issued();
  uint32_t reached();
  const std::string& label() const { return label_; }

 private:
  std::string label_;
  uint32_t issued_ = 0;
  uint32_t reached_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace orbel::abr
