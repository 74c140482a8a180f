// The figures of scale and speed, each measured through a pseudo-terminal into the real
// window (offscreen) and, where it is a speed, as a ratio to a baseline measured in the same
// run, since the machines it runs on are noisy.
//
//   bench                  every figure
//   bench --quick          a smoke run with smaller sizes and fewer rounds
//   bench --only a,b,c     the named groups only (startup, hive, drain, ...)
//   bench --group name     one group in this process, for a profiler or a debugger
//
// Each group runs in a process of its own, which this program starts again with `--group`:
// no figure inherits the memory, the caches or the threads of another group's windows. The
// driver prints each figure as it comes, then the table of all of them with their goals, on
// how many cores they ran. The exit status is 0 when every figure holds its goal, 1 when
// one misses it, 2 when a group could not be measured.
//
// Adding a figure: a file `bench/<group>.cpp` that measures it in a function
// `void f(const Options&)` and ends with `const bool registered = addGroup({"<group>", rank,
// f});`, the rank telling when it runs among the others; name the file in
// bench/CMakeLists.txt. Measure with the helpers of measure.h (medians, alternating rounds,
// timer gaps, memory, CPU per thread) and stream.h (a fresh window on a pseudo-terminal, the
// device's side, the bare reader); give every figure a fresh window (a Rig), compare each
// speed with a baseline measured in the same rounds, and report it with report() and its
// goal.

#include "figure.h"
#include "heap.h"
#include "measure.h"

#include <QApplication>
#include <QInputDevice>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
using namespace bench;

struct Arguments {
    Options options;
    std::vector<std::string> only; // empty: all
    std::string group;             // run this group here
    int figureFd = -1;             // where the group sends its figures
    bool valid = true;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t end = std::min(text.find(separator, from), text.size());
        parts.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return parts;
}

Arguments parse(int argc, char* argv[]) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick")
            args.options.quick = true;
        else if (arg == "--only" && hasValue)
            args.only = split(argv[++i], ',');
        else if (arg == "--group" && hasValue)
            args.group = argv[++i];
        else if (arg == "--figure-fd" && hasValue)
            args.figureFd = std::atoi(argv[++i]);
        else
            args.valid = false;
    }
    return args;
}

const Group* findGroup(const std::vector<Group>& all, const std::string& name) {
    for (const Group& group : all)
        if (name == group.name)
            return &group;
    return nullptr;
}

// One group in this process, as the window runs in the tool.
int runGroup(const Group& group, const Arguments& args, int argc, char* argv[]) {
    // The window lives in this process: its heap is prepared as the tool's main() does.
    prepareHeap();
    // The figures tell the window's thread by this name, whatever the program's file is called.
    ::pthread_setname_np(::pthread_self(), "bench");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Key events made on the typing thread would otherwise create the keyboard there.
    QInputDevice::primaryKeyboard();
    if (args.figureFd >= 0)
        sendFiguresTo(args.figureFd);
    try {
        group.run(args.options);
    } catch (const std::exception& e) {
        std::printf("bench failed in %s: %s\n", group.name, e.what());
        return 2;
    }
    for (const Figure& figure : reported())
        if (!figure.holds)
            return 1;
    return 0;
}

// Runs the group in a child process: its figures, and whether it ran to its end.
bool runChild(const Group& group, const Options& options, std::vector<Figure>& figures) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return false;
    ::fcntl(pipe[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(pipe[1]);
    std::vector<const char*> argv = {"bench", "--group", group.name, "--figure-fd", fd.c_str()};
    if (options.quick)
        argv.push_back("--quick");
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t child = 0;
    // This very program, even when its file was built anew meanwhile.
    const int failed = ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr,
                                     const_cast<char**>(argv.data()), environ);
    ::close(pipe[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (!failed && (n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    if (failed || ::waitpid(child, &status, 0) != child)
        return false;
    for (const std::string& line : split(text, '\n')) {
        Figure figure;
        if (parseFigure(line, figure))
            figures.push_back(figure);
    }
    if (WIFSIGNALED(status))
        std::printf("bench: group %s ended by signal %d\n", group.name, WTERMSIG(status));
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

std::string cores() {
    cpu_set_t allowed;
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    return format("%d cores (of %ld online)", CPU_COUNT(&allowed), ::sysconf(_SC_NPROCESSORS_ONLN));
}
} // namespace

int main(int argc, char* argv[]) {
    const Arguments args = parse(argc, argv);
    const std::vector<Group> all = groups();
    // By rank, whatever the order of `--only`.
    std::vector<const Group*> picked;
    for (const Group& group : all)
        if (args.only.empty() ||
            std::find(args.only.begin(), args.only.end(), group.name) != args.only.end())
            picked.push_back(&group);
    const Group* alone = args.group.empty() ? nullptr : findGroup(all, args.group);
    const bool known =
        std::all_of(args.only.begin(), args.only.end(),
                    [&](const std::string& name) { return findGroup(all, name) != nullptr; });
    if (!args.valid || !known || (!args.group.empty() && !alone)) {
        std::string names;
        for (const Group& group : all)
            names += std::string(names.empty() ? "" : ",") + group.name;
        std::fprintf(stderr, "usage: bench [--quick] [--only %s] [--group NAME]\n", names.c_str());
        return 2;
    }
    if (alone)
        return runGroup(*alone, args, argc, argv);

    const std::string machine = cores();
    std::printf("Kestrov bench%s on %s\n", args.options.quick ? " --quick" : "", machine.c_str());
    const auto start = Clock::now();
    std::vector<Figure> figures;
    std::vector<std::string> failed;
    for (const Group* group : picked)
        if (!runChild(*group, args.options, figures))
            failed.push_back(group->name);

    std::printf("\n| figure | measured | goal | verdict |\n|---|---|---|---|\n");
    std::size_t missed = 0;
    for (const Figure& f : figures) {
        missed += !f.holds;
        std::printf("| %s | %s | %s | %s |\n", f.what.c_str(), f.value.c_str(), f.goal.c_str(),
                    f.holds ? "holds" : "MISSED");
    }
    std::printf("%zu figures, %zu missed, %.0f s, on %s\n", figures.size(), missed,
                seconds(Clock::now() - start), machine.c_str());
    for (const std::string& name : failed)
        std::printf("bench failed: group %s did not run to its end\n", name.c_str());
    return !failed.empty() ? 2 : missed > 0 ? 1 : 0;
}
