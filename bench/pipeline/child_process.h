// SPDX-License-Identifier: GPL-2.0-or-later
// A program run by a benchmark: its standard output read line by line, its
// CPU time taken from wait4 when it ends. Also the CPU of any running
// process (an X server, or a child while it runs), from its process clock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

struct ChildResult {
  int status = -1;         // as waitpid gives it
  double cpuSeconds = 0;   // user plus system
  long peakKilobytes = 0;  // the largest resident set
};

class ChildProcess {
 public:
  // Runs arguments[0] from PATH (or a path). With quiet, standard error goes
  // to /dev/null; with readOutput, standard output comes back through
  // ReadLine, otherwise it goes to /dev/null as well.
  ChildProcess(const std::vector<std::string>& arguments, bool readOutput, bool quiet = true) {
    // Built before fork: the child of a threaded process may not allocate.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int out[2] = {-1, -1};
    if (readOutput && pipe(out) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the benchmark, whichever way that goes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(readOutput ? out[1] : null, STDOUT_FILENO);
      if (quiet) {
        dup2(null, STDERR_FILENO);
      }
      if (readOutput) {
        close(out[0]);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (readOutput) {
      close(out[1]);
      output_ = fdopen(out[0], "r");
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    // Asked rather than killed: an X server removes its lock file on the way.
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (output_ != nullptr) {
      fclose(output_);
    }
  }

  pid_t Pid() const { return pid_; }

  // One line without its end; false at the end of the output.
  bool ReadLine(std::string* line) {
    if (output_ == nullptr) {
      return false;
    }
    char buffer[4096];
    if (fgets(buffer, sizeof buffer, output_) == nullptr) {
      return false;
    }
    *line = buffer;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) {
      line->pop_back();
    }
    return true;
  }

  // Up to size bytes of the output; 0 at its end.
  size_t Read(uint8_t* bytes, size_t size) {
    return output_ != nullptr ? std::fread(bytes, 1, size, output_) : 0;
  }

  void Signal(int signal) {
    if (pid_ > 0 && !ended_) {
      kill(pid_, signal);
    }
  }

  ChildResult Wait() {
    ChildResult result;
    if (pid_ <= 0 || ended_) {
      return result;
    }
    rusage usage{};
    while (wait4(pid_, &result.status, 0, &usage) < 0 && errno == EINTR) {
    }
    ended_ = true;
    result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.peakKilobytes = usage.ru_maxrss;
    return result;
  }

  static double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  FILE* output_ = nullptr;
};

// User plus system seconds of any running process; 0 when unknown.
inline double ProcessCpuSeconds(pid_t pid) {
  // Its process clock counts nanoseconds. /proc's utime and stime count
  // 10 ms ticks: 5 % of what the default stream spends in a benchmark's
  // 14-second window.
  clockid_t clock = 0;
  timespec now{};
  if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) {
    return 0;
  }
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
