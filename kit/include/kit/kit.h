// The compiled-code kit: what the compiler would emit for programs and
// libraries built against the package, for tests, the demo and benchmarks.
#pragma once

#include <zuln/zuln.h>

#include <string>

namespace kit {

// ---- Programs ------------------------------------------------------------
// A program's entry code: fills in and registers the module record, calls
// _StartExe from a frame laid out as the run-time expects (docs/abi.md), runs
// the main block and ends through _Halt0. Never returns.
[[noreturn]] void run_program(System::PackageInfoTable* table, System::TLibModule* module,
                              void (*main_block)());

// A program whose unit table holds only the package's SysInit and System
// units (tests, benchmarks).
[[noreturn]] void run_package_program(void (*main_block)());

// The unit-table entries of the package's own units, as a program's table
// lists them in front of its own units.
inline constexpr System::PackageUnitEntry kSysInitUnit{SysInit::initialization,
                                                       SysInit::Finalization};
inline constexpr System::PackageUnitEntry kSystemUnit{System::initialization, System::Finalization};

// ---- Output ----------------------------------------------------------------
// Plain writes to the standard output handle: nothing is buffered, so nothing
// is lost when a halt ends the process.
void out(const char* text);
void outf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Child processes --------------------------------------------------------
struct RunResult {
  unsigned long exit_code;
  std::string output;  // standard output
  std::string errors;  // standard error, when captured (Stream::pipe)
  // The output with carriage returns dropped, so "\n" spells every line end.
  std::string text() const {
    std::string s;
    for (char c : output)
      if (c != '\r') s += c;
    return s;
  }
};

// Where a child's standard handle leads.
enum class Stream {
  pipe,     // a pipe to the caller: stdin is fed with RunOptions::input, the
            // others are collected into RunResult
  nul,      // the NUL device
  file,     // the file named in RunOptions (created for output)
  none,     // no handle at all (a null handle)
  inherit,  // the caller's own handle
};

struct RunOptions {
  std::string arguments;        // after the quoted path of the program
  std::u16string command_line;  // when not empty: the whole command line, verbatim
  Stream in = Stream::inherit;
  std::string input;  // what a piped stdin receives, then the pipe closes
  Stream out = Stream::pipe;
  Stream err = Stream::nul;                 // Wine writes its own notes about faults here
  std::string in_file, out_file, err_file;  // for Stream::file
  bool new_console = false;                 // CREATE_NEW_CONSOLE; with every stream
                                            // Stream::inherit the child uses its handles
  bool show_window_flag = false;            // STARTF_USESHOWWINDOW with SW_SHOWMINIMIZED
};

// Runs a program from the directory of the calling test program, with
// command_line after the program's name; waits for it to end. Standard error
// is thrown away (Wine writes its notes about faults there) unless
// capture_errors asks for it in RunResult::errors.
RunResult run(const char* program, const std::string& arguments = {}, bool show_window_flag = false,
              bool capture_errors = false);
// The same with every handle and the command line chosen by the caller.
RunResult run(const char* program, const RunOptions& options);
// The folder of the calling program, with a trailing backslash.
std::string program_dir();

// ---- Raw OS exceptions -----------------------------------------------------
// Calls fn(arg) under a registration that takes any OS exception (after
// unwinding the frames above it). Returns 0 when fn returned, else the code
// of the exception that was taken.
uint32_t seh_try(void (*fn)(void*), void* arg);

}  // namespace kit
