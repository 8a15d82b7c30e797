// The C++ binding: zuln::Interface, zuln::Weak and zuln::MonitorLock over
// the run-time's own routines.

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/interfaces.h>
#include <kit/kit.h>
#include <kit/monitor_support.h>
#include <windows.h>
#include <zuln/objref.h>

#include "support/run_error.h"

namespace {

// Greet follows the inherited IInterface entries, the order in which new_greeter supplies its
// extra method.
struct IGreeter {
  static constexpr System::TGUID IID = {0x6A1E0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  struct VTable {
    System::IInterfaceVTable base;
    int32_t(ZULN_CALL* Greet)(void* Self);
  };
};
// An interface TGreeter does not list in its table, so casting to it must fail.
struct IOther {
  static constexpr System::TGUID IID = {0x6A1E0002, 0, 0, {0}};
  using VTable = System::IInterfaceVTable;
};

int destroyed;
// Returns the reference count so the tests can read it through the interface. It treats self as
// the object itself, although callers pass the interface pointer.
int32_t ZULN_CALL greet(void* self) { return System::TInterfacedObject_GetRefCount(self); }
// Counts each destruction, and releases the instance only when outer is positive.
void ZULN_CALL greeter_destroy(void* self, int8_t outer) {
  System::_BeforeDestruction(self, outer);
  ++destroyed;
  if (outer > 0) System::_ClassDestroy(self);
}

// TGreeter(TInterfacedObject, IGreeter at offset 12).
kit::ClassRecord greeter;
kit::InterfaceTable greeter_table;
void* new_greeter() {
  // The static initializer builds the class record and interface table once, however many greeters
  // are made.
  static bool made = [] {
    kit::derive_class(greeter, "TGreeter", 20, &System::TInterfacedObject);
    greeter.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(greeter_destroy);
    const void* extra[] = {reinterpret_cast<const void*>(greet)};
    greeter_table.add(IGreeter::IID, kit::make_interfaced_vtable(12, extra, 1), 12);
    kit::set_interfaces(greeter, greeter_table);
    return true;
  }();
  (void)made;
  return kit::construct(
      greeter.ref(), [](void*, void*) {}, nullptr);
}

TEST(ObjRef, InterfacesCountCastAndFreeTheirObject) {
  destroyed = 0;
  void* o = new_greeter();
  {
    auto g = zuln::Interface<IGreeter>::of(o);
    ASSERT_TRUE(g);
    EXPECT_EQ(g.object(), o);
    // Construction leaves the count at 0, so g holds the only reference.
    EXPECT_EQ(g.vtable()->Greet(g.get()), 1);
    zuln::Interface<IGreeter> copy = g;
    EXPECT_EQ(g.vtable()->Greet(g.get()), 2);
    zuln::Interface<> base = g.as<zuln::IInterface>();
    // IInterface is found in the inherited slot at offset 8, not in the IGreeter slot at 12, yet
    // both count on the same object.
    EXPECT_EQ(base.get(), static_cast<char*>(o) + 8);
    EXPECT_EQ(testsupport::runtime_error_of([&] { (void)g.as<IOther>(); }),
              System::reIntfCastError);
    EXPECT_EQ(g.vtable()->Greet(g.get()), 3) << "a failed cast leaves the counts";
    zuln::Interface<IGreeter> third = std::move(copy);  // moves, no count
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(g.vtable()->Greet(g.get()), 3);
    EXPECT_EQ(destroyed, 0);
  }
  // copy was emptied by the move, so g, base and third give up the three references and the last
  // one destroys the object.
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjRef, WeakReferencesExpireWithTheirObject) {
  destroyed = 0;
  zuln::Weak<IGreeter> w1;
  {
    auto g = zuln::Interface<IGreeter>::of(new_greeter());
    w1 = g;
    zuln::Weak<IGreeter> w2 = w1;  // registered at its own address
    EXPECT_EQ(w2.get(), g.get());
    auto strong = w1.lock();
    // g and strong make 2; the weak references add nothing.
    EXPECT_EQ(strong.vtable()->Greet(strong.get()), 2);
    EXPECT_FALSE(w1.expired());
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(w1.expired());
  EXPECT_FALSE(w1.lock());
}

// A one-value mailbox between the threads. slot and sum change only while box is locked.
struct State {
  void* box;
  int slot = 0;  // 0: empty
  long long sum = 0;
};

TEST(ObjRef, AScopedMonitorLockHandsWorkBetweenTwoThreads) {
  System::IsMultiThread = true;
  kit::ScopedMonitorSupport support(kit::address_monitor_support());
  void* box =
      System::TObject_Create(const_cast<void*>(static_cast<const void*>(&System::TObject)), 1);
  State s{box};
  struct Consumer {
    static DWORD WINAPI run(void* p) {
      auto* st = static_cast<State*>(p);
      // Must match the producer's 1000 rounds, or one side would wait forever.
      for (int i = 0; i < 1000; ++i) {
        zuln::MonitorLock lock(st->box);
        while (st->slot == 0) lock.wait();
        st->sum += st->slot;
        st->slot = 0;
        lock.pulse_all();
      }
      return 0;
    }
  };
  HANDLE consumer = CreateThread(nullptr, 0, Consumer::run, &s, 0, nullptr);
  // Starts at 1 because a slot of 0 means empty.
  for (int i = 1; i <= 1000; ++i) {
    zuln::MonitorLock lock(box);
    while (s.slot != 0) lock.wait();
    s.slot = i;
    lock.pulse_all();
  }
  // The consumer must finish before sum is read and before s and box go away.
  WaitForSingleObject(consumer, INFINITE);
  CloseHandle(consumer);
  EXPECT_EQ(s.sum, 1000LL * 1001 / 2);
  System::TObject_Free(box);
}

}  // namespace
