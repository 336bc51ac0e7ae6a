#pragma once

#include <string>
#include <vector>

// The confinement of a decoding worker and of every process it starts (Ghostscript): on the file
// system by Landlock where the kernel has it, and by a seccomp filter on the system calls that
// reach other programs (new network sockets, connections to named sockets, io_uring, tracing).
// Entered once, after everything that the worker loads lazily has been loaded; there is no way
// back out.
namespace Sandbox {
struct Rules
{
    // read, write, create and remove files and folders beneath it; nothing else
    std::string privateFolder;
    // folders (and single files) whose files may be read
    std::vector<std::string> readable;
    // programs that may be started (and their loader); also readable
    std::vector<std::string> executable;
    // device files that may be read and written, without their ioctls (/dev/null)
    std::vector<std::string> devices;
};

// The Landlock ABI of the running kernel; 0 where it has none or has it turned off.
int landlockAbi();

// Confines this process as the rules say. Returns the description of what was confined, for the
// worker's log line; a part that the kernel lacks is named as missing, and the rest holds.
std::string enter(const Rules &rules);
} // namespace Sandbox
