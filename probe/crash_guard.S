/* Frame-based crash guard; see plugin_call.h. Its handler
 * (vsm_crash_guard_handler, plugin_call.cpp) hands every exception the called
 * code did not handle itself to the crash path, which never returns; so this
 * frame needs no recovery point. */
#if defined(__x86_64__)

    .text
    .globl CallWithCrashGuard
    .def CallWithCrashGuard; .scl 2; .type 32; .endef
    .seh_proc CallWithCrashGuard
CallWithCrashGuard:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    subq $32, %rsp
    .seh_stackalloc 32
    .seh_endprologue
    .seh_handler vsm_crash_guard_handler, @except
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    nop
    movq %rbp, %rsp
    popq %rbp
    retq
    .seh_endproc

#elif defined(__i386__)

/* An exception registration record on the stack, {next, handler}, chained
 * through fs:[0] for the length of the call. */
    .text
    .globl _CallWithCrashGuard
    .def _CallWithCrashGuard; .scl 2; .type 32; .endef
_CallWithCrashGuard:
    pushl %ebp
    movl %esp, %ebp
    pushl $_vsm_crash_guard_handler
    pushl %fs:0
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
    movl (%esp), %ecx
    movl %ecx, %fs:0
    movl %ebp, %esp
    popl %ebp
    ret

#endif
