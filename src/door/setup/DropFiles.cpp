/*
 * Turns the file a bulletin board leaves for its door into the fields of Caller, with one reader
 * for each file layout. Start-up picks a reader by the configured board type after it has made
 * Caller.DropPath end in a backslash, which the plain joining of path and name here relies on. The
 * text readers share one course: OpenDropFile, then one read or skip per line in file order, then
 * a single check for failure at the end. The PCBoard reader fetches fixed-size binary records from
 * two files instead. A failure ends start-up with a message, so a reader that returns has filled
 * Caller for the steps that follow, where a BaudRate of 0 means a local call.
 */
#include "door/setup/DropFiles.h"

#include "door/base/CallEvents.h"
#include "door/base/CallerRecord.h"
#include "door/base/TextFile.h"
#include "door/setup/Startup.h"
#include "pc/Machine.h"

namespace door {

namespace {

// The space after \xFE also ends the hex escape; without it the E of ERROR would be taken as a
// further hex digit.
const char kNotFound[] = "\xFE ERROR: ";
const char kOpenFailed[] = "\xFE ERROR opening file:  ";
const char kReadFailed[] = "\xFE ERROR reading from file: ";
constexpr int32_t kNominalSpeed = 38400;

// The texts of one drop file. The two file names may differ in letter case, as TRIBBS.SYS has
// them. The message texts are not built alike: not_found and open_failed follow the path, while
// read_failed stands before it and read_failed_name after it.
struct DropFileTexts {
  const char* presence_name;  // for FileExists
  const char* open_name;      // for the open itself
  const char* not_found;
  const char* open_failed;
  const char* read_failed;
  const char* read_failed_name;
};

// For messages only; the file calls use Caller.DropPath as configured.
std::string ShownPath() {
  return UpperCase(Caller.DropPath);
}

// The path and name as a message shows them, without the open message's "!".
std::string ShownName(const DropFileTexts& t) {
  // Start-up's open message supplies the name, so open_failed must end in exactly one mark:
  // "DOOR.SYS!" becomes "DOOR.SYS".
  std::string name = t.open_failed;
  name.pop_back();
  return ShownPath() + name;
}

// The first two stages: presence, then the open for reading.
void OpenDropFile(TextFile& file, const DropFileTexts& t) {
  // StartupFail does not return, so each warning about the host file has to come before it, and a
  // reader may use the file without a test of its own once this function is back.
  if (!FileExists(Caller.DropPath + t.presence_name)) {
    WarnOfHostFile(Caller.DropPath + t.presence_name, ShownName(t), pc::dos::kReadWrite);
    StartupFail(kNotFound + ShownPath() + t.not_found);
  }
  if (!file.Open(Caller.DropPath + t.open_name)) {
    WarnOfHostFile(Caller.DropPath + t.open_name, ShownName(t), pc::dos::kRead);
    StartupFail(kOpenFailed + ShownPath() + t.open_failed);
  }
}

// Never returns, so callers need no return or else after it.
[[noreturn]] void ReadFailed(const DropFileTexts& t) {
  WarnOfHostFile(Caller.DropPath + t.open_name, ShownName(t), pc::dos::kRead);
  StartupFail(t.read_failed + ShownPath() + t.read_failed_name);
}

// Readers do not test their single reads; this asks once, after the close, whether anything
// failed. By then Caller may hold values from a bad file, which does no harm because ReadFailed
// ends start-up. A new reader has to end with this call or a check like it.
void FinishDropFile(TextFile& file, const DropFileTexts& t) {
  file.Close();
  if (file.Failed()) ReadFailed(t);
}

// The line reads like COM2: or COM2. A line too short for a fourth character
// names no port, as any other non-digit there does.
int16_t ComPortFromText(const std::string& line) {
  // The length test must come first, as it guards line[3]. One digit is taken, so "COM2:" gives 2
  // and the result lies between 0 and 9.
  if (line.size() < 4 || line[3] < '0' || line[3] > '9') return 0;
  return static_cast<int16_t>(line[3] - '0');
}

}  // namespace

// The trailing numbers are the line numbers of the drop file. Each read or skip uses up its lines,
// so adding or removing one shifts every field after it.
void ReadDoorSys() {
  static const DropFileTexts t = {"door.sys",
                                  "door.sys",
                                  "DOOR.SYS not found!",
                                  "DOOR.SYS!",
                                  "\xFE ERROR: Could not read from file: ",
                                  "DOOR.SYS"};
  TextFile f;
  OpenDropFile(f, t);
  Caller.ComPort = ComPortFromText(f.ReadText());  // 1
  if (Caller.ComPort != 0) {
    Caller.BaudRate = f.ReadNumber();  // 2
  } else {
    f.SkipLine();
    Caller.BaudRate = 0;
  }
  f.SkipLine();                                            // 3
  Caller.NodeNumber = f.ReadNumber16();                    // 4
  f.SkipLines(5);                                          // 5-9
  Caller.UserName = f.ReadText();                          // 10
  Caller.Location = f.ReadText();                          // 11
  Caller.PhoneNumber = f.ReadText();                       // 12
  f.SkipLines(2);                                          // 13, 14
  Caller.SecurityLevel = f.ReadNumber16();                 // 15
  f.SkipLines(3);                                          // 16-18
  Caller.TimeLimit = f.ReadNumber16();                     // 19
  Caller.AnsiGraphics = f.ReadText() == "GR";              // 20
  f.SkipLines(15);                                         // 21-35
  Caller.Alias = f.ReadText();                             // 36
  f.SkipLine();                                            // 37
  // The flag is only ever raised here; any other text leaves the value that Caller already had.
  if (f.ReadText() == "Y") Caller.ErrorCorrecting = true;  // 38
  FinishDropFile(f, t);
}

void ReadDorinfo() {
  static const DropFileTexts t = {"dorinfo1.def",  "dorinfo1.def", "DORINFO1.DEF not found!",
                                  "DORINFO1.DEF!", kReadFailed,    "DORINFO1.DEF"};
  TextFile f;
  OpenDropFile(f, t);
  f.SkipLines(3);                                  // 1-3
  Caller.ComPort = ComPortFromText(f.ReadText());  // 4
  Caller.BaudRate = f.ReadNumber();                // 5
  f.SkipLine();                                    // 6
  // Two separate statements fix the order of the reads. Inside one expression with + the compiler
  // could call either ReadText first and swap the names.
  std::string first = f.ReadText();                // 7
  std::string last = f.ReadText();                 // 8
  // The single space matters later: start-up takes everything before the first space as FirstName.
  Caller.UserName = Cut(first + " " + last);
  Caller.Alias = Caller.UserName;
  Caller.Location = f.ReadText();  // 9
  // Boards of today write 2 for their ANSI callers; 0 stays plain.
  std::string graphics = f.ReadText();  // 10
  Caller.AnsiGraphics = graphics == "1" || graphics == "2";
  Caller.SecurityLevel = f.ReadNumber16();  // 11
  Caller.TimeLimit = f.ReadNumber16();      // 12
  FinishDropFile(f, t);
}

// This layout gives the alias before the real name, and the port as a plain number rather than as
// COM text. No node number is read, so Caller.NodeNumber keeps its earlier value.
void ReadChainTxt() {
  static const DropFileTexts t = {"CHAIN.TXT",  "CHAIN.TXT", "CHAIN.TXT not found!",
                                  "CHAIN.TXT!", kReadFailed, "CHAIN.TXT!"};
  TextFile f;
  OpenDropFile(f, t);
  f.SkipLine();                               // 1
  Caller.Alias = f.ReadText();                // 2
  Caller.UserName = f.ReadText();             // 3
  f.SkipLines(7);                             // 4-10
  Caller.SecurityLevel = f.ReadNumber16();    // 11
  f.SkipLines(2);                             // 12, 13
  Caller.AnsiGraphics = f.ReadText() == "1";  // 14
  f.SkipLine();                               // 15
  // WWIV writes the seconds left with two decimals ("   2259.58"); the whole
  // seconds are what counts, so the fraction is accepted and dropped here. They are
  // taken whole, for a day's 86400 and more do not fit 16 bits; the minutes are.
  int32_t seconds = f.ReadNumber(TextFile::NumberForm::kIntegerPart);  // 16
  // Whole minutes, rounded down: 2259 seconds give 37, and 86400 give 1440. The division comes
  // before the narrowing to 16 bits, since the seconds themselves may not fit.
  Caller.TimeLimit = static_cast<int16_t>(static_cast<uint32_t>(seconds / 60));
  f.SkipLines(3);                                                     // 17-19
  Caller.BaudRate = f.ReadNumber(TextFile::NumberForm::kOrKeyboard);  // 20: "KB" is local
  Caller.ComPort = f.ReadNumber16();                                  // 21
  FinishDropFile(f, t);
}

void ReadTribbsSys() {
  static const DropFileTexts t = {"tribbs.sys",  "TRIBBS.SYS", "TRIBBS.SYS not found!",
                                  "TRIBBS.SYS!", kReadFailed,  "TRIBBS.SYS!"};
  TextFile f;
  OpenDropFile(f, t);
  f.SkipLine();                                            // 1
  Caller.UserName = f.ReadText();                          // 2
  f.SkipLine();                                            // 3
  Caller.SecurityLevel = f.ReadNumber16();                 // 4
  f.SkipLine();                                            // 5
  Caller.AnsiGraphics = f.ReadText() == "Y";               // 6
  Caller.TimeLimit = f.ReadNumber16();                     // 7
  f.SkipLines(3);                                          // 8-10
  Caller.NodeNumber = f.ReadNumber16();                    // 11
  Caller.ComPort = f.ReadNumber16();                       // 12
  Caller.BaudRate = f.ReadNumber();                        // 13
  f.SkipLines(2);                                          // 14, 15
  if (f.ReadText() == "Y") Caller.ErrorCorrecting = true;  // 16
  f.SkipLines(2);                                          // 17, 18
  Caller.Alias = f.ReadText();                             // 19
  FinishDropFile(f, t);
}

void ReadCallinfo() {
  static const DropFileTexts t = {"callinfo.bbs",  "callinfo.bbs", "CALLINFO.BBS not found!",
                                  "CALLINFO.BBS!", kReadFailed,    "CALLINFO.BBS!"};
  TextFile f;
  OpenDropFile(f, t);
  Caller.UserName = f.ReadText();  // 1
  Caller.Alias = Caller.UserName;
  int32_t code = TextToInteger(f.ReadText());  // 2, converted as a whole
  // The codes do not rise with the speed: 0 is 2400 while 1 is 300, so the number cannot be used
  // as a rank.
  switch (code) {
    case 0:
      Caller.BaudRate = 2400;
      break;
    case 1:
      Caller.BaudRate = 300;
      break;
    case 2:
      Caller.BaudRate = 1200;
      break;
    case 3:
      Caller.BaudRate = 9600;
      break;
    case 4:
      Caller.BaudRate = 19200;
      break;
    case 5:
      // Code 5 is the local call, which start-up recognises by the speed of 0.
      Caller.BaudRate = 0;
      break;
    // An unknown code is no error; BaudRate keeps the value it had.
    default:
      break;
  }
  Caller.Location = f.ReadText();                                          // 3
  Caller.SecurityLevel = f.ReadNumber16();                                 // 4
  Caller.TimeLimit = f.ReadNumber16();                                     // 5
  Caller.AnsiGraphics = f.ReadText() == "COLOR";                           // 6
  f.SkipLines(10);                                                         // 7-16
  Caller.PhoneNumber = f.ReadText();                                       // 17
  f.SkipLines(11);                                                         // 18-28
  Caller.ComPort = ComPortFromText(f.ReadText());                          // 29
  f.SkipLines(3);                                                          // 30-32
  // The test is the reverse of the other readers': any text but this exact one, an empty line
  // included, raises the flag.
  if (f.ReadText() != "Normal Connection") Caller.ErrorCorrecting = true;  // 33
  f.SkipLine();                                                            // 34
  Caller.NodeNumber = f.ReadNumber16();                                    // 35
  FinishDropFile(f, t);
}

void ReadSfdoors() {
  static const DropFileTexts t = {"sfdoors.dat",  "sfdoors.dat", "SFDOORS.DAT not found!",
                                  "SFDOORS.DAT!", kReadFailed,   "SFDOORS.DAT!"};
  TextFile f;
  OpenDropFile(f, t);
  f.SkipLine();                    // 1
  Caller.UserName = f.ReadText();  // 2
  Caller.Alias = Caller.UserName;
  f.SkipLines(2);                                             // 3, 4
  Caller.BaudRate = f.ReadNumber();                           // 5
  Caller.ComPort = f.ReadNumber16();                          // 6
  Caller.TimeLimit = f.ReadNumber16();                        // 7
  f.SkipLines(2);                                             // 8, 9
  Caller.AnsiGraphics = f.ReadText() == "TRUE";               // 10
  Caller.SecurityLevel = f.ReadNumber16();                    // 11
  f.SkipLines(9);                                             // 12-20
  if (f.ReadText() == "TRUE") Caller.ErrorCorrecting = true;  // 21
  f.SkipLines(2);                                             // 22, 23
  Caller.NodeNumber = f.ReadNumber16();                       // 24
  FinishDropFile(f, t);
}

void ReadDoor32Sys() {
  static const DropFileTexts t = {"door32.sys",  "door32.sys", "DOOR32.SYS not found!",
                                  "DOOR32.SYS!", kReadFailed,  "DOOR32.SYS!"};
  TextFile f;
  OpenDropFile(f, t);
  // The type, handle and speed wait in locals until the whole file has been checked, because
  // together they decide how the line is attached.
  int16_t comm_type = f.ReadNumber16();       // 1
  int32_t handle = f.ReadNumber();            // 2
  int32_t speed = f.ReadNumber();             // 3
  f.SkipLine();                               // 4 the BBS's name and version
  f.ReadNumber();                             // 5 the caller's user record
  Caller.UserName = f.ReadText();             // 6
  Caller.Alias = f.ReadText();                // 7
  Caller.SecurityLevel = f.ReadNumber16();    // 8
  Caller.TimeLimit = f.ReadNumber16();        // 9
  Caller.AnsiGraphics = f.ReadNumber() >= 1;  // 10: 0 ASCII, 1 ANSI and above
  bool complete = !f.AtEnd();                 // a node line must follow
  Caller.NodeNumber = f.ReadNumber16();       // 11
  // All eleven lines or none: a file cut short names no trustworthy line.
  bool known_type = comm_type >= 0 && comm_type <= 2;
  f.Close();
  if (f.Failed() || !complete || !known_type) ReadFailed(t);
  // Start-up hands the line over for any type but 0: type 1 as a serial line, type 2 as telnet.
  Caller.CommType = comm_type;
  // A local call needs no handle, so the one in the file is left unstored.
  if (comm_type == 0) {
    Caller.ComPort = 0;
    Caller.BaudRate = 0;
    return;
  }
  Caller.CommHandle = handle;
  // Start-up attaches the handle as the machine's first port, so the port opened later has to be
  // COM1 whatever the file says.
  Caller.ComPort = 1;
  // A speed of 0 would make the caller's call a local one, the caller left
  // looking at nothing; such a board gets the usual nominal telnet speed.
  Caller.BaudRate = speed > 0 ? speed : kNominalSpeed;
}

namespace {

// Sizes of the two binary records in bytes. The fixed offsets used in ReadPcboardSys must stay
// below them.
constexpr size_t kPcboardRecord = 128;
constexpr size_t kUsersRecord = 400;

// One fixed-size record read whole; a short read is a failure.
bool ReadRecord(const std::string& path, long index, size_t size, uint8_t* out, bool* opened) {
  pc::Dos& dos = pc::M().dos;
  int err = 0;
  // A negative handle means the open failed. The caller learns this through opened and can then
  // tell a failed open from a failed read in its message.
  int h = dos.Open(path, pc::dos::kReadWrite, &err);
  *opened = h >= 0;
  if (h < 0) return false;
  // The chain stops at the first failure, so a negative index never reaches Seek. Index 2 with
  // 400-byte records seeks to byte 800. The result is kept in ok so that the file is closed on
  // success and failure alike.
  bool ok = index >= 0 && dos.Seek(h, index * static_cast<long>(size), 0, &err) >= 0 &&
            dos.Read(h, out, size, &err) == static_cast<long>(size);
  dos.Close(h);
  return ok;
}

// The fields have a fixed width and no closing zero is looked for, so the width alone bounds the
// copy. Offset 84 with width 25 takes bytes 84 to 108.
std::string Chars(const uint8_t* rec, size_t offset, size_t width) {
  std::string s(reinterpret_cast<const char*>(rec + offset), width);
  TrimBlanks(s);
  return s;
}

}  // namespace

// A failure of one of PCBoard's two files, with the host file beside the message.
[[noreturn]] void PcboardFail(const char* prefix, const char* name, const std::string& shown_name,
                              const char* suffix, int mode) {
  WarnOfHostFile(Caller.DropPath + name, ShownPath() + shown_name, mode);
  StartupFail(prefix + ShownPath() + shown_name + suffix);
}

// PCBOARD.SYS describes the current call and holds the number of the caller's record in USERS, so
// it must be read first. Both files are checked for presence before either is opened.
void ReadPcboardSys() {
  using pc::dos::kRead;
  using pc::dos::kReadWrite;
  if (!FileExists(Caller.DropPath + "pcboard.sys"))
    PcboardFail(kNotFound, "pcboard.sys", "PCBOARD.SYS", " not found!", kReadWrite);
  if (!FileExists(Caller.DropPath + "USERS"))
    PcboardFail(kNotFound, "USERS", "USERS", " not found!", kReadWrite);

  uint8_t pcb[kPcboardRecord];
  bool opened = false;
  if (!ReadRecord(Caller.DropPath + "pcboard.sys", 0, sizeof pcb, pcb, &opened))
    PcboardFail(opened ? kReadFailed : kOpenFailed, "pcboard.sys", "PCBOARD.SYS", "!", kRead);

  // Stored low byte first: bytes 44 and 1 make 44 + 256 = 300, which is the record at index 299.
  uint16_t record_number = static_cast<uint16_t>(pcb[23] | pcb[24] << 8);
  // Record n lies at n - 1, a signed 16-bit index: 0 and numbers above 32768 fall
  // before the start of the file.
  long index = static_cast<int16_t>(static_cast<uint16_t>(record_number - 1));
  uint8_t user[kUsersRecord];
  if (!ReadRecord(Caller.DropPath + "users", index, sizeof user, user, &opened))
    PcboardFail(opened ? kReadFailed : kOpenFailed, "users", "USERS", "!", kRead);

  // The port is a digit character; '2' is 50, less 48 gives 2.
  Caller.ComPort = static_cast<int16_t>(pcb[125] - 48);
  Caller.ErrorCorrecting = pcb[10] == '1';
  Caller.NodeNumber = pcb[111];
  int32_t speed = 0;
  // A field that is not a number gives speed 0 and so a local call, not an error.
  Caller.BaudRate = ParseInteger(Chars(pcb, 18, 5), &speed) ? speed : 0;
  Caller.UserName = Chars(pcb, 84, 25);
  Caller.Alias = Caller.UserName;
  Caller.Location = Chars(user, 25, 24);
  Caller.AnsiGraphics = pcb[11] == 'Y';
  // A single byte, so the level lies between 0 and 255.
  Caller.SecurityLevel = user[107];
  // Minutes as a 16-bit value, low byte first: bytes 60 and 0 give 60.
  Caller.TimeLimit = static_cast<int16_t>(static_cast<uint16_t>(pcb[109] | pcb[110] << 8));
  Caller.PhoneNumber = Chars(user, 61, 13);
}

}  // namespace door
