/* host_call_run(struct host_call *call), System V AMD64 convention.
 *
 * Sets up the machine as a host would for one call (MXCSR, x87 control word
 * and pending flags, the stack aligned as the convention wants it, RDI,
 * RSI, XMM0 and XMM1 as given, junk in the other argument registers, known
 * values in RBX, RBP and R12 to R15), calls the entry point, and records
 * everything the call left behind. It recovers its own stack from a saved
 * copy, so a callee that moves the stack pointer or breaks a callee-saved
 * register is reported, not fatal.
 */

#define ENTRY_PTR      0
#define IN_RDI         8
#define IN_RSI         16
#define IN_XMM0        24
#define IN_XMM1        32
#define IN_MXCSR       40
#define CONTROL_WORD   44
#define PENDING_FLAGS  46
#define RESULT_RAX     48
#define RESULT_XMM0    56
#define BYTES_REMOVED  64
#define OUT_RBX        72
#define OUT_RBP        80
#define OUT_R12        88
#define OUT_R13        96
#define OUT_R14        104
#define OUT_R15        112
#define MXCSR_AFTER    120
#define ENV_AFTER      128
#define ST0            156

/* State of the call in flight: the trampoline's RSP, the call, the RSP at
 * the call instruction, and the caller's own x87 control word and MXCSR. */
#define SAVED_RSP      0
#define CURRENT        8
#define PRECALL_RSP    16
#define OWN_CW         24
#define OWN_MXCSR      28

#define JUNK 0x0BAD0BAD0BAD0BAD

    .text
    .globl host_call_run
    .type host_call_run, @function
    .p2align 4
host_call_run:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    leaq hostcall_state(%rip), %rcx
    movq %rsp, SAVED_RSP(%rcx)
    movq %rdi, CURRENT(%rcx)
    fnstcw OWN_CW(%rcx)
    stmxcsr OWN_MXCSR(%rcx)

    /* The host's x87 state: its control word and pending flags. */
    subq $32, %rsp
    fnstenv (%rsp)
    movw CONTROL_WORD(%rdi), %dx
    movw %dx, (%rsp)
    movw 4(%rsp), %dx
    andw $0xffc0, %dx
    orw PENDING_FLAGS(%rdi), %dx
    movw %dx, 4(%rsp)
    fldenv (%rsp)
    addq $32, %rsp
    ldmxcsr IN_MXCSR(%rdi)

    /* At the call instruction the stack is 16-byte aligned. */
    andq $-16, %rsp
    movq %rsp, PRECALL_RSP(%rcx)

    movq %rdi, %rbp
    movabsq $0xB1B2B3B4B5B6B7B8, %rbx
    movabsq $0x1212121212121212, %r12
    movabsq $0x1313131313131313, %r13
    movabsq $0x1414141414141414, %r14
    movabsq $0x1515151515151515, %r15
    movabsq $JUNK, %rax
    movq %rax, %rdx
    movq %rax, %rcx
    movq %rax, %r8
    movq %rax, %r9
    movq %rax, %xmm2
    movq %rax, %xmm3
    movq IN_XMM0(%rbp), %xmm0
    movq IN_XMM1(%rbp), %xmm1
    movq IN_RSI(%rbp), %rsi
    movq IN_RDI(%rbp), %rdi
    call *ENTRY_PTR(%rbp)

    leaq hostcall_state(%rip), %rcx
    movq CURRENT(%rcx), %rdx
    movq %rax, RESULT_RAX(%rdx)
    movq %xmm0, RESULT_XMM0(%rdx)
    movq %rbx, OUT_RBX(%rdx)
    movq %rbp, OUT_RBP(%rdx)
    movq %r12, OUT_R12(%rdx)
    movq %r13, OUT_R13(%rdx)
    movq %r14, OUT_R14(%rdx)
    movq %r15, OUT_R15(%rdx)
    movq %rsp, %rax
    subq PRECALL_RSP(%rcx), %rax
    movq %rax, BYTES_REMOVED(%rdx)
    stmxcsr MXCSR_AFTER(%rdx)
    /* FNSTENV masks every exception, so storing an empty ST(0) is harmless. */
    fnstenv ENV_AFTER(%rdx)
    fstpt ST0(%rdx)
    fninit
    fldcw OWN_CW(%rcx)
    ldmxcsr OWN_MXCSR(%rcx)

    movq SAVED_RSP(%rcx), %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size host_call_run, .-host_call_run

    .local hostcall_state
    .comm hostcall_state, 32, 8

    .section .note.GNU-stack,"",@progbits
