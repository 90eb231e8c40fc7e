// Telling a trail in the model's terms. spin's replay prints every
// statement that a process executes (its pid and its line in the Promela
// text), the messages sent and received (with the queue's number), the
// processes started, and at the end where every process stands. The source
// map says what each line stands for. The teller follows the run: which
// agent instance each process is (a process that enters the section of
// another agent becomes an instance of that agent; a worker that receives a
// start message, a new instance), and what each chan variable holds, as a
// name of the model: a free channel by its name, a restricted name by its
// text and the number of its creation. Bookkeeping statements only move
// names between variables; the model's actions are told, one line each.
#include "verify/trail.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// What could not be told: the teller stops and says so, rather than tell a
// trail that may not be the one SPIN found.
struct untold : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string position_text(source_position at) {
  if (at.line < 0) return "";
  return "line " + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// spin prints names without their leading underscores.
std::string_view printed(std::string_view name) {
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  return name;
}

bool is_identifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One line of the replay that concerns a process.
struct replay_line {
  enum { step, sent, received, position } kind = step;
  int depth = 0;
  int pid = 0;
  int line = 0;
  std::string statement;  // a step: the text between the brackets
  int queue = 0;          // sent, received
  std::vector<std::string> values;
  bool valid_end = false;  // position
};

// "  12:\tproc  1 (Sys:1) FILE:54 (state 19)\t[c?x]", "... FILE:54 Recv 8\t<- queue 1 (c)".
bool parse_process_line(const std::string& text, const std::string& file, replay_line& out) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  // A trail of no steps prints its positions at a negative depth.
  std::size_t digits = at < text.size() && text[at] == '-' ? at + 1 : at;
  const std::size_t first_digit = digits;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == first_digit || text.compare(digits, 1, ":") != 0) return false;
  out.depth = std::stoi(text.substr(at, digits - at));
  const std::size_t proc = text.find("proc ", digits);
  if (proc == std::string::npos || text.find_first_not_of(" \t", digits + 1) != proc) return false;
  std::size_t number = text.find_first_not_of(' ', proc + 5);
  if (number == std::string::npos) return false;
  out.pid = std::atoi(text.c_str() + number);
  const std::size_t name_end = text.find(") ", number);
  if (name_end == std::string::npos || text.compare(name_end + 2, file.size() + 1, file + ":") != 0) return false;
  std::size_t rest = name_end + 2 + file.size() + 1;
  out.line = std::atoi(text.c_str() + rest);
  rest = text.find(' ', rest);
  if (rest == std::string::npos) return false;
  const std::string_view tail = std::string_view(text).substr(rest + 1);
  if (tail.starts_with("Sent ") || tail.starts_with("Recv ")) {
    out.kind = tail.starts_with("Sent ") ? replay_line::sent : replay_line::received;
    const std::size_t tab = tail.find('\t');
    const std::size_t queue = tail.find("queue ");
    if (tab == std::string_view::npos || queue == std::string_view::npos) return false;
    out.values = split(tail.substr(5, tab - 5), ',');
    out.queue = std::atoi(std::string(tail.substr(queue + 6)).c_str());
    return true;
  }
  if (!tail.starts_with("(state ")) return false;
  const std::size_t open = tail.find('[');
  if (open == std::string_view::npos) {
    out.kind = replay_line::position;
    out.valid_end = tail.find("<valid end state>") != std::string_view::npos;
    return true;
  }
  const std::size_t close = tail.rfind(']');
  out.kind = replay_line::step;
  out.statement = std::string(tail.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
  return true;
}

// The source's own spelling of what stands at a position. The translation
// spells some names otherwise (reserved words in upper case, primes and
// dollars spelled out, names renamed apart from others), but a trail shows
// the model as its author wrote it.
class source_text {
 public:
  explicit source_text(const std::string& text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }

  // The name that starts at at; empty where there is none.
  std::string name_at(source_position at) const {
    const std::size_t start = offset(at);
    return start == std::string::npos ? std::string() : name_from(start);
  }

  // The guard, action or call that a branch starts with at at (a guard's
  // position is that of its first operand); with_action, the action or call
  // after a guard too. Empty where the source holds none there.
  std::string head_at(source_position at, bool with_action) const {
    std::size_t start = offset(at);
    if (start == std::string::npos) return {};
    std::size_t back = start;
    while (back > 0 && is_blank(text_[back - 1])) --back;
    if (back > 0 && text_[back - 1] == '[') {
      const std::size_t close = text_.find(']', start);
      if (close == std::string::npos) return {};
      std::string guard = "[" + collapsed(start, close) + "]";
      if (!with_action) return guard;
      std::size_t next = close + 1;
      while (next < text_.size() && is_blank(text_[next])) ++next;
      return guard + action_from(next);
    }
    return action_from(start);
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '\'';
  }

  std::size_t offset(source_position at) const {
    if (at.line < 1 || at.column < 1 || static_cast<std::size_t>(at.line) > starts_.size()) return std::string::npos;
    const std::size_t offset = starts_[at.line - 1] + static_cast<std::size_t>(at.column - 1);
    return offset < text_.size() ? offset : std::string::npos;
  }

  std::string name_from(std::size_t start) const {
    std::size_t end = start;
    while (end < text_.size() && is_name_char(text_[end])) ++end;
    return text_.substr(start, end - start);
  }

  // The text from start to end with its blanks collapsed; empty where a
  // comment stands in it.
  std::string collapsed(std::size_t start, std::size_t end) const {
    std::string out;
    for (std::size_t i = start; i < end; ++i) {
      if (text_.compare(i, 2, "(*") == 0) return {};
      if (is_blank(text_[i])) {
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += text_[i];
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // The names in brackets after a name: "<a, b>", "(x, y)"; empty for none.
  std::string list_after(std::size_t at, char open, char close) const {
    while (at < text_.size() && is_blank(text_[at])) ++at;
    if (at >= text_.size() || text_[at] != open) return {};
    const std::size_t end = text_.find(close, at);
    if (end == std::string::npos) return {};
    return open + collapsed(at + 1, end) + close;
  }

  std::string action_from(std::size_t start) const {
    if (start >= text_.size()) return {};
    const char c = text_[start];
    if (c == '0') return "0";
    if (c == '\'') {
      const std::string name = name_from(start + 1);
      if (name.empty()) return {};
      return "'" + name + list_after(start + 1 + name.size(), '<', '>');
    }
    const std::string name = name_from(start);
    if (name.empty() || name == "t") return name;
    return name + list_after(start + name.size(), '(', ')');
  }

  const std::string& text_;
  std::vector<std::size_t> starts_;
};

struct instance {
  std::string agent;
  int number = 0;
  std::string text() const { return agent + "#" + std::to_string(number); }
};

struct process {
  std::string proctype;
  std::unordered_map<std::string, std::string> holds;  // variable: the name it holds ("" for none)
  std::unordered_map<std::string, instance> instances;  // by agent: those this process has been
  const instance* current = nullptr;
  std::string current_agent;  // as the map names it
  int cursor_line = 0;  // the line whose assignments are being matched, and the next one
  std::size_t cursor = 0;
  int visit_line = 0;  // the line and depth of the last step, to tell an action once
  int visit_depth = -1;
  long self = 0;  // _self: which of the agents alike that share a section the process is in
  // Of a proctype alike others written as the first of them: the first's
  // names of its variables, as spin prints them, and its own.
  std::unordered_map<std::string, std::string> own_names;
};

// The value of an expression of _self as spin prints it (without the
// underscore): a number, self, or sums and remainders of them in
// parentheses ("((self+1)%3)").
class self_expression {
 public:
  self_expression(std::string_view text, long self) : text_(text), self_(self) {}

  bool value(long& out) {
    if (!sum(out)) return false;
    skip();
    return at_ == text_.size();
  }

 private:
  void skip() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  bool atom(long& out) {
    skip();
    if (at_ < text_.size() && text_[at_] == '(') {
      ++at_;
      if (!sum(out)) return false;
      skip();
      if (at_ >= text_.size() || text_[at_] != ')') return false;
      ++at_;
      return true;
    }
    if (text_.substr(at_).starts_with("self")) {
      at_ += 4;
      out = self_;
      return true;
    }
    const std::size_t from = at_;
    out = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') out = out * 10 + (text_[at_++] - '0');
    return at_ > from;
  }
  bool product(long& out) {
    if (!atom(out)) return false;
    for (skip(); at_ < text_.size() && text_[at_] == '%'; skip()) {
      ++at_;
      long right = 0;
      if (!atom(right) || right == 0) return false;
      out %= right;
    }
    return true;
  }
  bool sum(long& out) {
    if (!product(out)) return false;
    for (skip(); at_ < text_.size() && text_[at_] == '+'; skip()) {
      ++at_;
      long right = 0;
      if (!product(right)) return false;
      out += right;
    }
    return true;
  }

  std::string_view text_;
  long self_;
  std::size_t at_ = 0;
};

// A message sent and not yet received.
struct message {
  const map_line* at = nullptr;
  std::string who;                  // the sender's instance
  std::vector<std::string> names;   // what each field carries
  std::string channel;              // the name the subject holds
};

class teller {
 public:
  teller(const source_map& map, const std::string& file, const std::string& source)
      : file_(file), source_(source) {
    // A line of a section that agents alike share has an entry for each
    // of them, in the order of _self.
    for (const map_line& line : map.lines) lines_[line.line].push_back(&line);
    for (const map_name& agent : map.agents) {
      const std::string spelled = source_.name_at(agent.at);
      if (!spelled.empty()) agent_spelling_[agent.name] = spelled;
    }
    for (const map_proctype& type : map.proctypes) proctypes_[type.name] = &type;
    for (const map_name& channel : map.free_channels) {
      const std::string spelled = source_.name_at(channel.at);
      free_[channel.name] = spelled.empty() ? channel.name : spelled;
    }
    processes_[0].proctype = "init";
  }

  std::string tell(const std::string& replay, const std::string& error) {
    bool at_end = false;
    std::vector<replay_line> positions;
    int failed_line = 0;
    for (const std::string& text : split(replay, '\n')) {
      if (text.starts_with("Starting ")) {
        // "Starting Phil with pid 4": the run printed next starts it.
        const std::size_t with = text.rfind(" with pid ");
        if (with == std::string::npos) throw untold("a start that names no process: " + text);
        // With a never claim, spin counts the claim among the pids of its
        // starts and leaves it out of the pids of the steps.
        starting_ = std::atoi(text.c_str() + with + 10) - claim_;
        starting_type_ = text.substr(9, with - 9);
        continue;
      }
      if (text.starts_with("starting claim")) {
        claim_ = 1;
        continue;
      }
      if (text.find("<<<<<START OF CYCLE>>>>>") != std::string::npos) {
        cycle_ = steps_.size();
        continue;
      }
      if (text.starts_with("#processes:")) {
        at_end = true;
        continue;
      }
      if (text.starts_with("spin: ") && text.find("Error: assertion violated") != std::string::npos) {
        // The never claim of a formula whose every violation shows in a
        // finite run asserts in the claim's own text, not the model's.
        claim_failed_ = text.find("_spin_nvr.tmp:") != std::string::npos;
        const std::size_t colon = text.find(file_ + ":");
        if (colon != std::string::npos) failed_line = std::atoi(text.c_str() + colon + file_.size() + 1);
        continue;
      }
      replay_line line;
      if (!parse_process_line(text, file_, line)) continue;
      if (at_end) {
        if (line.kind == replay_line::position) positions.push_back(line);
        continue;
      }
      follow(line);
    }
    if (!at_end) throw untold("the replay does not end with the state of the processes");
    std::string out = steps_text();
    out += end_text(error, positions, failed_line);
    return out;
  }

 private:
  const map_line* line_at(int line, long self = 0) const {
    const auto found = lines_.find(line);
    if (found == lines_.end()) return nullptr;
    const std::vector<const map_line*>& entries = found->second;
    return self >= 0 && static_cast<std::size_t>(self) < entries.size() ? entries[static_cast<std::size_t>(self)]
                                                                        : entries[0];
  }

  process& process_of(int pid) {
    const auto found = processes_.find(pid);
    if (found == processes_.end()) throw untold("a step of a process that was never started: pid " + std::to_string(pid));
    return found->second;
  }

  // The name that a variable of p holds, or a constant's none. A restricted
  // name that no channel stands for goes by its text.
  std::string holds(const process& p, const std::string& variable) const {
    if (variable == "_nil" || variable == "_" || variable.empty()) return "";
    const auto found = p.holds.find(variable);
    if (found != p.holds.end() && !found->second.empty()) return found->second;
    if (const auto type = proctypes_.find(p.proctype); type != proctypes_.end()) {
      const std::vector<std::string>& inert = type->second->inert;
      if (std::find(inert.begin(), inert.end(), variable) != inert.end()) return variable;
    }
    if (found != p.holds.end()) return found->second;
    if (const auto free = free_.find(variable); free != free_.end()) return free->second;
    return "";
  }

  // The agent as the source spells it; a lifted operand's holder too.
  std::string spelled_agent(const std::string& agent) const {
    const std::size_t at = agent.find('@');
    const std::string holder = agent.substr(0, at);
    const auto found = agent_spelling_.find(holder);
    return (found != agent_spelling_.end() ? found->second : holder) +
           (at == std::string::npos ? "" : agent.substr(at));
  }

  // An action, guard or call as the source spells it where it stands.
  std::string spelled(const map_line& at) const {
    if (at.kind == map_kind::choice) {
      std::string text;
      for (const source_position& part : at.parts) {
        const std::string branch = source_.head_at(part, true);
        if (branch.empty()) return at.action;
        text += (text.empty() ? "" : " + ") + branch;
      }
      return text.empty() ? at.action : text;
    }
    const std::string text = source_.head_at(at.at, at.kind != map_kind::guard);
    return text.empty() ? at.action : text;
  }

  const instance& become(process& p, const std::string& agent, bool fresh) {
    if (fresh) p.instances.clear();
    auto found = p.instances.find(agent);
    if (found == p.instances.end())
      found = p.instances.emplace(agent, instance{spelled_agent(agent), ++instances_made_[agent]}).first;
    p.current = &found->second;
    p.current_agent = agent;
    return found->second;
  }

  std::string who(const process& p) const { return p.current != nullptr ? p.current->text() : "?"; }

  void follow(const replay_line& step) {
    process& p = process_of(step.pid);
    // Which agent of those alike the process is in: _self, set in the step
    // of the jump that enters it or of a worker's start. spin prints it
    // without its underscore; a channel variable of the model that spin
    // prints so is never given a number.
    long self = 0;
    if (step.kind == replay_line::step && step.statement.starts_with("self = ") &&
        self_expression(step.statement.substr(7), p.self).value(self)) {
      p.self = self;
      return;
    }
    const map_line* at = line_at(step.line, p.self);
    if (at == nullptr) return;  // a label, a brace, a jump that is no statement of its own
    if (at->proctype != p.proctype)
      throw untold("line " + std::to_string(step.line) + " is not of " + p.proctype);
    if (!at->agent.empty() && (p.current == nullptr || p.current_agent != at->agent) && at->kind != map_kind::wait)
      become(p, at->agent, false);
    switch (step.kind) {
      case replay_line::sent:
        sent(p, step, *at);
        return;
      case replay_line::received:
        received(p, step, *at);
        return;
      case replay_line::step:
        break;
      default:
        return;
    }
    const bool new_visit = p.visit_line != step.line || p.visit_depth != step.depth;
    // The next statement of the same atomic block on the line: the same step.
    const bool same_step = p.visit_line == step.line && p.visit_depth + 1 == step.depth;
    p.visit_line = step.line;
    p.visit_depth = step.depth;
    if (step.statement.starts_with("(run ")) {
      run(p, *at);
      return;
    }
    const std::size_t equals = step.statement.find(" = ");
    if (equals != std::string::npos && is_identifier(step.statement.substr(0, equals))) {
      assign(p, step, *at, step.statement.substr(0, equals), step.statement.substr(equals + 3));
      // A silent action's step may begin with a reset.
      if (at->kind != map_kind::silent) return;
    }
    if (!new_visit) return;
    if (at->kind == map_kind::silent) {
      if (same_step) return;
      steps_.push_back({who(p), spelled(*at), "", "", position_text(at->at), "", ""});
    } else if (at->kind == map_kind::guard && step.statement.starts_with("((") &&
               step.statement.find('[') == std::string::npos) {
      // The guard compares variables: the conditions of a draw on its line
      // (the pools' loops) read arrays.
      std::string names;
      for (std::size_t i = 0; i + 1 < at->fields.size(); i += 2) {
        if (!names.empty()) names += ", ";
        names += shown(holds(p, at->fields[i])) + (at->action.find('#') != std::string::npos ? " # " : " = ");
        names += shown(holds(p, at->fields[i + 1]));
      }
      steps_.push_back({who(p), spelled(*at), "", "", position_text(at->at), "", names});
    }
  }

  static std::string shown(const std::string& name) { return name.empty() ? "none" : name; }

  // A plain assignment or a draw: the next of the line's assignments that
  // it prints as, in the order of the text (from the line's start again
  // when the process comes round to the line once more).
  void assign(process& p, const replay_line& step, const map_line& at, const std::string& written_target,
              const std::string& written_source) {
    const auto own = [&](const std::string& name) {
      const auto found = p.own_names.find(name);
      return found == p.own_names.end() ? name : found->second;
    };
    const std::string target = own(written_target), source = own(written_source);
    // A draw prints as v = pool_X[pool_X_next], or with the number of the
    // channel that the place draws (and a count of its draws); the choice of
    // the channel before it (pool_X_next = (...)), the counts and the
    // indexes are bookkeeping, whatever the name of the variable they set.
    const std::size_t bracket = source.find('[');
    const bool is_draw = source.starts_with("pool_") && bracket != std::string::npos && source.ends_with("]") &&
                         source.find('[', bracket + 1) == std::string::npos;
    if (!is_draw && !is_identifier(source)) return;
    if (p.cursor_line != step.line) {
      p.cursor_line = step.line;
      p.cursor = 0;
    }
    const auto matches = [&](const map_assignment& a) {
      return printed(a.target) == target && (a.fresh.empty() ? !is_draw && printed(a.source) == source : is_draw);
    };
    std::size_t found = at.assignments.size();
    for (std::size_t i = p.cursor; i < at.assignments.size() && found == at.assignments.size(); ++i)
      if (matches(at.assignments[i])) found = i;
    for (std::size_t i = 0; i < p.cursor && found == at.assignments.size(); ++i)
      if (matches(at.assignments[i])) found = i;
    if (found == at.assignments.size()) {
      // Counts and indexes of the pools are no names of the model.
      if (is_draw || target.starts_with("refs") || target.starts_with("pool_")) return;
      throw untold("an assignment that the map does not list: line " + std::to_string(step.line) + ", " + target +
                   " = " + source);
    }
    p.cursor = found + 1;
    const map_assignment& a = at.assignments[found];
    if (a.fresh.empty()) {
      p.holds[a.target] = holds(p, a.source);
    } else {
      const std::string text = source_.name_at(a.at);
      const std::string& name = text.empty() ? a.fresh : text;
      p.holds[a.target] = name + "#" + std::to_string(++created_[name]);
    }
  }

  void run(process& parent, const map_line& at) {
    if (at.kind != map_kind::run || starting_ < 0) throw untold("a run that the map does not list");
    // A proctype alike others is written as the first of them: the run
    // names the one it starts, and the process keeps that one's _self.
    const std::string& started = at.started_proctype.empty() ? starting_type_ : at.started_proctype;
    const auto type = proctypes_.find(started);
    if (type == proctypes_.end()) throw untold("a run of an unknown proctype " + started);
    const std::string& written_as = type->second->written_as.empty() ? started : type->second->written_as;
    if (written_as != starting_type_)
      throw untold("a run of " + started + " that starts " + starting_type_);
    process& child = processes_[starting_];
    child.proctype = started;
    child.self = type->second->self;
    for (const auto& [own, written] : type->second->variables)
      child.own_names[std::string(printed(written))] = std::string(printed(own));
    const std::vector<std::string>& params = type->second->params;
    for (std::size_t i = 0; i < params.size() && i < at.fields.size(); ++i)
      child.holds[params[i]] = holds(parent, at.fields[i]);
    if (!at.started.empty()) become(child, at.started, true);
    starting_ = -1;
  }

  void sent(process& p, const replay_line& step, const map_line& at) {
    if (at.kind != map_kind::output && at.kind != map_kind::message)
      throw untold("a send on line " + std::to_string(step.line) + " that the map does not list");
    message m{&at, who(p), {}, holds(p, at.subject)};
    for (const std::string& field : at.fields) {
      // A restricted name that nothing acts on or compares is never drawn:
      // its variable holds no channel, and the name goes by its text.
      m.names.push_back(holds(p, field));
    }
    check_number(m.channel, step.queue);
    queues_[step.queue].push_back(std::move(m));
  }

  void received(process& p, const replay_line& step, const map_line& at) {
    std::deque<message>& queue = queues_[step.queue];
    if (queue.empty()) throw untold("a receive of no message sent, on line " + std::to_string(step.line));
    message m = std::move(queue.front());
    queue.pop_front();
    received_on_ = m.channel;
    if (at.kind == map_kind::wait) {
      if (m.at->kind != map_kind::message) throw untold("a worker started by no start message");
      become(p, at.started, true);
    } else if (at.kind == map_kind::sink && m.at->kind == map_kind::output) {
      std::string names = shown(m.channel);
      for (std::size_t i = 0; i < m.names.size(); ++i) names += (i == 0 ? ": " : ", ") + shown(m.names[i]);
      steps_.push_back({m.who, spelled(*m.at), "the environment", "", position_text(m.at->at), "", names});
      return;
    } else if (at.kind != map_kind::input || m.at->kind != map_kind::output) {
      throw untold("a receive on line " + std::to_string(step.line) + " that the map does not list");
    }
    for (std::size_t i = 0; i < at.fields.size() && i < m.names.size(); ++i)
      if (at.fields[i] != "_") p.holds[at.fields[i]] = m.names[i];
    if (at.kind == map_kind::wait) return;
    std::string names = shown(m.channel);
    for (std::size_t i = 0; i < m.names.size(); ++i) names += (i == 0 ? ": " : ", ") + shown(m.names[i]);
    steps_.push_back(
        {m.who, spelled(*m.at), who(p), spelled(at), position_text(m.at->at), position_text(at.at), names});
  }

  // A name is one channel of SPIN's for as long as it lives: a name seen on
  // two queues would mean that the teller lost track of what a variable holds.
  void check_number(const std::string& name, int queue) {
    if (name.empty()) return;
    const auto [known, inserted] = numbers_.emplace(name, queue);
    if (!inserted && known->second != queue)
      throw untold("the name " + name + " was seen on two channels of SPIN's");
  }

  struct step_text {
    std::string who, action, other, other_action, where, other_where, names;
  };

  static void pad(std::string& text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
  }

  // One line a step, in columns: the number, who acts and how, who takes
  // part on the other side, the names, where the actions stand.
  std::string steps_text() const {
    if (steps_.empty()) return "trail: no step of the model\n";
    std::string out = "trail, in the model's steps:\n";
    if (cycle_ == 0 && !steps_.empty() && cycle_ != no_cycle) out += "  (a cycle: these steps repeat for ever)\n";
    const std::size_t number_width = std::to_string(steps_.size()).size();
    std::size_t first_width = 0, second_width = 0, names_width = 0;
    for (const step_text& s : steps_) {
      first_width = std::max(first_width, s.who.size() + 1 + s.action.size());
      if (!s.other.empty()) second_width = std::max(second_width, s.other.size() + 1 + s.other_action.size());
      names_width = std::max(names_width, s.names.size());
    }
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (i == cycle_ && i > 0) out += "  (a cycle: the steps from here on repeat for ever)\n";
      const step_text& s = steps_[i];
      std::string line = std::to_string(i + 1);
      line.insert(0, number_width + 2 - line.size(), ' ');
      std::string first = s.who + " " + s.action;
      pad(first, first_width);
      line += "  " + first;
      if (second_width > 0) {
        std::string second = s.other.empty() ? "" : s.other + " " + s.other_action;
        pad(second, second_width);
        line += (s.other.empty() ? "      " : "  ->  ") + second;
      }
      if (names_width > 0) {
        std::string names = s.names;
        pad(names, names_width);
        line += "   " + names;
      }
      std::string where = s.where;
      if (!s.other_where.empty()) where += (where.empty() ? "" : ", ") + s.other_where;
      if (!where.empty()) line += "   " + where;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    return out;
  }

  std::string end_text(const std::string& error, const std::vector<replay_line>& positions, int failed_line) {
    std::string out;
    // A cycle of no step of the model's: the run stops, and its last state
    // lasts for ever; where it stands is told below.
    const bool stops = error.starts_with("acceptance cycle") && cycle_ == steps_.size();
    if (error.starts_with("acceptance cycle") && !stops) {
      if (cycle_ == no_cycle) throw untold("an acceptance cycle that the replay does not mark");
      return "end: the property fails on this run, whose cycle repeats for ever\n";
    }
    if (error.starts_with("assertion violated") && claim_failed_)
      return "end: the property fails on this run, whatever happens after it\n";
    if (error.starts_with("assertion violated")) {
      const map_line* at = line_at(failed_line);
      if (at == nullptr) throw untold("an assertion on a line that the map does not list");
      if (at->kind == map_kind::input || at->kind == map_kind::sink) {
        // The assertion of an action that must never happen, in the step
        // of the last message received: the free channel it went over (an
        // agent's variable may hold it under a name of its own).
        return "end: " + (received_on_.empty() ? spelled(*at) : "'" + received_on_) +
               " happened, which must never happen\n";
      }
      const process* p = nullptr;
      for (const replay_line& position : positions)
        if (position.line == failed_line) p = &process_of(position.pid);
      if (p != nullptr) at = line_at(failed_line, p->self);
      const std::string by = p != nullptr ? " in " + who(*p) : "";
      if (at->kind == map_kind::message || (at->kind == map_kind::bookkeeping && !at->started.empty() &&
                                              at->assignments.empty())) {
        out += "the workers ran out: no worker was free to start " + at->started + by + " (" + position_text(at->at) +
               ")\n";
      } else {
        for (const map_assignment& a : at->assignments)
          if (!a.fresh.empty()) {
            out += "a pool ran out: no channel was free for the fresh name " + a.fresh + by + " (" +
                   position_text(a.at) + ")\n";
            break;
          }
        if (out.empty()) throw untold("an assertion that the map does not explain");
      }
      return out;
    }
    std::string heading = "end:\n";
    // Every live process of the model, by agent and number: workers that
    // wait for a start and processes that ended are none.
    std::vector<std::pair<const instance*, std::string>> live;
    bool all_idle = true;
    for (const replay_line& position : positions) {
      process& p = process_of(position.pid);
      const map_line* at = line_at(position.line, p.self);
      // init, where it goes on as an agent, may have taken no step of its yet.
      if (at == nullptr || (p.current == nullptr && at->agent.empty())) continue;
      // A process that called another agent in tail position and stopped
      // at the first action of its section has taken no step there yet:
      // it is that agent's instance all the same.
      if (!at->agent.empty() && (p.current == nullptr || p.current_agent != at->agent) && at->kind != map_kind::wait)
        become(p, at->agent, false);
      if (p.current == nullptr) continue;
      switch (at->kind) {
        case map_kind::input:
        case map_kind::output:
        case map_kind::choice:
        case map_kind::guard:
        case map_kind::silent:
          break;
        default:
          continue;  // a worker waiting for a start, or a step that can always be taken
      }
      all_idle = all_idle && at->idle;
      std::string line = who(p) + (at->idle ? " idle at " : " waits at ") + spelled(*at);
      if (at->kind == map_kind::input || at->kind == map_kind::output) line += " on " + shown(holds(p, at->subject));
      live.emplace_back(p.current, line + '\t' + position_text(at->at));
    }
    std::size_t width = 0;
    for (const auto& entry : live) width = std::max(width, entry.second.find('\t'));
    for (auto& entry : live) {
      const std::size_t tab = entry.second.find('\t');
      entry.second.replace(tab, 1, std::string(width - tab + 3, ' '));
    }
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
      return a.first->agent != b.first->agent ? a.first->agent < b.first->agent : a.first->number < b.first->number;
    });
    if (stops) heading = "end: the property fails on this run, which stops here, its last state lasting for ever:\n";
    if (error.starts_with("invalid end state"))
      heading = all_idle ? "end: every process is idle (the model at rest):\n"
                         : "end: no process can go on, and not every one is idle (a deadlock):\n";
    out += heading;
    for (const auto& [process, line] : live) out += "  " + line + "\n";
    return out;
  }

  const std::string& file_;
  source_text source_;
  std::unordered_map<std::string, std::string> agent_spelling_;
  std::unordered_map<int, std::vector<const map_line*>> lines_;
  std::unordered_map<std::string, const map_proctype*> proctypes_;
  std::unordered_map<std::string, std::string> free_;  // a free channel's Promela name: its spelling
  std::map<int, process> processes_;
  std::map<std::string, int> instances_made_;
  std::map<std::string, int> created_;
  std::unordered_map<int, std::deque<message>> queues_;
  std::unordered_map<std::string, int> numbers_;
  std::vector<step_text> steps_;
  int starting_ = -1;
  int claim_ = 0;  // 1 where a never claim runs beside the model
  std::string received_on_;  // the channel of the last message received, as the source spells it
  bool claim_failed_ = false;  // the assertion that failed is the never claim's
  static constexpr std::size_t no_cycle = SIZE_MAX;
  std::size_t cycle_ = no_cycle;  // the first step of an acceptance cycle
  std::string starting_type_;
};

}  // namespace

told_trail tell_trail(const source_map& map, const std::string& replay, const std::string& promela_file,
                      const std::string& error, const std::string& source) {
  told_trail told;
  try {
    teller t(map, promela_file, source);
    told.text = t.tell(replay, error);
    told.told = true;
  } catch (const untold& reason) {
    told.why = reason.what();
  }
  return told;
}

std::string source_name_at(const std::string& source, source_position at) { return source_text(source).name_at(at); }
