// The C++ half of the kit's protected blocks: entry points and the
// generation of on-clause descriptors. A compiler emits one descriptor per
// statement into its code; the kit makes the same bytes at run time in
// executable memory: a jump to _HandleOnException, the count, the entries
// {class cell, code}, and for each entry a stub "push index; jmp
// kit_on_block".

#include <kit/protect.h>
#include <zuln/abi_asm.h>  // its constants checked against the records

#include <windows.h>

#include <cstring>

extern "C" {
bool ZULN_CALL kit_try_except(kit::Body, kit::Handler, void*);
void ZULN_CALL kit_try_finally(kit::Body, kit::Handler, void*);
void ZULN_CALL kit_try_finally_exit(kit::ExitingBody, kit::Handler, void*);
int ZULN_CALL kit_try_on(kit::Body, kit::OnTable*, void*);
int32_t ZULN_CALL kit_safecall(kit::SafeBody, void*, void*);
void kit_on_block();
}

namespace kit {

struct OnTable {
  const uint8_t* desc;  // word 0: read by kit_try_on as the frame's desc
  OnClause clauses[8];
  int count;
};

extern "C" void ZULN_CALL kit_on_call(OnTable* table, int index, void* exception, void* arg) {
  table->clauses[index].handler(exception, arg);
}

namespace {
uint8_t* code_space(size_t n) {
  static uint8_t* page = nullptr;
  static size_t used = 0;
  if (page == nullptr || used + n > 65536) {
    page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    used = 0;
  }
  uint8_t* p = page + used;
  used += (n + 15) & ~size_t{15};
  return p;
}

void put32(uint8_t*& p, uint32_t v) {
  std::memcpy(p, &v, 4);
  p += 4;
}
void put_jmp(uint8_t*& p, const void* target) {
  *p++ = 0xE9;
  put32(p, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) -
                                 reinterpret_cast<uintptr_t>(p + 4)));
}
}  // namespace

OnTable* make_on_table(const OnClause* clauses, int count) {
  auto* table = new OnTable{};
  table->count = count;
  for (int i = 0; i < count; ++i) table->clauses[i] = clauses[i];
  const size_t desc_size = 5 + 4 + 8 * count;
  uint8_t* desc = code_space(desc_size + 7 * count);
  uint8_t* stubs = desc + desc_size;
  uint8_t* p = desc;
  put_jmp(p, reinterpret_cast<const void*>(&System::_HandleOnException));
  put32(p, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    put32(p, reinterpret_cast<uintptr_t>(clauses[i].class_cell));
    put32(p, reinterpret_cast<uintptr_t>(stubs + 7 * i));
  }
  for (int i = 0; i < count; ++i) {
    *p++ = 0x6A;  // push imm8: the clause index
    *p++ = static_cast<uint8_t>(i);
    put_jmp(p, reinterpret_cast<const void*>(&kit_on_block));
  }
  FlushInstructionCache(GetCurrentProcess(), desc, p - desc);
  table->desc = desc;
  return table;
}

bool try_except(Body body, Handler handler, void* arg) {
  return kit_try_except(body, handler, arg);
}
void try_finally(Body body, Handler fin, void* arg) { kit_try_finally(body, fin, arg); }
void try_finally_exit(ExitingBody body, Handler fin, void* arg) {
  kit_try_finally_exit(body, fin, arg);
}
int try_on(Body body, OnTable* table, void* arg) { return kit_try_on(body, table, arg); }
int32_t safecall(SafeBody body, void* self, void* arg) { return kit_safecall(body, self, arg); }

}  // namespace kit

#include <kit/classes.h>

extern "C" void* ZULN_CALL kit_construct(System::TClass, kit::ConstructorBody, void*);
namespace kit {
void* construct(System::TClass cls, ConstructorBody body, void* arg) {
  return kit_construct(cls, body, arg);
}
}  // namespace kit
