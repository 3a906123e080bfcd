// What the door tells the sysop about a call besides the screens: the wiring
// mistakes that would otherwise fail in silence, and one log line when the call
// starts and one when it ends, with the reason and the exit code.
#pragma once

#include <string>

namespace door {

// A wiring mistake found during start-up; held until the call's facts are known.
void Warn(const std::string& text);
// Why the door is about to end; the last one noted before the end counts.
void NoteEndReason(const std::string& reason);
const std::string& NotedEndReason();
inline constexpr char kCallerLeft[] = "the caller left the door";
// Carrier is gone at the end: the call ended with the caller's hang-up, unless a
// limit had already ended it (the modem's result code reads like the ENTER that
// leaves the door).
void NoteCarrierLostAtEnd();
// The end line is owed from here on, whatever ends the process; the facts as known now.
void NoteEndOwed();

// Once the port is set up: looks for the silent mistakes (shown at the local console
// too, before the first screen), then logs the start.
void CheckWiringAndLogStart();
// From the door's exit handler: the held warnings if start-up failed, then the end.
void LogCallEnd();

// Tells the host the caller record's facts as they stand now.
void ReportCallFacts();

void ResetCallEvents();

}  // namespace door
