// Blocking objects for the run-time's monitors, as a program installs them
// into System::MonitorSupport (the package makes none of its own).
#pragma once

#include <zuln/zuln.h>

namespace kit {

// (a) Auto-reset OS events, kept in a pool: creating and closing one costs
// far more than a signal, and a Wait makes a wait object on every call.
// Objects go back to the pool unsignalled: one whose wait did not end
// signalled may have been pulsed afterwards, and is reset.
System::TMonitorSupport* event_monitor_support();

// (b) One-word objects that block with WaitOnAddress and wake with
// WakeByAddressSingle, when the OS has them; otherwise the table of (a).
System::TMonitorSupport* address_monitor_support();
bool address_waits_available();

// (c) Table (a) whose NewSyncObject answers nil the next `nil_answers` times.
System::TMonitorSupport* failing_monitor_support(int nil_answers);

// Counters over all three tables, for tests: objects handed out and not yet
// freed, how often NewSyncObject was asked (nil answers included) and how
// often WaitOrSignalObject was called.
struct MonitorSupportCounts {
  long live_sync_objects;
  long live_wait_objects;
  long new_sync_calls;
  long wait_or_signal_calls;
};
MonitorSupportCounts monitor_support_counts();

// Installs table for the life of the object, and puts back what was there.
struct ScopedMonitorSupport {
  explicit ScopedMonitorSupport(System::TMonitorSupport* table) : saved(System::MonitorSupport) {
    System::MonitorSupport = table;
  }
  ~ScopedMonitorSupport() { System::MonitorSupport = saved; }
  ScopedMonitorSupport(const ScopedMonitorSupport&) = delete;
  ScopedMonitorSupport& operator=(const ScopedMonitorSupport&) = delete;
  System::TMonitorSupport* saved;
};

}  // namespace kit
