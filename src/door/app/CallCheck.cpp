/*
 * Does the reading part of a call's start-up and returns what was learned; a halt on the way
 * becomes the failure text instead of ending the process.
 */
#include "door/app/CallCheck.h"

#include "door/base/CallEvents.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/base/TextFile.h"
#include "door/setup/Startup.h"
#include "pc/Machine.h"

namespace door {

CallFacts ReadCallFacts(const std::vector<std::string>& args) {
  ResetAllModules();
  CommandLine = args;
  CallFacts facts;
  try {
    ConsoleInit();
    ReadConfigFile();
    facts.kind = UpperCase(ConfiguredBbsKind());
    facts.local_logon = LocalLogonAsked();
    if (!facts.local_logon) {
      ReadDropFile();
      if (const char* name = DropFileName(facts.kind)) facts.drop_file = Caller.DropPath + name;
    }
    ReadNonstandardIrq();
    facts.read = true;
  } catch (const pc::ProgramExit&) {
    facts.failure = "\xFE " + NotedEndReason();
  }
  // Copied after a failure too, so it holds whatever was filled in by then.
  facts.caller = Caller;
  return facts;
}

}  // namespace door
