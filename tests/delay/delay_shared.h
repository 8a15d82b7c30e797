// The delay tables of delay_tables.S, as the delay tests' modules see them.
#pragma once

#include <zuln/delayload.h>

extern "C" {
// Each descriptor ties a library name to its own slots, and the suffix tgt, oth, mis, nrv or bnd
// links it to the arrays below.
extern SysInit::ImgDelayDescr delay_descriptors[], delay_descr_tgt, delay_descr_oth,
    delay_descr_mis, delay_descr_nrv, delay_descr_bnd;
// A slot starts at its stub and later holds the resolved address; the delay_unload twin keeps the
// stub addresses that an unload puts back.
extern void* delay_iat_tgt[6];
extern void* delay_unload_tgt[6];
extern void* delay_iat_oth[2];
extern void* delay_unload_oth[2];
extern void* delay_iat_mis[2];
extern void* delay_iat_nrv[2];
extern void* delay_iat_bnd[2];
extern uintptr_t delay_hmod_tgt, delay_hmod_oth;
int bound_fake();
unsigned call_with_flags(void* fn);
}

// The imports, called through their slots.
inline int std_mul_delayed(int a, int b) {
  // The slot is read anew on each call, so a later call takes whatever address the first one left
  // there.
  return reinterpret_cast<int(__stdcall*)(int, int)>(delay_iat_tgt[0])(a, b);
}
inline int reg_sum(int a, int b, int c) {
  return reinterpret_cast<int(ZULN_CALL*)(int, int, int)>(delay_iat_tgt[1])(a, b, c);
}
inline int ord_seven() { return reinterpret_cast<int (*)()>(delay_iat_tgt[2])(); }
inline int no_such_function() { return reinterpret_cast<int (*)()>(delay_iat_tgt[3])(); }
inline int other_value() { return reinterpret_cast<int (*)()>(delay_iat_oth[0])(); }
inline int missing_library() { return reinterpret_cast<int (*)()>(delay_iat_mis[0])(); }
inline int without_rva() { return reinterpret_cast<int (*)()>(delay_iat_nrv[0])(); }
inline int bound_value() { return reinterpret_cast<int (*)()>(delay_iat_bnd[0])(); }
