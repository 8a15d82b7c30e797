// The demo's interfaces and monitors: an object freed by its last interface
// reference, a weak reference going nil with it, and two threads handing
// work over through an object's monitor.

#include <kit/classes.h>
#include <kit/interfaces.h>
#include <kit/kit.h>
#include <kit/monitor_support.h>
#include <zuln/objref.h>

#include <windows.h>

namespace {

// Count directly follows the IInterface methods, so it must stay the first entry of the extra
// array given to make_interfaced_vtable.
struct ICounter {
  static constexpr System::TGUID IID = {0xDE300001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  struct VTable {
    System::IInterfaceVTable base;
    int32_t(ZULN_CALL* Count)(void* Self);
  };
};

// TTally(TInterfacedObject, ICounter at offset 12).
kit::ClassRecord tally;
kit::InterfaceTable tally_table;
int32_t ZULN_CALL tally_count(void* self) { return System::TInterfacedObject_GetRefCount(self); }
// Only a positive flag frees the instance here. The flag 0x81 of a failed constructor is negative
// as int8_t, so the memory is then left to the run-time.
void ZULN_CALL tally_destroy(void* self, int8_t outer) {
  System::_BeforeDestruction(self, outer);
  kit::out("[interfaces] TTally destroyed by its last reference\n");
  if (outer > 0) System::_ClassDestroy(self);
}

// Shared by both threads: item and done are touched only under box's monitor while the worker
// runs. A positive item is work, a negative one means stop.
struct Handover {
  void* box;
  int item = 0;  // 0: nothing waiting
  int done = 0;
};

// wait gives up the monitor while blocked and holds it again on return, so the condition is tested
// in a loop. The lock's scope is one pass, which lets the other side in between items.
DWORD WINAPI worker(void* p) {
  auto* h = static_cast<Handover*>(p);
  for (;;) {
    zuln::MonitorLock lock(h->box);
    while (h->item == 0) lock.wait();
    if (h->item < 0) return 0;
    kit::outf("[monitor] worker took item %d\n", h->item);
    ++h->done;
    h->item = 0;
    lock.pulse_all();
  }
}

}  // namespace

void interfaces_scene() {
  kit::derive_class(tally, "TTally", 20, &System::TInterfacedObject);
  tally.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(tally_destroy);
  const void* extra[] = {reinterpret_cast<const void*>(tally_count)};
  tally_table.add(ICounter::IID, kit::make_interfaced_vtable(12, extra, 1), 12);
  kit::set_interfaces(tally, tally_table);

  // Declared outside the block so that it outlives both strong references and can be asked after
  // they are gone.
  zuln::Weak<ICounter> weak;
  {
    auto counter = zuln::Interface<ICounter>::of(kit::construct(
        tally.ref(), [](void*, void*) {}, nullptr));
    auto second = counter;
    weak = counter;
    kit::outf("[interfaces] two references: the count is %d; the weak one is %s\n",
              static_cast<int>(counter.vtable()->Count(counter.get())),
              weak.expired() ? "nil" : "set");
  }
  kit::outf("[interfaces] after the last reference: the weak one is %s\n",
            weak.expired() ? "nil" : "set");

  System::TMonitorSupport* saved = System::MonitorSupport;
  System::MonitorSupport = kit::address_monitor_support();
  // CreateThread, unlike BeginThread, does not set this flag, so it is set by hand before the
  // second thread exists.
  System::IsMultiThread = true;
  Handover h;
  h.box = System::TObject_Create(const_cast<void*>(static_cast<const void*>(&System::TObject)), 1);
  HANDLE t = CreateThread(nullptr, 0, worker, &h, 0, nullptr);
  for (int i = 1; i <= 4; ++i) {
    zuln::MonitorLock lock(h.box);
    while (h.item != 0) lock.wait();
    // Passes 1 to 3 hand over items and pass 4 hands over the stop mark, so done ends at 3.
    h.item = i < 4 ? i : -1;  // -1: stop
    lock.pulse_all();
  }
  // The worker uses h on this stack frame, so it must have ended before done is read without the
  // lock, box is freed and the old monitor support returns.
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  kit::outf("[monitor] the worker handled %d items handed over through the monitor\n", h.done);
  System::TObject_Free(h.box);
  System::MonitorSupport = saved;
}
