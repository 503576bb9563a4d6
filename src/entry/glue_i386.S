/* Calling-convention glue for i386: one routine per row of exports.def.
 *
 * Contract of every routine:
 *   in    arguments where the row's convention puts its parameters (EAX,
 *         EDX, or the stack from offset 4 above the return address); no
 *         other register is read.
 *   out   INT32, TEXT and CELL in EAX with the x87 stack empty; DOUBLE and
 *         SINGLE in ST(0), the only value on the x87 stack. The routine
 *         removes its stack arguments: the sum over its parameters of the
 *         bytes of each kind (parameter_lists.h), in its one ret.
 *   keeps EBX, ESI, EDI, EBP. Works at any 4-byte stack alignment: the frame
 *         is aligned to 16 bytes before the form is called.
 *   FPU   rows run under the library's own x87 control word and give the
 *         host back its control word and exception flags: no exception of
 *         the library's reaches the host, and a double argument is never
 *         loaded onto the x87 stack before that (arguments are copied as
 *         integer words). A host already under the library's control word
 *         costs two status word reads and a control word read; another
 *         word is loaded and given back; the whole environment is saved
 *         and restored only when the host left an exception pending
 *         unmasked, or when the library raised a flag the host had not and
 *         the host had flags of its own.
 *   CONSTANT rows load their operation's number (channels/answers.h) as a
 *         16-bit integer, which is exact, raises nothing and reads no
 *         rounding or precision setting, and return. They run as FPU rows
 *         instead when the host's control word unmasks an exception: one
 *         may be pending, and the load would trap. (The control word is
 *         read, not the status word, which costs several times as much.)
 *         A host that left all eight x87 registers in use, against both
 *         conventions, gets the indefinite NaN that the masked overflow
 *         answers, and the overflow's invalid-operation and stack-fault
 *         flags and C1 are cleared; those the host had set already go with
 *         them (telling them apart would take the status word read).
 *   An FPU row whose channel is a rounded double answers "no value" the
 *         CONSTANT way, on the same terms, when the double names no channel
 *         (beyond 2^63 in magnitude, infinite or not a number).
 *   PLAIN rows leave the x87 to the host: their forms answer integers and
 *         addresses and execute no x87 instruction, which would trap on an
 *         exception the host left pending unmasked. A PLAIN row that answers
 *         an integer or a text its operation always answers
 *         (channels/answers.h) puts it or the text's address in EAX and
 *         returns, without a frame or a call of its form; PSAD stores
 *         sad's number in its cell as two integer words and answers the
 *         cell's address the same way.
 */

#include "channels/answers.h"
#include "parameter_lists.h"
#include "glue_answers.inc"

/* What each row's operation answers, if always the same (glue_answers.inc). */
#define ENTRY(name, form, convention, parameters, result, floating_point, operation) \
    entry_routine name, form, convention, parameters, result, floating_point, \
        I386_STACK_BYTES(convention, parameters), ANSWER_##operation, TEXT_ANSWER_##operation, \
        CELL_ANSWER_##operation, ANSWER_BITS_##operation, operation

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


    .text

.macro copy_words from, to, count
    .set word_offset, 0
    .rept \count
    movl \from+word_offset(%ebp), %ecx
    movl %ecx, \to+word_offset(%esp)
    .set word_offset, word_offset+4
    .endr
.endm

/* The arguments, copied into C order (channel first) at OUTGOING. Stack
 * offset 4 is 8(%ebp) once EBP is pushed. */
.macro arguments_NATIVE_NONE
.endm
.macro arguments_NATIVE_I
    movl %eax, OUTGOING(%esp)
.endm
.macro arguments_NATIVE_I_I
    movl %eax, OUTGOING(%esp)
    movl %edx, OUTGOING+4(%esp)
.endm
.macro arguments_NATIVE_I_P
    arguments_NATIVE_I_I
.endm
.macro arguments_NATIVE_I_D
    movl %eax, OUTGOING(%esp)
    copy_words 8, OUTGOING+4, 2
.endm
.macro arguments_NATIVE_R
    copy_words 8, OUTGOING, 2
.endm
/* The channel lies deeper than the value: swap them into C order. */
.macro arguments_NATIVE_R_D
    copy_words 16, OUTGOING, 2
    copy_words 8, OUTGOING+8, 2
.endm
.macro arguments_NATIVE_R_R
    arguments_NATIVE_R_D
.endm
/* stdcall lays its arguments out as C does: copied word for word. */
.macro arguments_STD bytes
    copy_words 8, OUTGOING, \bytes/4
.endm

#include "glue_x87.inc"

/* Rounds ST(0) to the result's format, so that the host gets exactly a
 * double or a single whatever the form left in the register. */
.macro narrow_INT32
.endm
.macro narrow_TEXT
.endm
.macro narrow_CELL
.endm
.macro narrow_DOUBLE
    fstpl OUTGOING(%esp)
    fldl OUTGOING(%esp)
.endm
.macro narrow_SINGLE
    fstps OUTGOING(%esp)
    flds OUTGOING(%esp)
.endm

.macro return_removing removed
    .if \removed
    ret $\removed
    .else
    ret
    .endif
.endm

/* After a constant's load over a host that left all eight x87 registers in
 * use: the masked overflow answered the indefinite NaN, as the form's load
 * does under the library's control word, and set the invalid-operation and
 * stack-fault flags and C1. They are cleared again, which gives the status
 * word of the FPU way for a host that had none of them set; a host's own
 * are cleared with them (keeping them would take a status word read on
 * every call, several times the cost of the call). \pushed is the bytes
 * the routine has on the stack. */
#define STATUS_C1 0x0200
.macro undo_full_stack_overflow removed, pushed
    subl $28, %esp
    .cfi_adjust_cfa_offset 28
    fnstenv (%esp)
    andw $~(STATUS_INVALID | STATUS_STACK_FAULT | STATUS_C1), 4(%esp)
    fldenv (%esp)
    addl $28+\pushed, %esp
    .cfi_adjust_cfa_offset -(28+\pushed)
    return_removing \removed
    .cfi_adjust_cfa_offset \pushed
.endm

/* A CONSTANT row's answer, or on to the FPU way that follows. Two words on
 * the stack: the answer, and the host's control word (apart, since a store
 * of the control word into the answer's word would stall its load). EAX,
 * ECX and EDX are left to the arguments. */
.macro constant_answer removed, answer
    pushl $\answer
    .cfi_adjust_cfa_offset 4
    subl $4, %esp
    .cfi_adjust_cfa_offset 4
    fnstcw (%esp)
    cmpb $ALL_MASKED, (%esp)
    jne 8f
    filds 4(%esp)
    fucomi %st(0), %st(0)
    jp 7f
    .cfi_remember_state
    addl $8, %esp
    .cfi_adjust_cfa_offset -8
    return_removing \removed
    .cfi_restore_state
7:  undo_full_stack_overflow \removed, 8
8:  addl $8, %esp
    .cfi_adjust_cfa_offset -8
.endm

/* The no-channel way of an FPU row that reads the channel a double rounds
 * to (eadouble), or on to the FPU way that follows. The double lies at
 * 4(%esp) in both conventions, its high word at 8(%esp); beyond
 * 0x43e00000:00000000 once the sign is dropped (doubled, 0x87c00000:0), it
 * is beyond 2^63 in magnitude, infinite or not a number, and has no nearest
 * 64-bit integer (2^63 itself and -2^63 go the FPU way, whose form decides).
 * The answer is loaded as a CONSTANT row's, under a control word that masks
 * every exception only. The argument's words, which the routine owns, hold
 * the answer (low) and the host's control word (high, kept in EAX and put
 * back before the FPU way when the control word unmasks an exception). Uses
 * EAX and ECX, which carry no argument here. */
#define NO_CHANNEL_HIGH_WORD_DOUBLED 0x87c00000
.macro no_channel_answer removed
    movl 8(%esp), %eax
    leal (%eax,%eax), %ecx
    cmpl $NO_CHANNEL_HIGH_WORD_DOUBLED, %ecx
    ja 4f
    jb 3f
    cmpl $0, 4(%esp)
    je 3f
4:  fnstcw 8(%esp)
    cmpb $ALL_MASKED, 8(%esp)
    jne 2f
    movw $NO_VALUE_NUMBER, 4(%esp)
    filds 4(%esp)
    fucomi %st(0), %st(0)
    jp 1f
    return_removing \removed
1:  undo_full_stack_overflow \removed, 0
2:  movl %eax, 8(%esp)
3:
.endm

/* The address of a text or a cell of the library's in EAX. The code is
 * position-independent: the call to the next instruction puts that
 * instruction's address on the stack (processors know this call and keep
 * their return predictions), and the data lies at a fixed distance from
 * it. */
.macro data_address data
    call 3f
3:  .cfi_adjust_cfa_offset 4
    popl %eax
    .cfi_adjust_cfa_offset -4
    addl $_GLOBAL_OFFSET_TABLE_+(.-3b), %eax
    leal \data@GOTOFF(%eax), %eax
.endm

.macro entry_routine name, form, convention, parameters, result, floating_point, removed, answer, text, cell, bits, operation
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    choose_answered_at_once \floating_point, \result, \answer, \text, \cell, \operation
    .if answered_at_once == ANSWERED_BY_NUMBER
    movl $\answer, %eax
    return_removing \removed
    .elseif answered_at_once == ANSWERED_BY_TEXT
    data_address \text
    return_removing \removed
    .elseif answered_at_once == ANSWERED_BY_CELL
    data_address \cell
    movl $(\bits & 0xffffffff), (%eax)
    movl $(\bits >> 32), 4(%eax)
    return_removing \removed
    .else
    .ifc \floating_point,CONSTANT
    constant_answer \removed, \answer
    .endif
    .ifc \floating_point,FPU
    .ifc \parameters,R
    no_channel_answer \removed
    .endif
    .endif
    pushl %ebp
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebp, 0
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    subl $FRAME_SIZE, %esp
    andl $-16, %esp
    .ifc \convention,STD
    arguments_STD \removed
    .else
    arguments_NATIVE_\parameters
    .endif
    .ifc \floating_point,PLAIN
    call \form
    .else
    enter_library_x87_quickly %esp, 5f
    call \form
    narrow_\result
    leave_library_x87_quickly %esp, 6f
    .endif
9:  .cfi_remember_state
    leave
    .cfi_def_cfa %esp, 4
    .cfi_restore %ebp
    return_removing \removed
    .cfi_restore_state
    .ifnc \floating_point,PLAIN
5:  enter_library_x87 %esp
    call \form
    narrow_\result
6:  leave_library_x87 %esp
    jmp 9b
    .endif
    .endif
    .cfi_endproc
    .size \name, .-\name
.endm

#include "exports.def"

    .section .note.GNU-stack,"",@progbits
