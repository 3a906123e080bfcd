#include "host/win/WinRunner.h"

#include <windows.h>

#include "host/win/WinClock.h"
#include "host/win/WinConsole.h"

namespace host::win {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  UINT cp = CP_UTF8;
  if (n <= 0) {  // not UTF-8: the system's code page
    cp = CP_ACP;
    n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  }
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

std::string ErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text),
      0, nullptr);
  std::string out;
  if (text) {
    out = Narrow(text);
    LocalFree(text);
  }
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "error " + std::to_string(code) : out;
}

std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  out += L'"';
  return out;
}

WinRunner::~WinRunner() {
  Stop();
  // The call is over: what the programs left running ends with it.
  if (job_) {
    TerminateJobObject(job_, 1);
    CloseHandle(job_);
  }
}

bool WinRunner::Start(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd) {
  if (process_) return false;
  std::wstring exe = Widen(program);
  std::wstring line = QuoteArgument(exe);
  for (const std::string& a : args) line += L" " + QuoteArgument(Widen(a));
  std::wstring dir = Widen(cwd);
  // Everything the programs start stays in one job, which ends with the call (its last
  // handle closes with the door, whatever way the door ends).
  if (!job_) {
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_)
      SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  suspended_ = display_ != nullptr && display_->Present();
  if (suspended_) display_->Suspend();
  SetConsoleLent(true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handle of the door's is inherited: the caller's socket stays the door's alone.
  BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                           CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  if (!ok) {
    SetConsoleLent(false);
    if (suspended_) display_->Resume();
    suspended_ = false;
    return false;
  }
  // In the job before it runs, so that nothing it starts escapes. A board that runs its
  // doors in a job of its own on Windows 7 allows no second: the program runs without.
  in_job_ = job_ && AssignProcessToJobObject(job_, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  wait_ = AddWaitHandle(process_);
  return true;
}

bool WinRunner::Finished() {
  if (!process_) return true;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  Ended();
  return true;
}

void WinRunner::Stop() {
  if (!process_) return;
  if (in_job_) {
    TerminateJobObject(job_, 1);
  } else {
    TerminateProcess(process_, 1);
  }
  WaitForSingleObject(process_, 2000);
  Ended();
}

void WinRunner::Ended() {
  DWORD code = 0;
  exit_code_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  RemoveWaitHandle(wait_);
  wait_ = -1;
  CloseHandle(process_);
  process_ = nullptr;
  SetConsoleLent(false);
  if (suspended_ && display_) display_->Resume();
  suspended_ = false;
}

}  // namespace host::win
