// A host that starts a thread, then loads the package: the OS sends no
// thread attach for that thread, so its thread block is made on first use
// and must start zero-filled.

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace {
HANDLE started;
HANDLE go;
HANDLE done;
HMODULE package;

DWORD WINAPI early_thread(void*) {
  SetEvent(started);  // past the thread's own start-up: no attach to come
  WaitForSingleObject(go, INFINITE);
  using GetTls = void* (*)();
  using IOResult = int32_t (*)();
  auto get_tls = reinterpret_cast<GetTls>(GetProcAddress(package, "SysInit::_GetTls"));
  auto io_result = reinterpret_cast<IOResult>(GetProcAddress(package, "System::IOResult"));
  auto* block = static_cast<const unsigned char*>(get_tls());
  bool clean = true;
  for (int i = 0; i < 16; ++i) clean = clean && block[i] == 0;
  std::printf("block clean %d\n", clean ? 1 : 0);
  std::printf("IOResult %d\n", static_cast<int>(io_result()));
  std::fflush(stdout);
  SetEvent(done);
  return 0;
}
}  // namespace

int main() {
  go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, early_thread, nullptr, 0, nullptr);
  // A thread that has not run yet when the package loads still gets its
  // thread attach when it starts (then the case tests the attach, not the
  // first use): the package loads once the thread runs, not after a pause.
  WaitForSingleObject(started, INFINITE);
  package = LoadLibraryA("zuln.dll");
  if (package == nullptr) return 1;
  SetEvent(go);
  WaitForSingleObject(done, INFINITE);
  WaitForSingleObject(t, INFINITE);
  return 0;
}
