// Entry code of a kit library (see entry.S for the frame agreement).

#include <zuln/abi_asm.h>

    .text

// BOOL __stdcall KitLibEntry(HINSTANCE, DWORD reason, void* reserved)
// The entry point of a kit library. The library defines the C symbols
// kit_library_units, kit_library_module, kit_library_tls, kit_library_hook
// and kit_library_main (its main block, or nil). As compiled code does, the
// entry runs the main block after a process attach and ends in _Halt0,
// which returns from the entry through ExitDll: TRUE when ExitCode is 0.
//   [ebp+16] reserved  [ebp+12] reason  [ebp+8] module handle
//   [ebp-12..ebp-1] registration record  [ebp-60..ebp-13] saved context
ZULN_FUNCTION KitLibEntry@12
    pushl   %ebp
    movl    %esp, %ebp
    subl    $ENTRY_LIB_RESERVE, %esp // registration record + saved context
    movl    8(%ebp), %eax           // module handle
    movl    12(%ebp), %edx          // reason
    call    _kit_library_notify     // fills in / registers the module record
    pushl   _kit_library_hook       // H
    movl    $_kit_library_units, %eax   // T
    movl    $_kit_library_module, %edx  // M
    movl    $_kit_library_tls, %ecx     // S
    call    _System$_StartLib       // returns only for process attach
    addl    $4, %esp
    movl    _kit_library_main, %eax
    testl   %eax, %eax
    jz      1f
    call    *%eax                   // the library's main block
1:  call    _System$_Halt0          // ends the entry through ExitDll

