#include "port_holder.h"

#include "util/process_name.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <unistd.h>

namespace {

constexpr unsigned LISTENING = 0x0A;  // TCP_LISTEN in /proc/net/tcp's "st"

// The inodes of the sockets in TABLE (/proc/net/tcp or tcp6) listening on
// PORT at ADDRESS (as the table writes it; empty: at any) or at ANY, the
// table's every-address.
void listeners(const char *table, const std::string &address, const std::string &any, int port,
               std::set<std::string> *inodes)
{
    FILE *in = fopen(table, "r");
    if (in == nullptr)
        return;
    char line[512];
    fgets(line, sizeof line, in);  // the heading
    while (fgets(line, sizeof line, in) != nullptr) {
        char local[64], remote[64], inode[32];
        unsigned local_port = 0, state = 0;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (sscanf(line, " %*s %63[0-9A-Fa-f]:%x %63s %x %*s %*s %*s %*s %*s %31s", local, &local_port, remote,
                   &state, inode) != 5)
            continue;
        if (state == LISTENING && static_cast<int>(local_port) == port && 
            (address.empty() || local == address || local == any))
            inodes->insert(std::string("socket:[") + inode + "]");
    }
    fclose(in);
}

bool all_digits(const char *text)
{
    for (; *text != '\0'; text++)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

}  // namespace

std::string port_holder(const std::string &host, int port)
{
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return "";
    // The table writes the address as the 32-bit number in host order, in hex.
    char v4[16];
    snprintf(v4, sizeof v4, "%08X", address.s_addr);
    std::set<std::string> inodes;
    // On every address, any listener on the port stands in the way.
    bool everywhere = address.s_addr == htonl(INADDR_ANY);
    listeners("/proc/net/tcp", everywhere ? "" : v4, "00000000", port, &inodes);
    // A socket on every IPv6 address takes the IPv4 ones too.
    listeners("/proc/net/tcp6", "-", "00000000000000000000000000000000", port, &inodes);
    if (inodes.empty())
        return "";
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return "";
    std::string found;
    while (const dirent *entry = readdir(proc)) {
        if (!all_digits(entry->d_name) || !found.empty())
            continue;
        std::string folder = std::string("/proc/") + entry->d_name + "/fd";
        DIR *fds = opendir(folder.c_str());
        if (fds == nullptr)
            continue;
        while (const dirent *fd = readdir(fds)) {
            char target[64];
            ssize_t length = readlink((folder + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            target[length] = '\0';
            if (inodes.count(target) > 0) {
                std::string name = process_name(static_cast<pid_t>(atol(entry->d_name)));
                found = (name.empty() ? "?" : name) + " (pid " + entry->d_name + ")";
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}
