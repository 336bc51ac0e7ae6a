#include "sandbox.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The kernel's Landlock interface, written out here: the system's header predates the rights of
// the later ABI versions (network rules, ioctl on devices, scopes).
namespace Landlock {
constexpr uint32_t CreateRulesetVersion = 1u << 0;
constexpr int RulePathBeneath = 1;

constexpr uint64_t Execute = 1ull << 0;
constexpr uint64_t WriteFile = 1ull << 1;
constexpr uint64_t ReadFile = 1ull << 2;
constexpr uint64_t ReadDir = 1ull << 3;
constexpr uint64_t RemoveDir = 1ull << 4;
constexpr uint64_t RemoveFile = 1ull << 5;
constexpr uint64_t MakeChar = 1ull << 6;
constexpr uint64_t MakeDir = 1ull << 7;
constexpr uint64_t MakeReg = 1ull << 8;
constexpr uint64_t MakeSock = 1ull << 9;
constexpr uint64_t MakeFifo = 1ull << 10;
constexpr uint64_t MakeBlock = 1ull << 11;
constexpr uint64_t MakeSym = 1ull << 12;
constexpr uint64_t Refer = 1ull << 13; // ABI 2
constexpr uint64_t Truncate = 1ull << 14; // ABI 3
constexpr uint64_t IoctlDev = 1ull << 15; // ABI 5

constexpr uint64_t NetBindTcp = 1ull << 0; // ABI 4
constexpr uint64_t NetConnectTcp = 1ull << 1;

constexpr uint64_t ScopeAbstractUnixSocket = 1ull << 0; // ABI 6
constexpr uint64_t ScopeSignal = 1ull << 1;

// the rights that a rule on a file (not a folder) may carry
constexpr uint64_t FileRights = Execute | WriteFile | ReadFile | Truncate | IoctlDev;

struct RulesetAttr
{
    uint64_t handledAccessFs = 0;
    uint64_t handledAccessNet = 0; // ABI 4
    uint64_t scoped = 0; // ABI 6
};

struct __attribute__((packed)) PathBeneathAttr
{
    uint64_t allowedAccess = 0;
    int32_t parentFd = -1;
};

#ifdef SYS_landlock_create_ruleset
constexpr long CreateRulesetCall = SYS_landlock_create_ruleset;
constexpr long AddRuleCall = SYS_landlock_add_rule;
constexpr long RestrictSelfCall = SYS_landlock_restrict_self;
#else
// the same number on every architecture
constexpr long CreateRulesetCall = 444;
constexpr long AddRuleCall = 445;
constexpr long RestrictSelfCall = 446;
#endif
} // namespace Landlock

uint64_t handledFsRights(int abi)
{
    uint64_t rights = Landlock::Execute | Landlock::WriteFile | Landlock::ReadFile | Landlock::ReadDir | Landlock::RemoveDir | Landlock::RemoveFile
        | Landlock::MakeChar | Landlock::MakeDir | Landlock::MakeReg | Landlock::MakeSock | Landlock::MakeFifo | Landlock::MakeBlock | Landlock::MakeSym;
    if (abi >= 2) {
        rights |= Landlock::Refer;
    }
    if (abi >= 3) {
        rights |= Landlock::Truncate;
    }
    if (abi >= 5) {
        rights |= Landlock::IoctlDev;
    }
    return rights;
}

// False when the path is there but the rule was refused.
bool addRule(int ruleset, const std::string &path, uint64_t rights, uint64_t handled, int &added)
{
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR || errno == EACCES; // nothing there to allow
    }
    struct stat info = {};
    if (fstat(fd, &info) != 0) {
        close(fd);
        return false;
    }
    Landlock::PathBeneathAttr rule;
    rule.allowedAccess = rights & handled;
    if (!S_ISDIR(info.st_mode)) {
        rule.allowedAccess &= Landlock::FileRights;
    }
    rule.parentFd = fd;
    const long result = syscall(Landlock::AddRuleCall, ruleset, Landlock::RulePathBeneath, &rule, 0);
    close(fd);
    if (result != 0) {
        return false;
    }
    ++added;
    return true;
}

std::string enterLandlock(const Sandbox::Rules &rules, int abi)
{
    if (abi <= 0) {
        return "no Landlock in this kernel: the file system is not confined";
    }
    Landlock::RulesetAttr attributes;
    attributes.handledAccessFs = handledFsRights(abi);
    size_t size = offsetof(Landlock::RulesetAttr, handledAccessNet);
    if (abi >= 4) {
        // no rule allows any port: no TCP socket binds or connects
        attributes.handledAccessNet = Landlock::NetBindTcp | Landlock::NetConnectTcp;
        size = offsetof(Landlock::RulesetAttr, scoped);
    }
    if (abi >= 6) {
        // abstract unix sockets and signals only within this worker and its children
        attributes.scoped = Landlock::ScopeAbstractUnixSocket | Landlock::ScopeSignal;
        size = sizeof attributes;
    }
    const int ruleset = int(syscall(Landlock::CreateRulesetCall, &attributes, size, 0));
    if (ruleset < 0) {
        return std::string("Landlock refused the ruleset (") + std::strerror(errno) + "): the file system is not confined";
    }
    const uint64_t handled = attributes.handledAccessFs;
    const uint64_t read = Landlock::ReadFile | Landlock::ReadDir;
    // no links, sockets, pipes or devices made in the folder, and nothing started from it
    const uint64_t own = read | Landlock::WriteFile | Landlock::RemoveDir | Landlock::RemoveFile | Landlock::MakeDir | Landlock::MakeReg | Landlock::Refer
        | Landlock::Truncate;
    int added = 0;
    std::string refused;
    const auto allow = [&](const std::string &path, uint64_t rights) {
        if (!addRule(ruleset, path, rights, handled, added)) {
            refused += refused.empty() ? path : ", " + path;
        }
    };
    allow(rules.privateFolder, own);
    for (const std::string &path : rules.readable) {
        allow(path, read);
    }
    for (const std::string &path : rules.executable) {
        allow(path, Landlock::Execute | Landlock::ReadFile);
    }
    for (const std::string &path : rules.devices) {
        allow(path, Landlock::ReadFile | Landlock::WriteFile);
    }
    if (syscall(Landlock::RestrictSelfCall, ruleset, 0) != 0) {
        const int error = errno;
        close(ruleset);
        return std::string("Landlock did not confine the worker (") + std::strerror(error) + "): the file system is not confined";
    }
    close(ruleset);
    std::string text = "Landlock ABI " + std::to_string(abi) + ": reads " + std::to_string(added - 1) + " places, writes only " + rules.privateFolder;
    if (!refused.empty()) {
        text += " (rules refused for " + refused + ")";
    }
    text += abi >= 4 ? ", TCP bind and connect denied" : ", no TCP rules before ABI 4";
    text += abi >= 6 ? ", abstract sockets and signals scoped" : ", no scopes before ABI 6";
    if (abi < 3) {
        text += ", truncate left to the filter";
    }
    return text;
}

// The seccomp filter, as raw BPF over struct seccomp_data.
#if defined(__x86_64__)
constexpr uint32_t AuditArch = AUDIT_ARCH_X86_64;
constexpr bool HasX32 = true;
#elif defined(__aarch64__)
constexpr uint32_t AuditArch = AUDIT_ARCH_AARCH64;
constexpr bool HasX32 = false;
#else
constexpr uint32_t AuditArch = 0; // not written for this architecture (i386's socketcall)
constexpr bool HasX32 = false;
#endif

constexpr uint32_t X32SyscallBit = 0x40000000;
constexpr uint32_t ArgLow(int n)
{
    // the low 32 bits of an argument
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return uint32_t(offsetof(seccomp_data, args) + sizeof(uint64_t) * n);
#else
    return uint32_t(offsetof(seccomp_data, args) + sizeof(uint64_t) * n + sizeof(uint32_t));
#endif
}

class FilterBuilder
{
public:
    void load(uint32_t offset) { m_code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void andWith(uint32_t mask) { m_code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask)); }
    void ret(uint32_t action) { m_code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // if the accumulator equals value, the next statement runs, else it is skipped
    void ifEqual(uint32_t value) { m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1)); }
    void ifNotEqual(uint32_t value) { m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0)); }
    void ifAtLeast(uint32_t value) { m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, value, 0, 1)); }
    // if the accumulator differs from value, the next count statements are skipped
    void unlessEqualSkip(uint32_t value, uint8_t count) { m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, count)); }
    // the call fails with the error
    void deny(long call, int error)
    {
        ifEqual(uint32_t(call));
        ret(SECCOMP_RET_ERRNO | uint32_t(error));
    }
    bool install()
    {
        sock_fprog program = {static_cast<unsigned short>(m_code.size()), m_code.data()};
        return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
    }

private:
    std::vector<sock_filter> m_code;
};

std::string enterFilter()
{
    if (AuditArch == 0) {
        return "no system call filter on this architecture";
    }
    FilterBuilder filter;
    filter.load(offsetof(seccomp_data, arch));
    filter.ifNotEqual(AuditArch);
    filter.ret(SECCOMP_RET_KILL_PROCESS); // the calls of another ABI (i386) are not looked at: none
    filter.load(offsetof(seccomp_data, nr));
    if (HasX32) {
        filter.ifAtLeast(X32SyscallBit);
        filter.ret(SECCOMP_RET_ERRNO | EPERM);
    }
    // nothing connects or listens anywhere; the program's socket is handed over ready
    filter.deny(SYS_connect, EACCES);
    filter.deny(SYS_bind, EACCES);
    filter.deny(SYS_listen, EACCES);
    // its operations would bypass this filter
    filter.deny(SYS_io_uring_setup, EPERM);
    filter.deny(SYS_io_uring_enter, EPERM);
    filter.deny(SYS_io_uring_register, EPERM);
    // by name, which Landlock before ABI 3 does not confine; ftruncate on an open file stays
    filter.deny(SYS_truncate, EACCES);
    // other processes of the user are none of the worker's business
    filter.deny(SYS_ptrace, EPERM);
    filter.deny(SYS_process_vm_readv, EPERM);
    filter.deny(SYS_process_vm_writev, EPERM);
    // no keystrokes pushed into a terminal that the worker's output may reach
    filter.unlessEqualSkip(uint32_t(SYS_ioctl), 6);
    filter.load(ArgLow(1));
    filter.ifEqual(TIOCSTI);
    filter.ret(SECCOMP_RET_ERRNO | EPERM);
    filter.ifEqual(TIOCLINUX);
    filter.ret(SECCOMP_RET_ERRNO | EPERM);
    filter.ret(SECCOMP_RET_ALLOW);
    // sockets: AF_UNIX only (socket pairs), and no datagram socket that could send to a named one
    filter.ifNotEqual(uint32_t(SYS_socket));
    filter.ret(SECCOMP_RET_ALLOW);
    filter.load(ArgLow(0));
    filter.ifNotEqual(AF_UNIX);
    filter.ret(SECCOMP_RET_ERRNO | EACCES);
    filter.load(ArgLow(1));
    filter.andWith(0xf); // the type without SOCK_CLOEXEC and SOCK_NONBLOCK
    filter.ifEqual(SOCK_DGRAM);
    filter.ret(SECCOMP_RET_ERRNO | EACCES);
    filter.ret(SECCOMP_RET_ALLOW);
    if (!filter.install()) {
        return std::string("the system call filter was refused (") + std::strerror(errno) + ")";
    }
    return "seccomp: no sockets but AF_UNIX stream pairs, no connect, bind or listen, no io_uring, truncate by name, ptrace, TIOCSTI";
}
} // namespace

int Sandbox::landlockAbi()
{
    const long abi = syscall(Landlock::CreateRulesetCall, nullptr, 0, Landlock::CreateRulesetVersion);
    return abi > 0 ? int(abi) : 0;
}

std::string Sandbox::enter(const Rules &rules)
{
    // both need it, and a started program then gains no privileges (no set-user-id)
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return std::string("not confined: no_new_privs was refused (") + std::strerror(errno) + ")";
    }
    const std::string landlock = enterLandlock(rules, landlockAbi());
    return landlock + "; " + enterFilter();
}
