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
 *   FPU   rows save the host's x87 environment first, run under the
 *         library's own control word, and give the host back its control
 *         word and exception flags: no exception of the library's reaches
 *         the host, and a double argument is never loaded onto the x87
 *         stack before that (they are copied as integer words).
 */

#define ENTRY(name, form, arguments, result, floating_point) \
    entry_routine name, form, arguments, result, floating_point

/* 64-bit significand, round to nearest (halves to even), all exceptions
 * masked. */
#define LIBRARY_CONTROL_WORD 0x037f

/* Frame below the aligned stack pointer. An x87 environment is 28 bytes:
 * control word at 0, status word at 4. */
#define OUTGOING     0   /* arguments of the form, up to 16 bytes */
#define HOST_ENV     16
#define OWN_CW       44
#define EXIT_ENV     48
#define FRAME_SIZE   80

#define STATUS_TOP   0x3800  /* x87 stack top, bits 11 to 13 */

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

/* FNSTENV also masks every exception; FNCLEX then leaves nothing pending
 * for the library's own instructions. */
.macro enter_library_fpu
    fnstenv HOST_ENV(%esp)
    fnclex
    movw $LIBRARY_CONTROL_WORD, OWN_CW(%esp)
    fldcw OWN_CW(%esp)
.endm

/* Back to the host's control word and exception flags, keeping the stack
 * top and tags, so that a result in ST(0) stays there. EAX is kept. */
.macro leave_library_fpu
    fnstenv EXIT_ENV(%esp)
    movw HOST_ENV(%esp), %cx
    movw %cx, EXIT_ENV(%esp)
    movw EXIT_ENV+4(%esp), %cx
    andw $STATUS_TOP, %cx
    movw HOST_ENV+4(%esp), %dx
    andw $~STATUS_TOP, %dx
    orw %dx, %cx
    movw %cx, EXIT_ENV+4(%esp)
    fldenv EXIT_ENV(%esp)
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
    .ifc \floating_point,FPU
    enter_library_fpu
    .endif
    arguments_\arguments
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
