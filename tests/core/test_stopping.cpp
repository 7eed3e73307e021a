// Stop requests: the registered processes are killed at once, also those registered after the
// request; the runner's programs, and what they start, end at a request and with the process
// that started them.
#include "karvo/core/stopping.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>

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
    for (const auto& info : testing::live_processes())
      if (info.parent == starter && info.name == "sleep") program = info.pid;
    return program != 0;
  }));
  kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  EXPECT_TRUE(testing::holds_within(testing::HANG_LIMIT, [&] { return !testing::alive(program); }));
  kill(-starter, SIGKILL);
  kill(-program, SIGKILL);
}

// A program's own children (a shell's commands) end at a stop request, as the program does, and
// none of them outlives a program that ended; a process whose group is killed from outside (the
// pool's) keeps its programs in its own group.
TEST_F(Stopping, WhatAProgramStartsEndsAtARequestAndWithTheProgram) {
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "processes are counted through /proc";
  const std::string linger = std::to_string(testing::LINGER_SECONDS);
  struct Case {
    const char* name;
    std::string script;  // prints the pid of the shell's child
    bool stop;
    int code;
  };
  const std::vector<Case> cases = {
      {"a stop while the shell waits for its command", "sleep " + linger + " & echo $!; wait", true, -SIGKILL},
      {"a command left running by a shell that ended", "sleep " + linger + " >/dev/null 2>&1 & echo $!", false, 0},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.inherit_env = true;
    std::optional<testing::TimedStop> stop;
    if (c.stop) stop.emplace(300ms);
    auto begin = std::chrono::steady_clock::now();
    RunResult result = run({"sh", {"-c", c.script}}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, testing::HANG_LIMIT) << c.name;
    EXPECT_EQ(result.exit_codes, std::vector<int>{c.code}) << c.name;
    const pid_t command = static_cast<pid_t>(std::atoi(result.out.c_str()));
    ASSERT_GT(command, 0) << c.name << ": " << result.out;
    EXPECT_TRUE(testing::holds_within(testing::HANG_LIMIT, [&] { return !testing::alive(command); })) << c.name;
    kill(command, SIGKILL);
    stop.reset();
    clear_stop();
  }
}

TEST_F(Stopping, ProgramsLeadAGroupOfTheirOwnUnlessTheCallerKeepsThemInItsOwn) {
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "processes are counted through /proc";
  for (const bool own : {true, false}) {
    set_own_program_groups(own);
    RunOptions options;
    options.inherit_env = true;
    RunResult result = run({"cat", {"/proc/self/stat"}}, options);
    set_own_program_groups(true);
    // pid (comm) state parent group …
    std::istringstream fields(result.out.substr(result.out.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    const pid_t program = static_cast<pid_t>(std::atoi(result.out.c_str()));
    EXPECT_EQ(group, own ? program : getpgrp()) << "own groups: " << own << "\n" << result.out;
  }
}

}  // namespace
}  // namespace karvo::core
