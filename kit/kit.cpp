// The kit's C++ half: program start, output, child processes and the
// search-phase handler of kit_seh_try.

#include <kit/kit.h>
#include <zuln/seh.h>

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
void ZULN_CALL ZULN_NORETURN kit_program_entry(System::PackageInfoTable*, System::TLibModule*,
                                               void (*)());
uint32_t ZULN_CALL kit_seh_try(void (*)(void*), void*);
void kit_seh_resume();

// The search-phase handler of kit_seh_try's registration.
struct KitSehFrame {
  Zuln::seh::Registration link;
  void* ebp;
  void* esp;
};
int __cdecl kit_seh_handler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return 1;
  auto* frame = static_cast<KitSehFrame*>(establisher);
  RtlUnwind(establisher, nullptr, record, nullptr);
  context->Eip = reinterpret_cast<DWORD>(&kit_seh_resume);
  context->Ebp = reinterpret_cast<DWORD>(frame->ebp);
  context->Esp = reinterpret_cast<DWORD>(frame->esp);
  context->Eax = record->ExceptionCode;
  return 0;  // continue execution at the resume point
}
}

namespace kit {

void run_program(System::PackageInfoTable* table, System::TLibModule* module,
                 void (*main_block)()) {
  // Test and demo programs end on unhandled faults with a run-time error;
  // the OS's fault dialog and just-in-time debugger must not wait for a user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // ZULN_REPORT_LEAKS set: the program reports leaks at its end as if it
  // had set ReportMemoryLeaksOnShutdown (tests check that the package and
  // the kit leak nothing).
  char flag[8];
  if (GetEnvironmentVariableA("ZULN_REPORT_LEAKS", flag, sizeof flag) != 0)
    System::ReportMemoryLeaksOnShutdown = true;
  module->Instance = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  System::RegisterModule(module);
  kit_program_entry(table, module, main_block);
}

void run_package_program(void (*main_block)()) {
  static System::PackageUnitEntry units[] = {kSysInitUnit, kSystemUnit};
  static System::PackageInfoTable table{2, units, {}};
  static System::TLibModule module{};
  run_program(&table, &module, main_block);
}

void out(const char* text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
            nullptr);
}

void outf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  out(buffer);
}

std::string program_dir() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self);
  dir.erase(dir.find_last_of("\\/") + 1);
  return dir;
}

RunResult run(const char* program, const std::string& arguments, bool show_window_flag,
              bool capture_errors) {
  RunOptions options;
  options.arguments = arguments;
  options.show_window_flag = show_window_flag;
  if (capture_errors) options.err = Stream::pipe;
  return run(program, options);
}

namespace {

std::u16string widen(const std::string& s) {
  std::u16string w(s.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()),
                              reinterpret_cast<wchar_t*>(w.data()), static_cast<int>(w.size()));
  w.resize(n < 0 ? 0 : n);
  return w;
}

// One end of a child's standard handle: what the child gets (inheritable)
// and, for a pipe, the caller's end.
struct End {
  HANDLE child = nullptr;
  HANDLE ours = nullptr;
};

End open_end(Stream kind, const std::string& file, bool for_input) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  End e;
  switch (kind) {
    case Stream::pipe: {
      HANDLE r, w;
      CreatePipe(&r, &w, &sa, 0);
      e.child = for_input ? r : w;
      e.ours = for_input ? w : r;
      SetHandleInformation(e.ours, HANDLE_FLAG_INHERIT, 0);
      break;
    }
    case Stream::nul:
      e.child = CreateFileA("NUL", for_input ? GENERIC_READ : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
      break;
    case Stream::file:
      e.child = CreateFileA(file.c_str(), for_input ? GENERIC_READ : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            for_input ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
      break;
    case Stream::none:
      break;
    case Stream::inherit:
      e.child = GetStdHandle(for_input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
      break;
  }
  return e;
}

struct Feed {
  HANDLE h;
  const std::string* bytes;
};
DWORD WINAPI feed_input(void* p) {
  auto* f = static_cast<Feed*>(p);
  DWORD done;
  if (!f->bytes->empty())
    WriteFile(f->h, f->bytes->data(), static_cast<DWORD>(f->bytes->size()), &done, nullptr);
  CloseHandle(f->h);
  return 0;
}

struct Drain {
  HANDLE h;
  std::string* into;
};
DWORD WINAPI drain_output(void* p) {
  auto* d = static_cast<Drain*>(p);
  char buffer[4096];
  DWORD got;
  while (ReadFile(d->h, buffer, sizeof buffer, &got, nullptr) && got > 0)
    d->into->append(buffer, got);
  CloseHandle(d->h);
  return 0;
}

}  // namespace

RunResult run(const char* program, const RunOptions& o) {
  std::string path = program_dir() + program;
  std::u16string command = o.command_line;
  if (command.empty()) {
    command = u"\"" + widen(path) + u"\"";
    if (!o.arguments.empty()) command += u" " + widen(o.arguments);
  }
  End in = open_end(o.in, o.in_file, true);
  End out = open_end(o.out, o.out_file, false);
  End err = open_end(o.err, o.err_file, false);
  if (o.err == Stream::inherit) err.child = GetStdHandle(STD_ERROR_HANDLE);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  // A new console with every handle inherited: the child takes the new
  // console's own handles instead.
  bool console_handles = o.new_console && o.in == Stream::inherit && o.out == Stream::inherit &&
                         o.err == Stream::inherit;
  si.dwFlags = (console_handles ? 0 : STARTF_USESTDHANDLES) |
               (o.show_window_flag ? STARTF_USESHOWWINDOW : 0);
  si.wShowWindow = SW_SHOWMINIMIZED;
  si.hStdInput = in.child;
  si.hStdOutput = out.child;
  si.hStdError = err.child;
  PROCESS_INFORMATION pi{};
  RunResult result{0xFFFFFFFF, {}, {}};
  bool started = CreateProcessW(reinterpret_cast<const wchar_t*>(widen(path).c_str()),
                                reinterpret_cast<wchar_t*>(command.data()), nullptr, nullptr, TRUE,
                                o.new_console ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &si, &pi);
  // The child holds its own copies now; close the ones made for it.
  auto made = [](Stream k) { return k == Stream::pipe || k == Stream::nul || k == Stream::file; };
  if (made(o.in) && in.child != nullptr) CloseHandle(in.child);
  if (made(o.out) && out.child != nullptr) CloseHandle(out.child);
  if (made(o.err) && err.child != nullptr) CloseHandle(err.child);
  if (!started) {
    for (End* e : {&in, &out, &err})
      if (e->ours != nullptr) CloseHandle(e->ours);
    result.output = "cannot start " + path;
    return result;
  }
  Feed feed{in.ours, &o.input};
  Drain drain_err{err.ours, &result.errors};
  HANDLE feeder = in.ours ? CreateThread(nullptr, 0, feed_input, &feed, 0, nullptr) : nullptr;
  HANDLE drainer =
      err.ours ? CreateThread(nullptr, 0, drain_output, &drain_err, 0, nullptr) : nullptr;
  if (out.ours != nullptr) {
    Drain d{out.ours, &result.output};
    drain_output(&d);
  }
  for (HANDLE t : {feeder, drainer})
    if (t != nullptr) {
      WaitForSingleObject(t, INFINITE);
      CloseHandle(t);
    }
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &result.exit_code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return result;
}

uint32_t seh_try(void (*fn)(void*), void* arg) { return kit_seh_try(fn, arg); }

}  // namespace kit
