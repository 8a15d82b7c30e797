// Adjustment stubs as machine code, in pages that are writable while the
// kit fills them and executable afterwards (interfaces.h).
//
//   Self on the stack, fixed target:   sub dword [esp+4], ioffset ; jmp target
//   Self in EAX, fixed target:         sub eax, ioffset            ; jmp target
//   Self on the stack, through a slot: sub dword [esp+4], ioffset
//                                      mov eax, [esp+4] ; mov eax, [eax]
//                                      jmp [eax + slot]
//   Self in EAX, through a slot:       sub eax, ioffset ; push eax
//                                      mov eax, [eax] ; mov eax, [eax + slot]
//                                      xchg eax, [esp] ; ret
// The last keeps EDX and ECX, which carry arguments in the register
// convention, and arrives with EAX = the object.

#include <kit/interfaces.h>

#include <windows.h>

#include <cstring>

namespace kit {

namespace {

uint8_t* page;
size_t used;
constexpr size_t kPage = 65536;

uint8_t* reserve(size_t n) {
  if (page == nullptr || used + n > kPage) {
    page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    used = 0;
  }
  uint8_t* p = page + used;
  used += (n + 15) & ~size_t{15};
  return p;
}

struct Code {
  uint8_t bytes[32];
  size_t n = 0;
  void b(uint8_t x) { bytes[n++] = x; }
  void d(uint32_t x) {
    std::memcpy(bytes + n, &x, 4);
    n += 4;
  }
  void sub_self(SelfIn self, int32_t ioffset) {
    if (self == SelfIn::Stack) {
      b(0x81), b(0x6C), b(0x24), b(0x04),
          d(static_cast<uint32_t>(ioffset));  // sub dword [esp+4], imm32
    } else {
      b(0x2D), d(static_cast<uint32_t>(ioffset));  // sub eax, imm32
    }
  }
  void* place(const void* jump_target = nullptr) {
    uint8_t* p = reserve(n + 5);
    std::memcpy(p, bytes, n);
    if (jump_target != nullptr) {
      p[n] = 0xE9;  // jmp rel32
      auto rel = reinterpret_cast<intptr_t>(jump_target) - reinterpret_cast<intptr_t>(p + n + 5);
      std::memcpy(p + n + 1, &rel, 4);
    }
    FlushInstructionCache(GetCurrentProcess(), p, n + 5);
    return p;
  }
};

}  // namespace

void* make_stub(SelfIn self, int32_t ioffset, const void* target) {
  Code c;
  c.sub_self(self, ioffset);
  return c.place(target);
}

void* make_virtual_stub(SelfIn self, int32_t ioffset, int32_t slot) {
  Code c;
  c.sub_self(self, ioffset);
  if (self == SelfIn::Stack) {
    c.b(0x8B), c.b(0x44), c.b(0x24), c.b(0x04);              // mov eax, [esp+4]
    c.b(0x8B), c.b(0x00);                                    // mov eax, [eax]
    c.b(0xFF), c.b(0xA0), c.d(static_cast<uint32_t>(slot));  // jmp [eax + slot]
  } else {
    c.b(0x50);                                               // push eax
    c.b(0x8B), c.b(0x00);                                    // mov eax, [eax]
    c.b(0x8B), c.b(0x80), c.d(static_cast<uint32_t>(slot));  // mov eax, [eax + slot]
    c.b(0x87), c.b(0x04), c.b(0x24);                         // xchg eax, [esp]
    c.b(0xC3);                                               // ret
  }
  return c.place();
}

void** make_interfaced_vtable(int32_t ioffset, const void* const* extra, int extra_count) {
  auto** table = reinterpret_cast<void**>(reserve(sizeof(void*) * (3 + extra_count)));
  table[0] = make_stub(SelfIn::Stack, ioffset,
                       reinterpret_cast<const void*>(System::TInterfacedObject_QueryInterface));
  table[1] = make_stub(SelfIn::Stack, ioffset,
                       reinterpret_cast<const void*>(System::TInterfacedObject__AddRef));
  table[2] = make_stub(SelfIn::Stack, ioffset,
                       reinterpret_cast<const void*>(System::TInterfacedObject__Release));
  for (int i = 0; i < extra_count; ++i) table[3 + i] = make_stub(SelfIn::Eax, ioffset, extra[i]);
  return table;
}

}  // namespace kit
