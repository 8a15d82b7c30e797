// Assembler macros for a module's delay-import tables in the OS's format
// (see <zuln/delayload.h>), used by the package and the kit. A library
// "id" consists of:
//   delay_descr_<id>    its ImgDelayDescr (DELAY_DESCRIPTOR, in the array)
//   delay_name_<id>     the library's name, delay_hmod_<id> its handle cell
//                       (DELAY_LIBRARY)
//   delay_iat_<id>, delay_int_<id>, delay_bound_<id>, delay_unload_<id>
//                       the four tables, written by the module's .S file
//   delay_stub_<id>_<n> the stub of slot n (DELAY_STUB), all ending in the
//                       library's tail (DELAY_TAIL)
// Every slot of the IAT and of the unload table starts out as its stub.
#pragma once

#ifdef __ASSEMBLER__

#include "abi_asm.h"  // ZULN_LABEL and the rest every .S file shares

// One descriptor; attrs 1 is the RVA attribute.
.macro DELAY_DESCRIPTOR id, attrs=1, stamp=0
delay_descr_\id:
    .long   \attrs
    .rva    delay_name_\id
    .rva    delay_hmod_\id
    .rva    delay_iat_\id
    .rva    delay_int_\id
    .rva    delay_bound_\id
    .rva    delay_unload_\id
    .long   \stamp
.endm

// The descriptor that ends the array (szName 0).
.macro DELAY_END
    .long   0, 0, 0, 0, 0, 0, 0, 0
.endm

.macro DELAY_LIBRARY id, name
delay_name_\id:
    .asciz  "\name"
    .balign 4
delay_hmod_\id:
    .long   0
.endm

// A hint-and-name entry, for an INT word ".rva delay_hint_<id>_<n>".
.macro DELAY_HINT id, n, name
    .balign 2
delay_hint_\id\()_\n:
    .short  0
    .asciz  "\name"
.endm

// Slot n's stub: pushes the slot's address and goes to the library's tail.
.macro DELAY_STUB id, n
delay_stub_\id\()_\n:
    pushl   $(delay_iat_\id + 4 * \n)
    jmp     delay_tail_\id
.endm

// The tail shared by a library's stubs. Keeps EAX, EDX, ECX (the register
// convention's arguments) and the flags, calls the helper with the slot and
// the descriptor, and returns into the address it answers, so that the
// function runs as if the caller had called it directly.
//      [esp] the slot (pushed by the stub)   [esp+4] the caller's return
.macro DELAY_TAIL id
delay_tail_\id:
    pushfl                          // the caller's flags
    pushl   %eax                    // and argument registers
    pushl   %ecx
    pushl   %edx
    pushl   16(%esp)                // second argument: the slot
    pushl   $delay_descr_\id        // first argument: the descriptor
    call    __DelayLoadHelper2@8    // stdcall: pops both
    movl    %eax, 16(%esp)          // the answer replaces the slot word
    popl    %edx
    popl    %ecx
    popl    %eax
    popfl
    ret                             // into the answer
.endm

#endif
