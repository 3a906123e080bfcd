// What the sysop wired to the COM ports (KOVARI_COMn and its irq=), checked against
// the call the drop file describes: the mistakes that would otherwise fail in silence.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pc/HostInterfaces.h"

namespace host {

struct PortWiring {
  std::array<bool, 4> set{};              // KOVARI_COMn is given
  std::array<int, 4> irq = {4, 3, 4, 3};  // the IRQ each port's line raises
};

// One warning for each mistake, in the door's words; none when all is well.
std::vector<std::string> PortWiringWarnings(const pc::CallFacts& call, const PortWiring& ports);

}  // namespace host
