/*
 * Stores each new set of facts before passing it on, so a listener that calls facts() already sees
 * the new ones.
 */
#include "host/system/CallFacts.h"

namespace host {

void CallFactsHub::Facts(const pc::CallFacts& facts) {
  facts_ = facts;
  for (const Listener& l : listeners_) l(facts_);
}

std::vector<std::string> CallFactsHub::WiringWarnings(const pc::CallFacts& facts) {
  return check_ ? check_(facts) : std::vector<std::string>{};
}

void CallFactsHub::OnFacts(Listener listener) {
  listener(facts_);
  listeners_.push_back(std::move(listener));
}

}  // namespace host
