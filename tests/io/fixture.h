// Shared helpers of the file tests: a folder of its own per test on C:,
// sparse files, files held with a given sharing, message-mode pipes that
// show each OS write, a text device driver that fails on demand, and
// checked statements (the call, then the I/O result it left).
#pragma once

#include <gtest/gtest.h>
#include <kit/kit.h>

#include "support/run_error.h"
#include <zuln/ustring.h>
#include <zuln/zuln.h>

#include <windows.h>
#undef TextOut  // the OS's macro; these tests call System::TextOut

#include <string>
#include <vector>

namespace iotest {

// The I/O result that fn leaves, read and cleared as IOResult does; the
// result is cleared before fn runs.
template <typename F>
int32_t io(F&& fn) {
  System::IOResult();
  fn();
  return System::IOResult();
}

// The address zuln.dll exports under name: what the run-time itself stores
// in a slot (a caller's &Routine is its import thunk).
inline void* exported(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("zuln.dll"), name));
}
inline void* slot(const void* routine) { return const_cast<void*>(routine); }

// A checked statement as compiled code with I/O checking runs it: the call,
// then __IOTest (here with an ErrorProc that turns the error into an OS
// exception). Answers the I/O result the error reports, 0 when __IOTest let
// the statement pass.
template <typename F>
int32_t checked(F&& fn) {
  System::IOResult();
  fn();
  testsupport::RunError e = testsupport::run_error_in([] { System::__IOTest(); });
  int32_t r = System::IOResult();
  if (e.kind == -1) {
    EXPECT_EQ(r, 0) << "__IOTest passed a non-zero I/O result";
    return 0;
  }
  EXPECT_EQ(e.kind, 0) << "__IOTest reports the I/O result, kind reNone";
  EXPECT_TRUE(testsupport::in_image_of(e.address, GetModuleHandleW(nullptr)))
      << "the error's address is the caller's";
  EXPECT_NE(r, 0) << "__IOTest stopped on a zero I/O result";
  return r;
}

inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline const wchar_t* w(const std::u16string& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}

// Removes a folder and everything in it.
inline void remove_tree(const std::u16string& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(w(dir + u"\\*"), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::u16string name(reinterpret_cast<const char16_t*>(fd.cFileName));
      if (name == u"." || name == u"..") continue;
      std::u16string path = dir + u"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(path);
      } else {
        SetFileAttributesW(w(path), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(w(path));
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(w(dir));
}

// A folder of the test's own on the prefix's C: drive (inside the build
// tree), removed with its content at the end.
class Folder {
 public:
  explicit Folder(const char* tag) {
    path_ = u"C:\\zuln-io-" + u16(std::to_string(GetCurrentProcessId())) + u"-" + u16(tag);
    remove_tree(path_);
    CreateDirectoryW(w(path_), nullptr);
  }
  ~Folder() { remove_tree(path_); }
  const std::u16string& path() const { return path_; }
  std::u16string operator/(const char16_t* name) const { return path_ + u"\\" + name; }

 private:
  std::u16string path_;
};

inline void write_bytes(const std::u16string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(w(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(h);
}

inline std::string read_bytes(const std::u16string& path) {
  HANDLE h = CreateFileW(w(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  std::string s;
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[4096];
  DWORD got;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) s.append(buffer, got);
  CloseHandle(h);
  return s;
}

inline bool exists(const std::u16string& path) {
  return GetFileAttributesW(w(path)) != INVALID_FILE_ATTRIBUTES;
}

// A file of the given size whose content was never written (the OS keeps
// it sparse where it can).
inline bool make_sparse(const std::u16string& path, int64_t size) {
  HANDLE h = CreateFileW(w(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = size;
  bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

// A handle held open with the given access and sharing while it lives.
class Held {
 public:
  Held(const std::u16string& path, DWORD access, DWORD share)
      : h_(CreateFileW(w(path), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Held() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// A message-mode named pipe: every OS write on the client end arrives as
// one message, so messages() shows the writes one by one.
class MessagePipe {
 public:
  MessagePipe() {
    static int serial = 0;
    name_ = u"\\\\.\\pipe\\zuln-io-" + u16(std::to_string(GetCurrentProcessId())) + u"-" +
            u16(std::to_string(++serial));
    server_ = CreateNamedPipeW(w(name_), PIPE_ACCESS_INBOUND,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 1 << 20,
                               0, nullptr);
  }
  ~MessagePipe() {
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }
  // A client handle opened for writing.
  HANDLE open_client() const {
    return CreateFileW(w(name_), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // The sizes of the messages waiting, in order; reads them all.
  std::vector<DWORD> messages() {
    std::vector<DWORD> sizes;
    for (;;) {
      DWORD avail = 0, left = 0;
      if (!PeekNamedPipe(server_, nullptr, 0, nullptr, &avail, &left) || avail == 0) break;
      std::vector<char> buffer(left != 0 ? left : avail);
      DWORD got = 0;
      ReadFile(server_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
      sizes.push_back(got);
    }
    return sizes;
  }
  void close_server() {
    CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
  }
  const std::u16string& name() const { return name_; }

 private:
  std::u16string name_;
  HANDLE server_;
};

// A text device whose four slots record their calls and answer what the
// test sets: every device access of the run-time must go through them.
struct Driver {
  static inline std::string calls;
  static inline int32_t open_result = 0, inout_result = 0, flush_result = 0, close_result = 0;
  static void reset() {
    calls.clear();
    open_result = inout_result = flush_result = close_result = 0;
  }
  static int32_t ZULN_CALL open(System::TTextRec& t) {
    calls += "open ";
    t.InOutFunc = inout;
    t.FlushFunc = flush;
    t.CloseFunc = close;
    return open_result;
  }
  static int32_t ZULN_CALL inout(System::TTextRec& t) {
    calls += "inout(" + std::to_string(t.BufPos) + ") ";
    t.BufPos = 0;
    return inout_result;
  }
  static int32_t ZULN_CALL flush(System::TTextRec&) {
    calls += "flush ";
    return flush_result;
  }
  static int32_t ZULN_CALL close(System::TTextRec& t) {
    calls += "close ";
    t.Mode = System::fmClosed;
    return close_result;
  }
  // A text variable assigned to a name that no OS call may ever see.
  static void attach(System::TTextRec& t) {
    System::_AssignText(t, u"Q:\\never\\opened", 0);
    t.OpenFunc = open;
  }
};

// What a writer of the next layer does: bytes into BufPtr, InOutFunc when
// the buffer is full. Returns the first non-zero InOutFunc result.
inline int32_t put(System::TTextRec& t, const std::string& bytes) {
  for (char c : bytes) {
    if (t.BufPos == t.BufSize)
      if (int32_t r = t.InOutFunc(t); r != 0) return r;
    t.BufPtr[t.BufPos++] = c;
  }
  return 0;
}

}  // namespace iotest
