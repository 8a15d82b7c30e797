// The delayed imports of the delay tests' modules (the test binary and
// prog_delay each link their own copy), as a compiler's linker lays them
// out; the test reads and patches them through the global labels.
//   tgt  dl_target.dll: std_mul, reg_sum by name; ordinal 7 with junk in
//        bits 16-30 of its name-table word; a name it does not export;
//        flags_probe
//   oth  dl_other.dll:  other_value
//   mis  dl_missing.dll (no such file)
//   nrv  dl_target.dll, without the RVA attribute
//   bnd  dl_other.dll:  other_value with a bound table entry (bound_fake);
//        its time stamp is patched by the test

#include <zuln/delay_asm.h>

    .section .didat, "dw"
    .balign 4
    .globl  _delay_descriptors, _delay_descr_tgt, _delay_descr_oth, _delay_descr_mis
    .globl  _delay_descr_nrv, _delay_descr_bnd
_delay_descriptors:
_delay_descr_tgt:
    DELAY_DESCRIPTOR tgt
_delay_descr_oth:
    DELAY_DESCRIPTOR oth
_delay_descr_mis:
    DELAY_DESCRIPTOR mis
_delay_descr_nrv:
    DELAY_DESCRIPTOR nrv, 0
_delay_descr_bnd:
    DELAY_DESCRIPTOR bnd
    DELAY_END

    DELAY_LIBRARY tgt, "dl_target.dll"
    DELAY_LIBRARY oth, "dl_other.dll"
    DELAY_LIBRARY mis, "dl_missing.dll"
    DELAY_LIBRARY nrv, "dl_target.dll"
    DELAY_LIBRARY bnd, "dl_other.dll"
    .globl  _delay_hmod_tgt, _delay_hmod_oth
_delay_hmod_tgt = delay_hmod_tgt
_delay_hmod_oth = delay_hmod_oth

    .balign 4
    .globl  _delay_iat_tgt, _delay_unload_tgt
_delay_iat_tgt:
delay_iat_tgt:
    .long   delay_stub_tgt_0, delay_stub_tgt_1, delay_stub_tgt_2, delay_stub_tgt_3
    .long   delay_stub_tgt_4, 0
delay_int_tgt:
    .rva    delay_hint_tgt_0
    .rva    delay_hint_tgt_1
    .long   0xFABC0007
    .rva    delay_hint_tgt_3
    .rva    delay_hint_tgt_4
    .long   0
delay_bound_tgt:
    .long   0, 0, 0, 0, 0, 0
_delay_unload_tgt:
delay_unload_tgt:
    .long   delay_stub_tgt_0, delay_stub_tgt_1, delay_stub_tgt_2, delay_stub_tgt_3
    .long   delay_stub_tgt_4, 0

    .globl  _delay_iat_oth, _delay_unload_oth
_delay_iat_oth:
delay_iat_oth:
    .long   delay_stub_oth_0, 0
delay_int_oth:
    .rva    delay_hint_oth_0
    .long   0
delay_bound_oth:
    .long   0, 0
_delay_unload_oth:
delay_unload_oth:
    .long   delay_stub_oth_0, 0

    .globl  _delay_iat_mis
_delay_iat_mis:
delay_iat_mis:
    .long   delay_stub_mis_0, 0
delay_int_mis:
    .rva    delay_hint_oth_0
    .long   0
delay_bound_mis:
    .long   0, 0
delay_unload_mis:
    .long   delay_stub_mis_0, 0

    .globl  _delay_iat_nrv
_delay_iat_nrv:
delay_iat_nrv:
    .long   delay_stub_nrv_0, 0
delay_int_nrv:
    .rva    delay_hint_tgt_0
    .long   0
delay_bound_nrv:
    .long   0, 0
delay_unload_nrv:
    .long   delay_stub_nrv_0, 0

    .globl  _delay_iat_bnd
_delay_iat_bnd:
delay_iat_bnd:
    .long   delay_stub_bnd_0, 0
delay_int_bnd:
    .rva    delay_hint_oth_0
    .long   0
delay_bound_bnd:
    .long   _bound_fake, 0
delay_unload_bnd:
    .long   delay_stub_bnd_0, 0

    DELAY_HINT tgt, 0, "std_mul"
    DELAY_HINT tgt, 1, "reg_sum"
    DELAY_HINT tgt, 3, "no_such_function"
    DELAY_HINT tgt, 4, "flags_probe"
    DELAY_HINT oth, 0, "other_value"

    .text
    DELAY_STUB tgt, 0
    DELAY_STUB tgt, 1
    DELAY_STUB tgt, 2
    DELAY_STUB tgt, 3
    DELAY_STUB tgt, 4
    DELAY_TAIL tgt
    DELAY_STUB oth, 0
    DELAY_TAIL oth
    DELAY_STUB mis, 0
    DELAY_TAIL mis
    DELAY_STUB nrv, 0
    DELAY_TAIL nrv
    DELAY_STUB bnd, 0
    DELAY_TAIL bnd

// unsigned call_with_flags(void* fn) (cdecl): calls fn with ZF and CF set
// and answers its EAX.
    .globl  _call_with_flags
_call_with_flags:
    movl    4(%esp), %ecx
    xorl    %eax, %eax              // ZF = 1
    stc                             // CF = 1
    call    *%ecx
    ret
