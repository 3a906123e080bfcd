// The door's facts of its call as the host keeps them: the last told, handed on to
// every part of the host that shows them, and the host's wiring checked against them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pc/HostInterfaces.h"

namespace host {

class CallFactsHub : public pc::CallFactsSink {
 public:
  using Listener = std::function<void(const pc::CallFacts&)>;
  using Check = std::function<std::vector<std::string>(const pc::CallFacts&)>;

  void Facts(const pc::CallFacts& facts) override;
  std::vector<std::string> WiringWarnings(const pc::CallFacts& facts) override;

  // Told each time, in the order added; the facts so far at once.
  void OnFacts(Listener listener);
  void CheckWiringWith(Check check) { check_ = std::move(check); }
  const pc::CallFacts& facts() const { return facts_; }

 private:
  pc::CallFacts facts_;
  std::vector<Listener> listeners_;
  Check check_;
};

}  // namespace host
