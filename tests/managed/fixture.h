// Shared helpers of the managed-data tests: a counting memory manager over
// the Sys* routines (every test ends with the live-block count where it
// began), run-time errors and language exceptions caught in-process, heap
// strings and fake interfaces whose counts can be read.
#pragma once

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/protect.h>
#include <kit/typeinfo.h>
#include <zuln/zuln.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

namespace mtest {

// ---- The counting manager -------------------------------------------------------
struct Counts {
  int live = 0;
  int gets = 0;
  int reallocs = 0;
  int frees = 0;
};
inline Counts counts;
// While set, every reallocation moves the block (a fresh block, the bytes,
// the old one freed), so tests can rely on a resize moving.
inline bool always_move = false;
inline std::unordered_map<void*, int32_t> sizes;

inline void* ZULN_CALL count_get(int32_t n) {
  void* p = System::SysGetMem(n);
  if (p != nullptr) ++counts.live, ++counts.gets, sizes[p] = n;
  return p;
}
inline int32_t ZULN_CALL count_free(void* p) {
  int32_t r = System::SysFreeMem(p);
  if (r == 0) --counts.live, ++counts.frees, sizes.erase(p);
  return r;
}
inline void* ZULN_CALL count_realloc(void* p, int32_t n) {
  ++counts.reallocs;
  if (always_move) {
    void* q = System::SysGetMem(n);
    if (q == nullptr) return nullptr;
    int32_t old = sizes.count(p) ? sizes[p] : 0;
    std::memcpy(q, p, static_cast<size_t>(old < n ? old : n));
    std::memset(p, 0xDD, static_cast<size_t>(old));  // stale reads show
    System::SysFreeMem(p);
    sizes.erase(p);
    sizes[q] = n;
    return q;
  }
  void* q = System::SysReallocMem(p, n);
  if (q != nullptr) sizes.erase(p), sizes[q] = n;
  return q;
}
inline void* ZULN_CALL count_alloc(int32_t n) {
  void* p = System::SysAllocMem(n);
  if (p != nullptr) ++counts.live, ++counts.gets, sizes[p] = n;
  return p;
}
inline bool ZULN_CALL count_reg(void* p) { return System::SysRegisterExpectedMemoryLeak(p); }
inline bool ZULN_CALL count_unreg(void* p) { return System::SysUnregisterExpectedMemoryLeak(p); }

// A test that ends with the live-block count where it began.
struct Counted : testing::Test {
  System::TMemoryManagerEx saved{};
  int start = 0;
  void SetUp() override {
    System::GetMemoryManager(&saved);
    static const System::TMemoryManagerEx counting{count_get,   count_free, count_realloc,
                                                   count_alloc, count_reg,  count_unreg};
    System::SetMemoryManager(&counting);
    start = counts.live;
    always_move = false;
  }
  void TearDown() override {
    always_move = false;
    EXPECT_EQ(counts.live, start) << "live blocks at the end of the test";
    System::SetMemoryManager(&saved);
  }
};

// ---- Run-time errors ------------------------------------------------------------------
constexpr DWORD kRunErrorException = 0xE0535400;
inline void ZULN_CALL raise_run_error(uint8_t code, void*) {
  RaiseException(kRunErrorException | code, 0, 0, nullptr);
}
// The run-time error kind fn ends with, or -1 when it returns. fn's frames
// are unwound, so it should own nothing that needs a destructor.
inline int runtime_error_of(const std::function<void()>& fn) {
  System::TErrorProc saved = System::ErrorProc;
  System::ErrorProc = raise_run_error;
  uint32_t code = kit::seh_try([](void* p) { (*static_cast<const std::function<void()>*>(p))(); },
                               const_cast<std::function<void()>*>(&fn));
  System::ErrorProc = saved;
  if (code == 0) return -1;
  if ((code & 0xFFFFFF00) != kRunErrorException) return static_cast<int>(code);
  return static_cast<int>(code & 0xFF);
}

// ---- Language exceptions ------------------------------------------------------------------
// EBoom objects live in a static pool; raising one logs "raise N", its
// destruction "free N".
inline std::vector<std::string> log;
struct Boom {
  System::TClass cls;
  int id;
  void* monitor;
};
inline void ZULN_CALL boom_destroy(void* self, int8_t) {
  log.push_back("free " + std::to_string(static_cast<Boom*>(self)->id));
}
inline kit::ClassRecord& boom_class() {
  static kit::ClassRecord c = [] {
    kit::ClassRecord r;
    kit::derive_class(r, "EBoom", sizeof(Boom), &System::TObject);
    r.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(boom_destroy);
    return r;
  }();
  return c;
}
[[noreturn]] inline void raise_boom(int id) {
  static Boom pool[16];
  Boom& b = pool[id];
  b.cls = boom_class().ref();
  b.id = id;
  log.push_back("raise " + std::to_string(id));
  kit::raise(&b);
}
// Runs fn under try ... except on E: EBoom; answers the id caught, or -1.
inline int boom_caught(const std::function<void()>& fn) {
  static System::TClass cell = boom_class().ref();
  static int caught;
  static const kit::OnClause clause{&cell,
                                    [](void* e, void*) { caught = static_cast<Boom*>(e)->id; }};
  static kit::OnTable* table = kit::make_on_table(&clause, 1);
  caught = -1;
  kit::try_on([](void* p) { (*static_cast<const std::function<void()>*>(p))(); }, table,
              const_cast<std::function<void()>*>(&fn));
  return caught;
}
inline std::string joined() {
  std::string s;
  for (const std::string& e : log) s += (s.empty() ? "" : ", ") + e;
  return s;
}

// ---- Values whose counts can be read -----------------------------------------------------
inline char16_t* heap_u(const std::u16string& s) {
  char16_t* r = nullptr;
  System::_UStrFromPWCharLen(r, s.data(), static_cast<int32_t>(s.size()));
  return r;
}
inline char* heap_a(const std::string& s) {
  char* r = nullptr;
  System::_LStrFromPCharLen(r, s.data(), static_cast<int32_t>(s.size()), 1252);
  return r;
}
inline int32_t str_count(const void* s) { return static_cast<const int32_t*>(s)[-2]; }
inline int32_t dyn_count(const void* a) { return static_cast<const int32_t*>(a)[-2]; }
inline int32_t dyn_length(const void* a) { return a ? static_cast<const int32_t*>(a)[-1] : 0; }
inline std::u16string u(const char16_t* s) {
  return s ? std::u16string(s, System::_UStrLen(s)) : u"";
}

// An interface of its own: QueryInterface refuses, the counts are fields.
struct FakeIntf {
  void* const* vtable;
  int32_t count;
  static int32_t ZULN_STDCALL query(void*, const System::TGUID*, void** obj) {
    *obj = nullptr;
    return static_cast<int32_t>(0x80004002);
  }
  static int32_t ZULN_STDCALL add_ref(void* self) { return ++static_cast<FakeIntf*>(self)->count; }
  static int32_t ZULN_STDCALL release(void* self) { return --static_cast<FakeIntf*>(self)->count; }
  static inline void* const table[3] = {reinterpret_cast<void*>(query),
                                        reinterpret_cast<void*>(add_ref),
                                        reinterpret_cast<void*>(release)};
  FakeIntf() : vtable(table), count(1) {}
};

// A counted object of the run-time's own model, for weak fields: a weak
// reference is registered by its address, so only a real object will do.
// Holds one strong reference for its lifetime.
struct RealIntf {
  void* obj;
  void* intf;
  void* strong = nullptr;
  RealIntf()
      : obj(kit::construct(
            &System::TInterfacedObject, [](void*, void*) {}, nullptr)),
        intf(&static_cast<System::TInterfacedObjectFields*>(obj)->IInterfaceSlot) {
    System::_IntfCopy(strong, intf);
  }
  ~RealIntf() { System::_IntfClear(strong); }
  int32_t count() const { return System::TInterfacedObject_GetRefCount(obj); }
};

}  // namespace mtest
