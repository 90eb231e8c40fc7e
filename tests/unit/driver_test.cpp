// The translation run: statuses, the files it takes and refuses, the path of
// a Java string, and every way a run can fail (a read that fails mid-file,
// memory that runs out at any allocation of the run, any other exception):
// the run leaves no output behind, holds nothing afterwards, and the next
// run is normal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "model/diagnostics.h"
#include "model/model.h"
#include "scanner/text_input.h"
#include "promela/promela.h"

// ---------------------------------------------------------------------------
// Allocation faults. The unit tests are linked with malloc, realloc and mmap
// (and calloc) wrapped (tests/CMakeLists.txt) and operator new is replaced here, so that
// every allocation of a run, whichever stage makes it, passes through
// allocation_due. Once armed, the allocation that the countdown reaches
// fails as if memory were exhausted, or, for operator new, throws an
// exception other than bad_alloc. A run that ran out of memory says in its
// report which stage it ended in: the stage of the failed allocation.
// ---------------------------------------------------------------------------

namespace {

enum class fault_kind {
  no_memory,         // any allocation fails
  no_memory_in_new,  // only operator new's are counted, and the one reached throws bad_alloc
  other_exception,   // only operator new's are counted, and the one reached throws another exception
};

long allocations_left = -1;  // allocations before the failing one; negative: none armed
fault_kind armed_kind = fault_kind::no_memory;
bool fired = false;

bool allocation_due(bool through_new) {
  if (allocations_left < 0 || (armed_kind != fault_kind::no_memory && !through_new)) return false;
  if (allocations_left-- > 0) return false;
  fired = true;
  return true;
}

void arm_allocation_fault(long allocations, fault_kind kind) {
  fired = false;
  armed_kind = kind;
  allocations_left = allocations;
}

// Disarms the seam; true when the fault fired.
bool disarm_allocation_fault() {
  allocations_left = -1;
  return fired;
}

void* allocate(std::size_t size);

}  // namespace

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __real_mmap(void* address, std::size_t length, int protection, int flags, int descriptor, off_t offset);

void* __wrap_malloc(std::size_t size) { return allocation_due(false) ? nullptr : __real_malloc(size); }

// The compiler may turn a malloc followed by clearing into calloc.
void* __wrap_calloc(std::size_t count, std::size_t size) {
  return allocation_due(false) ? nullptr : __real_calloc(count, size);
}

void* __wrap_realloc(void* block, std::size_t size) {
  return allocation_due(false) ? nullptr : __real_realloc(block, size);
}

void* __wrap_mmap(void* address, std::size_t length, int protection, int flags, int descriptor, off_t offset) {
  if ((flags & MAP_ANONYMOUS) != 0 && allocation_due(false)) return MAP_FAILED;
  return __real_mmap(address, length, protection, flags, descriptor, offset);
}
}

namespace {

void* allocate(std::size_t size) {
  if (allocation_due(true)) {
    if (armed_kind == fault_kind::other_exception) throw std::runtime_error("injected");
    throw std::bad_alloc();
  }
  if (void* block = __real_malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

class Run : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morlune-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string source(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
  }

  std::string dir_;
};

constexpr const char* closing = "\t\t}\n}\n";

bool complete(const std::string& output) {
  return output.size() > 6 && output.compare(output.size() - 6, 6, closing) == 0;
}

std::string without_lifted_numbers(const std::string& text) {
  return std::regex_replace(text, std::regex("_tmp_proc_[0-9]+"), "_tmp_proc_N");
}

// The names in folder that begin with a dot: the temporary files of runs.
std::vector<std::string> hidden_files(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* entries = opendir(folder.c_str())) {
    while (dirent* entry = readdir(entries)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name[0] == '.') names.push_back(name);
    }
    closedir(entries);
  }
  return names;
}

int open_descriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

// Works in a directory of its own while it lives: a run may fall back to
// out.pr in the current directory.
class working_directory {
 public:
  explicit working_directory(const std::string& dir) : before_(getcwd(nullptr, 0)) {
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
  }
  ~working_directory() {
    if (chdir(before_) != 0) ADD_FAILURE() << "chdir back";
    std::free(before_);
  }

 private:
  char* before_;
};

TEST_F(Run, Statuses) {
  EXPECT_EQ(translate_file(""), STATUS_NO_SOURCE);
  EXPECT_EQ(translate_file(nullptr), STATUS_NO_SOURCE);
  EXPECT_EQ(translate_file((dir_ + "/missing.pi").c_str()), STATUS_NO_SOURCE);

  std::string path = source("empty.pi", "");
  EXPECT_EQ(translate_file(path.c_str()), STATUS_OK);
  EXPECT_TRUE(complete(read(path + ".pr")));

  // A full disk is no success.
  std::string full = source("full.pi", "agent F = 0\n");
  ASSERT_EQ(symlink("/dev/full", (full + ".pr").c_str()), 0);
  run_report report = translate_path(full.c_str());
  EXPECT_EQ(report.status, STATUS_NO_OUTPUT);
  EXPECT_EQ(report.failure, run_failure::output_not_written);
  EXPECT_EQ(report.problem.error_number, ENOSPC);
  EXPECT_TRUE(exists(full + ".pr"));  // a device stays as it is
}

// What is no source: refused at once, without waiting for a writer or
// reading for ever, and nothing is created beside it.
TEST_F(Run, OnlyARegularFileOrATerminalIsASource) {
  std::string fifo = dir_ + "/fifo.pi";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string model = source("model.pi", "agent A = 0\n");
  std::string link = dir_ + "/link.pi";
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);

  struct refused {
    std::string path;
    int error_number;
  };
  for (const refused& r : {refused{dir_, EISDIR}, refused{fifo, 0}, refused{"/dev/null", 0},
                           refused{"/dev/zero", 0}, refused{link, 0}}) {
    SCOPED_TRACE(r.path);
    run_report report = translate_path(r.path.c_str());
    EXPECT_EQ(report.status, STATUS_NO_SOURCE);
    EXPECT_EQ(report.failure, run_failure::source_not_opened);
    EXPECT_EQ(report.problem.error_number, r.error_number);
    if (r.error_number == 0) {
      EXPECT_STREQ(report.problem.text(), "it is not a regular file");
    }
    EXPECT_FALSE(exists(r.path + ".pr"));
  }
  EXPECT_EQ(translate_file(model.c_str()), STATUS_OK);  // and the next run is normal
}

// FILE.pr is a FIFO, or the source itself through a link: it counts as an
// output that cannot be created, and the source is never emptied.
TEST_F(Run, AnOutputThatIsAFifoOrTheSourceIsNotCreated) {
  working_directory here(dir_);
  const std::string text = "agent A = 0\n";
  std::string fifo_source = source("fifo.pi", text);
  ASSERT_EQ(mkfifo((fifo_source + ".pr").c_str(), 0600), 0);
  std::string linked = source("linked.pi", text);
  ASSERT_EQ(symlink(linked.c_str(), (linked + ".pr").c_str()), 0);
  std::string hard = source("hard.pi", text);
  ASSERT_EQ(link(hard.c_str(), (hard + ".pr").c_str()), 0);

  struct refused_output {
    std::string source;
    const char* reason;
  };
  for (const refused_output& r : {refused_output{fifo_source, "it is a named pipe"},
                                  refused_output{linked, "it is the source file"},
                                  refused_output{hard, "it is the source file"}}) {
    SCOPED_TRACE(r.source);
    std::remove("out.pr");
    run_report report = translate_path(r.source.c_str());
    EXPECT_EQ(report.status, STATUS_OK);
    EXPECT_TRUE(report.fell_back);
    EXPECT_STREQ(report.fallback_reason.text(), r.reason);
    EXPECT_EQ(read(r.source), text);
    EXPECT_TRUE(complete(read("out.pr")));
  }

  // With out.pr unusable as well: 8192, and still nothing emptied.
  std::remove("out.pr");
  ASSERT_EQ(mkfifo("out.pr", 0600), 0);
  run_report report = translate_path(linked.c_str());
  EXPECT_EQ(report.status, STATUS_NO_OUTPUT);
  EXPECT_EQ(report.failure, run_failure::output_not_created);
  EXPECT_STREQ(report.problem.text(), "it is the source file");
  EXPECT_EQ(read(linked), text);
}

// A terminal is read line by line, each read waiting for the next line.
TEST_F(Run, ATerminalIsReadAsItIsTyped) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  std::string terminal = ptsname(master);
  int settings_handle = open(terminal.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(settings_handle, 0);
  termios settings;
  ASSERT_EQ(tcgetattr(settings_handle, &settings), 0);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(settings_handle, TCSANOW, &settings), 0);

  working_directory here(dir_);  // /dev/pts/N.pr cannot be created: out.pr
  std::thread typist([&] {
    for (const char* line : {"agent A = 0\n", "agent B = A\n", "\x04"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_GT(write(master, line, std::char_traits<char>::length(line)), 0);
    }
  });
  run_report report = translate_path(terminal.c_str());
  typist.join();
  close(settings_handle);
  close(master);
  EXPECT_EQ(report.status, STATUS_OK);
  std::string output = read("out.pr");
  EXPECT_NE(output.find("proctype B()"), std::string::npos);
}

TEST_F(Run, AFailedReadIsNoSuccessAndLeavesTheEarlierOutput) {
  std::string text = "agent A(a) = a.0\nagent B = (^c) A(c)\nagent C = 'x.0\n";
  std::string path = source("fault.pi", text);
  source("fault.pi.pr", "the output of an earlier run\n");

  inject_read_fault(20);  // inside the second line
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  run_report report = translate_path(path.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "input in flex scanner failed\n");
  EXPECT_EQ(report.status, STATUS_NO_SOURCE);
  EXPECT_EQ(report.failure, run_failure::source_not_read);
  EXPECT_EQ(report.problem.error_number, EIO);
  EXPECT_EQ(read(path + ".pr"), "the output of an earlier run\n");  // as it was

  // The next run in the same process reads its whole file.
  testing::internal::CaptureStdout();
  EXPECT_EQ(translate_file(path.c_str()), STATUS_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Line 3(No. 12) : Name x is free in agent C.\n");
  EXPECT_NE(read(path + ".pr").find("proctype C()"), std::string::npos);
}

// A model whose run allocates in every stage: the scanner (its buffer, grown
// for a long name), the builders (names, agents, a lifted agent), the parser
// (its stacks, grown for many definitions), the checks (arities, free names)
// and the writers (their buffer, and their work stack, grown for the nesting
// of the last agent: depth levels of choices inside prefixes).
std::string model_of_every_stage(int depth) {
  std::string text = "agent L(" + std::string(20000, 'n') + ") = " + std::string(20000, 'n') + ".0\n";
  for (int i = 0; i < 1500; ++i) text += "agent A" + std::to_string(i) + "(a) = a.0\n";
  text += "agent C = (^p, q) (A1(p) + z(w).0 | [p = q] t.'u<p>.0) + A2(p, q) + ";
  for (int i = 0; i < depth; ++i) text += "c.(d.0 + ";
  text += "0";
  for (int i = 0; i < depth; ++i) text += ")";
  return text + "\n";
}

struct faulty_run {
  run_report report;
  bool fired = false;
  bool threw = false;
  std::string printed_errors;
};

faulty_run run_with_fault(const std::string& path, long allocations, fault_kind kind) {
  faulty_run result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  arm_allocation_fault(allocations, kind);
  try {
    result.report = translate_path(path.c_str());
  } catch (const std::runtime_error&) {
    result.threw = true;
  }
  result.fired = disarm_allocation_fault();
  result.printed_errors = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return result;
}

std::string stage_name(run_stage s) {
  switch (s) {
    case run_stage::opening: return "opening";
    case run_stage::parsing: return "parsing";
    case run_stage::checking: return "checking";
    case run_stage::writing: return "writing";
    case run_stage::finished: return "finished";
  }
  return "?";
}

// Every allocation of a run in turn fails: each time the status is 8192 with
// a message on standard error, the incomplete output is gone, no file stays
// open, and afterwards a run translates the model as before.
TEST_F(Run, MemoryThatRunsOutAtAnyAllocationEndsTheRunCleanly) {
  working_directory here(dir_);
  // The reference: a model that the faulty runs' one nests deeper.
  std::string reference = source("reference.pi", model_of_every_stage(300));
  testing::internal::CaptureStdout();
  ASSERT_EQ(translate_file(reference.c_str()), STATUS_OK);
  testing::internal::GetCapturedStdout();
  const std::string expected = without_lifted_numbers(read(reference + ".pr"));
  std::string path = source("model.pi", model_of_every_stage(600));
  const int descriptors = open_descriptors();

  std::set<run_stage> stages;
  std::set<std::string> messages;
  long allocations = 0;
  for (;; ++allocations) {
    faulty_run run = run_with_fault(path, allocations, fault_kind::no_memory);
    if (!run.fired) {
      EXPECT_EQ(run.report.status, STATUS_OK);
      EXPECT_EQ(run.report.stage, run_stage::finished);
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(allocations) + " while " + stage_name(run.report.stage) +
                 ": " + run.printed_errors);
    stages.insert(run.report.stage);
    messages.insert(run.printed_errors);
    ASSERT_EQ(run.report.status, STATUS_NO_OUTPUT);
    EXPECT_EQ(run.report.failure, run_failure::no_memory);
    EXPECT_FALSE(exists(path + ".pr"));
    EXPECT_FALSE(exists("out.pr"));
    EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{});
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  EXPECT_GT(allocations, 10);
  EXPECT_EQ(stages, (std::set<run_stage>{run_stage::opening, run_stage::parsing, run_stage::checking,
                                          run_stage::writing}));
  EXPECT_EQ(messages, (std::set<std::string>{"morlune: out of memory\n",
                                             "out of dynamic memory in yyensure_buffer_stack()\n",
                                             "out of dynamic memory in yy_create_buffer()\n",
                                             "fatal error - scanner input buffer overflow\n"}));

  testing::internal::CaptureStdout();
  EXPECT_EQ(translate_file(reference.c_str()), STATUS_OK);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(without_lifted_numbers(read(reference + ".pr")), expected);
}

// Any other exception passes through the run to its caller, and on its way
// the run still closes its files, removes its output and releases the model.
// Such a run returns no report; the stage that the exception leaves is that
// of a twin run in which the same allocation runs out of memory instead (both
// runs start from the same number for their lifted agents, so that they
// allocate alike).
TEST_F(Run, AnyOtherExceptionStillReleasesTheRun) {
  working_directory here(dir_);
  std::string path = source("model.pi", model_of_every_stage(1200));
  const int descriptors = open_descriptors();
  std::set<run_stage> stages;
  for (long allocations = 0;; ++allocations) {
    const int32_t first_lifted = tmp_proc_counter.load();
    faulty_run twin = run_with_fault(path, allocations, fault_kind::no_memory_in_new);
    tmp_proc_counter.store(first_lifted);
    faulty_run run = run_with_fault(path, allocations, fault_kind::other_exception);
    EXPECT_EQ(run.fired, twin.fired);
    if (!run.fired) break;
    SCOPED_TRACE("allocation " + std::to_string(allocations) + " while " + stage_name(twin.report.stage));
    EXPECT_EQ(twin.report.failure, run_failure::no_memory);
    stages.insert(twin.report.stage);
    EXPECT_TRUE(run.threw);
    EXPECT_FALSE(exists(path + ".pr"));
    EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{});
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  EXPECT_EQ(stages, (std::set<run_stage>{run_stage::opening, run_stage::parsing, run_stage::checking,
                                          run_stage::writing}));
  testing::internal::CaptureStdout();
  EXPECT_EQ(translate_file(path.c_str()), STATUS_OK);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(complete(read(path + ".pr")));
}

// A figure of /proc/self/status or /proc/self/io.
long process_figure(const char* file, const std::string& name) {
  std::ifstream figures(file);
  for (std::string line; std::getline(figures, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// A huge token is read in as few reads as the scanner's buffer has
// doublings (flex matches a token that a refill interrupts afresh from its
// start, so reads of a fixed size would cost the square of its length), and
// the run gives its memory back: the buffer, grown to twice the token, and
// what the model took.
TEST_F(Run, AHugeNameIsReadInFewReadsAndLeavesNoMemoryBehind) {
  std::string path = dir_ + "/huge.pi";
  {
    std::ofstream file(path, std::ios::binary);
    const std::string piece(64 * 1024, 'n');
    file << "agent A(";
    for (int i = 0; i < 128; ++i) file << piece;  // an 8 MB name
    file << ") = 0\n";
  }
  std::string small = source("small.pi", "agent A = 0\n");
  ASSERT_EQ(translate_file(small.c_str()), STATUS_OK);
  const long resident_before = process_figure("/proc/self/status", "VmRSS");
  const long reads_before = process_figure("/proc/self/io", "syscr");
  ASSERT_EQ(translate_file(path.c_str()), STATUS_OK);
  const long reads = process_figure("/proc/self/io", "syscr") - reads_before;
  const long resident_after = process_figure("/proc/self/status", "VmRSS");
  EXPECT_LT(reads, 100);  // reads of 8 KB would be a thousand
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool memory_returns = false;  // its allocator keeps freed memory in quarantine
#else
  constexpr bool memory_returns = true;
#endif
  if (memory_returns) {
    EXPECT_LT(resident_after - resident_before, 4 * 1024)
        << resident_before << " kB before, " << resident_after << " kB after";
  }
}

// Runs from several threads go on at once, each with files of its own: every
// run succeeds and writes what the same run alone writes, and its messages,
// those of the run alone, reach standard output as one block that no other
// run's lines break up.
TEST_F(Run, RunsFromSeveralThreadsGoOnAtOnce) {
  constexpr int threads = 4;
  constexpr int rounds = 50;
  std::string paths[threads];
  std::string alone_output[threads];
  std::string alone_messages[threads];
  for (int i = 0; i < threads; ++i) {
    const std::string n = std::to_string(i);
    paths[i] = source("t" + n + ".pi", "agent T" + n + " = x" + n + ".0 | y" + n + ".0\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(translate_file(paths[i].c_str()), STATUS_OK);
    alone_messages[i] = without_lifted_numbers(testing::internal::GetCapturedStdout());
    alone_output[i] = without_lifted_numbers(read(paths[i] + ".pr"));
    ASSERT_NE(alone_messages[i], "");
    ASSERT_TRUE(complete(alone_output[i]));
    EXPECT_NE(alone_output[i].find("proctype T" + n + "()"), std::string::npos);
  }

  testing::internal::CaptureStdout();
  int failures = 0;
  std::mutex failures_lock;
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i)
    running.emplace_back([&, i] {
      for (int n = 0; n < rounds; ++n)
        if (translate_file(paths[i].c_str()) != STATUS_OK ||
            without_lifted_numbers(read(paths[i] + ".pr")) != alone_output[i]) {
          std::lock_guard<std::mutex> lock(failures_lock);
          ++failures;
        }
    });
  for (std::thread& thread : running) thread.join();
  const std::string together = without_lifted_numbers(testing::internal::GetCapturedStdout());
  EXPECT_EQ(failures, 0);

  // The standard output, block by block: each is one run's, in any order.
  int blocks[threads] = {};
  for (std::size_t at = 0; at < together.size();) {
    int i = 0;
    while (i < threads && together.compare(at, alone_messages[i].size(), alone_messages[i]) != 0) ++i;
    ASSERT_LT(i, threads) << "no run's messages at byte " << at << ": " << together.substr(at, 200);
    ++blocks[i];
    at += alone_messages[i].size();
  }
  for (int i = 0; i < threads; ++i) EXPECT_EQ(blocks[i], rounds) << paths[i];
}

// The output is written to a temporary file beside it, named in the
// options' slot while it exists (for a signal handler) and created with the
// permissions the output gets; the output is replaced only once the model is
// complete. A terminal as the source holds the run in its parse.
TEST_F(Run, TheOutputIsReplacedOnlyWhenComplete) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  std::string terminal = ptsname(master);
  working_directory here(dir_);  // /dev/pts/N.pr cannot be created: out.pr
  source("out.pr", "an earlier output\n");
  ASSERT_EQ(chmod("out.pr", 0604), 0);

  temporary_output slot;
  run_options options;
  options.temporary = &slot;
  run_report report;
  std::thread run([&] { report = translate_path(terminal.c_str(), options); });
  ASSERT_GT(write(master, "agent A = 0\n", 12), 0);
  for (int waited = 0; slot.active == 0 && waited < 500; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(slot.active, 1);
  const std::string temporary = slot.path;
  EXPECT_EQ(temporary.rfind(".out.pr.", 0), 0u) << temporary;
  EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{temporary});
  struct stat info;
  ASSERT_EQ(stat(temporary.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0604u);  // those of the file it replaces
  EXPECT_EQ(read("out.pr"), "an earlier output\n");  // while the run goes on

  ASSERT_GT(write(master, "\x04", 1), 0);
  run.join();
  close(master);
  EXPECT_EQ(report.status, STATUS_OK);
  EXPECT_EQ(slot.active, 0);
  EXPECT_TRUE(complete(read("out.pr")));
  EXPECT_FALSE(exists(temporary));
  ASSERT_EQ(stat("out.pr", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0604u);
}

// Runs on one file from several threads at once: each writes a whole model
// of its own and puts it in place in one step, so that the file is always
// one run's whole model, never pieces of two.
TEST_F(Run, RunsOnOneFileFromSeveralThreadsLeaveOneWholeModel) {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += "agent A" + std::to_string(i) + "(a, b) = a(x).('b<x>.0 | 'x<a>.A" + std::to_string(i) + "(a, b))\n";
  const std::string path = source("same.pi", text);
  testing::internal::CaptureStdout();
  ASSERT_EQ(translate_file(path.c_str()), STATUS_OK);
  const std::string alone = without_lifted_numbers(read(path + ".pr"));
  constexpr int threads = 8;
  int mixed = 0;
  int failures = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::thread> running;
    std::atomic<int> failed{0};
    for (int i = 0; i < threads; ++i)
      running.emplace_back([&] {
        if (translate_file(path.c_str()) != STATUS_OK) ++failed;
      });
    for (std::thread& thread : running) thread.join();
    failures += failed;
    if (without_lifted_numbers(read(path + ".pr")) != alone) ++mixed;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mixed, 0) << "rounds that left no whole model";
  EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{});
}

// Past the limit a run's messages stream out under the stream's lock, so the
// run holds little of them; another run's block waits for the lock and comes
// whole after them (or before). Every message arrives, in order.
TEST(Diagnostics, PastTheLimitTheMessagesStreamUnderTheLock) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  constexpr std::size_t limit = 4096;
  std::string expected_big;
  std::thread other;
  {
    diagnostics big(stream, limit);
    for (int i = 0; i < 20000; ++i) {
      big.at({i + 1, 7}, "Name %s is free in agent %s.\n", "x", "A");
      expected_big += "Line " + std::to_string(i + 1) + "(No. 7) : Name x is free in agent A.\n";
      ASSERT_LT(big.text().size(), limit + 64 * 1024);
      if (i == 100) {
        ASSERT_TRUE(big.streaming());
        other = std::thread([stream] {
          diagnostics small(stream, limit);
          small.say("first line of the other run\n");
          small.say("second line of the other run\n");
          small.finish();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // it waits for the lock
      }
    }
    big.finish();
    EXPECT_EQ(big.write_error(), 0);
  }
  other.join();
  std::rewind(stream);
  std::string written;
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) written.append(buffer, n);
  std::fclose(stream);
  EXPECT_EQ(written, expected_big + "first line of the other run\nsecond line of the other run\n");
}

// A stream that takes nothing is noted (the messages are dropped all the
// same); with no stream, nothing is kept.
TEST(Diagnostics, AFailedWriteIsNotedAndNoStreamKeepsNothing) {
  if (std::FILE* full = std::fopen("/dev/full", "w")) {
    diagnostics messages(full, 64);
    for (int i = 0; i < 100; ++i) messages.say("line %d\n", i);
    messages.finish();
    EXPECT_EQ(messages.write_error(), ENOSPC);
    EXPECT_EQ(messages.text(), "");
    std::fclose(full);
  }
  diagnostics none(nullptr);
  none.at({1, 1}, "%s\n", "dropped");
  none.say("%s\n", "dropped");
  EXPECT_EQ(none.text(), "");
}

// A run of more than a megabyte of messages (an unexpected character each)
// beside runs of small blocks: each run's lines stand together.
TEST_F(Run, AStreamingRunAndOthersNeverMixTheirLines) {
  const std::string large = source("large.pi", std::string(60000, '\0'));
  const std::string small = source("small.pi", "agent S = a.0\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(translate_file(small.c_str()), STATUS_OK);
  const std::string small_block = testing::internal::GetCapturedStdout();
  ASSERT_EQ(small_block, "Line 1(No. 11) : Name a is free in agent S.\n");
  std::string large_block;
  for (int i = 1; i <= 60000; ++i) large_block += "1." + std::to_string(i) + " : Ignore unexpected character.\n";
  ASSERT_GT(large_block.size(), diagnostics::default_block_limit);

  testing::internal::CaptureStdout();
  std::vector<std::thread> running;
  running.emplace_back([&] { translate_file(large.c_str()); });
  for (int i = 0; i < 3; ++i)
    running.emplace_back([&] {
      for (int n = 0; n < 50; ++n) translate_file(small.c_str());
    });
  for (std::thread& thread : running) thread.join();
  const std::string together = testing::internal::GetCapturedStdout();
  const std::size_t at = together.find(large_block);
  ASSERT_NE(at, std::string::npos) << "the large run's lines are broken up";
  const std::string rest = together.substr(0, at) + together.substr(at + large_block.size());
  std::string expected_rest;
  for (int i = 0; i < 150; ++i) expected_rest += small_block;
  EXPECT_EQ(rest, expected_rest);
}

// The numbering of lifted agents goes on past 2^31 and even past 2^64 - 1
// (where it starts again at 0): every name is a valid Promela name.
TEST_F(Run, TheNumberingOfLiftedAgentsNeverMakesAnInvalidName) {
  const uint64_t before = tmp_proc_counter.load();
  const std::string path = source("lift.pi", "agent A = x.0 | y.0\nagent B = u.0 | v.0\n");
  struct numbering {
    uint64_t first;
    const char* names[2];
  };
  for (const numbering& n : {numbering{2147483647u, {"_tmp_proc_2147483647", "_tmp_proc_2147483648"}},
                             numbering{4294967295u, {"_tmp_proc_4294967295", "_tmp_proc_4294967296"}},
                             numbering{UINT64_MAX, {"_tmp_proc_18446744073709551615", "_tmp_proc_0"}}}) {
    SCOPED_TRACE(n.names[0]);
    tmp_proc_counter.store(n.first);
    testing::internal::CaptureStdout();
    ASSERT_EQ(translate_file(path.c_str()), STATUS_OK);
    testing::internal::GetCapturedStdout();
    const std::string output = read(path + ".pr");
    for (const char* name : n.names) EXPECT_NE(output.find(std::string("proctype ") + name + "("), std::string::npos);
    EXPECT_EQ(output.find("_tmp_proc_-"), std::string::npos);
  }
  tmp_proc_counter.store(before);
}

// ---------------------------------------------------------------------------
// The path of a Java string
// ---------------------------------------------------------------------------

TEST(JavaPath, IsUtf8WithSurrogatePairsAsOneCharacter) {
  struct conversion {
    std::u16string units;
    std::string path;
  };
  const conversion conversions[] = {
      {u"", ""},
      {u"/work/m.pi", "/work/m.pi"},
      {u"x\u012Fy.pi", "x\xC4\xAFy.pi"},  // not "x/y.pi"
      {u"\u00E9.pi", "\xC3\xA9.pi"},
      {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U0001F600.pi", "\xF0\x9F\x98\x80.pi"},
      {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
  };
  for (const conversion& c : conversions) {
    std::string path = "stale";
    EXPECT_TRUE(path_from_utf16(c.units.data(), c.units.size(), path));
    EXPECT_EQ(path, c.path);
  }
}

TEST(JavaPath, NamesNoFileWithANulOrALoneSurrogate) {
  const std::u16string refused[] = {
      std::u16string(u"m.pi\0x", 6), std::u16string(1, u'\0'),
      std::u16string(1, char16_t(0xD800)) + u".pi",                      // a high one alone
      u"a" + std::u16string(1, char16_t(0xDC00)),                         // a low one alone
      std::u16string(1, char16_t(0xDBFF)),                                // a high one at the end
      std::u16string{char16_t(0xDC00), char16_t(0xD800)},                 // a pair the wrong way round
      std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
  };
  for (const std::u16string& units : refused) {
    std::string path;
    EXPECT_FALSE(path_from_utf16(units.data(), units.size(), path)) << units.size();
  }
}

}  // namespace
