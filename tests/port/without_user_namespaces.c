/* without_user_namespaces COMMAND [ARG...]: runs COMMAND where making a user
 * namespace fails with EPERM, as on systems that allow normal users none
 * (unshare and clone with CLONE_NEWUSER are refused by a seccomp filter, for
 * 32-bit and 64-bit programs alike). Everything else works as before. */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

/* System call numbers of both ABIs, whichever this program is built for. */
enum { I386_CLONE = 120, I386_UNSHARE = 310, X86_64_CLONE = 56, X86_64_UNSHARE = 272 };

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define JUMP_IF(value, skip_if_true, skip_if_false) \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (value), (skip_if_true), (skip_if_false))
#define RETURN(action) BPF_STMT(BPF_RET | BPF_K, (action))

/* Jumps count the instructions skipped. The first argument's low word holds
 * the namespace flags of both calls. */
static struct sock_filter refuse_user_namespaces[] = {
    LOAD(arch),
    JUMP_IF(AUDIT_ARCH_I386, 0, 3),
    LOAD(nr),
    JUMP_IF(I386_UNSHARE, 5, 0),
    JUMP_IF(I386_CLONE, 4, 7),
    JUMP_IF(AUDIT_ARCH_X86_64, 0, 6),
    LOAD(nr),
    JUMP_IF(X86_64_UNSHARE, 1, 0),
    JUMP_IF(X86_64_CLONE, 0, 3),
    LOAD(args[0]),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 0, 1),
    RETURN(SECCOMP_RET_ERRNO | EPERM),
    RETURN(SECCOMP_RET_ALLOW),
};

int main(int argc, char **argv)
{
    struct sock_fprog program = {sizeof refuse_user_namespaces / sizeof refuse_user_namespaces[0],
                                 refuse_user_namespaces};
    if (argc < 2) {
        fprintf(stderr, "usage: without_user_namespaces COMMAND [ARG...]\n");
        return 2;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        fprintf(stderr, "without_user_namespaces: %s\n", strerror(errno));
        return 125;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "without_user_namespaces: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
