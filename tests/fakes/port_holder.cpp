/*
 * Finds who holds a TCP port by reading the kernel's socket tables under /proc/net and then
 * scanning each /proc/<pid>/fd for a link to the matching socket inode. sockets_on lists the
 * candidate sockets, owners_of maps one inode to pids, and command_line renders each pid.
 * port_holder reports on the first socket only, and listeners are sorted to the front. Tables or
 * directories that cannot be opened are skipped.
 */
#include "fakes/port_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ombrix::testing {

namespace {

struct Socket {
    std::string inode;
    bool listening = false;
};

// The sockets bound to `port` on any address, IPv4 and IPv6; listening ones first.
std::vector<Socket> sockets_on(int port) {
    std::vector<Socket> found;
    // The IPv4 and IPv6 tables are read in turn; a table that cannot be opened leaves the stream
    // failed, so its loop reads nothing.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The local column is "ADDR:PORT" in hex, so the port follows the last colon:
            // "0100007F:B9FB" gives 0xB9FB = 47611.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
            if (inode == "0") continue;  // TIME_WAIT and the like: owned by nobody, and no bar to binding
            // State "0A" is TCP_LISTEN; listeners go to the front because port_holder looks only
            // at front(), so it names the server rather than a client connection.
            Socket socket{inode, state == "0A"};
            if (socket.listening) found.insert(found.begin(), socket);
            else found.push_back(socket);
        }
    }
    return found;
}

std::string command_line(const std::string& pid) {
    // cmdline holds the arguments separated and ended by NUL bytes; trailing NULs are dropped and
    // inner ones become spaces. A line longer than 160 characters is cut to 157 plus "...",
    // exactly 160.
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    if (text.size() > 160) text = text.substr(0, 157) + "...";
    return text;
}

// The processes with a descriptor on socket `inode`.
std::set<std::string> owners_of(const std::string& inode) {
    std::set<std::string> pids;
    const std::string wanted = "socket:[" + inode + "]";
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        // Only all-digit names under /proc are processes; ".", ".." and the other entries are
        // skipped.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string fd_dir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        // Fd directories of other users' processes usually cannot be opened, which is why pids can
        // come back empty.
        if (fds == nullptr) continue;
        while (const dirent* fd = ::readdir(fds)) {
            char target[64];
            // readlink does not NUL-terminate, so the returned length builds the string, with one
            // byte of the 64 left spare; the first matching descriptor is enough to count the
            // process.
            const auto length = ::readlink((fd_dir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == wanted) {
                pids.insert(pid);
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return pids;
}

}  // namespace

std::string port_holder(int port) {
    const auto sockets = sockets_on(port);
    if (sockets.empty()) return "a socket not in /proc/net/tcp (another network namespace?)";
    const Socket& socket = sockets.front();
    const auto pids = owners_of(socket.inode);
    const std::string kind = socket.listening ? "" : " (a connection, not a listener)";
    if (pids.empty()) return "a process this user cannot see, socket inode " + socket.inode + kind;
    std::string text;
    for (const auto& pid : pids) {
        if (!text.empty()) text += ", ";
        text += "pid " + pid + " (" + command_line(pid) + ")";
    }
    return text + kind;
}

std::string port_taken_message(int port) {
    return "loopback port " + std::to_string(port) + " is taken by " + port_holder(port) +
           "; this test needs it free (stop that process, or wait for it)";
}

}  // namespace ombrix::testing
