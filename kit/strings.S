// The C++-callable forms of the flag-reporting string comparisons and of the
// stack-argument concatenations (kit/strings.h). All take the
// register convention (ZULN_CALL).

#include <zuln/abi_asm.h>

    .text

// int32_t kit_ustr_cmp(Left /*EAX*/, Right /*EDX*/): -1, 0 or 1.
ZULN_FUNCTION kit_ustr_cmp
    call    _System$_UStrCmp
    seta    %al                     // greater
    setb    %dl                     // less
    movzbl  %al, %eax
    movzbl  %dl, %edx
    subl    %edx, %eax
    ret

// bool kit_ustr_equal(Left /*EAX*/, Right /*EDX*/)
ZULN_FUNCTION kit_ustr_equal
    call    _System$_UStrEqual
    sete    %al                     // ZF: equal
    movzbl  %al, %eax
    ret

ZULN_FUNCTION kit_lstr_cmp
    call    _System$_LStrCmp
    seta    %al
    setb    %dl
    movzbl  %al, %eax
    movzbl  %dl, %edx
    subl    %edx, %eax
    ret

ZULN_FUNCTION kit_lstr_equal
    call    _System$_LStrEqual
    sete    %al
    movzbl  %al, %eax
    ret

// void kit_ustr_cat_n(Dest /*EAX*/, Count /*EDX*/, Strings /*ECX*/)
// Pushes Strings[Count-1] .. Strings[0] (none for Count <= 0), so that the first string lies at
// [esp+4] inside _UStrCatN, calls it and drops the pushed strings.
ZULN_FUNCTION kit_ustr_cat_n
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    movl    %edx, %ebx              // EBX counts down the strings
    testl   %ebx, %ebx
    jle     2f                      // no strings to push
1:  pushl   -4(%ecx,%ebx,4)         // Strings[EBX-1]
    decl    %ebx
    jnz     1b
2:  call    _System$_UStrCatN       // EAX, EDX still Dest and Count
    movl    -4(%ebp), %ebx
    leave                           // drops the strings
    ret

ZULN_FUNCTION kit_lstr_cat_n
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    movl    %edx, %ebx
    testl   %ebx, %ebx
    jle     2f
1:  pushl   -4(%ecx,%ebx,4)
    decl    %ebx
    jnz     1b
2:  call    _System$_LStrCatN
    movl    -4(%ebp), %ebx
    leave
    ret

ZULN_FUNCTION kit_wstr_cmp
    call    _System$_WStrCmp
    seta    %al
    setb    %dl
    movzbl  %al, %eax
    movzbl  %dl, %edx
    subl    %edx, %eax
    ret

ZULN_FUNCTION kit_wstr_equal
    call    _System$_WStrEqual
    sete    %al
    movzbl  %al, %eax
    ret

ZULN_FUNCTION kit_wstr_cat_n
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    movl    %edx, %ebx
    testl   %ebx, %ebx
    jle     2f
1:  pushl   -4(%ecx,%ebx,4)
    decl    %ebx
    jnz     1b
2:  call    _System$_WStrCatN
    movl    -4(%ebp), %ebx
    leave
    ret

ZULN_FUNCTION kit_pstr_cmp
    call    _System$_PStrCmp
    seta    %al
    setb    %dl
    movzbl  %al, %eax
    movzbl  %dl, %edx
    subl    %edx, %eax
    ret

ZULN_FUNCTION kit_astr_cmp
    call    _System$_AStrCmp
    seta    %al
    setb    %dl
    movzbl  %al, %eax
    movzbl  %dl, %edx
    subl    %edx, %eax
    ret

ZULN_FUNCTION kit_wstrl_cmp
    call    _System$_WStrLCmp
    seta    %al
    setb    %dl
    movzbl  %al, %eax
    movzbl  %dl, %edx
    subl    %edx, %eax
    ret
