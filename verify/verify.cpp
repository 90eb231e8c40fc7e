// morlune verify: translation, spin -a, the C compiler and pan, read into
// one verdict.
//
// A verdict is given only where the search says something about the model
// itself: "no errors" when pan searched the whole state space, "N error(s)"
// when it found errors of the model (an invalid end state, an assertion the
// model's meaning makes), and "no verdict (REASON)" for everything else (a
// model whose diagnostics change its meaning, a search cut off by a bound, a
// limit of SPIN or of the translation, a tool that failed). The sizes of the
// loop form and the depth bound are found, not guessed: a pool or a set of
// workers that runs out, or a depth bound that is reached, is doubled and
// the search made again, within SPIN's limits and a time budget.
#include "verify/verify.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/driver.h"
#include "verify/tools.h"
#include "verify/properties.h"
#include "verify/trail.h"

namespace {

constexpr const char* usage_text =
    "Usage: morlune verify [OPTIONS] MODEL.pi [-- PAN OPTIONS]\n"
    "Translate MODEL.pi, let SPIN search it, and print one verdict.\n"
    "\n"
    "  --pool N          start with N channels in each pool of fresh names\n"
    "  --workers K       start with K workers for each group of agents started\n"
    "                    on every round\n"
    "  --strict-ends     a state in which every process waits for the first\n"
    "                    move of another (the model at rest) is an error too\n"
    "  --library-form    verify the form that the library writes (a run of a new\n"
    "                    process per call) instead of the form for verification\n"
    "  --cores N         a safety search on N cores (2 to 64)\n"
    "  --time-budget S   stop growing sizes and depth after S seconds (default 300)\n"
    "  --trail FORM      how an error's trail is told: model (the default: the\n"
    "                    model's steps, agents and names) or promela (SPIN's own\n"
    "                    replay of the Promela text)\n"
    "  --shortest        look for the shortest trail to the error (a slower\n"
    "                    search that keeps the depth of every state)\n"
    "  --never ACTION    a property: ACTION must never happen ('c or c: a\n"
    "                    message over the free channel c); repeatable\n"
    "  --ltl FORMULA     a property: SPIN's LTL ([] <> ! && || -> U W V ...)\n"
    "                    over actions, each true where it was the last of the\n"
    "                    actions the formula names; repeatable\n"
    "  --prop NAME       check only the property NAME of MODEL.pi.props\n"
    "  --cc CMD          compile the verifier with CMD (a program and its flags,\n"
    "                    split on spaces) instead of the one chosen for the\n"
    "                    earliest verdict (tcc where installed, then cc -O1 once\n"
    "                    a search runs long)\n"
    "\n"
    "Options take their value as --option N or --option=N. PAN OPTIONS go to\n"
    "the verifier: -a (acceptance cycles), -l (non-progress cycles), -mN (a\n"
    "fixed depth bound), -c0 (count every error)...\n"
    "\n"
    "Verdicts and exit status: \"no errors\" (0) when the whole state space was\n"
    "searched; \"N error(s)\" (1) for errors of the model, with the trail beside\n"
    "the model; \"no verdict (REASON)\" (2) for everything else, and for a\n"
    "usage error or a missing tool.\n"
    "\n"
    "Properties come from --never and --ltl, else from MODEL.pi.props beside\n"
    "the model: one a line, \"never ACTION\", \"never NAME: ACTION\" or\n"
    "\"ltl NAME: FORMULA\", \"#\" for a comment. Under properties, the deadlock\n"
    "check and each property get a verdict line, then a table of them (exit\n"
    "status: the worst); a free channel that no agent reads gets a sink that\n"
    "always receives.\n";

constexpr int default_depth = 100000;
constexpr double default_budget = 300;
constexpr int default_memory_mb = 2048;  // the verifier's own limit, -DMEMLIM; $PAN_MEMLIM changes it
constexpr int default_vector_size = 4096;    // bytes of a state that pan is compiled for
constexpr int max_vector_size = 1 << 20;
// pan's hash table: SPIN's default of 2^24 slots (128 MB) takes pan 0.06 s
// to clear, most of a small search's time; 2^19 slots (4 MB) take 5 ms and
// hold, with short chains, the states that a verifier compiled by tcc stores
// in a second (60,000 to 110,000 a second for models of 20,000 to 500,000
// states). A state's place in the table decides only how soon pan finds it
// again: the states searched and their order, and so the verdict, are the
// same with any size, and the small table takes 124 MB less memory at every
// step (a search that runs out of memory with it runs out with the default
// one too). A search that has not ended after a second is made again with
// the default table, and every later one of the verification starts with it.
constexpr int small_table_bits = 19;
constexpr double small_table_seconds = 1.0;

struct verify_options {
  std::string model;
  bool library_form = false;
  bool strict_ends = false;
  std::optional<int> pool, workers;
  int cores = 1;
  double budget = default_budget;
  std::vector<std::string> pan;
  std::optional<int> depth;  // -mN among pan's options
  bool acceptance = false;   // -a
  bool progress = false;     // -l
  bool promela_trail = false;  // --trail promela: SPIN's replay instead of the model's steps
  bool shortest = false;
  bool pan_counts_errors = false;  // -cN or -e among pan's options
  std::vector<std::string> cc;     // --cc: the program and its flags
  std::vector<property> properties;  // --never, --ltl, in the order given
  std::string only;                  // --prop: the one property of MODEL.pi.props to check
  // One run of several, under properties.
  const loop_observation* observe = nullptr;
  std::string label;          // what the run checks, in its verdict line
  bool property_run = false;  // a never or LTL check: no deadlock and no rest is its error
  bool fair = false;          // a search under weak fairness (-f)
};

std::string trimmed_text(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "morlune verify: %s\nTry 'morlune verify --help'.\n", message.c_str());
  return 2;
}

bool whole_number(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Reads the options; an empty result is success, else the exit status.
std::optional<int> parse_options(int argc, char** argv, verify_options& options) {
  int i = 0;
  for (; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      if (!options.model.empty()) break;  // pan's options may follow the model without "--"
      options.model = argument;
      continue;
    }
    // pan's options are single dashed: a double-dashed one after the model
    // is still verify's.
    if (!options.model.empty() && !argument.starts_with("--")) break;
    if (argument == "-h" || argument == "--help") {
      std::fputs(usage_text, stdout);
      return 0;
    }
    std::string value;
    bool has_value = false;
    if (const std::size_t equals = argument.find('='); equals != std::string::npos && argument.starts_with("--")) {
      value = argument.substr(equals + 1);
      argument.resize(equals);
      has_value = true;
    }
    auto take_value = [&]() {
      if (!has_value && i + 1 < argc) {
        value = argv[++i];
        has_value = true;
      }
      return has_value;
    };
    auto flag = [&](bool& target) {
      if (has_value) return false;
      target = true;
      return true;
    };
    long number = 0;
    if (argument == "--library-form") {
      if (!flag(options.library_form)) return usage_error("--library-form takes no value");
    } else if (argument == "--strict-ends") {
      if (!flag(options.strict_ends)) return usage_error("--strict-ends takes no value");
    } else if (argument == "--never" || argument == "--ltl") {
      if (!take_value() || trimmed_text(value).empty()) return usage_error(argument + " needs " + (argument == "--never" ? "an action" : "a formula"));
      property given;
      given.what = argument == "--never" ? property::kind::never : property::kind::ltl;
      given.text = trimmed_text(value);
      given.name = argument == "--never" ? "never " + given.text
                                         : "ltl " + std::to_string(1 + std::count_if(options.properties.begin(),
                                                                                     options.properties.end(),
                                                                                     [](const property& p) {
                                                                                       return p.what == property::kind::ltl;
                                                                                     }));
      options.properties.push_back(std::move(given));
    } else if (argument == "--prop") {
      if (!take_value() || value.empty()) return usage_error("--prop needs the name of a property");
      options.only = value;
    } else if (argument == "--cc") {
      options.cc.clear();
      if (take_value())
        for (std::size_t at = 0; at < value.size();) {
          const std::size_t end = std::min(value.find(' ', at), value.size());
          if (end > at) options.cc.push_back(value.substr(at, end - at));
          at = end + 1;
        }
      if (options.cc.empty()) return usage_error("--cc needs a compiler");
    } else if (argument == "--shortest") {
      if (!flag(options.shortest)) return usage_error("--shortest takes no value");
    } else if (argument == "--trail") {
      if (!take_value() || (value != "model" && value != "promela"))
        return usage_error("--trail needs model or promela");
      options.promela_trail = value == "promela";
    } else if (argument == "--pool" || argument == "--workers") {
      if (!take_value() || !whole_number(value, 1, spin_channel_limit, number))
        return usage_error(argument + " needs a whole number from 1 to 255");
      (argument == "--pool" ? options.pool : options.workers) = static_cast<int>(number);
    } else if (argument == "--cores") {
      // pan numbers its shared-memory segments per core within one byte;
      // 64 cores is far beyond what a search gains from.
      if (!take_value() || !whole_number(value, 2, 64, number))
        return usage_error("--cores needs a number from 2 to 64");
      options.cores = static_cast<int>(number);
    } else if (argument == "--time-budget") {
      if (!take_value() || !whole_number(value, 1, 1000000, number))
        return usage_error("--time-budget needs a number of seconds");
      options.budget = static_cast<double>(number);
    } else {
      return usage_error("unknown option " + argument);
    }
  }
  for (; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options.model.empty() && argument != "--" && !argument.starts_with("-")) {
      options.model = argument;
      continue;
    }
    if (argument == "--") continue;
    if (argument == "-a") options.acceptance = true;
    if (argument == "-l") options.progress = true;
    if (argument.starts_with("-c") || argument == "-e") options.pan_counts_errors = true;
    long depth = 0;
    if (argument.starts_with("-m") && whole_number(argument.substr(2), 1, 1000000000, depth)) {
      options.depth = static_cast<int>(depth);
      continue;  // handed to pan by the search itself
    }
    options.pan.push_back(argument);
  }
  if (options.model.empty()) return usage_error("no model given");
  if (options.library_form && (!options.properties.empty() || !options.only.empty()))
    return usage_error("properties are checked in the form for verification, not in the library's form");
  if (options.library_form && (options.pool || options.workers))
    return usage_error("--pool and --workers size the form for verification; the library's form has none");
  return std::nullopt;
}

int memory_mb() {
  const char* given = std::getenv("PAN_MEMLIM");
  long value = 0;
  return given != nullptr && whole_number(given, 16, 1L << 22, value) ? static_cast<int>(value) : default_memory_mb;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The lines of text, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What one run of pan said.
struct search_outcome {
  bool ran = false;           // pan ended normally and printed its summary
  int errors = 0;
  bool depth_bound = false;   // a path reached the depth bound: the search is incomplete
  bool memory_bound = false;  // it stopped at its memory limit
  std::string spin_limit;     // "too many processes", ...: a limit of SPIN
  std::string pool;           // the pool that ran out (its array's name)
  std::string workers;        // the agent whose workers ran out
  // Where that agent's proctype stands for others alike: the _self of the
  // one whose workers ran out, or one_alike where the text does not say.
  static constexpr int one_alike = -2;
  int workers_self = -1;
  std::string first_error;    // pan's line of the first error
  int vector_needed = 0;      // the state vector outgrew VECTORSZ: the size it needs
  bool not_completed = false; // pan says the search was not completed
  bool fairness_short = false;  // the search under weak fairness has room for too few processes
  std::vector<std::string> summary;  // the lines worth showing
};

search_outcome read_pan_log(const std::string& log) {
  search_outcome outcome;
  static const std::regex errors_line(R"(errors: ([0-9]+))");
  static const std::regex error_line(R"(^(?:cpu[0-9]+: )?pan:[0-9]+: (.*))");  // "cpu1: " on many cores
  // A pool's choice (pool_X_next) or the count of a place's own channels (pool_X_atK).
  static const std::regex pool_assertion(
      R"(assertion violated .*[^A-Za-z0-9_](pool_[A-Za-z0-9_]*?)_(?:next|at[0-9]+) *<)");
  // The count of idle workers of proctypes alike is an array: the index
  // says whose (a number, or an expression of the _self of the starter).
  static const std::regex worker_assertion(
      R"(assertion violated .*[^A-Za-z0-9_]workers_([A-Za-z0-9_]*)_idle(\[([0-9]+)\]|\[[^\]]*\])? *[>+])");
  static const std::regex limit(R"(too many (processes|queues))");
  static const std::regex vector(R"(VECTORSZ too small.*N>([0-9]+))");
  for (const std::string& line : lines_of(log)) {
    std::smatch match;
    if (line.find("too many processes -- current max is") != std::string::npos &&
        line.find("NFAIR") != std::string::npos)
      outcome.fairness_short = true;
    if (std::regex_search(line, match, errors_line)) {
      outcome.ran = true;
      outcome.errors = std::stoi(match[1]);
      outcome.summary.push_back(line);
    } else if (line.find("states, stored") != std::string::npos) {
      outcome.summary.push_back(line);
    }
    if (line.find("max search depth too small") != std::string::npos) outcome.depth_bound = true;
    if (line.find("reached -DMEMLIM bound") != std::string::npos || line.find("out of memory") != std::string::npos)
      outcome.memory_bound = true;
    if (std::regex_search(line, match, limit) && outcome.spin_limit.empty()) outcome.spin_limit = match[0];
    if (std::regex_search(line, match, vector)) outcome.vector_needed = std::stoi(match[1]);
    if (line.find("Search not completed") != std::string::npos) outcome.not_completed = true;
    if (std::regex_search(line, match, pool_assertion) && outcome.pool.empty()) outcome.pool = "_" + match[1].str();
    if (std::regex_search(line, match, worker_assertion) && outcome.workers.empty()) {
      outcome.workers = match[1];
      if (match[3].matched) outcome.workers_self = std::stoi(match[3]);
      else if (match[2].matched) outcome.workers_self = search_outcome::one_alike;
    }
    if (std::regex_search(line, match, error_line) && line.find("wrote ") == std::string::npos) {
      if (outcome.first_error.empty()) outcome.first_error = match[1];
      outcome.summary.push_back(line);
    }
  }
  return outcome;
}

// Whether pan's first error is one of the model: a deadlock, an assertion
// (the translation's own, of pools and workers, are told apart before), a
// cycle that a property makes an error. Anything else (pan aborting, a
// limit) is no error of the model.
bool model_error(const std::string& error) {
  for (const char* kind : {"invalid end state", "assertion violated", "acceptance cycle", "non-progress cycle"})
    if (error.starts_with(kind)) return true;
  return false;
}

// The number of channels of the pool array named pool in promela; 0 when
// there is none.
int declared_pool_size(const std::string& promela, const std::string& pool) {
  const std::string declaration = "\nchan " + pool + "[";
  const std::size_t at = promela.find(declaration);
  return at == std::string::npos ? 0 : std::atoi(promela.c_str() + at + declaration.size());
}

// The compilers of pan, each a program (a path) and its flags. tcc compiles
// pan.c 15 to 250 times faster than gcc -O0 (0.02 s against 0.3 to 0.7 s
// for the examples; 0.8 s and 0.1 GB against 206 s and 7.7 GB for the
// 100-agent model of bench/generate.py), and its pan searches at half the
// speed of the one of gcc -O1 (which searches as fast as -O2's and compiles
// in half its time). So the quick compiler builds first, and the optimising
// one only once a search has run long enough for its compile to pay.
struct pan_compilers {
  std::vector<std::string> quick;
  std::vector<std::string> fallback;    // where the quick one does not compile pan.c; may be empty
  std::vector<std::string> optimising;  // empty: the quick one throughout
};

// The seconds that cc -O1 takes over pan.c whose transition function (pan.m)
// has the given bytes: pan.m is one switch in one function, and the compile
// grows faster than its size (0.8 s for the examples, 9 s at 0.85 MB, 61 s
// at 3.5 MB).
double optimised_compile_seconds(std::uintmax_t pan_m_bytes) {
  return 0.8 + 10 * std::pow(static_cast<double>(pan_m_bytes) / (1 << 20), 1.4);
}

std::string command_text(const std::vector<std::string>& command) {
  std::string text;
  for (const std::string& word : command) text += (text.empty() ? "" : " ") + base_name(word);
  return text;
}

// One verification: its options, work folder and the tools.
class verification {
 public:
  verification(const verify_options& options, std::string spin, pan_compilers compilers)
      : options_(options), spin_(std::move(spin)), compilers_(std::move(compilers)), started_(clock_now()) {}

  int run();
  const std::string& verdict_text() const { return verdict_; }

  // The Promela file beside the model that a trail goes with: MODEL.pi.pr,
  // or for a property MODEL.pi.NAME.pr (the property's name, its blanks and
  // quotes as "_"), since each property is searched in a text of its own.
  std::string beside() const {
    if (!options_.property_run) return base_ + ".pr";
    std::string name;
    for (char c : options_.label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return base_ + "." + name + ".pr";
  }

 private:
  // The verdict line, and the exit status that goes with it.
  int verdict(const std::string& text, int status) {
    verdict_ = text;
    if (options_.label.empty())
      std::printf("verdict: %s: %s\n", base_.c_str(), text.c_str());
    else
      std::printf("verdict: %s (%s): %s\n", base_.c_str(), options_.label.c_str(), text.c_str());
    std::fflush(stdout);
    if (status != 1) remove_stale_trail();
    return status;
  }
  int no_verdict(const std::string& reason) { return verdict("no verdict (" + reason + ")", 2); }

  // A trail of an earlier failing run beside the model belongs to another
  // verdict: it goes.
  void remove_stale_trail() {
    const std::string trail = model_folder_ + "/" + beside() + ".trail";
    struct stat info;
    if (lstat(trail.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(trail.c_str());
  }

  // Translates the copy of the model at source into source.pr with the
  // sizes of the moment. A reason for no verdict, or empty.
  std::string translate(const std::string& source, bool idle_ends, bool print, run_report& report,
                        source_map* map = nullptr);
  // spin -a, the compiler: pan in folder. A reason for no verdict, or empty.
  std::string build_verifier(const std::string& folder, const std::string& model, int cores);
  search_outcome search(const std::string& folder, int depth, bool own_group);
  std::optional<int> prepare(bool print);
  search_outcome run_search();
  std::optional<int> verdict_of(const search_outcome& outcome);
  std::optional<int> grow_pool_or_workers(const search_outcome& outcome, bool over_budget);
  std::future<search_outcome> start_rest_search(const std::string& text);
  int rest_search();
  int report_errors(const search_outcome& outcome);
  void tell_trail_of(const search_outcome& outcome);
  std::string sizes_text() const;
  std::string who_rests(const std::string& folder, const std::string& model);

  const verify_options& options_;
  std::string spin_;
  pan_compilers compilers_;
  double started_;
  work_folder work_;
  std::string base_, model_folder_;
  std::string copy_;        // the model's copy in the work folder
  std::string built_text_;  // the translation that the verifier was built from
  loop_sizes sizes_;
  int depth_ = default_depth;
  bool idle_ends_ = false;  // the search takes rest at idle points for no error
  std::future<search_outcome> rest_;  // the search without them, beside the search
  bool searched_on_cores_ = false;
  // Read by the search beside the search, for its own verifier.
  std::atomic<bool> optimise_ = false;  // a search ran long: the optimising compiler builds from now on
  bool rebuild_ = false;   // the verifier is to be compiled again (optimised, or for a larger state vector)
  std::atomic<int> vector_size_ = default_vector_size;
  // A search ran past small_table_seconds with the small hash table: the
  // default one from now on (also for the search beside the search).
  std::atomic<bool> long_search_ = false;
  bool table_given_ = false;  // -w among pan's options, or a verifier whose -w is no hash table
  int fairness_room_ = 2;  // pan's NFAIR: room for the processes of a search under weak fairness
  source_map map_;  // of the translation searched
  source_map rest_map_;  // of the translation that the rest search searches
  std::string verdict_;
};

std::string verification::translate(const std::string& source, bool idle_ends, bool print, run_report& report,
                                    source_map* map) {
  run_options run;
  run.map = map;
  run.observe = options_.observe;
  run.form = options_.library_form ? output_form::library : output_form::loops;
  run.sizes = sizes_;
  run.sizes.idle_ends = idle_ends;
  run.print_messages = print;
  report = translate_path(source.c_str(), run);
  std::fflush(stdout);
  if (report.failure == run_failure::too_many_channels) return {};  // the caller decides
  if (report.status != STATUS_OK) return "the translation failed: " + std::string(report.problem.text());
  if (report.fell_back) return "the translation could not be written beside the copy of the model";
  const model_flaws& flaws = report.flaws;
  if (flaws.syntax_error) return "the model has syntax errors: mend them and verify again";
  if (report.undefined_calls) return "the model calls an agent that it never defines";
  if (flaws.count_mismatch) return "the model calls agents with the wrong number of arguments";
  if (flaws.arity_conflict) return "the model uses a channel with two arities";
  if (report.starts_nothing)
    return "init starts no process: every agent is called by another; add an agent that nothing calls";
  return {};
}

std::string verification::build_verifier(const std::string& folder, const std::string& model, int cores) {
  const tool_result spin = run_tool({spin_, "-a", model}, folder, folder + "/spin.log");
  if (!spin.succeeded() || access((folder + "/pan.c").c_str(), R_OK) != 0) {
    const std::string log = read_file(folder + "/spin.log");
    std::fputs(log.c_str(), stderr);
    if (log.find("too many") != std::string::npos) return "a limit of SPIN: " + log.substr(0, log.find('\n'));
    return "spin -a rejected the translation";
  }
  std::vector<std::string> argv = {"-w", "-DVECTORSZ=" + std::to_string(vector_size_),
                                   "-DMEMLIM=" + std::to_string(memory_mb())};
  // The shortest trail: pan keeps the depth of every state and searches
  // again below each error found (-i).
  if (options_.shortest) argv.push_back("-DREACH");
  // pan takes weak fairness with rendezvous only without partial-order reduction.
  if (options_.fair) {
    argv.push_back("-DNOREDUCE");
    argv.push_back("-DNFAIR=" + std::to_string(fairness_room_));
  }
  if (options_.acceptance)
    ;  // acceptance cycles need the full verifier
  else if (options_.progress)
    argv.push_back("-DNP");
  else
    argv.push_back("-DSAFETY");
  if (cores > 1) {
    // The multi-core verifier may hand states of up to SPIN's 255 processes
    // and 255 channels from core to core.
    argv.push_back("-DNCORE=" + std::to_string(cores));
    argv.push_back("-DPMAX=255");
    argv.push_back("-DQMAX=255");
  }
  argv.insert(argv.end(), {"-o", "pan", "pan.c"});
  auto compile = [&](const std::vector<std::string>& compiler) {
    std::vector<std::string> command = compiler;
    command.insert(command.end(), argv.begin(), argv.end());
    return run_tool(command, folder, folder + "/cc.log").succeeded();
  };
  const bool optimised = optimise_ && !compilers_.optimising.empty();
  bool compiled = compile(optimised ? compilers_.optimising : compilers_.quick);
  if (!compiled && !optimised && !compilers_.fallback.empty()) {
    if (folder == work_.path())
      std::printf("note: %s does not compile the verifier: compiling with %s\n",
                  command_text(compilers_.quick).c_str(), command_text(compilers_.fallback).c_str());
    compiled = compile(compilers_.fallback);
  }
  if (!compiled) {
    if (cores > 1) return "multi-core";
    std::fputs(read_file(folder + "/cc.log").c_str(), stderr);
    return "the verifier that SPIN generated does not compile";
  }
  return {};
}

search_outcome verification::search(const std::string& folder, int depth, bool own_group) {
  std::vector<std::string> argv = {folder + "/pan", "-m" + std::to_string(depth)};
  if (options_.shortest && folder == work_.path()) argv.push_back("-i");
  argv.insert(argv.end(), options_.pan.begin(), options_.pan.end());
  double start = clock_now();
  tool_result pan;
  // The small table first, where it may serve: not on many cores (pan
  // killed there leaves its shared memory behind), not where -w is given,
  // not once a search of this verification ran long.
  if (!own_group && !long_search_ && !table_given_) {
    std::vector<std::string> small = argv;
    small.insert(small.begin() + 1, "-w" + std::to_string(small_table_bits));
    pan = run_tool(small, folder, folder + "/pan.log", false, small_table_seconds);
    if (pan.timed_out) {
      long_search_ = true;
      start = clock_now();
    }
  }
  if (!pan.started || pan.timed_out) pan = run_tool(argv, folder, folder + "/pan.log", own_group);
  // A search that the quick compiler's verifier made in S seconds is made
  // again at least as long with larger sizes; the optimised verifier does
  // it in about half the time, so it pays when it compiles in less than S/2.
  if (folder == work_.path() && !optimise_ && !compilers_.optimising.empty()) {
    std::error_code unknown;
    const std::uintmax_t bytes = std::filesystem::file_size(folder + "/pan.m", unknown);
    if (!unknown && optimised_compile_seconds(bytes) < seconds_since(start) / 2) {
      optimise_ = true;
      rebuild_ = true;
    }
  }
  search_outcome outcome = read_pan_log(read_file(folder + "/pan.log"));
  if (!pan.started || !pan.exited) outcome.ran = false;
  return outcome;
}

// The sizes the search ran with, as the model searched declares them: each
// pool (a pool holds at least the names that one section draws at once, so
// it may be larger than --pool), the workers of each group, the depth bound.
std::string verification::sizes_text() const {
  static const std::regex pool(R"(^chan (_pool[A-Za-z_]*)\[([0-9]+)\])");
  static const std::regex workers(R"(^short _workers_[A-Za-z0-9_]*_idle(?:\[[0-9]+\])? = ([0-9]+);)");
  const std::string promela = read_file(work_.path() + "/" + base_ + ".pr");
  std::string pools, worker_count;
  for (const std::string& line : lines_of(promela)) {
    std::smatch match;
    if (std::regex_search(line, match, pool))
      pools += (pools.empty() ? "" : ", ") + match[1].str() + " " + match[2].str();
    else if (worker_count.empty() && std::regex_search(line, match, workers))
      worker_count = match[1];
  }
  std::string text;
  if (!pools.empty()) text += "pools " + pools + ", ";
  if (!worker_count.empty()) text += "workers " + worker_count + ", ";
  return text + "depth bound " + std::to_string(depth_);
}

int verification::run() {
  if (work_.path().empty()) return no_verdict("no temporary folder could be made");
  base_ = base_name(options_.model);
  model_folder_ = folder_of(options_.model);
  copy_ = work_.path() + "/" + base_;
  if (!write_file(copy_, read_file(options_.model)))
    return no_verdict("the model could not be copied into " + work_.path());
  if (options_.pool) sizes_.pool = *options_.pool;
  if (options_.workers) sizes_.workers = *options_.workers;
  depth_ = options_.depth.value_or(default_depth);
  // pan's -w given, or a verifier compiled (--cc) to store states as bits
  // or as hashes, where -w sizes what decides which states count as seen.
  table_given_ = std::any_of(options_.pan.begin(), options_.pan.end(),
                             [](const std::string& option) { return option.starts_with("-w"); }) ||
                 std::any_of(options_.cc.begin(), options_.cc.end(), [](const std::string& flag) {
                   return flag.starts_with("-DBITSTATE") || flag.starts_with("-DHC");
                 });
  idle_ends_ = !options_.library_form && !options_.strict_ends && !options_.property_run;
  // The model's diagnostics are printed by the first translation alone.
  for (bool first = true;; first = false) {
    if (const std::optional<int> failed = prepare(first)) return *failed;
    if (const std::optional<int> status = verdict_of(run_search())) return *status;
  }
}

// The model without end labels at its idle points, searched in a folder of
// its own on another thread: its invalid end states, where the search with
// them has none, are rests. None where the model has no idle points.
// text is the translation of the search.
std::future<search_outcome> verification::start_rest_search(const std::string& text) {
  const std::string folder = work_.path() + "/rest";
  mkdir(folder.c_str(), 0700);
  const std::string copy = folder + "/" + base_;
  if (!write_file(copy, read_file(copy_))) return {};
  run_report report;
  rest_map_ = source_map();
  if (!translate(copy, false, false, report, options_.library_form ? nullptr : &rest_map_).empty() ||
      report.failure != run_failure::none ||
      read_file(copy + ".pr") == text)
    return {};
  return std::async(std::launch::async, [this, folder, depth = depth_]() {
    if (!build_verifier(folder, base_ + ".pr", 1).empty()) return search_outcome{};
    return search(folder, depth, false);
  });
}

// Translates with the sizes of the moment and builds the verifier where the
// model or its compilation changed. A verdict when that fails.
std::optional<int> verification::prepare(bool print) {
  run_report report;
  map_ = source_map();
  const std::string problem = translate(copy_, idle_ends_, print, report, options_.library_form ? nullptr : &map_);
  if (!problem.empty()) return no_verdict(problem);
  if (report.failure == run_failure::too_many_channels)
    return no_verdict("with pools of " + std::to_string(sizes_.pool) + " the model needs " +
                      std::to_string(report.channels_needed) + " channels, and SPIN has " +
                      std::to_string(spin_channel_limit) + ": give --pool a smaller N");
  const std::string text = read_file(copy_ + ".pr");
  // Whether the model can come to rest matters only when the search finds
  // no error, but it takes a verifier of its own: it is built and run beside
  // the building and the search, so that it costs no time to the verdict.
  rest_ = idle_ends_ ? start_rest_search(text) : std::future<search_outcome>();
  if (text == built_text_ && !rebuild_) return std::nullopt;
  rebuild_ = false;
  int cores =
      options_.cores > 1 && !options_.library_form && !options_.acceptance && !options_.progress ? options_.cores : 1;
  std::string failed = build_verifier(work_.path(), base_ + ".pr", cores);
  if (failed == "multi-core") {
    std::printf("note: the verifier does not compile for a search on %d cores: searching on one\n", cores);
    cores = 1;
    failed = build_verifier(work_.path(), base_ + ".pr", 1);
  }
  if (!failed.empty()) return no_verdict(failed);
  searched_on_cores_ = cores > 1;
  built_text_ = text;
  return std::nullopt;
}

// The search, on one core where the multi-core one stopped without a verdict.
search_outcome verification::run_search() {
  search_outcome outcome = search(work_.path(), depth_, searched_on_cores_);
  if (!outcome.ran && searched_on_cores_) {
    std::printf("note: the search on %d cores stopped without a verdict: searching on one\n", options_.cores);
    build_verifier(work_.path(), base_ + ".pr", 1);
    searched_on_cores_ = false;
    outcome = search(work_.path(), depth_, false);
  }
  return outcome;
}

// The verdict of a search, or none where the search is to be made again
// with sizes grown: a pool, a set of workers, a state vector or a depth
// bound that ran out says nothing of the model.
std::optional<int> verification::verdict_of(const search_outcome& outcome) {
  if (outcome.fairness_short) {
    // pan's room for processes under fairness grows with NFAIR (4 each).
    if (fairness_room_ >= 64) return no_verdict("the search under weak fairness has room for no more processes");
    fairness_room_ *= 2;
    std::printf("note: the search under weak fairness needs room for more processes: compiling with NFAIR=%d\n",
                fairness_room_);
    rebuild_ = true;
    return std::nullopt;
  }
  if (!outcome.ran) return no_verdict("the verifier stopped without its summary");
  const bool over_budget = seconds_since(started_) > options_.budget;
  if (!outcome.pool.empty() || !outcome.workers.empty()) return grow_pool_or_workers(outcome, over_budget);
  if (outcome.vector_needed > 0) {
    // The state vector outgrew what pan was compiled for: no new
    // translation, only a new compilation.
    const int size = std::max(2 * vector_size_, outcome.vector_needed + 1);
    if (over_budget || size > max_vector_size)
      return no_verdict("the state vector needs " + std::to_string(outcome.vector_needed) +
                        " bytes, more than the verifier is compiled for");
    std::printf("note: the state vector needs more than %d bytes: compiling for %d\n", vector_size_.load(), size);
    vector_size_ = size;
    rebuild_ = true;
    return std::nullopt;
  }
  // An error found is an error, even where the search was cut off later.
  if (outcome.errors > 0 && outcome.spin_limit.empty()) {
    if (!model_error(outcome.first_error)) return no_verdict("the verifier stopped: " + outcome.first_error);
    // The library's form has no end labels at idle points: its invalid end
    // state may be the model at rest.
    if (options_.library_form && !options_.strict_ends && outcome.first_error.starts_with("invalid end state"))
      return no_verdict(
          "an invalid end state, which in the library's form may be the model at rest: verify the form for "
          "verification, or give --strict-ends to count a rest as an error");
    return report_errors(outcome);
  }
  if (!outcome.spin_limit.empty())
    return no_verdict("the search stopped at a limit of SPIN (" + outcome.spin_limit + ")" +
                      (options_.library_form ? ": the form for verification keeps processes and channels bounded"
                                             : ""));
  if (outcome.memory_bound)
    return no_verdict("the search ran out of its " + std::to_string(memory_mb()) +
                      " MB of memory (set PAN_MEMLIM to a number of megabytes to change it)");
  if (outcome.depth_bound) {
    if (options_.depth)
      return no_verdict("the search reached the depth bound -m" + std::to_string(depth_) +
                        " that was asked for; give a larger one, or none");
    if (over_budget)
      return no_verdict("the search reached its depth bound of " + std::to_string(depth_) +
                        " and the time budget is spent: give --time-budget more seconds");
    std::printf("note: the search reached its depth bound of %d: searching again with %d\n", depth_, 2 * depth_);
    depth_ *= 2;
    return std::nullopt;
  }
  if (outcome.not_completed) return no_verdict("the verifier says its search was not completed");
  for (const std::string& line : outcome.summary) std::printf("%s\n", line.c_str());
  std::printf("sizes: %s\n", sizes_text().c_str());
  if (idle_ends_) return rest_search();
  return verdict("no errors", 0);
}

// A pool (within SPIN's 255 channels) or a set of workers that ran out is
// doubled; none when it was, else the verdict that it cannot be.
std::optional<int> verification::grow_pool_or_workers(const search_outcome& outcome, bool over_budget) {
  const bool pool = !outcome.pool.empty();
  // Workers of a proctype alike others go by the agent of their own proctype.
  std::string workers = outcome.workers;
  for (const map_proctype& type : map_.proctypes)
    if (outcome.workers_self >= 0 && type.worker && type.written_as == outcome.workers + "_worker" &&
        type.self == outcome.workers_self && type.name.ends_with("_worker"))
      workers = type.name.substr(0, type.name.size() - 7);
  if (outcome.workers_self == search_outcome::one_alike) workers += " or of an agent alike";
  const std::string what = pool ? "the pool " + outcome.pool : "the workers of " + workers;
  // No verdict, and the trail that shows how the pool or the workers ran out.
  const auto ran_out = [&](const std::string& reason) {
    const int status = no_verdict(reason);
    if (!searched_on_cores_ && access((work_.path() + "/" + base_ + ".pr.trail").c_str(), R_OK) == 0)
      tell_trail_of(outcome);
    return status;
  };
  if (over_budget)
    return ran_out(what + " still ran out at " + sizes_text() + " when the time budget was spent: the model may make " +
                   (pool ? "fresh names" : "processes") + " without bound, or needs --time-budget more seconds");
  int& size = pool ? sizes_.pool : sizes_.workers;
  if (size >= spin_channel_limit)
    return ran_out(what + " ran out at its largest size: the model makes " + (pool ? "fresh names" : "processes") +
                   " without bound");
  // A pool may hold more than --pool (the names that one section draws at
  // once): it grows from the size it was declared with.
  const int old = pool ? std::max(size, declared_pool_size(read_file(copy_ + ".pr"), outcome.pool)) : size;
  size = std::min(2 * old, spin_channel_limit);
  if (pool) {
    // The largest size within SPIN's channels.
    for (; size > old; --size) {
      run_report probe;
      translate(copy_, idle_ends_, false, probe);
      if (probe.failure != run_failure::too_many_channels) break;
    }
    if (size == old)
      return no_verdict(what + " ran out at " + std::to_string(old) +
                        " channels, and a larger pool needs more than SPIN's " + std::to_string(spin_channel_limit) +
                        " channels");
  }
  std::printf("note: %s ran out at %d: searching again with %d\n", what.c_str(), old, size);
  return std::nullopt;
}

// The model has no errors with its idle points as valid ends: whether it can
// come to rest (every process that has not ended waiting at one) is told by
// a search without them, whose invalid end states are then rests.
int verification::rest_search() {
  if (!rest_.valid()) return verdict("no errors", 0);  // no idle points: no rest to tell
  const search_outcome outcome = rest_.get();
  if (!outcome.ran || outcome.errors == 0 || !outcome.first_error.starts_with("invalid end state"))
    return verdict("no errors", 0);
  const std::string who = who_rests(work_.path() + "/rest", base_ + ".pr");
  return verdict("no errors; it can come to rest" + (who.empty() ? std::string() : " with " + who + " idle"), 0);
}

// The processes that are not at a valid end at the end of the trail in
// folder, by the agent whose section they wait in: the agent that the map
// lists on the line for the process's _self (spin -l prints it among its
// local variables), else the section comment above the line.
std::string verification::who_rests(const std::string& folder, const std::string& model) {
  if (run_tool({spin_, "-t", "-l", model}, folder, folder + "/replay.log").status != 0) return {};
  const std::string replay = read_file(folder + "/replay.log");
  const std::string promela = read_file(folder + "/" + model);
  const std::vector<std::string> lines = lines_of(promela);
  std::unordered_map<int, std::vector<const map_line*>> entries;  // by line, in the order of _self
  for (const map_line& line : rest_map_.lines) entries[line.line].push_back(&line);
  // init prints as :init: (it may go on as an agent).
  static const std::regex process(R"(proc +[0-9]+ \((:init:|[A-Za-z0-9_]+):[0-9]+\) [^ ]*:([0-9]+) \(state [0-9]+\)(.*))");
  static const std::regex self(R"(^\s+[A-Za-z0-9_]+\([0-9]+\):_self = ([0-9]+))");
  static const std::regex section(R"(^/\* ([A-Za-z0-9_]+)\(.*\) \*/$)");
  struct waiting {
    std::string proctype;
    int line;
    std::size_t self = 0;
  };
  std::vector<waiting> waits;
  bool last_waits = false;  // the process printed last is not at a valid end
  for (const std::string& line : lines_of(replay)) {
    std::smatch match;
    if (std::regex_search(line, match, process)) {
      last_waits = match[3].str().find("valid end state") == std::string::npos;
      if (last_waits) waits.push_back({match[1], std::stoi(match[2])});
    } else if (last_waits && std::regex_search(line, match, self)) {
      waits.back().self = std::stoul(match[1]);
    }
  }
  std::vector<std::string> idle;
  for (const waiting& w : waits) {
    const auto found = entries.find(w.line);
    if (found != entries.end() && w.self < found->second.size() && !found->second[w.self]->agent.empty()) {
      idle.push_back(found->second[w.self]->agent);
      continue;
    }
    std::string agent = w.proctype;
    // The section comment above the line the process waits at (counted from 1).
    for (std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(w.line), lines.size()); at > 0; --at) {
      const std::string& text = lines[at - 1];
      std::smatch header;
      if (std::regex_search(text, header, section)) {
        agent = header[1];
        break;
      }
      if (text.starts_with("proctype ") || text == "init") break;
    }
    idle.push_back(agent);
  }
  std::sort(idle.begin(), idle.end());
  std::string text;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    if (i > 0) text += i + 1 == idle.size() ? " and " : ", ";
    text += idle[i];
  }
  return text;
}

// Errors of the model: the verdict, and the trail beside the model.
int verification::report_errors(const search_outcome& outcome) {
  for (const std::string& line : outcome.summary) std::printf("%s\n", line.c_str());
  std::printf("sizes: %s\n", sizes_text().c_str());
  // A search for the shortest trail finds the first error again at every
  // depth it shortens it to: one error, however often pan counts it.
  const int errors = options_.shortest && !options_.pan_counts_errors ? 1 : outcome.errors;
  const std::string verdict_text = std::to_string(errors) + " error(s)";
  if (searched_on_cores_) {
    verdict(verdict_text, 1);
    std::printf("note: a multi-core search leaves no trail that spin -t replays; verify without --cores for one\n");
    return 1;
  }
  const std::string model = base_ + ".pr";
  const std::string trail = work_.path() + "/" + model + ".trail";
  verdict(verdict_text, 1);
  if (access(trail.c_str(), R_OK) != 0) {
    std::printf("note: the verifier left no trail (pan's -c0 or -e count errors without one)\n");
    return 1;
  }
  // The model first, then its trail, so that spin does not find the model
  // newer than the trail.
  const std::string target = model_folder_ + "/" + beside();
  if (!write_file(target, read_file(work_.path() + "/" + model)) ||
      !write_file(target + ".trail", read_file(trail))) {
    std::fprintf(stderr, "morlune verify: cannot write the trail beside %s\n", options_.model.c_str());
    return 1;
  }
  // spin finds a model "newer than" its trail when both have the same
  // second: the model's copy is dated two seconds before the trail's.
  std::error_code ignored;
  const auto written = std::filesystem::last_write_time(target + ".trail", ignored);
  if (!ignored) std::filesystem::last_write_time(target, written - std::chrono::seconds(2), ignored);
  std::printf("trail: %s.trail\nreplay: cd %s && spin -t -p %s\n", target.c_str(), model_folder_.c_str(),
              beside().c_str());
  tell_trail_of(outcome);
  return 1;
}

// The trail of the error, told in the model's terms (or as SPIN replays it,
// where that is asked for, or where it cannot be told exactly).
void verification::tell_trail_of(const search_outcome& outcome) {
  const std::string model = base_ + ".pr";
  const std::string log = work_.path() + "/told.log";
  // spin finds a model "newer than" its trail written in the same second.
  std::error_code ignored;
  const std::string copy = work_.path() + "/" + model;
  const auto written = std::filesystem::last_write_time(copy + ".trail", ignored);
  if (!ignored) std::filesystem::last_write_time(copy, written - std::chrono::seconds(2), ignored);
  if (options_.promela_trail || options_.library_form) {
    if (run_tool({spin_, "-t", "-p", model}, work_.path(), log).status == 0)
      std::printf("\n%s", read_file(log).c_str());
    return;
  }
  if (run_tool({spin_, "-t", "-p", "-s", "-r", model}, work_.path(), log).status != 0) {
    std::printf("note: spin could not replay the trail\n");
    return;
  }
  const told_trail told = tell_trail(map_, read_file(log), model, outcome.first_error, read_file(copy_));
  if (!told.told) {
    std::printf("note: the trail cannot be told in the model's terms (%s)\n", told.why.c_str());
    return;
  }
  std::printf("\n%s", told.text.c_str());
}

// The free channels of the model as the source spells them, and the ones
// that get a sink under a property: from a translation of a copy, in a
// folder of its own. False with the reason where the model does not
// translate (the run proper says why in its verdict).
bool free_channels_of(const std::string& model, std::vector<free_channel>& channels, std::vector<std::string>& sinks) {
  work_folder folder;
  if (folder.path().empty()) return false;
  const std::string copy = folder.path() + "/" + base_name(model);
  const std::string source = read_file(model);
  if (!write_file(copy, source)) return false;
  source_map map;
  loop_observation observe;
  observe.sinks = true;
  run_options run;
  run.form = output_form::loops;
  run.print_messages = false;
  run.map = &map;
  run.observe = &observe;
  const run_report report = translate_path(copy.c_str(), run);
  if (report.status != STATUS_OK) return false;
  std::unordered_map<std::string, std::string> spelled;
  for (const map_name& channel : map.free_channels) {
    const std::string text = source_name_at(source, channel.at);
    channels.push_back({text.empty() ? channel.name : text, channel.name});
    spelled[channel.name] = channels.back().spelled;
  }
  for (const map_line& line : map.lines)
    if (line.kind == map_kind::sink) sinks.push_back(spelled.contains(line.subject) ? spelled[line.subject] : line.subject);
  return true;
}

// The model under its properties: the deadlock check (with sinks on the
// free channels that no agent reads), then each property, one verdict line
// each and a table of them at the end. The exit status is the worst of
// them: 2 where any has no verdict, 1 where any finds errors.
int verify_properties(const verify_options& options, const std::string& spin, const pan_compilers& compilers) {
  std::vector<free_channel> channels;
  std::vector<std::string> sinks;
  if (!free_channels_of(options.model, channels, sinks)) {
    // The model does not translate: the deadlock check says why.
    verification run(options, spin, compilers);
    return run.run();
  }
  std::vector<property_check> checks;
  for (const property& p : options.properties) {
    property_check check = check_of(p, channels);
    if (!check.error.empty()) {
      const std::string where = p.line > 0 ? options.model + ".props:" + std::to_string(p.line) + ": " : "";
      std::fprintf(stderr, "morlune verify: %s%s: %s\n", where.c_str(), p.name.c_str(), check.error.c_str());
      return 2;
    }
    checks.push_back(std::move(check));
  }
  std::string sinks_text;
  for (const std::string& sink : sinks) sinks_text += (sinks_text.empty() ? "" : ", ") + sink;
  std::vector<std::pair<std::string, std::string>> table;
  int status = 0;
  const auto worse = [](int a, int b) { return a == 2 || b == 2 ? 2 : std::max(a, b); };
  loop_observation deadlock;
  deadlock.sinks = true;
  if (options.only.empty()) {
    verify_options run_options = options;
    run_options.observe = &deadlock;
    run_options.label = sinks.empty() ? "deadlock" : "deadlock, with sinks on " + sinks_text;
    verification run(run_options, spin, compilers);
    status = worse(status, run.run());
    table.emplace_back("deadlock", run.verdict_text());
  }
  for (std::size_t i = 0; i < options.properties.size(); ++i) {
    const property& p = options.properties[i];
    verify_options run_options = options;
    run_options.observe = &checks[i].observe;
    run_options.label = p.name;
    run_options.property_run = true;
    run_options.strict_ends = false;
    run_options.cores = 1;
    // Invalid end states are the deadlock check's; an LTL formula is
    // searched for acceptance cycles under weak fairness.
    run_options.pan.push_back("-E");
    if (p.what == property::kind::ltl) {
      run_options.acceptance = true;
      run_options.fair = true;
      run_options.pan.insert(run_options.pan.end(), {"-a", "-f"});
    }
    std::printf("\n");
    verification run(run_options, spin, compilers);
    status = worse(status, run.run());
    table.emplace_back(p.name, run.verdict_text());
  }
  std::size_t width = 0;
  for (const auto& [name, text] : table) width = std::max(width, name.size());
  std::printf("\nproperties of %s%s:\n", base_name(options.model).c_str(),
              sinks.empty() ? "" : (" (free channels with sinks: " + sinks_text + ")").c_str());
  for (const auto& [name, text] : table)
    std::printf("  %-*s  %s\n", static_cast<int>(width), name.c_str(), text.c_str());
  return status;
}

}  // namespace

int verify_command(int argc, char** argv) {
  verify_options options;
  if (const std::optional<int> status = parse_options(argc, argv, options)) return *status;
  struct stat info;
  if (stat(options.model.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(options.model.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "morlune verify: cannot read %s\n", options.model.c_str());
    return 2;
  }
  const std::string spin = find_program("spin");
  if (spin.empty()) {
    std::fputs("morlune verify: spin is not installed (Debian package spin)\n", stderr);
    return 2;
  }
  // --cc is the compiler throughout. Else tcc builds first where it is
  // installed, cc -O0 where it is not or where tcc fails, and cc -O1 after
  // a long search; $CC, where set, names the compiler instead of tcc and cc.
  pan_compilers compilers;
  if (!options.cc.empty()) {
    compilers.quick = options.cc;
    compilers.quick[0] = find_program(options.cc[0]);
    if (compilers.quick[0].empty()) {
      std::fprintf(stderr, "morlune verify: no C compiler (%s)\n", options.cc[0].c_str());
      return 2;
    }
  } else {
    const char* cc = std::getenv("CC");
    const bool given = cc != nullptr && *cc != '\0';
    const std::string compiler = find_program(given ? cc : "cc");
    const std::string tcc = given ? std::string() : find_program("tcc");
    if (compiler.empty() && tcc.empty()) {
      std::fprintf(stderr, "morlune verify: no C compiler (%s)\n", given ? cc : "cc");
      return 2;
    }
    if (!tcc.empty()) {
      compilers.quick = {tcc};
      if (!compiler.empty()) compilers.fallback = {compiler, "-O0"};
    } else {
      compilers.quick = {compiler, "-O0"};
    }
    if (!compiler.empty()) compilers.optimising = {compiler, "-O1"};
  }
  // The properties: those of the command line, else those of MODEL.pi.props.
  const std::string props = options.model + ".props";
  if (options.library_form && access(props.c_str(), F_OK) == 0)
    std::printf("note: %s is not checked: properties are checked in the form for verification\n", props.c_str());
  if (options.properties.empty() && !options.library_form && access(props.c_str(), F_OK) == 0) {
    std::string error;
    if (access(props.c_str(), R_OK) != 0 ||
        !read_properties(props, read_file(props), options.properties, error)) {
      std::fprintf(stderr, "morlune verify: %s\n", error.empty() ? ("cannot read " + props).c_str() : error.c_str());
      return 2;
    }
  }
  if (!options.only.empty()) {
    std::erase_if(options.properties, [&](const property& p) {
      return p.name != options.only && p.name != "ltl " + options.only && p.name != "never " + options.only;
    });
    if (options.properties.empty()) {
      std::fprintf(stderr, "morlune verify: no property named %s\n", options.only.c_str());
      return 2;
    }
  }
  catch_interrupts();
  try {
    if (!options.properties.empty() && !options.library_form) return verify_properties(options, spin, compilers);
    verification run(options, spin, std::move(compilers));
    return run.run();
  } catch (const interrupted& interrupt) {
    // The work folder is gone with the verification.
    die_by(interrupt.signal);
  }
}
