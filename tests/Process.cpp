// POSIX implementation: posix_spawn with pipes for the captured streams, read with
// poll so that neither pipe can fill up and stall the program.
#include "Process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with its standard streams, directory and environment arranged as asked,
// collects its output and reports how it ended. The stream and directory changes are queued as
// file actions, which the child carries out in the order they were added before the program runs.
// The parent then drops its copies of the write ends, so end of file on a pipe means that no
// writer is left. The read loop ends when both read ends are closed or the deadline has passed;
// after that the child is reaped.
extern char** environ;

namespace testutil {
namespace {

[[noreturn]] void Fail(const std::string& what, int error)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// A pipe whose ends are closed when this goes out of scope.
struct Pipe {
    int Ends[2] = {-1, -1};
    Pipe()
    {
        // O_CLOEXEC keeps these descriptors out of started programs; a stray copy of a write end
        // would hold back end of file. The copies made by dup2 do not carry the flag and stay
        // open.
        if (pipe2(Ends, O_CLOEXEC) != 0)
            Fail("pipe2", errno);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        CloseEnd(0);
        CloseEnd(1);
    }
    void CloseEnd(int end)
    {
        // Descriptor 0 is valid, so -1 marks a closed end. That makes a second call harmless and
        // lets the read loop test which pipes are still open.
        if (Ends[end] >= 0)
            close(Ends[end]);
        Ends[end] = -1;
    }
};

struct FileActions {
    posix_spawn_file_actions_t Actions;
    FileActions() { posix_spawn_file_actions_init(&Actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { posix_spawn_file_actions_destroy(&Actions); }
};

std::vector<std::string> MakeEnvironment(const ProcessOptions& options)
{
    std::map<std::string, std::string> variables;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry(*p);
        const std::size_t equals = entry.find('=');
        // Only the first equals sign splits: "A=b=c" gives the name A and the value "b=c".
        if (equals != std::string::npos)
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (const auto& [name, value] : options.Environment) {
        if (value.empty())
            variables.erase(name);
        else
            variables[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : variables)
        out.push_back(name + "=" + value);
    return out;
}

} // namespace

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options)
{
    Pipe out;
    Pipe err;
    FileActions files;
    posix_spawn_file_actions_t* actions = &files.Actions;
    const std::string stdinPath = options.StdinFrom.empty() ? "/dev/null" : options.StdinFrom.string();
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, stdinPath.c_str(), O_RDONLY, 0);
    const bool captureStdout = !options.CloseStdout && options.StdoutTo.empty();
    if (options.CloseStdout)
        posix_spawn_file_actions_addclose(actions, STDOUT_FILENO);
    else if (!captureStdout)
        posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, options.StdoutTo.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2(actions, out.Ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions, err.Ends[1], STDERR_FILENO);
    // Added last, so relative StdinFrom and StdoutTo paths are still resolved against the test's
    // own directory.
    if (!options.WorkingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(actions, options.WorkingDirectory.c_str());

    std::vector<std::string> argumentStore;
    argumentStore.push_back(program.string());
    argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken only once argumentStore is complete, since a growing vector may move
    // its strings. The store must outlive the spawn call.
    for (std::string& a : argumentStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStore = MakeEnvironment(options);
    std::vector<char*> envp;
    for (std::string& e : environmentStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid;
    // posix_spawn returns its error code instead of setting errno, hence Fail's second parameter.
    if (const int error = posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data());
        error != 0)
        Fail("cannot start " + program.string(), error);
    // While the parent held a write end, read would never report end of file.
    out.CloseEnd(1);
    err.CloseEnd(1);
    // With stdout closed or sent to a file, the loop has only stderr to wait for.
    if (!captureStdout)
        out.CloseEnd(0);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.TimeoutSeconds);
    char buffer[4096];
    while (out.Ends[0] >= 0 || err.Ends[0] >= 0) {
        pollfd fds[2] = {{out.Ends[0], POLLIN, 0}, {err.Ends[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.TimedOut = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            Fail("poll", errno);
        }
        Pipe* pipes[2] = {&out, &err};
        std::string* targets[2] = {&result.Stdout, &result.Stderr};
        for (int k = 0; k < 2; ++k) {
            // poll ignores a negative descriptor and leaves its revents at 0. Testing for any
            // event, not just POLLIN, also catches a hang-up without data, where read returns 0
            // and the end gets closed.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0)
                targets[k]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                pipes[k]->CloseEnd(0);
        }
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and gives the resource usage of this child alone, not a maximum over
    // all children the test has run.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            Fail("wait4", errno);
    }
    result.PeakMemoryKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.ExitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // ExitStatus keeps its -1 here. A program killed at the deadline shows SIGKILL as its
        // Signal, with TimedOut set.
        result.Signal = WTERMSIG(status);
    }
    return result;
}

} // namespace testutil
