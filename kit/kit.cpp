// The kit's C++ half: program start, output, child processes and the
// search-phase handler of kit_seh_try.

#include <kit/kit.h>
#include <zuln/seh.h>

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
void ZULN_CALL ZULN_NORETURN
kit_program_entry(System::PackageInfoTable*, System::TLibModule*, void (*)());
uint32_t ZULN_CALL kit_seh_try(void (*)(void*), void*);
void kit_seh_resume();

// The search-phase handler of kit_seh_try's registration.
struct KitSehFrame {
  Zuln::seh::Registration link;
  void* ebp;
  void* esp;
};
int __cdecl kit_seh_handler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                            void*) {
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
  if (GetEnvironmentVariableA("ZULN_REPORT_LEAKS", flag, sizeof flag) != 0) System::ReportMemoryLeaksOnShutdown = true;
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

namespace {
struct PipeReader {
  HANDLE pipe;
  std::string* into;
};
DWORD WINAPI read_pipe(void* arg) {
  auto* r = static_cast<PipeReader*>(arg);
  char buffer[4096];
  DWORD got;
  while (ReadFile(r->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) r->into->append(buffer, got);
  return 0;
}
}  // namespace

RunResult run(const char* program, const std::string& arguments, bool show_window_flag,
              bool capture_errors) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self);
  dir.erase(dir.find_last_of("\\/") + 1);
  std::string path = dir + program;
  std::string command = "\"" + path + "\"";
  if (!arguments.empty()) command += " " + arguments;

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end, write_end;
  CreatePipe(&read_end, &write_end, &sa, 0);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // Wine writes its own notes about faults to standard error; keep them out
  // of the transcript unless the caller wants standard error.
  HANDLE err_read = nullptr, err_write = nullptr;
  if (capture_errors) {
    CreatePipe(&err_read, &err_write, &sa, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  } else {
    err_write = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | (show_window_flag ? STARTF_USESHOWWINDOW : 0);
  si.wShowWindow = SW_SHOWMINIMIZED;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  std::string mutable_command = command;
  RunResult result{0xFFFFFFFF, {}, {}};
  if (!CreateProcessA(path.c_str(), mutable_command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &si, &pi)) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    CloseHandle(err_write);
    if (err_read) CloseHandle(err_read);
    result.output = "cannot start " + command;
    return result;
  }
  CloseHandle(write_end);
  CloseHandle(err_write);
  // Standard error is drained on a thread of its own, so that a child
  // filling one pipe never waits for a reader busy with the other.
  PipeReader err_reader{err_read, &result.errors};
  HANDLE err_thread = capture_errors ? CreateThread(nullptr, 0, read_pipe, &err_reader, 0, nullptr) : nullptr;
  PipeReader out_reader{read_end, &result.output};
  read_pipe(&out_reader);
  CloseHandle(read_end);
  if (err_thread) {
    WaitForSingleObject(err_thread, INFINITE);
    CloseHandle(err_thread);
  }
  if (err_read) CloseHandle(err_read);
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &result.exit_code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return result;
}

uint32_t seh_try(void (*fn)(void*), void* arg) { return kit_seh_try(fn, arg); }

}  // namespace kit
