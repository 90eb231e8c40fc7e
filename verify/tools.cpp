/*
 * Finds and runs outside programs, reads and writes whole files, and makes and removes a temporary
 * folder. run_tool spawns a child, waits for it and turns its wait status into a tool_result. It
 * shares interrupt_signal and running_group with the handler that catch_interrupts installs: the
 * handler records the signal and forwards it to a running group, and run_tool throws interrupted
 * before a start or after the wait for the child. The stack can then unwind through work_folder
 * before a caller ends the process with die_by.
 */
#include "verify/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Set by the handler and not cleared again, so after one interrupt each later run_tool throws
// before it starts a program.
volatile sig_atomic_t interrupt_signal = 0;
volatile pid_t running_group = 0;  // a tool in a process group of its own, while it runs

void on_interrupt(int signal) {
  interrupt_signal = signal;
  // Without the test, a 0 here would signal this process's own group.
  if (running_group > 0) kill(-running_group, signal);
}

}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART is not set, so a waitpid under way can return with EINTR; the wait loops go round
  // again on it.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void die_by(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  // Reached only when raise did not end the process; SIGINT (2) gives 130.
  _exit(128 + signal);
}

std::string find_program(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // An empty entry means the current folder, so an empty PATH searches just ".".
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

tool_result run_tool(const std::vector<std::string>& argv, const std::string& folder, const std::string& log,
                     bool own_group, double time_limit) {
  tool_result result;
  if (interrupt_signal != 0) throw interrupted{interrupt_signal};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added: a relative log path is resolved in folder, and 2 becomes a
  // copy of 1 once 1 is the log.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return result;
  result.started = true;
  if (own_group) running_group = pid;
  int status = 0;
  int waited;
  if (time_limit > 0) {
    // Polled every millisecond: a tool that ends at once is seen to end at
    // once, and one that runs long is stopped within a millisecond of its
    // limit, or of an interrupt.
    const double deadline = clock_now() + time_limit;
    const struct timespec pause = {0, 1000000};
    while ((waited = waitpid(pid, &status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
      if (waited == 0 && (clock_now() > deadline || interrupt_signal != 0)) {
        // An interrupt takes this path too, but is not counted as a time-out.
        result.timed_out = interrupt_signal == 0;
        kill(own_group ? -pid : pid, SIGKILL);
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        break;
      }
      nanosleep(&pause, nullptr);
    }
  } else {
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  // The system may reuse the pid once the child is reaped, so the handler must no longer signal
  // it.
  running_group = 0;
  if (interrupt_signal != 0) throw interrupted{interrupt_signal};
  if (waited < 0) return result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  }
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails only then still shows in fail().
  out.close();
  return !out.fail();
}

work_folder::work_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/morlune-verify.XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

work_folder::~work_folder() {
  if (path_.empty()) return;
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

double clock_now() {
  // The steady clock does not jump when the system time is set, so run_tool's deadline holds.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double seconds_since(double start) { return clock_now() - start; }
