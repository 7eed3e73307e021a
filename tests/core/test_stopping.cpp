// Stop requests: the registered processes are killed at once, also those registered after the
// request; the runner's programs end at a request and with the process that started them.
#include "karvo/core/stopping.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "karvo/core/process.hpp"
#include "support/processes.hpp"

namespace karvo::core {
namespace {

using namespace std::chrono_literals;

// A child that waits to be killed; it exits 3 on its own after LINGER_SECONDS.
pid_t idle_child() {
  pid_t pid = fork();
  if (pid == 0) {
    sleep(testing::LINGER_SECONDS);
    _exit(3);
  }
  return pid;
}

// The signal that ended the child, 0 when it still runs after `limit` (it is then killed).
int end_signal(pid_t pid, std::chrono::milliseconds limit = testing::HANG_LIMIT) {
  int status = 0;
  bool ended = testing::holds_within(limit, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 0;
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

class Stopping : public ::testing::Test {
 protected:
  void TearDown() override { clear_stop(); }
};

TEST_F(Stopping, RegisteredProcessesAreKilledAtTheRequestAndAfterIt) {
  pid_t before = idle_child(), released = idle_child(), group_leader = idle_child();
  setpgid(group_leader, group_leader);
  StopEntry entry(before), group(-group_leader);
  {
    StopEntry withdrawn(released);
  }
  EXPECT_EQ(stop_signal(), 0);
  EXPECT_NO_THROW(check_stop());

  request_stop(SIGINT);
  request_stop(SIGTERM);  // the first request's signal stays
  EXPECT_EQ(stop_signal(), SIGINT);
  EXPECT_EQ(end_signal(before), SIGKILL);
  EXPECT_EQ(end_signal(group_leader), SIGKILL);
  pid_t after = idle_child();
  StopEntry late(after);
  EXPECT_EQ(end_signal(after), SIGKILL);
  EXPECT_EQ(end_signal(released, 200ms), 0) << "a withdrawn entry is not killed";
  try {
    check_stop();
    ADD_FAILURE() << "no Interrupted";
  } catch (const Interrupted& e) {
    EXPECT_STREQ(e.what(), "the run was interrupted by signal 2 (Interrupt)");
  }
}

TEST_F(Stopping, TheRunnersProgramsEndAtARequest) {
  RunOptions options;
  options.inherit_env = true;
  testing::TimedStop stop(300ms);
  auto begin = std::chrono::steady_clock::now();
  const std::string linger = std::to_string(testing::LINGER_SECONDS);
  RunResult result = run_pipeline({{"sleep", {linger}}, {"cat", {}}}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, testing::HANG_LIMIT);
  EXPECT_EQ(result.exit_codes, (std::vector<int>{-SIGKILL, -SIGKILL}));
  EXPECT_EQ(stop_signal(), SIGTERM);
  // A program started after the request does not survive either.
  EXPECT_EQ(run({"sleep", {linger}}, options).exit_codes, std::vector<int>{-SIGKILL});
}

TEST_F(Stopping, TheRunnersProgramsEndWithTheProcessThatStartedThem) {
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "processes are counted through /proc";
  pid_t starter = fork();
  if (starter == 0) {
    setpgid(0, 0);
    RunOptions options;
    options.inherit_env = true;
    run({"sleep", {std::to_string(testing::LINGER_SECONDS)}}, options);
    _exit(0);
  }
  setpgid(starter, starter);
  pid_t program = 0;
  ASSERT_TRUE(testing::holds_within(testing::HANG_LIMIT, [&] {
    for (const auto& info : testing::processes_in_groups({starter}))
      if (info.parent == starter && info.name == "sleep") program = info.pid;
    return program != 0;
  }));
  kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  EXPECT_TRUE(
      testing::holds_within(testing::HANG_LIMIT, [&] { return testing::processes_in_groups({starter}).empty(); }));
  kill(-starter, SIGKILL);
}

}  // namespace
}  // namespace karvo::core
