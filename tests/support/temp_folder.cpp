#include "support/temp_folder.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

temp_folder::temp_folder(const char *name)
{
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr)
        path_ = pattern;
}

temp_folder::~temp_folder() { remove(); }

namespace {

int remove_one(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path) == 0 ? 0 : -1; }

}  // namespace

bool temp_folder::remove()
{
    if (path_.empty())
        return true;
    // Depth first, so that a folder is empty when its turn comes; links are
    // removed, not followed.
    bool removed = nftw(path_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS) == 0;
    if (removed)
        path_.clear();
    return removed;
}
