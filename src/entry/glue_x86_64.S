/* Calling-convention glue for x86-64: one routine per row of exports.def.
 * Here every entry point is an ordinary System V AMD64 function, its
 * parameters in the row's order, and a NATIVE row and its STD twin are the
 * same routine under two names.
 *
 * Contract of every routine:
 *   in    integers and addresses in RDI, RSI; doubles and singles in XMM0,
 *         XMM1, in parameter order. Nothing else is read.
 *   out   INT32 in EAX, TEXT and CELL in RAX, DOUBLE and SINGLE in XMM0;
 *         the x87 stack empty. Nothing is removed from the stack.
 *   keeps RBX, RBP, R12 to R15, the x87 control word and the MXCSR. An FPU
 *         row aligns its frame to 16 bytes before it calls the form.
 *   FPU   rows run under the library's own x87 control word and MXCSR and
 *         give the host back both, with the host's exception flags and no
 *         flag of the library's: the answers do not depend on the host's
 *         rounding, precision, flush-to-zero or denormals-are-zero, and no
 *         exception of the library's reaches the host. Double arguments that
 *         are only rounded are moved to integer registers as bits, so no
 *         arithmetic sees them. A host that left an x87 exception pending
 *         unmasked gets it back pending; the library runs with it cleared.
 *         A host already under the library's x87 control word has it read
 *         and compared, not loaded, and its x87 state given back only when
 *         the library left flags other than its own; the MXCSR is always
 *         saved, set and loaded back (cheaper here than comparing it).
 *   CONSTANT rows convert their operation's number (channels/answers.h),
 *         a small whole number, into XMM0: exact, so it raises nothing and
 *         reads neither MXCSR nor x87; no argument is read.
 *   An FPU row whose channel is a rounded double answers "no value" the
 *         CONSTANT way, before any of the above, when the double names no
 *         channel (beyond 2^63 in magnitude, infinite or not a number).
 *   PLAIN rows answer integers and addresses and touch no floating-point
 *         state: a rounded double channel is moved as bits, which raises
 *         nothing. They jump to their form, which returns to the host;
 *         one that answers an integer or a text its operation always
 *         answers (channels/answers.h) puts it or the text's address in
 *         RAX and returns; PSAD stores sad's number in its cell as an
 *         integer word and answers the cell's address the same way.
 */

#include "channels/answers.h"
#include "parameter_lists.h"
#include "glue_answers.inc"

/* What each row's operation answers, if always the same (glue_answers.inc). */
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    entry_routine name, form, parameters, result, floating_point, ANSWER_##operation, \
        TEXT_ANSWER_##operation, CELL_ANSWER_##operation, ANSWER_BITS_##operation, operation

/* 64-bit significand, round to nearest (halves to even), all exceptions
 * masked. */
#define LIBRARY_CONTROL_WORD 0x037f
/* Round to nearest, all exceptions masked, no flush-to-zero, denormals
 * taken as they are, no flags. */
#define LIBRARY_MXCSR 0x1f80

/* Frame below the aligned stack pointer. An x87 environment is 28 bytes:
 * control word at 0, status word at 4. */
#define HOST_CW      0
#define HOST_SW      2
#define OWN_CW       4
#define EXIT_SW      6
#define HOST_MXCSR   8
#define OWN_MXCSR    12
#define SCRATCH_ENV  16
#define FRAME_SIZE   48


    .text

/* Arguments from where the host puts them to where the form takes them:
 * a rounded double (R) arrives in an XMM register and is taken as its bits
 * (double_bits) in the next integer register. */
.macro arguments_NONE
.endm
.macro arguments_I
.endm
.macro arguments_I_I
.endm
.macro arguments_I_D
.endm
.macro arguments_I_P
.endm
.macro arguments_I_F
.endm
.macro arguments_R
    movq %xmm0, %rdi
.endm
.macro arguments_R_D
    movq %xmm0, %rdi
    movapd %xmm1, %xmm0
.endm
.macro arguments_R_R
    movq %xmm0, %rdi
    movq %xmm1, %rsi
.endm

#include "glue_x87.inc"

/* The host's x87 state first, then its MXCSR, set to the library's. Uses
 * RAX and RCX only, so the arguments stay where they are. */
.macro enter_library_fpu
    enter_library_x87 %rsp
    stmxcsr HOST_MXCSR(%rsp)
    movl $LIBRARY_MXCSR, OWN_MXCSR(%rsp)
    ldmxcsr OWN_MXCSR(%rsp)
.endm

/* The host's MXCSR back whole, its flags with it and none of the
 * library's; then its x87 state. RAX and XMM0, the result, are kept. */
.macro leave_library_fpu
    ldmxcsr HOST_MXCSR(%rsp)
    leave_library_x87 %rsp
.endm

/* The short way in, for a host under the library's x87 control word:
 * nothing is loaded into the x87. The MXCSR is saved and the library's
 * loaded whatever the host's was: comparing the saved word stalls on the
 * store of STMXCSR for longer than the load takes. Jumps to \otherwise,
 * the way in above, when the control word differs. Uses no register. */
.macro enter_library_fpu_quickly otherwise
    enter_library_x87_quickly %rsp, \otherwise
    stmxcsr HOST_MXCSR(%rsp)
    movl $LIBRARY_MXCSR, OWN_MXCSR(%rsp)
    ldmxcsr OWN_MXCSR(%rsp)
.endm

/* Its way out: the host's MXCSR back whole, which drops any flag of the
 * library's (loading it costs far less than reading it to see whether
 * that is needed); then the x87, jumping to \otherwise, the way out
 * above, when the library left exception flags other than the host's.
 * Uses ECX only. */
.macro leave_library_fpu_quickly otherwise
    ldmxcsr HOST_MXCSR(%rsp)
    leave_library_x87_quickly %rsp, \otherwise
.endm

.macro convert_answer_DOUBLE answer
    movl $\answer, %eax
    cvtsi2sdl %eax, %xmm0
.endm
.macro convert_answer_SINGLE answer
    movl $\answer, %eax
    cvtsi2ssl %eax, %xmm0
.endm

/* The no-channel way of an FPU row that reads the channel a double
 * rounds to (eadouble): a double beyond 2^63 in magnitude, infinite or not
 * a number has no nearest 64-bit integer, so there is no channel to read
 * and the answer is "no value", as the form would give. The test is on the
 * bits (shifted left once, so that the sign drops out) and raises nothing;
 * the answer is converted like a CONSTANT row's. Every other double,
 * 2^63 itself included, goes on to the form. Uses RAX and RCX. */
#define NO_CHANNEL_BELOW_TWICE 0x87c0000000000000  /* bits of 2^63, shifted left once */
.macro no_channel_answer
    movq %xmm0, %rax
    addq %rax, %rax
    movabsq $NO_CHANNEL_BELOW_TWICE, %rcx
    cmpq %rcx, %rax
    jbe 1f
    convert_answer_DOUBLE NO_VALUE_NUMBER
    ret
1:
.endm

.macro entry_routine name, form, parameters, result, floating_point, answer, text, cell, bits, operation
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    .ifc \floating_point,CONSTANT
    convert_answer_\result \answer
    ret
    .else
    .ifc \floating_point,PLAIN
    choose_answered_at_once \floating_point, \result, \answer, \text, \cell, \operation
    .if answered_at_once == ANSWERED_BY_NUMBER
    movl $\answer, %eax
    ret
    .elseif answered_at_once == ANSWERED_BY_TEXT
    leaq \text(%rip), %rax
    ret
    .elseif answered_at_once == ANSWERED_BY_CELL
    leaq \cell(%rip), %rax
    movabsq $\bits, %rcx
    movq %rcx, (%rax)
    ret
    .else
    arguments_\parameters
    jmp \form
    .endif
    .else
    .ifc \parameters,R
    no_channel_answer
    .endif
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $FRAME_SIZE, %rsp
    andq $-16, %rsp
    arguments_\parameters
    enter_library_fpu_quickly 5f
    call \form
    leave_library_fpu_quickly 6f
9:  .cfi_remember_state
    leave
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_restore_state
5:  enter_library_fpu
    call \form
6:  leave_library_fpu
    jmp 9b
    .endif
    .endif
    .cfi_endproc
    .size \name, .-\name
.endm

#include "exports.def"

    .section .note.GNU-stack,"",@progbits
