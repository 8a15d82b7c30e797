// What the monitor tests share: objects of a small class, the run-time
// error an operation ends in, and a thread that runs a function.
#pragma once

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/monitor_support.h>
#include <windows.h>

#include "support/run_error.h"

#include <functional>

namespace monitor_test {

// A class of `size` bytes: the class reference, fields, the monitor field.
struct Class {
  kit::ClassRecord record;
  explicit Class(const char* name, int32_t size) {
    kit::derive_class(record, name, size, &System::TObject);
  }
  void* make() { return System::TObject_NewInstance(record.ref()); }
};

inline Class& plain_class() {
  static Class c("TLockable", 8);
  return c;
}
inline void* new_object() { return plain_class().make(); }
inline void free_object(void* o) { System::TObject_Free(o); }

inline uintptr_t& field_of(void* o) {
  return *reinterpret_cast<uintptr_t*>(System::TMonitor_GetFieldAddress(o));
}
inline System::PMonitor monitor_of(void* o) {
  return reinterpret_cast<System::PMonitor>(field_of(o) & ~uintptr_t{1});
}

// The run-time error that fn ends in, or -1 when it returns.
inline int error_of(const std::function<void()>& fn) { return testsupport::runtime_error_of(fn); }

// A thread of the OS running fn; joined by the destructor.
struct Thread {
  std::function<void()> fn;
  HANDLE handle;
  explicit Thread(std::function<void()> f) : fn(std::move(f)) {
    System::IsMultiThread = true;  // the allocator must lock from here on
    handle = CreateThread(nullptr, 0, run, this, 0, nullptr);
  }
  static DWORD WINAPI run(void* p) {
    static_cast<Thread*>(p)->fn();
    return 0;
  }
  void join() {
    if (handle != nullptr) {
      WaitForSingleObject(handle, INFINITE);
      CloseHandle(handle);
      handle = nullptr;
    }
  }
  ~Thread() { join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
};

// Waits until pred holds, polling; the test's CTest timeout bounds it.
inline void wait_until(const std::function<bool()>& pred) {
  while (!pred()) Sleep(1);
}

}  // namespace monitor_test
