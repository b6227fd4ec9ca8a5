/* Frame-based exception guard; see seh_guard.h. */
#if defined(__x86_64__)

/* The handler is vsm_guard_handler (seh_guard.cpp). On an exception it
 * unwinds to this frame with RtlUnwindEx, which resumes at
 * vsm_guard_recovery with rax = 1 and rsp as it was after the prologue; the
 * unwind restores the non-volatile registers from the frames it removes. */
    .text
    .globl CallWithSehGuard
    .globl vsm_guard_recovery
    .def CallWithSehGuard; .scl 2; .type 32; .endef
    .seh_proc CallWithSehGuard
CallWithSehGuard:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    subq $32, %rsp
    .seh_stackalloc 32
    .seh_endprologue
    .seh_handler vsm_guard_handler, @except
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    nop
    xorl %eax, %eax
    jmp 1f
vsm_guard_recovery:
    movl $1, %eax
1:
    movq %rbp, %rsp
    popq %rbp
    retq
    .seh_endproc

#elif defined(__i386__)

/* An exception registration record on the stack, as the system chains them
 * through fs:[0]: {next, handler, saved ebp}. The handler (seh_guard.cpp)
 * unwinds the records above it and resumes at _vsm_guard_recovery with esp
 * pointing at the record, as __except does: it never returns to the
 * exception dispatcher. */
    .text
    .globl _CallWithSehGuard
    .globl _vsm_guard_recovery
    .def _CallWithSehGuard; .scl 2; .type 32; .endef
_CallWithSehGuard:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    pushl $_vsm_guard_handler
    pushl %fs:0
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
    xorl %eax, %eax
    jmp 1f
_vsm_guard_recovery:
    movl $1, %eax
1:
    movl (%esp), %ecx
    movl %ecx, %fs:0
    /* The called code may have left ebx, esi and edi changed: restore ours. */
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

/* RtlUnwind may change ebx, esi and edi; keep them for the C caller. */
    .globl _vsm_unwind_to
    .def _vsm_unwind_to; .scl 2; .type 32; .endef
_vsm_unwind_to:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl $0
    pushl 12(%ebp)
    pushl $0
    pushl 8(%ebp)
    call _RtlUnwind@16
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

/* Continues in the guard's frame: esp at its record, ebp as it was saved. */
    .globl _vsm_resume_guard
    .def _vsm_resume_guard; .scl 2; .type 32; .endef
_vsm_resume_guard:
    movl 4(%esp), %eax
    movl 8(%eax), %ebp
    movl %eax, %esp
    jmp _vsm_guard_recovery

#endif
