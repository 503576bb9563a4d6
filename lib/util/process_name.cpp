/*
 * Reads the first line of the kernel's comm file for a process, without its line feed; any failure
 * leaves the name empty.
 */
#include "process_name.h"

#include <stdio.h>
#include <string.h>

std::string process_name(pid_t pid)
{
    std::string name;
    if (FILE *in = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
        char line[64] = "";
        if (fgets(line, sizeof line, in) != nullptr)
            name = std::string(line, strcspn(line, "\n"));
        fclose(in);
    }
    return name;
}
