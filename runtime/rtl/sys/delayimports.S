// The package's two delayed imports: GetLogicalProcessorInformation of
// kernel32 (the monitors' spin count) and MessageBoxA of user32 (error and
// leak boxes), called through the slots zuln_delayed_<name>. The tables live
// in their own section .didat, where tests find them (GNU ld does not fill
// the delay-import data directory); both are complete, with a time stamp of
// 0 (their bound tables are never used).

#include <zuln/delay_asm.h>

    .section .didat, "dw"
    .balign 4
    .globl  _zuln_delay_descriptors
_zuln_delay_descriptors:
    DELAY_DESCRIPTOR k32
    DELAY_DESCRIPTOR u32
    DELAY_END

    DELAY_LIBRARY k32, "kernel32.dll"
    DELAY_LIBRARY u32, "user32.dll"

    .balign 4
ZULN_LABEL zuln_delayed_GetLogicalProcessorInformation
delay_iat_k32:
    .long   delay_stub_k32_0, 0
delay_int_k32:
    .rva    delay_hint_k32_0
    .long   0
delay_bound_k32:
    .long   0, 0
delay_unload_k32:
    .long   delay_stub_k32_0, 0

ZULN_LABEL zuln_delayed_MessageBoxA
delay_iat_u32:
    .long   delay_stub_u32_0, 0
delay_int_u32:
    .rva    delay_hint_u32_0
    .long   0
delay_bound_u32:
    .long   0, 0
delay_unload_u32:
    .long   delay_stub_u32_0, 0

    DELAY_HINT k32, 0, "GetLogicalProcessorInformation"
    DELAY_HINT u32, 0, "MessageBoxA"

    .text
    DELAY_STUB k32, 0
    DELAY_TAIL k32
    DELAY_STUB u32, 0
    DELAY_TAIL u32
