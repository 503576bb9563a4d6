/*
 * Snapshots the open descriptor numbers for tests to compare around a reading.
 */
#include "open_descriptors.h"

#include <dirent.h>
#include <stdlib.h>

std::set<int> open_descriptors()
{
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        abort();
    // The scan's own descriptor is listed too.
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        // atoi would turn "." and ".." into 0.
        if (entry->d_name[0] == '.')
            continue;
        int fd = atoi(entry->d_name);
        if (fd != own)
            fds.insert(fd);
    }
    closedir(dir);
    return fds;
}
