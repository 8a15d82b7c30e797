// What the monitor files share with the rest of the System unit (the
// weak-reference registry locks bare monitor records; CleanupInstance ends
// with TMonitor.Destroy).
#pragma once

#include "../../WindowsAPIs.h"
#include <zuln/classrec.h>
#include <zuln/lifecycle.h>
#include <zuln/memory.h>
#include <zuln/monitors.h>
#include <zuln/threads.h>

namespace System::detail {

// monitor.cpp
uint32_t current_thread_id();
void check_monitor_support(void* caller);
uint32_t check_owning_thread(PMonitor m, void* caller);
// Instance Exit for a caller known to own the lock.
void exit_owned(PMonitor m);
// RemoveWaiter that tells whether the entry was still queued.
bool remove_waiter(PMonitor m, TMonitor::TWaitingThread& w);
bool wait_on(PMonitor queue, PMonitor lock, uint32_t timeout, void* caller);
bool ZULN_CALL enter_slow(PMonitor m, uint32_t timeout);
PMonitor install_monitor(void** field);

// The hidden monitor field: the last word of the instance.
inline void** monitor_field(void* obj) {
  return reinterpret_cast<void**>(static_cast<char*>(obj) + class_instance_size(class_of(obj)) -
                                  hfFieldSize);
}

// The object's monitor, made and installed on first use.
inline PMonitor get_monitor(void* obj) {
  void** field = monitor_field(obj);
  uintptr_t v = __atomic_load_n(reinterpret_cast<uintptr_t*>(field), __ATOMIC_ACQUIRE);
  if ((v & monMonitorMask) != 0) [[likely]]
    return reinterpret_cast<PMonitor>(v & monMonitorMask);
  return install_monitor(field);
}

}  // namespace System::detail
