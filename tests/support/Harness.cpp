/*
 * Builds an emulated PC around scripted fakes for the caller's line and the keyboard, and reads
 * results back from its text memory and from files. Scripted input waits in queues stamped with
 * virtual time, and the read and poll calls hand over only what the shared clock has reached, so a
 * test decides exactly when input arrives. The TestPc constructor wires the fakes into a machine
 * and installs it as the global one; the destructor takes it down again.
 */
#include "support/Harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/base/Module.h"
#include "door/setup/Startup.h"
#include "host/system/NativeFiles.h"

namespace testsupport {

namespace fs = std::filesystem;

void FakeLine::Send(const std::string& bytes, int64_t at_us) {
  input_.push_back({at_us, bytes});
  if (at_us > 0)
    clock_.AddWake(at_us);
  else
    clock_.NoteInputNow();
}

void FakeLine::HangUp(int64_t at_us) {
  // Zero becomes the present time because Carrier() compares against a real moment and keeps
  // negative values for a line that never hangs up.
  hangup_at_ = at_us > 0 ? at_us : clock_.NowUs();
  if (at_us > 0)
    clock_.AddWake(at_us);
  else
    clock_.NoteInputNow();
}

bool FakeLine::Carrier() const {
  return hangup_at_ < 0 || clock_.NowUs() < hangup_at_;
}

// Counts bytes whose time has not come yet as well as those ready to read.
size_t FakeLine::pending() const {
  size_t n = 0;
  for (const Chunk& c : input_) n += c.bytes.size();
  return n;
}

// Chunks leave strictly in the order they were sent, so one stamped for later holds back those
// queued behind it, even if they are already due. A partly read chunk stays in front with its
// remainder: with "abc" queued and max 2, the first call gives "ab" and the next "c". Carrier is
// not consulted, so queued bytes can still be read after a hang-up.
size_t FakeLine::Read(uint8_t* buf, size_t max) {
  size_t n = 0;
  while (n < max && !input_.empty() && input_.front().at <= clock_.NowUs()) {
    Chunk& c = input_.front();
    size_t take = std::min(max - n, c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.begin() + static_cast<long>(take), buf + n);
    c.bytes.erase(0, take);
    n += take;
    if (c.bytes.empty()) input_.pop_front();
  }
  return n;
}

size_t FakeLine::Write(const uint8_t* data, size_t n) {
  // Taking nothing while CTS is off leaves the byte with the sender. Once carrier is gone, output
  // is reported as taken but not recorded, so a sender does not stall on a dead line.
  if (!cts && Carrier()) return 0;
  if (Carrier()) sent.append(reinterpret_cast<const char*>(data), n);
  return n;
}

void FakeKeys::Poll(std::vector<pc::KeyEvent>& out) {
  // Tested apart from the keys, so a termination gets through even while `held` keeps them back.
  // Clearing the time first makes it a single request.
  if (terminate_at_ >= 0 && terminate_at_ <= clock_.NowUs()) {
    terminate_at_ = -1;
    pc::M().RequestTerminate();
  }
  while (!held && !keys_.empty() && keys_.front().at <= clock_.NowUs()) {
    out.push_back(keys_.front().ev);
    keys_.pop_front();
  }
}

void FakeKeys::Type(const std::string& text, int64_t at_us) {
  for (char c : text) keys_.push_back({at_us, pc::KeyEvent{static_cast<uint8_t>(c), false}});
  if (at_us > 0)
    clock_.AddWake(at_us);
  else
    clock_.NoteInputNow();
}

void FakeKeys::Extended(uint8_t scan, int64_t at_us) {
  // The scan code goes in the high byte over a zero character: 0x48 becomes 0x4800.
  keys_.push_back({at_us, pc::KeyEvent{static_cast<uint16_t>(scan << 8), false}});
  if (at_us > 0)
    clock_.AddWake(at_us);
  else
    clock_.NoteInputNow();
}

void FakeKeys::Break(int64_t at_us) {
  keys_.push_back({at_us, pc::KeyEvent{0, true}});
  if (at_us > 0)
    clock_.AddWake(at_us);
  else
    clock_.NoteInputNow();
}

void FakeKeys::Terminate(int64_t at_us) {
  terminate_at_ = at_us;
  clock_.AddWake(at_us);
}

std::string MakeTempDir() {
#ifdef _WIN32
  // No mkdtemp: a name of the process and a count, in the user's temporary folder.
  static unsigned made = 0;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  for (;;) {
    std::filesystem::path d =
        tmp / ("kovari-test-" + std::to_string(_getpid()) + "-" + std::to_string(made++));
    // False without an error means the folder already exists, so the loop tries the next count.
    if (std::filesystem::create_directory(d, ec)) return d.string();
    if (ec) return tmp.string();
  }
#else
  char tmpl[] = "/tmp/kovari-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string("/tmp");
#endif
}

std::string HostPath(const std::string& posix) {
#ifdef _WIN32
  std::string p = !posix.empty() && posix[0] == '/' ? "C:" + posix : posix;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
#else
  return posix;
#endif
}

std::string ShellPath() {
#ifdef _WIN32
  return "C:\\windows\\system32\\cmd.exe";
#else
  return "/bin/sh";
#endif
}

TestPc::TestPc(const PcOptions& opt) : clock(opt.start_us), keys(clock), line(clock) {
  keys.present = opt.local_keyboard;
  cwd = opt.cwd;
  if (cwd.empty()) {
    cwd = MakeTempDir();
    own_dir_ = true;
  }
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.display = &display;
  cfg.keys = &keys;
  if (opt.com1) cfg.lines[0] = &line;
  cfg.line_irq[0] = opt.com1_irq;
  cfg.handed_lines = opt.handed_lines;
  cfg.call_log = opt.call_log;
  facts.next = opt.call_facts;
  cfg.call_facts = &facts;
  cfg.bios.video_mode = opt.video_mode;
  cfg.bios.ega_present = opt.ega;
  cfg.dos.files = opt.files ? opt.files : &host::NativeFiles();
  cfg.dos.host_cwd = cwd;
  cfg.dos.program_path = HostPath("/usr/local/bin/kovari");
  cfg.dos.env = opt.env;
  // Set after the copy of opt.env, so it replaces any COMSPEC given there.
  cfg.dos.env["COMSPEC"] = ShellPath();
  machine_ = std::make_unique<pc::Machine>(cfg);
  pc::SetMachine(machine_.get());
  door::ResetAllModules();
  // Wired as the door's start-up wires it, for the tests that begin after it.
  door::InstallDoorHooks();
}

TestPc::~TestPc() {
  // Uninstalled before it is destroyed, so the global pointer does not outlive the machine.
  pc::SetMachine(nullptr);
  machine_.reset();
  if (own_dir_) {
    std::error_code ec;
    fs::remove_all(cwd, ec);
  }
}

std::string TestPc::Row(int row) const {
  const uint8_t* t = machine_->mem.Text(machine_->bios.text_segment());
  std::string s;
  // Each cell is a character byte followed by its attribute byte. Rows count from 1, so row 2,
  // column 3 has its character at (80 + 2) * 2 = 164 and its attribute at 165.
  for (int c = 0; c < 80; ++c) s += static_cast<char>(t[((row - 1) * 80 + c) * 2]);
  return s;
}

uint8_t TestPc::AttrAt(int col, int row) const {
  const uint8_t* t = machine_->mem.Text(machine_->bios.text_segment());
  return t[((row - 1) * 80 + (col - 1)) * 2 + 1];
}

char TestPc::CharAt(int col, int row) const {
  const uint8_t* t = machine_->mem.Text(machine_->bios.text_segment());
  return static_cast<char>(t[((row - 1) * 80 + (col - 1)) * 2]);
}

std::string TestPc::ScreenText() const {
  std::string out;
  for (int r = 1; r <= 25; ++r) {
    std::string row = Row(r);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row;
    if (r < 25) out += '\n';
  }
  return out;
}

void TestPc::WriteFile(const std::string& rel, const std::string& bytes) {
  fs::path p = fs::path(cwd) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace testsupport
