// The string comparisons whose answer is in the processor's flags, which
// compiled code tests right after the call.
//
//   _UStrCmp, _LStrCmp      flags as after an unsigned "cmp Right, Left":
//                           CF = 1 for less, ZF = 1 for equal, both 0 for
//                           greater (jb / je / ja);
//   _UStrEqual, _LStrEqual  ZF = 1 exactly when equal (je / jne).
//
// Convention: EAX = Left, EDX = Right (string values, nil for empty).
// Clobbers EAX, ECX, EDX; keeps EBX, ESI, EDI, EBP. C++ view:
//   void _UStrCmp(const char16_t* Left, const char16_t* Right);  (flags)
// and the C++-callable forms in kit/strings.S.
//
// The loops read whole 32-bit words. Characters start 4 bytes into an
// 8-aligned block (or 4-aligned in a constant), so every word read holds at
// least one byte of the block and never crosses a page; bytes past the
// common prefix may be read but never decide.
//
// Stack of the three-way forms while comparing:
//   [esp+20] return address
//   [esp+16] EBX   [esp+12] ESI   [esp+8] EDI
//   [esp+4]  Left length          [esp] Right length

#include <zuln/abi_asm.h>

    .text

// _UStrCmp: code units compared unsigned, two per step, the lower-indexed
// unit deciding; equal prefixes: the shorter string is less.
ZULN_ROUTINE System, _UStrCmp
    cmpl    %edx, %eax              // the same pointer, both nil included
    je      9f                      // ZF = 1: equal
    testl   %eax, %eax
    jz      8f                      // nil Left: less
    testl   %edx, %edx
    jz      8f                      // nil Right: greater
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    -4(%eax), %ecx          // Left length
    pushl   %ecx
    movl    -4(%edx), %ebx          // Right length
    pushl   %ebx
ucmp_body:                          // ECX, EBX = lengths in units, both pushed
    cmpl    %ebx, %ecx
    jbe     1f
    movl    %ebx, %ecx              // ECX = common prefix in units
1:  leal    1(%ecx), %ebx
    shrl    $1, %ebx                // EBX = words covering the prefix
    leal    (%eax,%ebx,4), %eax     // both ends of the covered prefix
    leal    (%edx,%ebx,4), %edx
    movl    %ebx, %esi
    negl    %esi                    // ESI = -words .. 0: word index from the end
2:  movl    (%eax,%esi,4), %edi     // two units of Left
    cmpl    (%edx,%esi,4), %edi     // against two units of Right
    jne     3f
    incl    %esi
    jnz     2b
    jmp     6f                      // prefix equal: the lengths decide
3:  cmpw    (%edx,%esi,4), %di      // the lower unit differs?
    jne     7f                      // then its flags are the answer
    movzwl  2(%edx,%esi,4), %edx    // Right's upper unit
    addl    %ebx, %esi              // k: the word's index from the start
    leal    1(%esi,%esi), %esi      // 2k + 1: the upper unit's index
    cmpl    %ecx, %esi
    jae     6f                      // past the prefix: the lengths decide
    shrl    $16, %edi               // Left's upper unit
    cmpw    %dx, %di                // decides
    jmp     7f
6:  movl    4(%esp), %ecx
    cmpl    (%esp), %ecx            // Left length against Right length
7:  leal    8(%esp), %esp           // drop the lengths, flags kept
    popl    %edi
    popl    %esi
    popl    %ebx
    ret
8:  cmpl    %edx, %eax              // nil (0) is below every other pointer
9:  ret

// _UStrEqual: different lengths are unequal; equal lengths compare two
// units per step (an odd length ends with both terminators, equal).
ZULN_ROUTINE System, _UStrEqual
    cmpl    %edx, %eax              // the same pointer: ZF = 1
    je      9f
    testl   %eax, %eax
    jz      8f                      // one nil: unequal
    testl   %edx, %edx
    jz      8f
    movl    -4(%eax), %ecx
    cmpl    -4(%edx), %ecx          // lengths differ: ZF = 0
    jne     9f
ueq_body:                           // ECX = the common length in units
    pushl   %ebx
    incl    %ecx
    shrl    $1, %ecx                // words covering length + terminator pad
    leal    (%eax,%ecx,4), %eax
    leal    (%edx,%ecx,4), %edx
    negl    %ecx
1:  movl    (%eax,%ecx,4), %ebx
    cmpl    (%edx,%ecx,4), %ebx
    jne     2f                      // ZF = 0: unequal
    incl    %ecx                    // reaching 0 leaves ZF = 1: equal
    jnz     1b
2:  popl    %ebx
    ret
8:  cmpl    %edx, %eax              // different pointers: ZF = 0
9:  ret

// _LStrCmp: bytes compared unsigned, four per step; at the first differing
// word the lowest-addressed differing byte decides when it lies inside the
// common prefix, otherwise the lengths decide. Code pages are ignored.
ZULN_ROUTINE System, _LStrCmp
    cmpl    %edx, %eax
    je      9f                      // the same pointer: equal
    testl   %eax, %eax
    jz      8f                      // nil is less than any non-empty string
    testl   %edx, %edx
    jz      8f
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    -4(%eax), %ecx          // Left length
    pushl   %ecx
    movl    -4(%edx), %ebx          // Right length
    pushl   %ebx
    cmpl    %ebx, %ecx
    jbe     1f
    movl    %ebx, %ecx              // ECX = common prefix in bytes
1:  leal    3(%ecx), %ebx
    shrl    $2, %ebx                // EBX = words covering the prefix
    leal    (%eax,%ebx,4), %eax
    leal    (%edx,%ebx,4), %edx
    movl    %ebx, %esi
    negl    %esi
2:  movl    (%eax,%esi,4), %edi     // four bytes of Left
    cmpl    (%edx,%esi,4), %edi     // against four of Right
    jne     3f
    incl    %esi
    jnz     2b
    jmp     6f                      // prefix equal: the lengths decide
3:  movl    (%edx,%esi,4), %edx     // Right's differing word
    movl    %edi, %eax
    xorl    %edx, %eax              // differing bits
    bsfl    %eax, %eax              // the lowest one: the lowest address
    andl    $-8, %eax               // 8 x its byte's index in the word
    addl    %ebx, %esi              // k: the word's index from the start
    shll    $5, %esi                // 32 k
    addl    %eax, %esi
    shrl    $3, %esi                // the differing byte's index
    cmpl    %ecx, %esi
    jae     6f                      // past the prefix: the lengths decide
    movl    %eax, %ecx
    movl    %edi, %eax
    shrl    %cl, %eax               // Left's byte in AL
    shrl    %cl, %edx               // Right's byte in DL
    cmpb    %dl, %al                // decides
    jmp     7f
6:  movl    4(%esp), %ecx
    cmpl    (%esp), %ecx            // Left length against Right length
7:  leal    8(%esp), %esp           // drop the lengths, flags kept
    popl    %edi
    popl    %esi
    popl    %ebx
    ret
8:  cmpl    %edx, %eax              // nil (0) is below every other pointer
9:  ret

// _LStrEqual: different lengths are unequal; whole words first, then the
// last 1 to 3 bytes under a mask (what follows the terminator is not ours).
ZULN_ROUTINE System, _LStrEqual
    cmpl    %edx, %eax
    je      9f                      // the same pointer: ZF = 1
    testl   %eax, %eax
    jz      8f                      // one nil: unequal
    testl   %edx, %edx
    jz      8f
    movl    -4(%eax), %ecx
    cmpl    -4(%edx), %ecx
    jne     9f                      // lengths differ: ZF = 0
    pushl   %ebx
    pushl   %esi
    movl    %ecx, %esi
    andl    $3, %esi                // ESI = bytes after the whole words
    shrl    $2, %ecx                // ECX = whole words
    jz      3f
    leal    (%eax,%ecx,4), %eax     // EAX, EDX: just past the whole words
    leal    (%edx,%ecx,4), %edx
    negl    %ecx
1:  movl    (%eax,%ecx,4), %ebx
    cmpl    (%edx,%ecx,4), %ebx
    jne     5f                      // ZF = 0: unequal
    incl    %ecx
    jnz     1b
3:  testl   %esi, %esi              // no tail: ZF = 1, equal
    jz      5f
    movl    (%eax), %ebx
    xorl    (%edx), %ebx            // differing bits of the tail word
    leal    (,%esi,8), %ecx
    movl    $1, %esi
    shll    %cl, %esi
    decl    %esi                    // mask of the tail's bytes
    andl    %esi, %ebx              // ZF = 1 when the tail matches
5:  popl    %esi
    popl    %ebx
    ret
8:  cmpl    %edx, %eax              // different pointers: ZF = 0
9:  ret

// _WStrCmp, _WStrEqual: the same answers for WideStrings, whose length is
// the OLE string's byte count in front of the units. A non-nil OLE string of
// 0 bytes is the empty string, equal to nil. The word loops of _UStrCmp and
// _UStrEqual do the comparing: every word they read starts inside the
// units or at the terminator, which the OS always writes, so no read passes
// the OLE string even when it is only 2-aligned.
ZULN_ROUTINE System, _WStrCmp
    cmpl    %edx, %eax
    je      9f                      // the same pointer: equal
    testl   %eax, %eax
    jz      5f                      // nil Left: 0 against Right's length
    testl   %edx, %edx
    jz      6f                      // nil Right: Left's length against 0
    cmpl    $0, -4(%eax)
    je      5f                      // empty Left: as nil
    cmpl    $0, -4(%edx)
    je      6f                      // empty Right: as nil (the word loop needs
                                    // a common prefix of at least one unit)
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    -4(%eax), %ecx
    shrl    $1, %ecx                // Left units
    pushl   %ecx
    movl    -4(%edx), %ebx
    shrl    $1, %ebx                // Right units
    pushl   %ebx
    jmp     ucmp_body
5:  xorl    %ecx, %ecx
    cmpl    -4(%edx), %ecx          // 0 against Right's bytes: equal only for 0
    ret
6:  cmpl    $0, -4(%eax)            // Left's bytes against 0: greater unless 0
9:  ret

ZULN_ROUTINE System, _WStrEqual
    cmpl    %edx, %eax
    je      9b                      // the same pointer: ZF = 1
    testl   %eax, %eax
    jz      5b                      // nil Left: equal exactly when Right has 0 bytes
    testl   %edx, %edx
    jz      6b                      // nil Right: equal exactly when Left has 0 bytes
    movl    -4(%eax), %ecx
    cmpl    -4(%edx), %ecx          // byte counts differ: ZF = 0
    jne     9b
    shrl    $1, %ecx                // units; 0 sets ZF and the loop below
    jz      9b                      // would read a word: both empty, equal
    jmp     ueq_body
