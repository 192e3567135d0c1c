// Child processes: lines, exit codes, signals, time-outs, and no leaked fds.
#include "core/async/process.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/async/gio.hpp"
#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

class ProcessTest : public test::FakeLoopTest {
 public:
  // Children that should answer get a generous real-time grace before virtual
  // time may jump past their deadline; children stuck by design a short one.
  void patient() { fake().setIoGrace(2s); }
  void impatient() { fake().setIoGrace(20ms); }

  static ProcessSpec shell(const std::string& script) { return ProcessSpec({"sh", "-c", script}); }
};

int openFds() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir)) ++n;
  closedir(dir);
  return n;
}

TEST_F(ProcessTest, LinesOfBothPipesExitCodeDirectoryAndEnvironment) {
  test::TempDir dir;
  ProcessSpec spec = shell(
      "printf 'one\\r\\ntwo\\n'; printf 'bad\\377\\n'; echo \"$ZELK_X $(pwd)\"; "
      "printf 'oops\\n' >&2; printf 'no newline'; exit 3");
  spec.workingDirectory = dir.path();
  spec.environment = {{"ZELK_X", "set"}};
  std::vector<std::string> out, err;
  Subprocess child(
      std::move(spec), [&](const std::string& l) { out.push_back(l); },
      [&](const std::string& l) { err.push_back(l); });
  EXPECT_EQ(run(child.wait()), 3);
  EXPECT_TRUE(child.finished());
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "bad\uFFFD", "set " + dir.path(),
                                           "no newline"}));
  EXPECT_EQ(err, std::vector<std::string>{"oops"});
}

// A child that never ends a line cannot fill our memory: each line is cut at
// the limit and the rest of it dropped. With a clean environment the child
// sees only the variables given.
TEST_F(ProcessTest, LongLinesAreCutAndTheEnvironmentCanBeOnlyOurs) {
  ProcessSpec spec(
      {"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x; printf '\\nshort\\n'; "
                        "head -c 20 /dev/zero | tr '\\0' y; echo; echo \"[$HOME][$ZELK_X]\""});
  spec.maxLineBytes = 16;
  spec.inheritEnvironment = false;
  spec.environment = {{"ZELK_X", "only"}};
  std::vector<std::string> out;
  Subprocess child(std::move(spec), [&](const std::string& l) { out.push_back(l); });
  EXPECT_EQ(run(child.wait()), 0);
  EXPECT_EQ(out, (std::vector<std::string>{std::string(16, 'x'), "short", std::string(16, 'y'),
                                           "[][only]"}));
}

// A child in its own session leads its own process group: a signal to ours
// (a terminal's Ctrl-C) does not reach it. Without the flag it shares ours.
TEST_F(ProcessTest, AChildCanLeadASessionOfItsOwn) {
  for (const bool own : {true, false}) {
    // Its process group and session, fields 5 and 6 of its stat.
    ProcessSpec spec = shell("exec cut -d' ' -f5,6 /proc/self/stat");
    spec.ownSession = own;
    std::vector<std::string> out;
    Subprocess child(std::move(spec), [&](const std::string& l) { out.push_back(l); });
    EXPECT_EQ(run(child.wait()), 0);
    ASSERT_EQ(out.size(), 1u);
    const std::string ours = std::to_string(::getpgrp()) + " " + std::to_string(::getsid(0));
    const std::string group = out[0].substr(0, out[0].find(' '));
    if (own) {
      // It leads both (the pid a quick child had may be gone before we read it).
      EXPECT_EQ(out[0], group + " " + group);
      EXPECT_NE(out[0], ours);
    } else {
      EXPECT_EQ(out[0], ours);
    }
  }
}

TEST_F(ProcessTest, SigtermAndSigkillGiveNegativeSignalCodes) {
  struct Case {
    std::string script;
    bool force;
    int code;
  };
  for (const Case& c : {Case{"echo ready; exec sleep 100", false, -15},
                        Case{"trap '' TERM; echo ready; exec sleep 100", true, -9}}) {
    bool ready = false;
    Subprocess child(shell(c.script), [&](const std::string& l) { ready = l == "ready"; });
    runLoopUntil([&] { return ready; });
    // A quick child may be reaped before its pid is read; this one is alive.
    EXPECT_GT(child.pid(), 0);
    child.terminate();
    if (c.force) {
      impatient();
      runFor(1s);  // SIGTERM is ignored: still running
      EXPECT_FALSE(child.finished());
      child.kill();
    }
    EXPECT_EQ(run(child.wait()), c.code) << c.script;
  }
}

TEST_F(ProcessTest, RunProcessCapturesOutputOrTimesOutAndKills) {
  patient();
  ProcessResult r = run(runProcess(shell("echo out; echo err >&2; exit 1"), 5s));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.stdoutText, "out");
  EXPECT_EQ(r.stderrText, "err");

  impatient();
  EXPECT_EQ(failure(runProcess(shell("exec sleep 100"), 5s)), "TimeoutException after 5 s");
  EXPECT_EQ(fake().elapsed(), 5s);

  try {
    run(runProcess(ProcessSpec({"/nonexistent/zelk-tool"}), 5s));
    FAIL();
  } catch (const IoError& e) {
    EXPECT_EQ(e.domain(), G_SPAWN_ERROR);
  }
}

TEST_F(ProcessTest, DroppingAProcessStopsItsHandlersAndFailsItsWait) {
  int lines = 0;
  std::unique_ptr<Subprocess> child;
  child = std::make_unique<Subprocess>(shell("while :; do echo tick; sleep 0.01; done"),
                                       [&](const std::string&) {
                                         if (++lines == 3)
                                           child.reset();  // a handler letting its own process go
                                       });
  auto waiter = [](Subprocess* p) -> Task<int> { co_return co_await p->wait(); };
  TaskScope scope;
  std::string waitError;
  auto watch = [](Task<int> wait, std::string* error) -> Task<void> {
    try {
      co_await std::move(wait);
    } catch (const StateError& e) {
      *error = e.what();
    }
  };
  scope.spawn(watch(waiter(child.get()), &waitError));
  runLoopUntil([&] { return !child; });
  runFor(100ms);
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(waitError, "Bad state: The process was dropped");
}

TEST_F(ProcessTest, NoFileDescriptorOutlivesItsProcess) {
  test::drainLoop();  // what earlier tests let go
  const int before = openFds();
  for (int i = 0; i < 5; ++i) {
    patient();
    run(runProcess(shell("echo $$"), 5s));
    impatient();
    EXPECT_EQ(failure(runProcess(shell("exec sleep 100"), 1s)), "TimeoutException after 1 s");
  }
  // GLib's child-watch thread may hold the last reference of a reaped child
  // (and so its pipes) a moment longer, and hands it back through the loop.
  for (int i = 0; i < 200 && openFds() > before; ++i) {
    g_usleep(10000);
    test::drainLoop();
  }
  EXPECT_LE(openFds(), before);
}

}  // namespace
}  // namespace zelk
