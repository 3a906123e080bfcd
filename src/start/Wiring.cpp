#include "start/Wiring.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/system/NativeFiles.h"

namespace start {

namespace {

bool Known(const std::string& name) {
  static const char* const kNames[] = {
      "KOVARI_COM1",
      "KOVARI_COM2",
      "KOVARI_COM3",
      "KOVARI_COM4",
      "KOVARI_CONSOLE",
      "KOVARI_NODE",
      "KOVARI_LOG",
      "KOVARI_SCREENS",
      // The project's own tools': the wrapper kovari-door's folder and the door it
      // starts, the tests' and benchmarks' settings (the emulator a cross-built door runs
      // under among them).
      "KOVARI_HOME",
      "KOVARI_BIN",
      "KOVARI_EMULATOR",
      "KOVARI_FUZZ_SECONDS",
      "KOVARI_BENCH_ECHO",
  };
  for (const char* k : kNames)
    if (name == k) return true;
  return name.size() == 14 && name.rfind("KOVARI_DRIVE_", 0) == 0 && name[13] >= 'A' &&
         name[13] <= 'Z';
}

[[gnu::noinline]] std::string ProgramPath(const char* argv0) {
#ifdef _WIN32
  wchar_t wide[4096];
  DWORD w = GetModuleFileNameW(nullptr, wide, 4096);
  if (w == 0 || w >= 4096) return std::string(argv0);
  char utf8[4096 * 3];
  int u = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(w), utf8, sizeof utf8, nullptr,
                              nullptr);
  return u > 0 ? std::string(utf8, static_cast<size_t>(u)) : std::string(argv0);
#else
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(argv0);
#endif
}

}  // namespace

// The path buffers live in frames of their own: the caller's frame stays under the
// whole call, and every page of it is a page of each door's own memory.
[[gnu::noinline]] std::string WorkingFolder() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : "/";
}

std::vector<std::string> UnknownVariableWarnings(char** env) {
  std::vector<std::string> warnings;
  for (char** e = env; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
    if (name.rfind("KOVARI_", 0) != 0 || Known(name)) continue;
    // Shown as typed, but one line whatever the environment held.
    std::string shown;
    for (unsigned char c : name.substr(0, 60)) shown += (c < 0x20 || c == 0x7F) ? '?' : char(c);
    if (name.size() == 11 && name.rfind("KOVARI_COM", 0) == 0 && name[10] >= '5' && name[10] <= '9')
      warnings.push_back(shown + " is set, but the door has COM1 to COM4 only: it is not wired");
    else
      warnings.push_back(
          shown + " is no variable the door knows: it is ignored (kovari --help lists them)");
  }
  return warnings;
}

bool ScreensFolder(const std::string& setting, const std::string& cwd, std::string* folder,
                   std::string* problem) {
  *folder = cwd;
  if (setting.empty()) return true;
  struct stat st;
  const char* why = nullptr;
  if (stat(setting.c_str(), &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    why = "it is a file";
  if (why) {
    *problem = "KOVARI_SCREENS: " + setting + " is not a folder (" + why + ")";
    return false;
  }
#ifdef _WIN32
  // C:\BBS, \\server\share, \BBS: Windows' own absolute forms.
  bool absolute =
      setting[0] == '\\' || setting[0] == '/' || (setting.size() >= 2 && setting[1] == ':');
  *folder = absolute ? setting : cwd + "\\" + setting;
#else
  *folder = setting[0] == '/' ? setting : cwd + "/" + setting;
#endif
  return true;
}

pc::Dos::Config DosSetup(char** env, const std::string& folder, const char* argv0) {
  pc::Dos::Config dos;
  dos.files = &host::NativeFiles();
  dos.host_cwd = folder;
  for (char** e = env; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) dos.env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  if (!dos.env.count("COMSPEC")) {
#ifdef _WIN32
    const char* root = std::getenv("SystemRoot");
    dos.env["COMSPEC"] = std::string(root && *root ? root : "C:\\Windows") + "\\System32\\cmd.exe";
#else
    const char* shell = std::getenv("SHELL");
    dos.env["COMSPEC"] = shell && *shell ? shell : "/bin/sh";
#endif
  }
  dos.program_path = ProgramPath(argv0);
  return dos;
}

}  // namespace start
