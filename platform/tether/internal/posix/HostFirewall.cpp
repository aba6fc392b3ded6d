// The POSIX side of the firewall question: ufw's configuration file, and
// firewalld asked through firewall-cmd in a child process.
#include "tether/HostNetwork.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace zorvinka::tether {

namespace {

// Finds the active host firewall by trying two sources in order: a text scan of ufw's
// configuration file, then the exit code of a child process running firewall-cmd. Each helper
// turns its failures, such as an unreadable file, a missing program or a timeout, into false, so
// detection moves on and ends at None. The caller's thread is blocked while the child runs, up to
// about the given limit.
bool UfwEnabled(const std::string& config)
{
    std::ifstream in(config);
    std::string line;
    while (std::getline(in, line)) {
        // ufw writes ENABLED=yes, quoted or not.
        std::string value;
        if (line.rfind("ENABLED=", 0) != 0) continue;
        for (char c : line.substr(8))
            if (c != '"' && c != '\'' && c != ' ' && c != '\r') value += c;
        // The first ENABLED= line decides and later ones are not read; ENABLED="yes" is stripped
        // to yes.
        return value == "yes";
    }
    return false;
}

bool FirewalldRuns(const std::string& program, std::chrono::milliseconds limit)
{
    if (::access(program.c_str(), X_OK) != 0) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string arg0 = program, arg1 = "--state";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // Only a normal exit with code 0 counts as running; a child ended by a signal gives false.
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A bus that does not answer tells nothing either way.
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

HostFirewall DetectHostFirewall(const HostFirewallPlaces& places)
{
    // ufw goes first because a file read is cheap, and a hit spares starting the child.
    if (UfwEnabled(places.ufwConfig)) return HostFirewall::Ufw;
    if (FirewalldRuns(places.firewallCmd, places.firewallCmdLimit)) return HostFirewall::Firewalld;
    return HostFirewall::None;
}

}  // namespace zorvinka::tether
