// "This call ends the program with run-time error N at address A", checked
// in the test's own process or in a child program.
//
// In process: for the length of the call, ErrorProc is a hook that notes the
// address the package reports and raises an OS exception carrying the error
// kind; kit::seh_try takes it and unwinds the call's frames. The call should
// therefore own nothing that needs a destructor.
//
// In a child: the exit code is the error's number and the report
// "Runtime error NNNN at AAAAAAAA" is on standard output.
#pragma once

#include <gtest/gtest.h>
#include <kit/kit.h>
#include <zuln/zuln.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace testsupport {

// The OS exception the hook raises: its low byte is the error kind.
constexpr DWORD kRunErrorException = 0xE0E70000;

struct RunError {
  int kind;       // a TRuntimeError value; -1: the call returned
  void* address;  // what ErrorProc was given (nil when the call returned)
};

namespace detail {
inline thread_local void* reported_address = nullptr;

inline void ZULN_CALL raise_run_error(uint8_t kind, void* address) {
  reported_address = address;
  RaiseException(kRunErrorException | kind, 0, 0, nullptr);
}

template <typename F>
void call_body(void* body) {
  (*static_cast<F*>(body))();
}
}  // namespace detail

// Runs f; answers the run-time error it ended with. Any other OS exception
// is a test failure (and kind -1000).
template <typename F>
RunError run_error_in(F f) {
  System::TErrorProc saved = System::ErrorProc;
  System::ErrorProc = detail::raise_run_error;
  detail::reported_address = nullptr;
  uint32_t code = kit::seh_try(&detail::call_body<F>, &f);
  System::ErrorProc = saved;
  if (code == 0) return {-1, nullptr};
  if ((code & 0xFFFFFF00) != kRunErrorException) {
    ADD_FAILURE() << "the call ended with OS exception 0x" << std::hex << code
                  << ", not a run-time error";
    return {-1000, nullptr};
  }
  return {static_cast<int>(code & 0xFF), detail::reported_address};
}

// Whether address lies inside the image of module (a program or a DLL).
inline bool in_image_of(const void* address, HMODULE module) {
  auto* base = reinterpret_cast<const uint8_t*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  auto* p = static_cast<const uint8_t*>(address);
  return p >= base && p < base + nt->OptionalHeader.SizeOfImage;
}

// The kind alone: the common case.
template <typename F>
int runtime_error_of(F f) {
  return run_error_in(f).kind;
}

// The report line a program prints for error `number` at `address`.
inline std::string run_error_report(unsigned long number, const void* address) {
  char line[48];
  std::snprintf(line, sizeof line, "Runtime error%4lu at %08lX", number,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  return line;
}

// A child program ended with run-time error `number`: its exit code and its
// report. With an address, the report must name exactly that address.
inline ::testing::AssertionResult ended_with_run_error(const kit::RunResult& r,
                                                       unsigned long number,
                                                       const void* address = nullptr) {
  std::string out = r.text();
  std::string expected = run_error_report(number, address);
  if (address == nullptr) expected.resize(expected.size() - 8);  // any address
  if (r.exit_code != number)
    return ::testing::AssertionFailure()
           << "exit code " << r.exit_code << ", expected " << number << "; output:\n"
           << out;
  if (out.find(expected) == std::string::npos)
    return ::testing::AssertionFailure() << "no \"" << expected << "\" in the output:\n" << out;
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
