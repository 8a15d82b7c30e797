// The operating-system functions zuln.dll imports, and their constants.
// Exactly what the run-time calls is declared here, with our own types, so
// that no Windows header (and no C runtime) enters the DLL. Every import
// comes from kernel32, user32, oleaut32 or advapi32.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Gives the run-time its own 32-bit x86 view of the Win32 interface: constants and structures in
// namespace win, functions at global scope under the names the import libraries export. The code
// that calls them passes plain integers and pointers, so a declaration here is the only check on a
// call. stdcall puts the size of the parameters into the symbol, for example _TlsSetValue@8, so a
// missing parameter fails at link time, while one of a wrong type but equal size goes unnoticed.
// Structures the OS fills or reads have their sizes asserted, since a wrong layout would otherwise
// show only at run time.
#define WINAPI_IMPORT extern "C" __declspec(dllimport) __attribute__((stdcall))

namespace win {

using HANDLE = void*;
using BOOL = int32_t;
using DWORD = uint32_t;

// The four reasons must keep the values 0 to 3: SysInit::_InitPkg uses the reason directly as the
// index into TlsProc, whose order is process exit, process start, thread start, thread exit.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// The OS takes these negative selectors as unsigned numbers: -10 becomes 0xFFFFFFF6, -11
// 0xFFFFFFF5 and -12 0xFFFFFFF4.
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// Has the same bits as -1, the value SysInit::InitProcessTLS stores in TlsIndex for a slot it did
// not get.
constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
// Without a movable flag beside it the block is fixed, so LocalAlloc's answer can be used as a
// pointer at once. The zeroing is what gives a new thread cleared thread variables.
constexpr DWORD LMEM_ZEROINIT = 0x0040;
constexpr DWORD MB_OK = 0;
constexpr DWORD STARTF_USESHOWWINDOW = 1;
// Reserving and committing may be asked for in one call by combining the flags: 0x1000 | 0x2000 =
// 0x3000.
constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
// Goes with a size of 0 and the address the reservation returned; VirtualFree refuses to release
// part of a region.
constexpr DWORD MEM_RELEASE = 0x8000;
// A state that VirtualQuery reports, in contrast to the request flags around it.
constexpr DWORD MEM_FREE = 0x10000;
constexpr DWORD MEM_TOP_DOWN = 0x100000;
constexpr DWORD PAGE_READWRITE = 0x04;
// The memory manager's reports and its shared-manager mapping object.
constexpr DWORD MB_ICONERROR = 0x10;
constexpr DWORD MB_TASKMODAL = 0x2000;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;

// Files, consoles and directories.
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
// Can also be the low half of a real position in a file of 4 GB or more, so the result alone
// proves no failure: GetLastError must differ from NO_ERROR too. The same holds for
// INVALID_FILE_SIZE.
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
// GetFileType answers this on failure as well; only GetLastError tells the two cases apart.
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD NO_ERROR = 0;
// Reading a pipe whose writing end has been closed fails with this code, which in effect is the
// pipe's end of file.
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;

// cb must hold the structure's size. wShowWindow counts only when dwFlags has
// STARTF_USESHOWWINDOW. Its offset follows from cb (4), three pointers (12), seven DWORDs (28) and
// dwFlags (4): 48.
struct STARTUPINFOW {
  DWORD cb;
  char16_t* lpReserved;
  char16_t* lpDesktop;
  char16_t* lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  uint16_t wShowWindow;
  uint16_t cbReserved2;
  uint8_t* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
static_assert(sizeof(STARTUPINFOW) == 68 && offsetof(STARTUPINFOW, wShowWindow) == 48);

// Only the first NumberParameters entries of ExceptionInformation mean anything; the delay-load
// helper's raise_for, for one, passes a single argument. The size is 5 * 4 + 15 * 4 = 80.
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  DWORD NumberParameters;
  uintptr_t ExceptionInformation[15];
};
static_assert(sizeof(EXCEPTION_RECORD) == 80);

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  void* ContextRecord;
};

struct SYSTEM_INFO {
  uint16_t wProcessorArchitecture;
  uint16_t wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  uint16_t wProcessorLevel;
  uint16_t wProcessorRevision;
};
static_assert(sizeof(SYSTEM_INFO) == 36);

// RegionSize counts from BaseAddress, not from AllocationBase, so a walk over the address space
// continues at BaseAddress + RegionSize.
struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;
  void* AllocationBase;
  DWORD AllocationProtect;
  size_t RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 28);

}  // namespace win

// kernel32
WINAPI_IMPORT __attribute__((noreturn)) void ExitProcess(win::DWORD uExitCode);
WINAPI_IMPORT win::HANDLE GetStdHandle(win::DWORD nStdHandle);
WINAPI_IMPORT win::BOOL WriteFile(win::HANDLE hFile, const void* lpBuffer, win::DWORD nBytes,
                                  win::DWORD* lpWritten, void* lpOverlapped);
WINAPI_IMPORT void GetStartupInfoW(win::STARTUPINFOW* lpStartupInfo);
WINAPI_IMPORT char16_t* GetCommandLineW();
WINAPI_IMPORT win::DWORD GetCurrentThreadId();
WINAPI_IMPORT win::DWORD GetLastError();
// A new slot reads as null in every thread. _GetTls relies on this to recognise a thread that has
// no block yet.
WINAPI_IMPORT win::DWORD TlsAlloc();
// Releases the slot but not what the threads stored in it, which is why ExitProcessTLS frees the
// calling thread's block first.
WINAPI_IMPORT win::BOOL TlsFree(win::DWORD dwTlsIndex);
// A successful call resets the thread's last error to 0. Code that wants GetLastError must
// therefore read it before anything that reaches thread variables through _GetTls.
WINAPI_IMPORT void* TlsGetValue(win::DWORD dwTlsIndex);
WINAPI_IMPORT win::BOOL TlsSetValue(win::DWORD dwTlsIndex, void* lpTlsValue);
WINAPI_IMPORT void* LocalAlloc(win::DWORD uFlags, size_t uBytes);
WINAPI_IMPORT void* LocalFree(void* hMem);
// Not marked noreturn, because a handler may resume execution: raise_for then goes on and reads
// the answer from pfnCur.
WINAPI_IMPORT void RaiseException(win::DWORD dwExceptionCode, win::DWORD dwExceptionFlags,
                                  win::DWORD nNumberOfArguments, const uintptr_t* lpArguments);
WINAPI_IMPORT void RtlUnwind(void* TargetFrame, void* TargetIp, win::EXCEPTION_RECORD* Record,
                             void* ReturnValue);
WINAPI_IMPORT int32_t UnhandledExceptionFilter(win::EXCEPTION_POINTERS* ExceptionInfo);
WINAPI_IMPORT win::BOOL SetThreadLocale(win::DWORD Locale);
WINAPI_IMPORT win::DWORD GetACP();
// Drops one reference; the library leaves the process only with the last one. __delayLoadHelper2
// uses this to give back the extra reference when two threads loaded the same library at once.
WINAPI_IMPORT win::BOOL FreeLibrary(void* hLibModule);
WINAPI_IMPORT void GetSystemInfo(win::SYSTEM_INFO* lpSystemInfo);
WINAPI_IMPORT void* VirtualAlloc(void* lpAddress, size_t dwSize, win::DWORD flAllocationType,
                                 win::DWORD flProtect);
WINAPI_IMPORT win::BOOL VirtualFree(void* lpAddress, size_t dwSize, win::DWORD dwFreeType);
WINAPI_IMPORT void Sleep(win::DWORD dwMilliseconds);
WINAPI_IMPORT size_t VirtualQuery(const void* lpAddress, win::MEMORY_BASIC_INFORMATION* lpBuffer,
                                  size_t dwLength);
// The memory manager's shared-manager mapping object.
WINAPI_IMPORT win::DWORD GetCurrentProcessId();
// When the name already exists, the call succeeds with a handle to the existing object and
// GetLastError gives ERROR_ALREADY_EXISTS. Failure is null here, not INVALID_HANDLE_VALUE.
WINAPI_IMPORT win::HANDLE CreateFileMappingA(win::HANDLE hFile, void* lpAttributes,
                                             win::DWORD flProtect, win::DWORD dwMaximumSizeHigh,
                                             win::DWORD dwMaximumSizeLow, const char* lpName);
WINAPI_IMPORT win::HANDLE OpenFileMappingA(win::DWORD dwDesiredAccess, win::BOOL bInheritHandle,
                                           const char* lpName);
WINAPI_IMPORT void* MapViewOfFile(win::HANDLE hFileMappingObject, win::DWORD dwDesiredAccess,
                                  win::DWORD dwFileOffsetHigh, win::DWORD dwFileOffsetLow,
                                  size_t dwNumberOfBytesToMap);
WINAPI_IMPORT win::BOOL UnmapViewOfFile(const void* lpBaseAddress);
WINAPI_IMPORT win::BOOL CloseHandle(win::HANDLE hObject);
WINAPI_IMPORT win::HANDLE GetProcessHeap();
WINAPI_IMPORT void* HeapAlloc(win::HANDLE hHeap, win::DWORD dwFlags, size_t dwBytes);
// On failure the answer is null and the old block stays valid, so the old pointer must be kept
// until the result has been tested.
WINAPI_IMPORT void* HeapReAlloc(win::HANDLE hHeap, win::DWORD dwFlags, void* lpMem, size_t dwBytes);
WINAPI_IMPORT win::BOOL HeapFree(win::HANDLE hHeap, win::DWORD dwFlags, void* lpMem);
// A cchWideChar of 0 asks for the needed length only. With cbMultiByte -1 the terminator is
// counted: "ab" gives 3, but 2 when its length is passed.
WINAPI_IMPORT int32_t MultiByteToWideChar(win::DWORD CodePage, win::DWORD dwFlags,
                                          const char* lpMultiByteStr, int32_t cbMultiByte,
                                          char16_t* lpWideCharStr, int32_t cchWideChar);
WINAPI_IMPORT int32_t WideCharToMultiByte(win::DWORD CodePage, win::DWORD dwFlags,
                                          const char16_t* lpWideCharStr, int32_t cchWideChar,
                                          char* lpMultiByteStr, int32_t cbMultiByte,
                                          const char* lpDefaultChar, win::BOOL* lpUsedDefaultChar);
WINAPI_IMPORT win::BOOL IsDBCSLeadByteEx(win::DWORD CodePage, uint8_t TestChar);
WINAPI_IMPORT win::DWORD GetVersion();

// kernel32: files, consoles, directories, the command line
WINAPI_IMPORT win::HANDLE CreateFileW(const char16_t* lpFileName, win::DWORD dwDesiredAccess,
                                      win::DWORD dwShareMode, void* lpSecurityAttributes,
                                      win::DWORD dwCreationDisposition,
                                      win::DWORD dwFlagsAndAttributes, win::HANDLE hTemplateFile);
// Success with 0 bytes read means end of file for a disk file.
WINAPI_IMPORT win::BOOL ReadFile(win::HANDLE hFile, void* lpBuffer, win::DWORD nBytes,
                                 win::DWORD* lpRead, void* lpOverlapped);
// With a high part given, both halves form one signed 64-bit distance. Moving back by 1 then needs
// -1 in the high part too; with 0 there the distance would be 4294967295.
WINAPI_IMPORT win::DWORD SetFilePointer(win::HANDLE hFile, int32_t lDistanceToMove,
                                        int32_t* lpDistanceToMoveHigh, win::DWORD dwMoveMethod);
WINAPI_IMPORT win::DWORD GetFileSize(win::HANDLE hFile, win::DWORD* lpFileSizeHigh);
WINAPI_IMPORT win::BOOL SetEndOfFile(win::HANDLE hFile);
WINAPI_IMPORT win::BOOL DeleteFileW(const char16_t* lpFileName);
WINAPI_IMPORT win::BOOL MoveFileW(const char16_t* lpExistingFileName,
                                  const char16_t* lpNewFileName);
WINAPI_IMPORT win::DWORD GetFileType(win::HANDLE hFile);
WINAPI_IMPORT win::DWORD GetConsoleCP();
WINAPI_IMPORT win::DWORD GetConsoleOutputCP();
WINAPI_IMPORT void SetLastError(win::DWORD dwErrCode);
WINAPI_IMPORT win::BOOL SetCurrentDirectoryW(const char16_t* lpPathName);
WINAPI_IMPORT win::BOOL SetCurrentDirectoryA(const char* lpPathName);
// On success the count leaves out the terminator, but for a buffer too small it is the size needed
// with it. A three-character path answers 3 into a large buffer and 4 when nBufferLength is 3.
WINAPI_IMPORT win::DWORD GetCurrentDirectoryW(win::DWORD nBufferLength, char16_t* lpBuffer);
WINAPI_IMPORT win::DWORD GetCurrentDirectoryA(win::DWORD nBufferLength, char* lpBuffer);
WINAPI_IMPORT win::BOOL CreateDirectoryW(const char16_t* lpPathName, void* lpSecurityAttributes);
WINAPI_IMPORT win::BOOL RemoveDirectoryW(const char16_t* lpPathName);

// oleaut32
WINAPI_IMPORT char16_t* SysAllocStringLen(const char16_t* strIn, uint32_t ui);
// Replaces the string in *pbstr and frees the old one, so other copies of the old pointer are
// invalid after success.
WINAPI_IMPORT win::BOOL SysReAllocStringLen(char16_t** pbstr, const char16_t* psz, uint32_t len);
WINAPI_IMPORT void SysFreeString(char16_t* bstrString);

using PVECTORED_EXCEPTION_HANDLER = int32_t(__attribute__((stdcall)) *)(win::EXCEPTION_POINTERS*);
WINAPI_IMPORT void* AddVectoredExceptionHandler(uint32_t First,
                                                PVECTORED_EXCEPTION_HANDLER Handler);
WINAPI_IMPORT uint32_t RemoveVectoredExceptionHandler(void* Handle);

WINAPI_IMPORT win::HANDLE CreateThread(void* lpThreadAttributes, size_t dwStackSize,
                                       win::DWORD(__attribute__((stdcall)) * lpStartAddress)(void*),
                                       void* lpParameter, win::DWORD dwCreationFlags,
                                       win::DWORD* lpThreadId);
// Runs the thread-detach notifications on its way out, through which SysInit frees the thread's
// block.
WINAPI_IMPORT __attribute__((noreturn)) void ExitThread(win::DWORD dwExitCode);

// Answers 1, 2 or 3 for less, equal or greater and 0 for failure; subtracting 2 gives the usual
// sign only after 0 has been ruled out.
WINAPI_IMPORT int32_t CompareStringW(win::DWORD Locale, win::DWORD dwCmpFlags,
                                     const char16_t* lpString1, int32_t cchCount1,
                                     const char16_t* lpString2, int32_t cchCount2);
WINAPI_IMPORT win::BOOL QueryPerformanceCounter(int64_t* lpPerformanceCount);
// Wraps to 0 after about 49.7 days. Unsigned subtraction still gives the right interval across one
// wrap: 0x10 - 0xFFFFFFF0 = 0x20, or 32 ms.
WINAPI_IMPORT win::DWORD GetTickCount();
// monitors
WINAPI_IMPORT win::BOOL SwitchToThread();
WINAPI_IMPORT void* GetModuleHandleW(const char16_t* lpModuleName);
// lpProcName may instead carry an ordinal in its low 16 bits with the rest zero;
// __delayLoadHelper2 passes dwOrdinal this way.
WINAPI_IMPORT void* GetProcAddress(void* hModule, const char* lpProcName);

// ---- Modules, resources and UI languages (resources/, lifecycle/modules.cpp)
namespace win {
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 2;
constexpr DWORD LCID_SUPPORTED = 2;
constexpr DWORD LOCALE_SABBREVLANGNAME = 3;
constexpr DWORD LOCALE_SISO639LANGNAME = 0x59;
constexpr DWORD LOCALE_SISO3166CTRYNAME = 0x5A;
constexpr DWORD MUI_LANGUAGE_ID = 4;
constexpr DWORD MUI_LANGUAGE_NAME = 8;
constexpr DWORD KEY_READ = 0xF0019;
constexpr uintptr_t HKEY_CURRENT_USER = 0x80000001;
constexpr uintptr_t HKEY_LOCAL_MACHINE = 0x80000002;
// What CreateFileW and FindFirstFileW answer on failure, so a null test misses it. It is an
// integer because a constexpr cannot hold a pointer cast from one; comparing it with a HANDLE
// takes a cast.
constexpr uintptr_t INVALID_HANDLE_VALUE = static_cast<uintptr_t>(-1);

// The OS keeps track of it by address: it must not be copied or moved between initialisation and
// deletion.
struct CRITICAL_SECTION {
  void* DebugInfo;
  int32_t LockCount;
  int32_t RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  uintptr_t SpinCount;
};
static_assert(sizeof(CRITICAL_SECTION) == 24);

// The times are pairs of DWORDs, low half first, because a 64-bit integer would be aligned to 8
// and shift the fields after dwFileAttributes. cFileName lies at 4 + 24 + 8 + 8 = 44, and 44 + 520
// + 28 gives 592.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  DWORD ftCreationTime[2], ftLastAccessTime[2], ftLastWriteTime[2];
  DWORD nFileSizeHigh, nFileSizeLow;
  DWORD dwReserved0, dwReserved1;
  char16_t cFileName[260];
  char16_t cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592 && offsetof(WIN32_FIND_DATAW, cFileName) == 44);
}  // namespace win

// kernel32
WINAPI_IMPORT win::DWORD GetModuleFileNameW(void* hModule, char16_t* lpFilename, win::DWORD nSize);
// Repeats an earlier declaration, as the next line does; the language allows this only while both
// agree, so change them together.
WINAPI_IMPORT void* GetModuleHandleW(const char16_t* lpModuleName);
WINAPI_IMPORT void* GetProcAddress(void* hModule, const char* lpProcName);
WINAPI_IMPORT void* LoadLibraryA(const char* lpLibFileName);
WINAPI_IMPORT void* LoadLibraryExW(const char16_t* lpLibFileName, win::HANDLE hFile,
                                   win::DWORD dwFlags);
WINAPI_IMPORT win::HANDLE FindFirstFileW(const char16_t* lpFileName,
                                         win::WIN32_FIND_DATAW* lpFindFileData);
WINAPI_IMPORT win::BOOL FindClose(win::HANDLE hFindFile);
WINAPI_IMPORT int32_t GetLocaleInfoW(win::DWORD Locale, win::DWORD LCType, char16_t* lpLCData,
                                     int32_t cchData);
WINAPI_IMPORT win::BOOL IsValidLocale(win::DWORD Locale, win::DWORD dwFlags);
WINAPI_IMPORT uint16_t GetUserDefaultUILanguage();
WINAPI_IMPORT uint16_t GetSystemDefaultUILanguage();
WINAPI_IMPORT void InitializeCriticalSection(win::CRITICAL_SECTION* lpCriticalSection);
WINAPI_IMPORT void DeleteCriticalSection(win::CRITICAL_SECTION* lpCriticalSection);
WINAPI_IMPORT void EnterCriticalSection(win::CRITICAL_SECTION* lpCriticalSection);
WINAPI_IMPORT void LeaveCriticalSection(win::CRITICAL_SECTION* lpCriticalSection);

// user32
WINAPI_IMPORT char16_t* CharNextW(const char16_t* lpsz);
// With cchBufferMax 0, lpBuffer receives a pointer to the resource's own read-only text, which
// need not end in a zero; the length is then the returned count.
WINAPI_IMPORT int32_t LoadStringW(void* hInstance, uint32_t uID, char16_t* lpBuffer,
                                  int32_t cchBufferMax);

// advapi32
WINAPI_IMPORT int32_t RegOpenKeyExW(uintptr_t hKey, const char16_t* lpSubKey, win::DWORD ulOptions,
                                    win::DWORD samDesired, uintptr_t* phkResult);
// lpcbData counts bytes, not characters, and is both the buffer size going in and the data size
// coming out. The registry functions return their error code directly, and stored strings may lack
// a terminator.
WINAPI_IMPORT int32_t RegQueryValueExW(uintptr_t hKey, const char16_t* lpValueName,
                                       win::DWORD* lpReserved, win::DWORD* lpType, void* lpData,
                                       win::DWORD* lpcbData);
WINAPI_IMPORT int32_t RegCloseKey(uintptr_t hKey);

// ---- Delayed imports (delayimports.S): called through their slots, which
// the delay-load helper fills on the first call.
extern "C" win::BOOL(__attribute__((stdcall)) *
                     zuln_delayed_GetLogicalProcessorInformation)(void* Buffer,
                                                                  win::DWORD* ReturnedLength);
// This is the slot itself, a variable. Call through it each time: a copy taken before the first
// call holds the stub's address and would enter the helper again on every use.
extern "C" int32_t(__attribute__((stdcall)) *
                   zuln_delayed_MessageBoxA)(void* hWnd, const char* lpText, const char* lpCaption,
                                             win::DWORD uType);
