// The ShortString and character-array comparisons, answering in the flags
// as _UStrCmp does (compare.S): CF = 1 for less, ZF = 1 for equal, both 0
// for greater, as after an unsigned "cmp Right, Left".
//
//   _PStrCmp  (EAX = Left, EDX = Right: ShortString addresses)
//   _AStrCmp  (EAX = Left, EDX = Right: byte arrays, ECX = Count)
//   _WStrLCmp (EAX = Left, EDX = Right: 16-bit arrays, ECX = Count in units)
//
// Clobbers EAX, ECX, EDX; keeps EBX, ESI, EDI, EBP. C++ view (kit/strings.h):
//   void _PStrCmp(const uint8_t* Left, const uint8_t* Right);  (flags)
//
// Whole words are read only while a whole word of the compared range
// remains, the rest byte by byte (unit by unit): no read passes the last
// byte that the comparison itself needs, so a ShortString inline in a record
// may end right before a no-access page. At a differing word the bytes (or
// units) of that word are compared one by one, the lowest-addressed deciding.
//
// Stack while comparing (_PStrCmp):
//   [esp+12] return address   [esp+8] EBX   [esp+4] ESI   [esp] EDI

#include <zuln/abi_asm.h>

    .text

ZULN_ROUTINE System, _PStrCmp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movzbl  (%eax), %esi            // ESI = Left length
    movzbl  (%edx), %edi            // EDI = Right length
    movl    %esi, %ecx
    cmpl    %edi, %ecx
    jbe     1f
    movl    %edi, %ecx              // ECX = common prefix in bytes
1:  incl    %eax                    // the characters
    incl    %edx
    call    bytes_cmp               // flags of the first difference, or ZF = 1
    jne     2f
    cmpl    %edi, %esi              // equal prefix: Left length against Right's
2:  popl    %edi
    popl    %esi
    popl    %ebx
    ret

ZULN_ROUTINE System, _AStrCmp
    pushl   %ebx
    call    bytes_cmp
    popl    %ebx
    ret

// bytes_cmp: EAX, EDX = the two ranges, ECX = bytes (may be 0 or negative:
// equal). Flags as above; ZF = 1 when all bytes match. Clobbers EAX, EBX,
// ECX, EDX.
bytes_cmp:
    subl    $4, %ecx
    jl      3f                      // fewer than 4 bytes left
1:  movl    (%eax), %ebx            // four bytes of Left
    cmpl    (%edx), %ebx
    jne     2f                      // they differ somewhere in this word
    addl    $4, %eax
    addl    $4, %edx
    subl    $4, %ecx
    jge     1b
3:  addl    $4, %ecx                // ECX = 0 .. 3 bytes left (or <= 0)
    jle     5f
4:  movb    (%eax), %bl
    cmpb    (%edx), %bl             // unsigned byte order
    jne     6f
    incl    %eax
    incl    %edx
    decl    %ecx
    jnz     4b
5:  xorl    %ecx, %ecx              // all equal: ZF = 1, CF = 0
6:  ret
2:  movl    $4, %ecx                // the difference lies in these 4 bytes
    jmp     4b

ZULN_ROUTINE System, _WStrLCmp
    pushl   %ebx
    subl    $2, %ecx
    jl      3f                      // fewer than 2 units left
1:  movl    (%eax), %ebx            // two units of Left
    cmpl    (%edx), %ebx
    jne     2f
    addl    $4, %eax
    addl    $4, %edx
    subl    $2, %ecx
    jge     1b
3:  addl    $2, %ecx                // ECX = 0 or 1 unit left (or <= 0)
    jle     5f
    movw    (%eax), %bx
    cmpw    (%edx), %bx             // the last unit decides
    jmp     6f
2:  cmpw    (%edx), %bx             // the lower unit differs?
    jne     6f
    movw    2(%eax), %bx
    cmpw    2(%edx), %bx            // then the upper unit decides
    jmp     6f
5:  xorl    %ecx, %ecx              // all equal
6:  popl    %ebx
    ret
