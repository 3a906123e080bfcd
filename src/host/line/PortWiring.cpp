#include "host/line/PortWiring.h"

namespace host {

std::vector<std::string> PortWiringWarnings(const pc::CallFacts& call, const PortWiring& ports) {
  std::vector<std::string> out;
  if (call.local) {
    for (int port = 1; port <= 4; ++port) {
      if (!ports.set[port - 1]) continue;
      out.push_back("KOVARI_COM" + std::to_string(port) +
                    " is set but the drop file makes the call local: the caller sees nothing");
    }
    return out;
  }
  std::string port = "COM" + std::to_string(call.com_port);
  bool on_board = call.com_port >= 1 && call.com_port <= 4;
  // The door's driver found no UART on its port: no line is wired behind it.
  if (!call.line_open) {
    if (on_board)
      out.push_back("the drop file names " + port + " but KOVARI_" + port +
                    " is not set: the caller sees nothing");
    else
      out.push_back("the drop file names " + port + " at " + std::to_string(call.speed) +
                    " bps: a remote call on no port, which ends at once");
    return out;
  }
  // A line handed over by the drop file raises the port's own IRQ.
  int line_irq = on_board ? ports.irq[call.com_port - 1] : 0;
  if (on_board && call.irq != line_irq)
    out.push_back("the door listens on IRQ " + std::to_string(call.irq) + " but " + port +
                  "'s line is on IRQ " + std::to_string(line_irq) +
                  ": the caller's keys never arrive (give the IRQ word and irq= the same number)");
  return out;
}

}  // namespace host
