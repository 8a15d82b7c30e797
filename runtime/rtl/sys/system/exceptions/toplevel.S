// void SetExceptionHandler(TInitContext* Context /*EAX*/)
// Called directly by a module's entry routine, so EBP is that routine's
// frame: the registration goes 12 bytes below it. Keeps EBX, ESI, EDI, EBP.
#include <zuln/abi_asm.h>

    .text
ZULN_ROUTINE System, SetExceptionHandler
    movl    %ebp, %edx              // second argument: the entry's frame
    jmp     _zuln_set_top_level_handler
