/* host_call_run(struct host_call *call), C convention.
 *
 * Sets up the machine as a host would for one call (values left on the x87
 * stack, x87 control word and pending flags, stack at the chosen
 * alignment, stack words pushed last to first, EAX/EDX/ECX as given,
 * known values in EBX/ESI/EDI/EBP), calls the entry point, and records
 * everything the call left behind. It recovers its own stack from a saved
 * copy, so a callee that removes the wrong number of bytes or breaks a
 * callee-saved register is reported, not fatal.
 */

#define ENTRY_PTR      0
#define IN_EAX         4
#define IN_EDX         8
#define IN_ECX         12
#define STACK_WORDS    16
#define STACK          20
#define MISALIGN       52
#define CONTROL_WORD   56
#define PENDING_FLAGS  58
#define RESULT_EAX     60
#define BYTES_REMOVED  64
#define OUT_EBX        68
#define OUT_ESI        72
#define OUT_EDI        76
#define OUT_EBP        80
#define ENV_AFTER      84
#define ST0            112
#define ENTRY_ESP      124
#define X87_VALUES     128

/* State of the call in flight: the trampoline's ESP, the call, the ESP at the
 * call instruction and the caller's own control word. */
#define SAVED_ESP      0
#define CURRENT        4
#define PRECALL_ESP    8
#define OWN_CW         12

    .text

.macro load_state reg
    call 9f
9:  popl \reg
    addl $_GLOBAL_OFFSET_TABLE_+[.-9b], \reg
    leal hostcall_state@GOTOFF(\reg), \reg
.endm

    .globl host_call_run
    .type host_call_run, @function
    .p2align 4
host_call_run:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    load_state %ecx
    movl %esp, SAVED_ESP(%ecx)
    movl %eax, CURRENT(%ecx)
    fnstcw OWN_CW(%ecx)

    /* Values the host leaves on the x87 stack, before its flags are set. */
    movl X87_VALUES(%eax), %edx
5:  testl %edx, %edx
    jz 6f
    fld1
    decl %edx
    jmp 5b
6:
    /* The host's x87 state: its control word and pending flags. */
    subl $28, %esp
    fnstenv (%esp)
    movw CONTROL_WORD(%eax), %dx
    movw %dx, (%esp)
    movw 4(%esp), %dx
    andw $0xffc0, %dx
    orw PENDING_FLAGS(%eax), %dx
    movw %dx, 4(%esp)
    fldenv (%esp)
    addl $28, %esp

    /* Stack at the chosen alignment, arguments pushed last to first. */
    andl $-16, %esp
    subl MISALIGN(%eax), %esp
    movl STACK_WORDS(%eax), %edx
1:  testl %edx, %edx
    jz 2f
    pushl STACK-4(%eax,%edx,4)
    decl %edx
    jmp 1b
2:  leal -4(%esp), %edx
    movl %edx, ENTRY_ESP(%eax)
    movl %esp, PRECALL_ESP(%ecx)

    movl $0xB1B2B3B4, %ebx
    movl $0x5151A5A5, %esi
    movl $0xD1D2D3D4, %edi
    movl %eax, %ebp
    movl IN_ECX(%ebp), %ecx
    movl IN_EDX(%ebp), %edx
    movl IN_EAX(%ebp), %eax
    call *ENTRY_PTR(%ebp)

    load_state %ecx
    movl CURRENT(%ecx), %edx
    movl %eax, RESULT_EAX(%edx)
    movl %ebx, OUT_EBX(%edx)
    movl %esi, OUT_ESI(%edx)
    movl %edi, OUT_EDI(%edx)
    movl %ebp, OUT_EBP(%edx)
    movl %esp, %eax
    subl PRECALL_ESP(%ecx), %eax
    movl %eax, BYTES_REMOVED(%edx)
    /* FNSTENV masks every exception, so storing an empty ST(0) is harmless. */
    fnstenv ENV_AFTER(%edx)
    fstpt ST0(%edx)
    fninit
    fldcw OWN_CW(%ecx)

    movl SAVED_ESP(%ecx), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size host_call_run, .-host_call_run

    .local hostcall_state
    .comm hostcall_state, 16, 4

    .section .note.GNU-stack,"",@progbits
