// Interface references against the C++ library's shared and weak pointers
// and a hand-written object of the OS component model's shape, in one run:
//   copy + clear   _IntfCopy then _IntfClear of a reference to a live
//                  TInterfacedObject (the stubs of kit/interfaces.h) against
//                  a shared_ptr copy and destruction, and AddRef + Release
//                  through the method table of a hand-written counted object,
//                  reached directly and through adjustment stubs
//   create + drop  a new object, one reference taken, the reference stored
//                  over the oldest of 1,000 live ones (which frees that one):
//                  a class of TInterfacedObject against make_shared
//   weak           weak assignment and clear against weak_ptr assign + reset
// Each case alternates the contenders over several repetitions; the table
// shows the medians in ns per operation and peer / ours (above 1: ours is
// faster).
//
//   bench_objects [repetitions]   (default 5)

#include <kit/classes.h>
#include <kit/interfaces.h>
#include <kit/kit.h>

#include "bench.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

int reps = 5;
constexpr int kOps = 2000000;
constexpr int kLive = 1000;
constexpr int kCreates = 400000;

// ---- ours: TWorker(TInterfacedObject) with one field ----
kit::ClassRecord worker;
void* new_worker() {
  return kit::construct(
      worker.ref(), [](void*, void*) {}, nullptr);
}
void* intf_of(void* o) { return &static_cast<System::TInterfacedObjectFields*>(o)->IInterfaceSlot; }

// ---- the component-model shape, written by hand ----
struct ComObject;
struct ComVTable {
  long(__stdcall* QueryInterface)(ComObject*, const void*, void**);
  unsigned long(__stdcall* AddRef)(ComObject*);
  unsigned long(__stdcall* Release)(ComObject*);
};
struct ComObject {
  const ComVTable* vtable;
  volatile LONG refs;
  int payload;
};
long __stdcall com_query(ComObject*, const void*, void** out) {
  *out = nullptr;
  return static_cast<long>(0x80004002);
}
unsigned long __stdcall com_addref(ComObject* self) { return InterlockedIncrement(&self->refs); }
unsigned long __stdcall com_release(ComObject* self) {
  LONG n = InterlockedDecrement(&self->refs);
  if (n == 0) delete self;
  return n;
}
const ComVTable com_vtable = {com_query, com_addref, com_release};

struct Payload {
  int value[2];
};

// Keeps the compiler from folding the loops away.
void* volatile sink;

double copy_clear_ours() {
  void* o = new_worker();
  void* keep = nullptr;
  System::_IntfCopy(keep, intf_of(o));
  double t0 = bench::now_ns();
  for (int i = 0; i < kOps; ++i) {
    void* r = nullptr;
    System::_IntfCopy(r, keep);
    sink = r;
    System::_IntfClear(r);
  }
  double ns = (bench::now_ns() - t0) / kOps;
  System::_IntfClear(keep);
  return ns;
}
double copy_clear_shared() {
  auto keep = std::make_shared<Payload>();
  double t0 = bench::now_ns();
  for (int i = 0; i < kOps; ++i) {
    std::shared_ptr<Payload> r = keep;
    sink = r.get();
  }
  return (bench::now_ns() - t0) / kOps;
}
double copy_clear_com() {
  auto* keep = new ComObject{&com_vtable, 1, 0};
  ComObject* volatile v = keep;
  double t0 = bench::now_ns();
  for (int i = 0; i < kOps; ++i) {
    ComObject* r = v;
    r->vtable->AddRef(r);
    sink = r;
    r->vtable->Release(r);
  }
  double ns = (bench::now_ns() - t0) / kOps;
  keep->vtable->Release(keep);
  return ns;
}

// The same object reached through an interface pointer 4 bytes into it, as
// an object with a second interface is: its table holds adjustment stubs.
struct ComOuter {
  int header;
  ComObject inner;  // the interface pointer is &inner
};
// Reached through stubs that subtract 4: Self is the outer object.
unsigned long __stdcall com_addref_outer(ComOuter* self) {
  return InterlockedIncrement(&self->inner.refs);
}
unsigned long __stdcall com_release_outer(ComOuter* self) {
  LONG n = InterlockedDecrement(&self->inner.refs);
  if (n == 0) delete self;
  return n;
}
const ComVTable* stubbed_vtable() {
  static ComVTable t = [] {
    ComVTable v;
    v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(
        kit::make_stub(kit::SelfIn::Stack, 4, reinterpret_cast<const void*>(com_query)));
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(
        kit::make_stub(kit::SelfIn::Stack, 4, reinterpret_cast<const void*>(com_addref_outer)));
    v.Release = reinterpret_cast<decltype(v.Release)>(
        kit::make_stub(kit::SelfIn::Stack, 4, reinterpret_cast<const void*>(com_release_outer)));
    return v;
  }();
  return &t;
}
double copy_clear_com_stub() {
  auto* keep = new ComOuter{0, {stubbed_vtable(), 1, 0}};
  ComObject* volatile v = &keep->inner;
  double t0 = bench::now_ns();
  for (int i = 0; i < kOps; ++i) {
    ComObject* r = v;
    r->vtable->AddRef(r);
    sink = r;
    r->vtable->Release(r);
  }
  double ns = (bench::now_ns() - t0) / kOps;
  keep->inner.vtable->Release(&keep->inner);
  return ns;
}

double create_drop_ours() {
  std::vector<void*> live(kLive, nullptr);
  double t0 = bench::now_ns();
  for (int i = 0; i < kCreates; ++i) {
    void* r = nullptr;
    System::_IntfCopy(r, intf_of(new_worker()));
    void*& slot = live[i % kLive];
    void* old = slot;
    slot = r;
    if (old != nullptr) System::_IntfClear(old);
  }
  double ns = (bench::now_ns() - t0) / kCreates;
  for (void*& r : live) System::_IntfClear(r);
  return ns;
}
double create_drop_shared() {
  std::vector<std::shared_ptr<Payload>> live(kLive);
  double t0 = bench::now_ns();
  for (int i = 0; i < kCreates; ++i) {
    auto p = std::make_shared<Payload>();
    live[i % kLive] = p;
  }
  return (bench::now_ns() - t0) / kCreates;
}

// For scale: the parts of "create + drop" that are not counting.
kit::ClassRecord plain;
double scale_getmem() {
  double t0 = bench::now_ns();
  for (int i = 0; i < kCreates; ++i) System::_FreeMem(System::_GetMem(20));
  return (bench::now_ns() - t0) / kCreates;
}
double scale_instance() {
  double t0 = bench::now_ns();
  for (int i = 0; i < kCreates; ++i)
    System::TObject_FreeInstance(System::TObject_NewInstance(plain.ref()));
  return (bench::now_ns() - t0) / kCreates;
}
double scale_construct() {
  double t0 = bench::now_ns();
  for (int i = 0; i < kCreates; ++i)
    System::TObject_Free(kit::construct(
        plain.ref(), [](void*, void*) {}, nullptr));
  return (bench::now_ns() - t0) / kCreates;
}

double weak_ours() {
  void* o = new_worker();
  void* keep = nullptr;
  System::_IntfCopy(keep, intf_of(o));
  void* w = nullptr;
  constexpr int n = kOps / 4;
  double t0 = bench::now_ns();
  for (int i = 0; i < n; ++i) {
    System::_IntfWeakCopy(w, keep);
    System::_IntfWeakClear(w);
  }
  double ns = (bench::now_ns() - t0) / n;
  System::_IntfClear(keep);
  return ns;
}
double weak_std() {
  auto keep = std::make_shared<Payload>();
  std::weak_ptr<Payload> w;
  double t0 = bench::now_ns();
  for (int i = 0; i < kOps; ++i) {
    w = keep;
    w.reset();
  }
  return (bench::now_ns() - t0) / kOps;
}

template <int N>
void measure(const char* label, double (*const (&fns)[N])(), const char* const (&names)[N]) {
  std::vector<double> r[N];
  for (int rep = 0; rep < reps; ++rep)
    for (int k = 0; k < N; ++k) {
      int i = (k + rep) % N;
      r[i].push_back(fns[i]());
    }
  double m[N];
  for (int k = 0; k < N; ++k) m[k] = bench::median(r[k]);
  std::printf("%-14s", label);
  for (int k = 0; k < N; ++k) std::printf("  %s %.1f", names[k], m[k]);
  std::printf("  ns;  peer/ours:");
  for (int k = 1; k < N; ++k) std::printf(" %s %.2f", names[k], m[k] / m[0]);
  std::printf("\n");
}

void main_block() {
  kit::derive_class(worker, "TWorker", 20, &System::TInterfacedObject);
  kit::derive_class(plain, "TPlain", 20, &System::TObject);
  if (const char* arg = std::getenv("ZULN_BENCH_REPS")) reps = std::atoi(arg);
  if (__argc > 1) reps = std::atoi(__argv[1]);
  if (reps < 1) reps = 1;
  std::printf("interface references: median of %d; processor: %s\n\n", reps,
              bench::processor_name().c_str());
  static double (*const copy[])() = {copy_clear_ours, copy_clear_shared, copy_clear_com,
                                     copy_clear_com_stub};
  static const char* const copy_names[] = {"ours", "shared_ptr", "hand-written",
                                           "hand-written+stub"};
  measure("copy + clear", copy, copy_names);
  static double (*const create[])() = {create_drop_ours, create_drop_shared};
  static const char* const create_names[] = {"ours", "make_shared"};
  measure("create + drop", create, create_names);
  {
    std::vector<double> g, n, c;
    for (int rep = 0; rep < reps; ++rep) {
      g.push_back(scale_getmem());
      n.push_back(scale_instance());
      c.push_back(scale_construct());
    }
    std::printf(
        "%-14s  _GetMem+_FreeMem %.1f  NewInstance+FreeInstance %.1f  construct+Free %.1f  ns "
        "(a plain class of the same size, no counting)\n",
        "for scale", bench::median(g), bench::median(n), bench::median(c));
  }
  static double (*const weak[])() = {weak_ours, weak_std};
  static const char* const weak_names[] = {"ours", "weak_ptr"};
  measure("weak", weak, weak_names);
}

}  // namespace

int main() { kit::run_package_program(main_block); }
