/* Calling-convention glue for i386: one routine per row of exports.def.
 *
 * Contract of every routine:
 *   in    arguments where the row's argument column says (EAX, EDX, or the
 *         stack from offset 4 above the return address); no other register
 *         is read.
 *   out   INT in EAX with the x87 stack empty; DOUBLE and SINGLE in ST(0),
 *         the only value on the x87 stack. The routine removes the row's
 *         stack arguments.
 *   keeps EBX, ESI, EDI, EBP. Works at any 4-byte stack alignment: the frame
 *         is aligned to 16 bytes before the form is called.
 *   FPU   rows run under the library's own x87 control word and give the
 *         host back its control word and exception flags: no exception of
 *         the library's reaches the host, and a double argument is never
 *         loaded onto the x87 stack before that (arguments are copied as
 *         integer words). The common case costs a few control and status
 *         word moves; the whole environment is saved and restored only when
 *         the host left an exception pending unmasked, or when the library
 *         raised a flag the host had not and the host had flags of its own.
 *   PLAIN rows leave the x87 to the host: their forms load at most a
 *         constant, which is exact and raises nothing in any mode.
 */

#define ENTRY(name, form, arguments, result, floating_point) \
    entry_routine name, form, arguments, result, floating_point

/* 64-bit significand, round to nearest (halves to even), all exceptions
 * masked. */
#define LIBRARY_CONTROL_WORD 0x037f

/* Frame below the aligned stack pointer. An x87 environment is 28 bytes:
 * control word at 0, status word at 4. */
#define OUTGOING     0   /* arguments of the form, up to 16 bytes */
#define HOST_CW      16
#define HOST_SW      18
#define OWN_CW       20
#define EXIT_SW      22
#define SCRATCH_ENV  24
#define FRAME_SIZE   64

#define STATUS_TOP      0x3800  /* x87 stack top, bits 11 to 13 */
#define STATUS_FLAGS    0x00ff  /* exception flags, stack fault, error summary */
#define STATUS_SUMMARY  0x0080
#define CONTROL_MASKS   0x003f

    .text

.macro copy_words from, to, count
    .set word_offset, 0
    .rept \count
    movl \from+word_offset(%ebp), %ecx
    movl %ecx, \to+word_offset(%esp)
    .set word_offset, word_offset+4
    .endr
.endm

/* Stack offset 4 is 8(%ebp) once EBP is pushed. */
.macro arguments_NONE
.endm
.macro arguments_EAX
    movl %eax, OUTGOING(%esp)
.endm
.macro arguments_EAX_EDX
    movl %eax, OUTGOING(%esp)
    movl %edx, OUTGOING+4(%esp)
.endm
.macro arguments_EAX_STACK8
    movl %eax, OUTGOING(%esp)
    copy_words 8, OUTGOING+4, 2
.endm
.macro arguments_STACK4
    copy_words 8, OUTGOING, 1
.endm
.macro arguments_STACK8
    copy_words 8, OUTGOING, 2
.endm
.macro arguments_STACK12
    copy_words 8, OUTGOING, 3
.endm
.macro arguments_STACK16
    copy_words 8, OUTGOING, 4
.endm
/* The channel lies deeper than the value: swap them into C order. */
.macro arguments_STACK16_SWAPPED
    copy_words 16, OUTGOING, 2
    copy_words 8, OUTGOING+8, 2
.endm

.macro return_NONE
    ret
.endm
.macro return_EAX
    ret
.endm
.macro return_EAX_EDX
    ret
.endm
.macro return_EAX_STACK8
    ret $8
.endm
.macro return_STACK4
    ret $4
.endm
.macro return_STACK8
    ret $8
.endm
.macro return_STACK12
    ret $12
.endm
.macro return_STACK16
    ret $16
.endm
.macro return_STACK16_SWAPPED
    ret $16
.endm

/* Runs after the arguments are copied, so EAX, ECX and EDX are free. A
 * flag that the host left pending and unmasked would trap at the library's
 * first waiting instruction: then FNSTENV masks everything first and FNCLEX
 * clears the flags. */
.macro enter_library_fpu
    fnstcw HOST_CW(%esp)
    fnstsw %ax
    movw %ax, HOST_SW(%esp)
    movzwl HOST_CW(%esp), %ecx
    notl %ecx
    andl $CONTROL_MASKS, %ecx
    orl $STATUS_SUMMARY, %ecx
    testl %eax, %ecx
    jz 1f
    fnstenv SCRATCH_ENV(%esp)
    fnclex
1:  movw $LIBRARY_CONTROL_WORD, OWN_CW(%esp)
    fldcw OWN_CW(%esp)
.endm

/* Back to the host's control word and exception flags. When the flags are
 * the host's already, or the host had none, the control word and a clear
 * do; otherwise the environment is rewritten with the host's status word,
 * keeping the stack top and tags so that a result in ST(0) stays there.
 * EAX is kept. */
.macro leave_library_fpu
    fnstsw EXIT_SW(%esp)
    movzwl EXIT_SW(%esp), %ecx
    movzwl HOST_SW(%esp), %edx
    xorl %edx, %ecx
    testl $STATUS_FLAGS, %ecx
    jz 2f
    testl $STATUS_FLAGS, %edx
    jnz 3f
    fnclex
2:  fldcw HOST_CW(%esp)
    jmp 4f
3:  fnstenv SCRATCH_ENV(%esp)
    movw HOST_CW(%esp), %cx
    movw %cx, SCRATCH_ENV(%esp)
    movw SCRATCH_ENV+4(%esp), %cx
    andw $STATUS_TOP, %cx
    andw $~STATUS_TOP, %dx
    orw %dx, %cx
    movw %cx, SCRATCH_ENV+4(%esp)
    fldenv SCRATCH_ENV(%esp)
4:
.endm

/* Rounds ST(0) to the result's format, so that the host gets exactly a
 * double or a single whatever the form left in the register. */
.macro narrow_INT
.endm
.macro narrow_DOUBLE
    fstpl OUTGOING(%esp)
    fldl OUTGOING(%esp)
.endm
.macro narrow_SINGLE
    fstps OUTGOING(%esp)
    flds OUTGOING(%esp)
.endm

.macro entry_routine name, form, arguments, result, floating_point
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    pushl %ebp
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebp, 0
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    subl $FRAME_SIZE, %esp
    andl $-16, %esp
    arguments_\arguments
    .ifc \floating_point,FPU
    enter_library_fpu
    .endif
    call \form
    .ifc \floating_point,FPU
    narrow_\result
    leave_library_fpu
    .endif
    leave
    .cfi_def_cfa %esp, 4
    .cfi_restore %ebp
    return_\arguments
    .cfi_endproc
    .size \name, .-\name
.endm

#include "exports.def"

    .section .note.GNU-stack,"",@progbits
