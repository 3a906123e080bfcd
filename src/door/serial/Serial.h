// The UART driver: interrupt-driven receive into a ring, polled transmit with
// CTS and XON/XOFF flow control, and carrier.
#pragma once

#include <cstdint>
#include <string>

#include "pc/Cpu.h"
#include "pc/Pic8259.h"

namespace door {

struct SerialPortState {
  bool IsOpen = false;
  uint16_t BasePort = 0;
  uint8_t IntVector = 0;
  uint8_t IrqMask = 0;
  uint16_t PicBase = pc::pic::kMasterCommand;
  bool OnSlavePic = false;
  pc::FarPtr SavedVector{};
  bool CtsFlow = true;
  bool XonXoff = true;
  volatile bool XoffReceived = false;
};

struct RxRingState {
  uint8_t RxBuffer[1024] = {};
  volatile uint16_t RxHead = 0;  // written by the main line only
  volatile uint16_t RxTail = 0;  // written by the interrupt handler only
};

extern SerialPortState SerialPort;
extern RxRingState RxRing;

constexpr int TxTimeoutTicks = 2160;

// Called while the line holds the door's output (the caller's XOFF, CTS low, a line
// that takes nothing, a slow paced line) and while the timed byte wait waits: at the
// start of such a wait (new_hold) and once a tick after. The door serves the sysop's
// keys and the caller's limits there, and may end the program. Installed at start-up.
using SerialHoldProc = void (*)(bool new_hold);
extern SerialHoldProc SerialHoldHook;

// The probe goes out through the door's output, a module above this one, so that the
// local screen shows it too. Installed at start-up; without it only the caller gets it.
using ProbeWriteProc = void (*)(const std::string& text);
extern ProbeWriteProc ProbeWriteHook;

// The door is ending: a byte that the line cannot take soon is dropped, not waited for.
void SerialDropHeldOutput();

void SerialOpen(int16_t port);
void SerialClose();
void SerialSetSpeed(int32_t speed);
void SerialSetFormat(int16_t data_bits, int16_t parity, int16_t stop_bits);
void SerialSetLine(int32_t speed, int16_t data_bits, int16_t parity, int16_t stop_bits);
void SerialSetFifo(int16_t trigger);
bool SerialCharReady();
bool SerialCarrier();
int16_t SerialGetByte();
void SerialPutByte(uint8_t b);
void SerialPutString(const std::string& s);
void SerialInterrupt();

// The remote terminal probe and the timed wait.
int16_t SerialWaitByte(int16_t seconds);
bool DetectAnsiTerminal();

void ResetSerialState();

}  // namespace door
