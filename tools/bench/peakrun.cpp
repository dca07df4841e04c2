// Runs a command and writes its wall time, CPU time (user + system, with
// the children it waited for) and peak resident memory to a file, for
// tools/bench/measure.py. A launcher of its own keeps the measuring
// program's memory out of the peak: what a process held before exec counts
// towards the peak the kernel reports for it.
//
//   peakrun RESULT_FILE CMD ARGS...
//   RESULT_FILE then holds "WALL_SECONDS CPU_SECONDS PEAK_KIB EXIT_STATUS".

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESULT_FILE CMD ARGS...\n", argv[0]);
        return 2;
    }
    timespec start {}, end {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = ::fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return 2;
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = static_cast<double>(end.tv_sec - start.tv_sec)
                      + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out)
        return 2;
    std::fprintf(out, "%.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss,
                 code);
    std::fclose(out);
    return code;
}
