/* lean_call_repeat(struct lean_call *call, uint32_t count), System V AMD64
 * convention.
 *
 * Per call: load RDI, RSI, XMM0 and XMM1, call with the stack aligned to 16
 * bytes, store the result (RAX, or the low 64 bits of XMM0). RSP is set back
 * from RBP before every call, as on i386, so both loops do the same work
 * around a call. Keeps RBX, RBP, R12 (and needs no other register across
 * the call).
 */

#define ENTRY_PTR        0
#define IN_RDI           8
#define IN_RSI           16
#define IN_XMM0          24
#define IN_XMM1          32
#define FLOATING_RESULT  40
#define RESULT_INT       48
#define RESULT_REAL      56

    .text
    .globl lean_call_repeat
    .type lean_call_repeat, @function
    .p2align 4
lean_call_repeat:
    /* RSP is 8 past a multiple of 16 at entry; three pushes make it one. */
    pushq %rbp
    pushq %rbx
    pushq %r12
    movq %rsp, %rbp
    movq %rdi, %rbx
    movl %esi, %r12d
    testl %r12d, %r12d
    jz 3f
1:  movq %rbp, %rsp
    movq IN_RDI(%rbx), %rdi
    movq IN_RSI(%rbx), %rsi
    movq IN_XMM0(%rbx), %xmm0
    movq IN_XMM1(%rbx), %xmm1
    call *ENTRY_PTR(%rbx)
    cmpl $0, FLOATING_RESULT(%rbx)
    je 5f
    movq %xmm0, RESULT_REAL(%rbx)
    jmp 6f
5:  movq %rax, RESULT_INT(%rbx)
6:  decl %r12d
    jnz 1b
3:  movq %rbp, %rsp
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size lean_call_repeat, .-lean_call_repeat

/* lean_call_repeat_hostile(struct lean_call *call, uint32_t count): the
 * same calls from a host in a hostile floating-point state: x87 control
 * word HOSTILE_CONTROL_WORD with the precision flag pending and one value
 * left on the x87 stack, MXCSR HOSTILE_MXCSR. The caller's own state comes
 * back afterwards. */
#define HOSTILE_CONTROL_WORD 0x0f7e  /* rounding toward zero, invalid
                                        operation unmasked */
#define PRECISION_FLAG       0x0020
#define HOSTILE_MXCSR        0xffc0  /* toward zero, flush-to-zero,
                                        denormals-are-zero, all masked */

    .globl lean_call_repeat_hostile
    .type lean_call_repeat_hostile, @function
    .p2align 4
lean_call_repeat_hostile:
    subq $56, %rsp
    fnstcw 40(%rsp)
    stmxcsr 44(%rsp)
    fld1
    fnstenv (%rsp)
    movw $HOSTILE_CONTROL_WORD, (%rsp)
    orw $PRECISION_FLAG, 4(%rsp)
    fldenv (%rsp)
    movl $HOSTILE_MXCSR, 48(%rsp)
    ldmxcsr 48(%rsp)
    call lean_call_repeat
    ldmxcsr 44(%rsp)
    fstp %st(0)
    fnclex
    fldcw 40(%rsp)
    addq $56, %rsp
    ret
    .size lean_call_repeat_hostile, .-lean_call_repeat_hostile

/* The empty routines, one per row of the export table. Nothing is removed
 * from the stack on x86-64, so each only answers zero where its row's
 * result goes. */
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    empty_routine empty_##name, result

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
    xorps %xmm0, %xmm0
.endm
.macro result_SINGLE
    xorps %xmm0, %xmm0
.endm

.macro empty_routine name, result
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    result_\result
    ret
    .size \name, .-\name
.endm

#include "entry/exports.def"

    .section .note.GNU-stack,"",@progbits
