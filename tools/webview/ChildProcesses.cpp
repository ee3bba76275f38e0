#include "ChildProcesses.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace childprocesses
{
namespace
{
constexpr auto pollPeriod = std::chrono::milliseconds (5);
constexpr auto endGrace = std::chrono::milliseconds (1000);

// Children of this process that have not ended yet. A child has ended once all its threads
// have: its first thread alone may show as a zombie while the others are still running.
std::vector<pid_t> livingChildren()
{
    std::vector<pid_t> found;
    const auto self = getpid();
    auto* proc = opendir ("/proc");
    if (proc == nullptr)
        return found;
    while (auto* entry = readdir (proc))
    {
        if (! std::isdigit ((unsigned char) entry->d_name[0]))
            continue;
        const auto path = std::string ("/proc/") + entry->d_name + "/stat";
        auto* file = std::fopen (path.c_str(), "r");
        if (file == nullptr)
            continue;
        char text[512] = {};
        const auto length = std::fread (text, 1, sizeof (text) - 1, file);
        std::fclose (file);
        // The parent follows the state, after the command's closing parenthesis.
        const auto* afterName = std::strrchr (text, ')');
        char state = 0;
        int parent = 0;
        if (length == 0 || afterName == nullptr || std::sscanf (afterName + 1, " %c %d", &state, &parent) != 2 || parent != self)
            continue;
        // Asked without reaping it: the toolkit may be watching it.
        const auto pid = (pid_t) std::atoi (entry->d_name);
        siginfo_t info {};
        if (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
            found.push_back (pid);
    }
    closedir (proc);
    return found;
}

bool waitForNone (std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        if (livingChildren().empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (pollPeriod);
    }
}
} // namespace

void adoptOrphans() { prctl (PR_SET_CHILD_SUBREAPER, 1); }

void endChildren()
{
    for (const int signal : { SIGTERM, SIGKILL })
    {
        for (const auto pid : livingChildren())
            kill (pid, signal);
        if (waitForNone (std::chrono::steady_clock::now() + endGrace))
            return;
    }
}
} // namespace childprocesses
