/* Preloaded into the host program: the first unshare() call, which comes
 * after the device given with --port has been checked and before the door
 * mounts it, first swaps what stands at SWAP_PATH: the bind mount there is
 * taken away and SWAP_WITH is bind-mounted in its place. The test runs the
 * program in a private mount namespace of its own, so nothing outside
 * changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

static int already_there(const char *path, const char *with)
{
    struct stat a, b;
    return stat(path, &a) == 0 && stat(with, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int unshare(int flags)
{
    const char *path = getenv("SWAP_PATH");
    const char *with = getenv("SWAP_WITH");
    /* The trial namespace of a forked child may have done it already. */
    if (path != NULL && with != NULL && !already_there(path, with)) {
        if (umount2(path, MNT_DETACH) != 0 || mount(with, path, NULL, MS_BIND, NULL) != 0)
            perror("swap_before_door");
        else
            fprintf(stderr, "swap_before_door: %s now stands at %s\n", with, path);
    }
    int (*real_unshare)(int) = (int (*)(int))dlsym(RTLD_NEXT, "unshare");
    return real_unshare(flags);
}
