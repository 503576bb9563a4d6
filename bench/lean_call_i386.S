/* lean_call_repeat(struct lean_call *call, uint32_t count), C convention.
 *
 * Per call: push the stack words last to first, load EAX, EDX and ECX, call,
 * store the result (EAX, or ST(0) popped as a double). ESP is set back from
 * EBP before every call, so a callee that removes a wrong byte count cannot
 * derail the loop. Keeps EBX, ESI, EDI, EBP.
 */

#define ENTRY_PTR        0
#define IN_EAX           4
#define IN_EDX           8
#define IN_ECX           12
#define STACK_WORDS      16
#define STACK            20
#define FLOATING_RESULT  36
#define RESULT_INT       40
#define RESULT_REAL      44

    .text
    .globl lean_call_repeat
    .type lean_call_repeat, @function
    .p2align 4
lean_call_repeat:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %esi
    movl 24(%esp), %edi
    movl %esp, %ebp
    testl %edi, %edi
    jz 3f
1:  movl %ebp, %esp
    movl STACK_WORDS(%esi), %ecx
    testl %ecx, %ecx
    jz 2f
4:  pushl STACK-4(%esi,%ecx,4)
    decl %ecx
    jnz 4b
2:  movl IN_EAX(%esi), %eax
    movl IN_EDX(%esi), %edx
    movl IN_ECX(%esi), %ecx
    call *ENTRY_PTR(%esi)
    cmpl $0, FLOATING_RESULT(%esi)
    je 5f
    fstpl RESULT_REAL(%esi)
    jmp 6f
5:  movl %eax, RESULT_INT(%esi)
6:  decl %edi
    jnz 1b
3:  movl %ebp, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size lean_call_repeat, .-lean_call_repeat

/* lean_call_repeat_hostile(struct lean_call *call, uint32_t count): the
 * same calls from a host in a hostile x87 state: HOSTILE_CONTROL_WORD, the
 * precision flag pending (masked), and one value left on the x87 stack under
 * every call. The loop's own stores of the answers raise nothing. The caller's own state comes back afterwards. */
#define HOSTILE_CONTROL_WORD 0x0f7e  /* rounding toward zero, invalid
                                        operation unmasked */
#define PRECISION_FLAG       0x0020

    .globl lean_call_repeat_hostile
    .type lean_call_repeat_hostile, @function
    .p2align 4
lean_call_repeat_hostile:
    subl $44, %esp
    fnstcw 40(%esp)
    fld1
    fnstenv 8(%esp)
    movw $HOSTILE_CONTROL_WORD, 8(%esp)
    orw $PRECISION_FLAG, 12(%esp)
    fldenv 8(%esp)
    movl 48(%esp), %eax
    movl %eax, (%esp)
    movl 52(%esp), %eax
    movl %eax, 4(%esp)
    call lean_call_repeat
    fstp %st(0)
    fnclex
    fldcw 40(%esp)
    addl $44, %esp
    ret
    .size lean_call_repeat_hostile, .-lean_call_repeat_hostile

/* The empty routines, one per row of the export table: each removes the
 * stack bytes its row removes. */
#include "entry/parameter_lists.h"

#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    empty_routine empty_##name, result, I386_STACK_BYTES(convention, parameters)

.macro result_INT32
    xorl %eax, %eax
.endm
.macro result_TEXT
    xorl %eax, %eax
.endm
.macro result_CELL
    xorl %eax, %eax
.endm
.macro result_DOUBLE
    fldz
.endm
.macro result_SINGLE
    fldz
.endm

.macro empty_routine name, result, removed
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    result_\result
    .if \removed
    ret $\removed
    .else
    ret
    .endif
    .size \name, .-\name
.endm

#include "entry/exports.def"

    .section .note.GNU-stack,"",@progbits
