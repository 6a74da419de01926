#include "parsers/TicketSequencer.h"

namespace orbel::abr {

Ticket TicketSequencer::issue() {
  std::lock_guard lock(mutex_);
  return Ticket(this, ++issued_);
}

void TicketSequencer::complete(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  if (reached_ < ticket.number()) {
    reached_ = ticket.number();
    changed_.notify_all();
  }
}

void TicketSequencer::waitFor(const Ticket& ticket) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return reached_ >= ticket.number(); });
}

bool TicketSequencer::waitFor(const Ticket& ticket, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return reached_ >= ticket.number(); });
}

uint32_t TicketSequencer::issued() {
  std::lock_guard lock(mutex_);
  return issued_;
}

uint32_t TicketSequencer::reached() {
  std::lock_guard lock(mutex_);
  return reached_;
}

void Ticket::release(TicketTarget* target) {
  if (number_ != 0 && sequencer_ != nullptr) sequencer_->complete(*this);
  if (notify_ && target != nullptr) target->ticketCompleted();
}

void Ticket::wait() const {
  if (number_ != 0 && sequencer_ != nullptr) sequencer_->waitFor(*this);
}

}  // namespace orbel::abr
