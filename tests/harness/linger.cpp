// A program that ends while a child it started lives on with the program's
// standard handles, as Wine's on-demand processes (the services, the
// desktop) do. The test runner must see the program end when it ends.

#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "child") == 0) {
    Sleep(30000);  // longer than the test's time limit
    return 0;
  }
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  char command[MAX_PATH + 16];
  std::snprintf(command, sizeof command, "\"%s\" child", self);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("the child did not start (%lu)\n", GetLastError());
    return 1;
  }
  std::printf("the child holds this program's standard handles\n");
  std::fflush(stdout);
  return 0;
}
