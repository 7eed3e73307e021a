// A stand-in for each program of a Radiance installation that times it apart, for the
// benchmarks. A scratch installation holds this program as `timer`, `bin/<program>` as links
// to it, `real` naming the real bin folder and `lib`. Called as <program>, it runs
// real/<program> with the same arguments, streams and environment, waits for it and appends
// "<program> <wall seconds> <cpu seconds>\n" to `times.txt` beside `timer`, then exits as the
// program did. A program started by a timed one (a scene's `!xform` run by oconv) runs
// untimed, so that no time counts twice. Linked statically: its own start costs little.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* TIMED = "KARVO_BENCH_TIMED";

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1) return 127;
  char root[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", root, sizeof root - 1);
  if (length <= 0) return 127;
  root[length] = '\0';
  if (char* slash = std::strrchr(root, '/')) *slash = '\0';
  const char* name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
  char real[2 * PATH_MAX];
  if (std::snprintf(real, sizeof real, "%s/real/%s", root, name) >= static_cast<int>(sizeof real)) return 127;
  if (std::getenv(TIMED)) {
    execv(real, argv);
    return 127;
  }

  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    setenv(TIMED, "1", 1);
    execv(real, argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);

  char times[PATH_MAX + 16], line[512];
  std::snprintf(times, sizeof times, "%s/times.txt", root);
  const int n = std::snprintf(line, sizeof line, "%s %.6f %.6f\n", name, seconds(end) - seconds(start),
                              seconds(usage.ru_utime) + seconds(usage.ru_stime));
  const int fd = open(times, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, line, static_cast<std::size_t>(n));  // one write: the lines of programs run at once stay whole
    close(fd);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
