// The writer of one proctype of the loop form (proctype_writer): every
// Promela statement of a section is written here, with the jumps that tail
// calls are, the steps that give names back, and the starts of processes and
// of workers.
//
// Variables. Parameters, received and restricted names are plain chan
// variables, shared by text among the sections of a proctype (only one
// section is active at a time, and a tail call resets everything it leaves
// dead to the never assigned _nil, so that states that differ only in dead
// values are one state).
//
// Giving back. A variable is given back (its count taken down, itself reset
// to _nil) in the step of its last use on every way through its section,
// where that does not change how a choice is decided, so that a process
// holds no channel it will not use again; a parameter that its agent never
// uses is passed _nil.
#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "promela/loops/loops.h"

namespace loops {

namespace {

void append_tabs(std::string& out, int depth) {
  if (depth > 0) out.append(static_cast<std::size_t>(depth), '\t');
}

// One proctype: the processes of a group's started agents, or its workers.
class proctype_writer {
 public:
  // finished: the terms of _finished for the workers written before.
  proctype_writer(loop_plan& plan, std::vector<unit>& units, const pool_set& pools, taken_texts& taken,
                  std::size_t self, int workers, std::string& finished, map_recorder& map,
                  const observed_channels& observed, bool share, const init_start* init)
      : plan_(plan), units_(units), pools_(pools), taken_(taken), self_(units[self]), workers_(workers),
        finished_(finished), map_(map), observed_(observed), init_(init), share_(share) {
    name_variables();
    if (init_ != nullptr) {
      fresh_temps_ = init_->temps;
      needs_nil_ = init_->padded;
    }
  }

  void write(std::string& out) {
    if (init_ != nullptr) init_block_ = init_->runs + own_draws();
    if (map_.on()) {
      map_proctype type{self_.name, {}, self_.worker, false, {}, {}, 0, {}};
      if (!self_.worker && self_.entries.size() > 1) type.params.push_back("_entry");
      if (!self_.worker && init_ == nullptr) type.params.insert(type.params.end(), self_.params.begin(), self_.params.end());
      for (std::size_t index : self_.sections) {
        const agent_plan& section = plan_.agents()[index];
        for (const name_ref* local = section.agent->local_channels; local != nullptr; local = local->next)
          if ((local->entry->kind & NAME_RESTRICTED) != 0 &&
              std::find(section.fresh.begin(), section.fresh.end(), local->entry) == section.fresh.end())
            type.inert.push_back(text_of(local->entry));
      }
      map_.add_proctype(std::move(type));
    }
    std::vector<std::string> texts(self_.sections.size());
    for (std::size_t i = 0; i < self_.sections.size(); ++i) {
      agent_plan& section = plan_.agents()[self_.sections[i]];
      write_section(texts[i], section, i + 1 == self_.sections.size());
    }
    if (share_) {
      // A process enters its proctype with _self at 0: its entries are
      // the first of their class; a worker's start sets _self.
      std::vector<bool> first_only(texts.size(), false);
      if (!self_.worker)
        for (std::size_t i = 0; i < self_.sections.size(); ++i)
          first_only[i] = std::find(self_.entries.begin(), self_.entries.end(), self_.sections[i]) != self_.entries.end();
      // The last section of a process falls through to its done label.
      shared_ = share_sections(texts, first_only, releases() ? done_ : std::string(),
                               !self_.worker && falls_through_ ? done_ : std::string());
    }
    std::string sections;
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (shared_.written.empty() || shared_.written[i]) sections += texts[i];
    std::string body;
    if (self_.worker) {
      // The done label stands before the sections, so that a claim of a
      // worker in them (the workers' own starts) may refer to it: SPIN takes
      // a remote reference only to a label written before it. A worker that
      // has done its last action gives up what it holds and goes back to
      // waiting in one step; the jump in front is no step of SPIN's.
      body += "\tgoto " + wait_ + ";\n" + done_ + ":\n\tatomic { " + joined(release_steps()) + " };\n";
      write_worker_start(body);
      body += sections;
    } else {
      write_process_start(body);
      // init's runs and draws, where no parallel composition at the start of
      // the section took them into its block.
      if (!init_block_.empty()) body += "\tatomic\t{\n" + init_block_ + "\t\t}\n";
      const bool done = counted_.empty() ? needs_done_ : needs_done_ || falls_through_;
      if (!done && !end_.empty()) {
        // The last step written falls through to the end by itself.
        const std::string jump = "goto " + end_ + ";\n";
        if (sections.ends_with(jump)) {
          sections.resize(sections.size() - jump.size());
          while (!sections.empty() && sections.back() == '\t') sections.pop_back();
          if (sections.find(jump) == std::string::npos) end_.clear();
        }
      }
      body += sections;
      std::string ended;  // the labels of the statement where the process has ended
      if (!counted_.empty()) {
        // What the process holds is given up when it ends.
        if (done) body += done_ + ":\n\tatomic { " + joined(release_steps()) + " };\n";
      } else if (done) {
        ended += done_ + ":\n";
      }
      // Where the last action gave up what the process holds, it jumps past
      // the done step to the end.
      if (!end_.empty()) ended += end_ + ":\n";
      // A process that has ended waits there for ever, at a valid end: a
      // statement that it could still take would be a state of its own,
      // taken in every interleaving with the others, and so would SPIN's
      // removal of an ended process that is the youngest. (Process proctypes
      // are started a bounded number of times: the pids they keep are few.)
      if (done || !end_.empty() || falls_through_)
        body += ended + taken_.claim("end_" + std::string(plan_.agents()[self_.entries[0]].agent->name) + "_ended") +
                ":\n\tfalse\n";
    }

    if (self_.worker) {
      // From here on (this worker's own takes included), a channel that only
      // workers of this proctype at their done label hold counts as free
      // too: the done label stands before every take of the proctype.
      std::string terms;
      for (int i = 0; i < workers_; ++i) {
        const std::string worker = self_.name + "[" + std::to_string(self_.first_pid + i) + "]";
        for (const std::string& name : plain_order_)
          if (counted_.contains(name))
            terms += std::string(finished_.empty() && terms.empty() ? "" : " + ") + "(" + worker + "@" + done_ +
                     " && " + worker + ":" + name + " == _c -> 1 : 0)";
      }
      if (!terms.empty()) {
        finished_ += terms;
        out += "#undef _finished\n#define _finished(_c) (" + finished_ + ")\n\n";
      }
    }

    std::string agents;
    for (std::size_t entry : self_.entries)
      agents += std::string(agents.empty() ? "" : ", ") + plan_.agents()[entry].agent->name;
    const bool several = self_.entries.size() > 1;
    out += std::string("/* Agent") + (several ? "s " : " ") + agents;
    if (self_.worker) {
      out += std::string(several ? ", as workers" : ", as a worker") + ": started by messages on " +
             plan_.agents()[self_.entries[0]].start_channel;
      for (std::size_t entry : self_.entries)
        if (plan_.agents()[entry].start_channel != plan_.agents()[self_.entries[0]].start_channel) {
          out += " and others";
          break;
        }
      out += " */\nproctype " + self_.name + "()\n{\n";
    } else if (init_ != nullptr) {
      out += " */\n/* init process: it starts the agents without callers, and goes on as " + agents + " */\ninit\n{\n";
    } else {
      if (several) out += ": a process enters at the section that _entry names";
      out += " */\nproctype " + self_.name + "(";
      if (several) out += std::string("byte _entry") + (self_.params.empty() ? "" : "; ");
      for (std::size_t i = 0; i < self_.params.size(); ++i) out += (i == 0 ? "chan " : ", ") + self_.params[i];
      out += ")\n{\n";
    }
    bool declared = false;
    if (needs_nil_) {
      out += "\tchan _nil;\n";
      declared = true;
    }
    if (needs_given_) {
      out += "\tbit _given;\n";
      declared = true;
    }
    for (int i = 0; i < swaps_; ++i) {
      out += "\tchan _swap" + std::to_string(i) + ";\n";
      declared = true;
    }
    if (shared_.most > 1) {
      out += std::string(shared_.most > 256 ? "\tshort" : "\tbyte") + " _self;\n";
      declared = true;
    }
    if (init_ != nullptr && init_->counts_runs) {
      out += "\tbyte _run;\n";
      declared = true;
    }
    for (int i = 0; i < fresh_temps_; ++i) {
      out += "\tchan _fresh" + std::to_string(i) + ";\n";
      declared = true;
    }
    for (const std::string& name : plain_order_) {
      if (params_.contains(name)) continue;
      out += "\tchan " + name + ";\n";
      declared = true;
    }
    if (declared) out += "\n";
    out += body;
    out += "}\n\n";
  }

 private:
  // The fresh names of entry's section drawn, as the steps of a process or
  // worker that enters there.
  std::vector<std::string> takes(const agent_plan& entry) const {
    std::vector<std::string> steps;
    for (const name_entry* fresh : entry.fresh) steps.push_back(pools_.take(fresh, text_of(fresh), entry.agent, nullptr));
    return steps;
  }

  // init's draws of the fresh names of the one entry it goes on as, into
  // their own variables: a line of init's block.
  std::string own_draws() {
    const agent_plan& entry = plan_.agents()[self_.entries[0]];
    const std::vector<std::string> steps = takes(entry);
    if (steps.empty()) return {};
    std::string marker;
    if (map_.on()) {
      map_line line = entry_line(map_kind::bookkeeping, "", no_position, {});
      add_draws(line, entry.fresh, false);
      marker = map_.mark(std::move(line));
    }
    return "\t\t" + marker + joined(steps) + ";\n";
  }

  // The steps that give up everything the process holds (a variable that
  // is _nil already gives up nothing), and for a worker its return to the
  // idle ones: the end of a process or of a worker's round.
  std::vector<std::string> release_steps() {
    std::vector<std::string> steps;
    for (const std::string& name : plain_order_) {
      if (counted_.contains(name)) steps.push_back("_drop(" + name + ")");
      steps.push_back(name + " = _nil");
      needs_nil_ = true;
    }
    if (self_.worker) steps.push_back(self_.idle_count + "++");
    if (shared_.most > 1) steps.push_back("_self = 0");
    return steps;
  }

  // Whether the process must give up what it holds when it ends.
  bool releases() const { return self_.worker || !counted_.empty(); }

  // Whether a last action of kind action can give up what the process
  // holds in its own step. Not a send: SPIN gives control to the receiver
  // of a rendezvous, and the rest of the sender's atomic block is a step of
  // its own, taken later.
  bool ends_in_step(int action) const { return releases() && action != ACTION_OUTPUT; }

  // Where a process goes after a last step that gave up what it holds: a
  // worker to its waiting, a process past its done step to its end.
  std::string after_end() {
    if (self_.worker) return wait_;
    if (end_.empty()) end_ = taken_.claim(plan_.agents()[self_.entries[0]].agent->name + std::string("_end"));
    return end_;
  }

  static std::string joined(const std::vector<std::string>& steps) {
    std::string text;
    for (std::size_t i = 0; i < steps.size(); ++i) text += (i == 0 ? "" : "; ") + steps[i];
    return text;
  }

  // The section whose statements are being written: where a draw stands.
  const agent_def* site() const { return in_section_ ? section_->agent : nullptr; }

  // A process (whose starter drew its fresh names) with several entries
  // first goes to the section that _entry names.
  void write_process_start(std::string& body) {
    if (self_.entries.size() == 1) return;
    body += "\tif\n";
    for (std::size_t entry : self_.entries) {
      const agent_plan& plan = plan_.agents()[entry];
      body += "\t::\t_entry == " + std::to_string(plan.entry) + " ->\n\t\tgoto " + plan.label + ";\n";
    }
    body += "\tfi;\n";
  }

  // A worker waits for a start message, counts the names it receives,
  // draws the fresh names of the section it enters, all in one step. A
  // receive with a constant takes only the messages that carry it.
  void write_worker_start(std::string& body) {
    const bool several = self_.entries.size() > 1;
    body += wait_ + ":\n";
    if (several) body += "\tif\n";
    for (std::size_t entry : self_.entries) {
      const agent_plan& plan = plan_.agents()[entry];
      std::string receive = plan.start_channel + "?" + std::to_string(plan.worker_number);
      std::vector<std::string> steps;
      for (const name_ref* param = plan.agent->params; param != nullptr; param = param->next) {
        const std::string name = text_of(param->entry);
        const bool unused = plan.unused.contains(name);  // the message carries _nil
        receive += ", " + (unused ? std::string("_") : name);
        if (!unused && counted_.contains(name)) steps.push_back("_hold(" + name + ")");
      }
      steps.insert(steps.begin(), receive);
      std::string marker;
      if (map_.on()) {
        map_line line = entry_line(map_kind::wait, map_.agent_name(plan.agent), no_position, steps);
        line.agent.clear();  // the worker's own step: it serves the agent from here on
        line.started = map_.agent_name(plan.agent);
        line.subject = plan.start_channel;
        line.fields.push_back(std::to_string(plan.worker_number));
        for (const name_ref* param = plan.agent->params; param != nullptr; param = param->next)
          line.fields.push_back(plan.unused.contains(text_of(param->entry)) ? "_" : text_of(param->entry));
        add_draws(line, plan.fresh, false);
        marker = map_.mark(std::move(line));
      }
      for (std::string& take : takes(plan)) steps.push_back(std::move(take));
      if (several) {
        // An agent whose section is written as another's: the worker enters
        // that one, with _self saying which of the agents alike it serves.
        const std::size_t at = static_cast<std::size_t>(
            std::find(self_.sections.begin(), self_.sections.end(), entry) - self_.sections.begin());
        if (shared_.most > 1 && shared_.kept_label[at].second > 0) {
          steps.push_back("_self = " + std::to_string(shared_.kept_label[at].second));
          steps.push_back("goto " + plan_.agents()[self_.sections[shared_.kept_label[at].first]].label);
        } else {
          steps.push_back("goto " + plan.label);
        }
      }
      body += std::string(several ? "\t::\t" : "\t") + marker + "atomic { " + joined(steps) + " }" +
              (several ? "\n" : ";\n");
    }
    if (several) body += "\tfi;\n";
  }

  // The map's entry for a line of what is being written: of the section
  // being written, or of the proctype's own steps.
  map_line entry_line(map_kind kind, std::string action, source_position at,
                      const std::vector<std::string>& steps) const {
    map_line line;
    line.kind = kind;
    line.proctype = self_.name;
    if (in_section_) line.agent = map_.agent_name(section_->agent);
    line.action = std::move(action);
    line.at = at;
    line.assignments = assignments_of(steps);
    // The section's first line is where a process waits at its idle point.
    line.idle = in_section_ && idle_point_ && (kind == map_kind::input || kind == map_kind::choice);
    idle_point_ = false;
    return line;
  }

  // The fresh names drawn into their own variables, or by a starter into
  // its temporaries.
  static void add_draws(map_line& line, const std::vector<const name_entry*>& fresh, bool temporaries) {
    for (std::size_t i = 0; i < fresh.size(); ++i)
      line.assignments.push_back({temporaries ? "_fresh" + std::to_string(i) : text_of(fresh[i]), "",
                                  text_of(fresh[i]), {fresh[i]->line, fresh[i]->column}});
  }

  // One variable per text: parameters, received and restricted names of
  // every section.
  void name_variables() {
    if (!self_.worker && init_ == nullptr) params_.insert(self_.params.begin(), self_.params.end());
    for (std::size_t index : self_.sections) {
      const agent_plan& section = plan_.agents()[index];
      add_plain_params(section.agent);
      for (const name_ref* local = section.agent->local_channels; local != nullptr; local = local->next) {
        add_plain(text_of(local->entry));
        if (pools_.counted(local->entry)) counted_.insert(text_of(local->entry));
      }
    }
    done_ = self_.done;
    if (self_.worker) wait_ = taken_.claim("end_" + self_.name);
  }

  void add_plain_params(const agent_def* agent) {
    for (const name_ref* param = agent->params; param != nullptr; param = param->next) {
      add_plain(text_of(param->entry));
      if (pools_.counted(param->entry)) counted_.insert(text_of(param->entry));
    }
  }

  void add_plain(const std::string& text) {
    if (plain_.insert(text).second) plain_order_.push_back(text);
  }

  static std::string name_of(const name_ref* ref) {
    return ref == nullptr || ref->entry == nullptr ? std::string() : std::string(text_of(ref->entry));
  }

  // A piece of work of the explicit stack: write a term, write a text, or
  // cut the path back once the terms after a statement are written.
  struct task {
    const proc_node* term;  // none: text, or a cut of the path
    int depth;
    bool indent;
    std::string text;
    std::size_t path = SIZE_MAX;  // with no term and no text: the length to cut the path back to
    std::vector<std::string> held = {};  // the variables that may hold a name where the term starts
    bool opens_option = false;           // a branch of a choice: its first statement decides the branch
    bool decided = false;   // in an input's block: a guarded branch that is more than a jump or an end goes after it
    bool closes = false;    // a text that closes the block, after which the branches put there follow
    bool labelled = false;  // such a branch: its guard is written, and a label stands in front of it
    std::vector<bool> path_at = {};  // of such a branch: the path where its guard stands
  };

  // A branch put after the block of the input whose step decides it.
  struct later_branch {
    const proc_node* term;
    std::string label;
    std::vector<std::string> held;
    std::vector<bool> path;
  };

  void write_section(std::string& out, agent_plan& section, bool last) {
    agent_def* agent = section.agent;
    out += "/* " + std::string(agent->name) + "(";
    for (const name_ref* param = agent->params; param != nullptr; param = param->next)
      out += std::string(param == agent->params ? "" : ", ") + text_of(param->entry);
    out += ") */\n" + section.label + ":\n";
    if (!section.idle_label.empty()) out += section.idle_label + ":\n";
    section_ = &section;
    in_section_ = true;
    idle_point_ = agent->line >= 0 && section.recursive && waits_for_input(agent->body);
    path_.clear();
    if (agent->body == nullptr) {
      if (!section.defined) out += "\t/* " + std::string(agent->name) + " is not defined */\n";
      out += "\tskip;\n";
    } else {
      const liveness live(agent->body, unused_);
      live_ = &live;
      write_term(out, agent->body, entry_held(section));
      live_ = nullptr;
    }
    in_section_ = false;
    // The last section falls through to the end of the proctype, where the
    // done label stands when there is one.
    falls_through_ = !always_jumps(agent->body);
    // A worker's done label stands before its sections.
    if ((!last || self_.worker) && falls_through_) {
      out += "\tgoto " + done_ + ";\n";
      needs_done_ = true;
    }
  }

  // What a process may hold when it enters section: the parameters that it
  // uses and its fresh names. Every other variable is _nil there: the jump
  // that enters resets what it leaves dead, a worker's round ends with all
  // of them reset, and a starter passes _nil for what is no parameter of the
  // entry and for the parameters that the section never uses.
  std::vector<std::string> entry_held(const agent_plan& section) const {
    std::vector<std::string> held;
    auto add = [&held](const std::string& name) {
      if (std::find(held.begin(), held.end(), name) == held.end()) held.push_back(name);
    };
    for (const name_ref* param = section.agent->params; param != nullptr; param = param->next)
      if (plain_.contains(text_of(param->entry)) && !section.unused.contains(text_of(param->entry)))
        add(text_of(param->entry));
    for (const name_entry* fresh : section.fresh) add(text_of(fresh));
    return held;
  }

  // Whether every way through term ends in a jump, so that nothing falls
  // through into the next section.
  bool always_jumps(const proc_node* term) {
    while (term != nullptr) {
      switch (term_kind(term)) {
        case TERM_CALL:
          return true;
        case TERM_PREFIX:
          // A last action that gives up what the process holds jumps on.
          if (term->last == nullptr) return ends_in_step(term->prefix->action);
          term = term->last;
          continue;
        case TERM_SUMMATION:
          for (const proc_node* child = term->first; child != nullptr; child = child->next)
            if (!always_jumps(child)) return false;
          return true;
        case TERM_PARALLEL:
          term = continuing_child(term, section_->agent);
          continue;
        case TERM_END:  // a branch that ends the process: it jumps on where it gives up what it holds
          return releases();
        default:
          return false;
      }
    }
    return false;
  }

  void write_guard(std::string& out, const match_node* guard) {
    if (map_.on()) {
      map_line line = entry_line(map_kind::guard, guard_text(guard), guard->at, {});
      for (const match_node* match = guard; match != nullptr; match = match->next) {
        line.fields.push_back(name_of(match->left));
        line.fields.push_back(name_of(match->right));
      }
      out += map_.mark(std::move(line));
    }
    for (const match_node* match = guard; match != nullptr; match = match->next)
      out += name_of(match->left) + (match->negated == 0 ? " == " : " != ") + name_of(match->right) +
             (match->next != nullptr ? " && " : " ->\n");
  }

  // Writes the section's body. Each term starts with the variables that may
  // hold a name there; every step gives back those of them that nothing
  // after it can use (see give_back), so a branch of a choice starts with
  // what the choice holds and gives back in its first step what it does not
  // use.
  void write_term(std::string& out, const proc_node* root, std::vector<std::string> held) {
    std::vector<task> work;
    work.push_back({root, 1, true, {}, SIZE_MAX, std::move(held)});
    while (!work.empty()) {
      task next = std::move(work.back());
      work.pop_back();
      if (next.term == nullptr) {
        if (next.path != SIZE_MAX) {
          path_.resize(next.path);
        } else {
          out += next.text;
          if (next.closes) {
            // The branches that the block's guards jump to, each after its
            // label; the one that can fall through its end last.
            std::vector<later_branch> later = std::move(later_);
            later_.clear();
            std::stable_partition(later.begin(), later.end(),
                                  [this](const later_branch& branch) { return always_jumps(branch.term); });
            for (std::size_t i = later.size(); i-- > 0;) {
              work.push_back({nullptr, 0, false, {}, path_.size()});
              task branch{later[i].term, 1, true, {}, SIZE_MAX, std::move(later[i].held)};
              branch.labelled = true;
              branch.path_at = std::move(later[i].path);
              work.push_back(std::move(branch));
              work.push_back({nullptr, 0, false, later[i].label + ":\n"});
            }
          }
        }
        continue;
      }
      const proc_node* term = next.term;
      int d = next.depth;
      if (next.labelled) path_ = next.path_at;
      if (next.indent) append_tabs(out, d);
      bool opens_option = next.opens_option;
      const bool guarded = term->guard != nullptr && !next.labelled;
      if (guarded && term_kind(term) == TERM_CALL && write_guarded_jump(out, term, d, next.held)) continue;
      if (guarded) {
        write_guard(out, term->guard);
        work.push_back({nullptr, 0, false, {}, path_.size()});
        path_.push_back(false);
        ++d;
        append_tabs(out, d);
        opens_option = false;  // the guard is the statement that decides the branch
        if (next.decided && !in_block(term)) {
          // A branch that acts: decided in the input's step, taken after it.
          const std::string label = taken_.claim(std::string(section_->agent->name) + "_decided");
          out += "goto " + label + ";\n";
          later_.push_back({term, label, std::move(next.held), path_});
          continue;
        }
      }
      switch (term_kind(term)) {
        case TERM_PREFIX: {
          const prefix_node* prefix = term->prefix;
          // SPIN refuses a jump into a d_step: the label of a section whose
          // body is this step alone, or of a branch put after the block that
          // decides it, stands in front of it.
          opens_section_ = (term == section_->agent->body && term->guard == nullptr) || next.labelled;
          write_prefix(out, term, d, next.held, opens_option);
          if (term->last != nullptr) {
            const bool decided = block_open_;
            if (block_open_) {
              // The input's atomic block holds the choice that follows it.
              std::string close;
              append_tabs(close, d);
              task closing{nullptr, 0, false, close + "}\n"};
              closing.closes = true;
              work.push_back(std::move(closing));
              block_open_ = false;
            }
            work.push_back({nullptr, 0, false, {}, path_.size()});
            path_.push_back(prefix->action == ACTION_SILENT);
            task going_on{term->last, d, true, {}, SIZE_MAX, std::move(next.held)};
            going_on.decided = decided;
            work.push_back(std::move(going_on));
          }
          break;
        }
        case TERM_SUMMATION: {
          if (map_.on()) {
            std::string branches;
            for (const proc_node* child = term->first; child != nullptr; child = child->next)
              branches += (branches.empty() ? "" : " + ") + branch_text(child);
            map_line line = entry_line(map_kind::choice, branches, term_position(term->first), {});
            for (const proc_node* child = term->first; child != nullptr; child = child->next)
              line.parts.push_back(term_position(child));
            out += map_.mark(std::move(line));
          }
          out += "if\n";
          std::string fi;
          append_tabs(fi, d);
          fi += "fi\n";
          work.push_back({nullptr, 0, false, fi});
          std::vector<const proc_node*> children;
          for (const proc_node* child = term->first; child != nullptr; child = child->next) children.push_back(child);
          for (std::size_t i = children.size(); i-- > 0;) {
            task branch{children[i], d + 1, false, {}, SIZE_MAX, next.held, true};
            branch.decided = next.decided;
            work.push_back(std::move(branch));
            std::string option;
            append_tabs(option, d);
            option += "::\t";
            work.push_back({nullptr, 0, false, option});
          }
          break;
        }
        case TERM_PARALLEL:
          write_parallel(out, work, term, d, std::move(next.held), opens_option);
          break;
        case TERM_CALL:
          // SPIN refuses a jump into a d_step: a section that is a call alone
          // assigns in an atomic block instead.
          write_jump(out, term->call, d, next.held, term == section_->agent->body && term->guard == nullptr);
          break;
        case TERM_END:
          // A branch that ends once its guard holds: one step; the process
          // then ends where the section falls through. Where the process
          // holds names or is a worker, the step gives up everything and
          // jumps on.
          opens_section_ = false;
          write_plain_step(out, {}, d, true, next.held);
          break;
        default:
          break;
      }
    }
  }

  // The variables of held that nothing can use once a step is done, live
  // telling what can use them after it: they are given back in that step and
  // leave held. The order is held's, so that the steps read in the order of
  // the names' binders.
  template <class Live>
  static std::vector<std::string> dead(std::vector<std::string>& held, const Live& live) {
    std::vector<std::string> gone;
    std::erase_if(held, [&](const std::string& name) {
      if (live(name)) return false;
      gone.push_back(name);
      return true;
    });
    return gone;
  }

  // The steps that give back names: a counted variable's count goes down,
  // and every variable is reset to _nil, so that states that differ only in
  // a value nobody reads again are one state.
  std::vector<std::string> give_back(const std::vector<std::string>& names) {
    std::vector<std::string> steps;
    for (const std::string& name : names) {
      if (counted_.contains(name) && handed_now_.erase(name) == 0) steps.push_back("_drop(" + name + ")");
      steps.push_back(name + " = _nil");
      needs_nil_ = true;
    }
    return steps;
  }

  // Where a give-back would be a step of its own, it is worth it only for a
  // counted variable, whose channel the pool gets back: names of which none
  // is counted are left to a later step (they go back into held, since they
  // still hold a name).
  std::vector<std::string> worth_own_step(std::vector<std::string> names, std::vector<std::string>& held) const {
    if (std::any_of(names.begin(), names.end(), [this](const std::string& name) { return counted_.contains(name); }))
      return names;
    held.insert(held.end(), names.begin(), names.end());
    return {};
  }

  // Everything the process holds given up, and a worker's return to its
  // idle ones: the last step of a process or of a worker's round. Only what
  // held names can hold a name; the rest is _nil already.
  std::vector<std::string> release_held(const std::vector<std::string>& held) {
    std::vector<std::string> steps = give_back(held);
    if (self_.worker) steps.push_back(self_.idle_count + "++");
    return steps;
  }

  // A step that does nothing but give back the names gone: that of a silent
  // action. The last step of a process that holds names, or of a worker (a
  // last silent action, a branch that ends), gives up everything instead,
  // and jumps on; one of a process that holds nothing is a skip.
  void write_plain_step(std::string& out, const std::vector<std::string>& gone, int d, bool last,
                        const std::vector<std::string>& held, const prefix_node* silent = nullptr) {
    const char* block = opens_section_ ? "atomic { " : "d_step { ";
    const auto mark = [&](const std::vector<std::string>& steps) {
      if (silent != nullptr && map_.on()) out += map_.mark(entry_line(map_kind::silent, "t", silent->at, steps));
    };
    if (last && releases()) {
      const std::vector<std::string> steps = release_held(held);
      mark(steps);
      out += steps.empty() ? std::string("skip;\n") : block + joined(steps) + " };\n";
      append_tabs(out, d);
      out += "goto " + after_end() + ";\n";
      return;
    }
    const std::vector<std::string> steps = give_back(gone);
    mark(steps);
    out += steps.empty() ? std::string("skip;\n") : block + joined(steps) + " };\n";
  }

  // An action. Its step gives back what nothing after it can use (the
  // subject and the names sent included, at their last use), counts what a
  // receive holds, and receives into a placeholder what nothing uses. A last
  // action that is not a send gives up everything the process holds in its
  // own step and jumps on. held is updated to what may hold a name after
  // the action.
  void write_prefix(std::string& out, const proc_node* term, int d, std::vector<std::string>& held,
                    bool opens_option) {
    const prefix_node* prefix = term->prefix;
    const bool last = term->last == nullptr;
    const auto after = [this, term](const std::string& name) { return live_->uses(term->last, name); };
    if (prefix->action == ACTION_SILENT) {
      out += "/* silent action */\n";
      append_tabs(out, d);
      write_plain_step(out, last ? std::vector<std::string>{} : dead(held, after), d, last, held, prefix);
      return;
    }
    std::string action = name_of(prefix->subject) + (prefix->action == ACTION_INPUT ? "?" : "!");
    if (prefix->subject->entry->arity == 0) action += "SYNC";
    if (last && ends_in_step(prefix->action)) {
      std::vector<std::string> fields;
      for (const name_ref* object = prefix->objects; object != nullptr; object = object->next) {
        action += object->next != nullptr ? "_, " : "_";
        fields.push_back("_");
      }
      std::vector<std::string> steps = handed_count(prefix);
      if (!steps.empty()) action += ", _given";
      for (std::string& step : observed_steps(prefix)) steps.push_back(std::move(step));
      for (std::string& step : release_held(held)) steps.push_back(std::move(step));
      mark_action(out, prefix, fields, steps);
      out += steps.empty() ? action + ";\n" : "atomic { " + action + "; " + joined(steps) + " };\n";
      append_tabs(out, d);
      out += "goto " + after_end() + ";\n";
      return;
    }
    if (prefix->action == ACTION_OUTPUT) {
      write_send(out, term, action, held, after, opens_option);
      return;
    }
    // A receive: the names gone are given back after it, in its step (the
    // receive decides whether the step can be taken).
    const std::vector<std::string> gone = dead(held, after);
    std::vector<std::string> steps = observed_steps(prefix), fields;
    const std::vector<std::string> handed = handed_count(prefix);
    for (const name_ref* object = prefix->objects; object != nullptr; object = object->next) {
      bool again = false;  // received again by a later field: the placeholder
      for (const name_ref* later = object->next; later != nullptr && !again; later = later->next)
        again = later->entry == object->entry;
      const std::string name = name_of(object);
      const bool used = !again && after(name);
      action += used ? name : std::string("_");
      fields.push_back(used ? name : std::string("_"));
      if (object->next != nullptr) action += ", ";
      if (!used) continue;
      held.push_back(name);
      if (counted_.contains(name)) steps.push_back("_hold(" + name + ")");
    }
    if (!handed.empty()) action += ", _given";
    steps.insert(steps.begin(), handed.begin(), handed.end());
    for (std::string& step : give_back(gone)) steps.push_back(std::move(step));
    // A jump right after the receive joins its step: the callee's
    // assignments, resets and draws are no state of their own.
    const std::vector<const name_entry*>* draws = nullptr;
    if (is_unguarded_call(term->last)) {
      const agent_call* call = term->last->call;
      std::vector<std::string> jump = jump_steps(call, held);
      const agent_plan& callee = plan_.of(call->agent);
      if (!jump.empty() || !callee.fresh.empty()) {
        merged_.insert(call);
        for (std::string& step : jump) steps.push_back(std::move(step));
        for (const name_entry* fresh : callee.fresh) steps.push_back(pools_.take(fresh, text_of(fresh), site(), call));
        draws = &callee.fresh;
      }
    }
    mark_action(out, prefix, fields, steps, draws);
    if (draws == nullptr && decided_by_guards(term->last)) {
      // What follows is decided by guards alone, on names that only this
      // process holds: they are decided in the input's step, and so are
      // the give-backs and the jump of the branch taken; the block holds no
      // action of the model's but the input.
      block_open_ = true;
      out += "atomic { " + action + (steps.empty() ? "" : "; " + joined(steps)) + ";\n";
      return;
    }
    out += steps.empty() ? action + ";\n" : "atomic { " + action + "; " + joined(steps) + " };\n";
  }

  // Whether next, what follows an input, is decided by guards alone: a
  // choice whose every branch opens with a guard, or one guarded term. A
  // branch that is a jump or an end is taken in the block; one that acts
  // goes after it, to a label that its guard jumps to (an action in the
  // block would be taken in the input's step whenever it can be, and no
  // other process could act between the two). The branches put after the
  // block follow one another in the text: all but the last of them must end
  // in a jump, and so must every branch taken in the block, so that none
  // falls into a branch that was not taken.
  bool decided_by_guards(const proc_node* next) {
    if (next == nullptr) return false;
    std::vector<const proc_node*> branches;
    if (next->guard != nullptr || term_kind(next) != TERM_SUMMATION)
      branches.push_back(next);
    else
      for (const proc_node* child = next->first; child != nullptr; child = child->next) branches.push_back(child);
    int falling = 0;  // branches put after the block that can fall through their end
    for (const proc_node* branch : branches) {
      if (branch->guard == nullptr) return false;
      if (!in_block(branch) && !always_jumps(branch)) ++falling;
    }
    return falling <= 1;
  }

  // Whether a guarded branch decided in an input's block is taken there: a
  // jump, or an end that gives up what the process holds and jumps on.
  bool in_block(const proc_node* branch) const {
    return term_kind(branch) == TERM_CALL || (term_kind(branch) == TERM_END && releases());
  }

  // Where messages over the subject of an input carry the bit of a count
  // handed over (received into _given): the count taken down for the
  // sender, first in the step, and the bit reset.
  std::vector<std::string> handed_count(const prefix_node* prefix) {
    if (prefix->action != ACTION_INPUT || !pools_.hands_over(prefix->subject->entry)) return {};
    const std::string subject = name_of(prefix->subject);
    needs_given_ = true;
    return {"_refs[" + subject + "] = _refs[" + subject + "] - _given", "_given = 0"};
  }

  // What a receive adds to its step where a property observes its channel.
  std::vector<std::string> observed_steps(const prefix_node* prefix) const {
    const std::string subject = name_of(prefix->subject);
    return observed_.on_receive(prefix->subject->entry, subject, !plain_.contains(subject));
  }

  // The map's entry of an action: its subject and the fields of its message.
  void mark_action(std::string& out, const prefix_node* prefix, std::vector<std::string> fields,
                   const std::vector<std::string>& steps, const std::vector<const name_entry*>* draws = nullptr) {
    if (!map_.on()) return;
    map_line line = entry_line(prefix->action == ACTION_INPUT ? map_kind::input : map_kind::output,
                               action_text(prefix), prefix->at, steps);
    if (draws != nullptr) add_draws(line, *draws, false);
    line.subject = name_of(prefix->subject);
    line.fields = std::move(fields);
    out += map_.mark(std::move(line));
  }

  // A send and the names it leaves dead. Those that the send itself uses
  // (its subject, the names it sends) go back after it, in its atomic block:
  // SPIN hands control to the receiver of a rendezvous, so that part is a
  // step of the sender's own, taken later; it is sound, since the sender
  // uses them no more and a late give-back only keeps a channel from the
  // pool a little longer. The others go back before it in the same block,
  // except at the first statement of a branch of a choice, which must stay
  // the send (the first statement of an atomic block decides whether the
  // branch can be taken). After a last send the done step follows, which
  // gives up everything; before a jump, a silent action or a parallel
  // composition, the next step is taken as soon as the part after the send
  // would be, and gives them back itself.
  template <class Live>
  void write_send(std::string& out, const proc_node* term, std::string action, std::vector<std::string>& held,
                  const Live& after, bool opens_option) {
    const prefix_node* prefix = term->prefix;
    std::unordered_set<std::string> used;
    std::vector<std::string> fields;
    if (prefix->subject != nullptr) used.insert(name_of(prefix->subject));
    for (const name_ref* object = prefix->objects; object != nullptr; object = object->next) {
      used.insert(name_of(object));
      fields.push_back(name_of(object));
      action += name_of(object) + (object->next != nullptr ? ", " : "");
    }
    std::vector<std::string> before, behind;
    for (std::string& name : dead(held, after))
      (opens_option || used.contains(name) ? behind : before).push_back(std::move(name));
    before = worth_own_step(std::move(before), held);
    // The subject's count goes to the receiver with the message where this
    // is its last use; the variable is reset after the send, in its block
    // or by the next step, which then leaves the count alone (handed_now_).
    // Not before the done step, which gives up every variable's count (and
    // which a worker must reach at once, to be claimed again).
    const std::string subject = name_of(prefix->subject);
    std::vector<std::string> reset;
    if (pools_.hands_over(prefix->subject->entry)) {
      const auto last_use = std::find(behind.begin(), behind.end(), subject);
      // Nor where the next step is a jump that draws from the subject's own
      // pool: that step gives the channel back and draws again at once,
      // where handed over, other processes could draw it in between.
      bool redraws = false;
      if (is_unguarded_call(term->last))
        for (const name_entry* fresh : plan_.of(term->last->call->agent).fresh)
          redraws = redraws || std::max(fresh->arity, 0) == std::max(prefix->subject->entry->arity, 0);
      const bool handed =
          last_use != behind.end() && counted_.contains(subject) && term->last != nullptr && !redraws;
      if (handed && next_step_gives_back(term->last)) {
        handed_now_.insert(subject);
      } else if (handed) {
        behind.erase(last_use);
        reset.push_back(subject + " = _nil");
        needs_nil_ = true;
      }
      action += handed ? ", 1" : ", 0";
    }
    if (next_step_gives_back(term->last)) {
      held.insert(held.end(), behind.begin(), behind.end());
      behind.clear();
    }
    behind = worth_own_step(std::move(behind), held);
    if (before.empty() && behind.empty() && reset.empty()) {
      mark_action(out, prefix, std::move(fields), {});
      out += action + ";\n";
      return;
    }
    std::vector<std::string> steps = give_back(before);
    steps.push_back(action);
    for (std::string& step : reset) steps.push_back(std::move(step));
    for (std::string& step : give_back(behind)) steps.push_back(std::move(step));
    mark_action(out, prefix, std::move(fields), steps);
    out += "atomic { " + joined(steps) + " };\n";
  }

  // Whether the statement after a send, next, is a step that can always be
  // taken and gives back what is dead: none (the done step), a jump, a
  // silent action or a parallel composition without guards.
  static bool next_step_gives_back(const proc_node* next) {
    if (next == nullptr) return true;
    if (next->guard != nullptr) return false;
    switch (term_kind(next)) {
      case TERM_CALL:
        return true;
      case TERM_PREFIX:
        return next->prefix->action == ACTION_SILENT;
      case TERM_PARALLEL:
        for (const proc_node* child = next->first; child != nullptr; child = child->next)
          if (child->guard != nullptr) return false;
        return true;
      default:
        return false;
    }
  }

  // Whether one of the operands of a parallel composition in list uses name.
  bool used_by(const std::vector<const proc_node*>& list, const std::string& name) const {
    return std::any_of(list.begin(), list.end(), [&](const proc_node* child) { return live_->uses(child, name); });
  }

  // The starts of a parallel composition inside one atomic block (runs first,
  // then the start messages to workers, since a message ends the block's
  // atomicity), and the operand that continues the process: inside the
  // block when it is a jump, after it when it is a term of its own. What
  // none of them uses goes back first, so that the pools have it for the
  // fresh names of the processes started; what only the runs use, after the
  // runs; what only the messages use, after them (a step of its own, as
  // after a send).
  void write_parallel(std::string& out, std::vector<task>& work, const proc_node* term, int d,
                      std::vector<std::string> held, bool opens_option) {
    const int e = d + 1;
    const proc_node* going_on = continuing_child(term, section_->agent);
    const bool jump_inside = is_unguarded_call(going_on);
    std::vector<const proc_node*> starts, messages;
    const proc_node* after = nullptr;
    for (const proc_node* child = term->first; child != nullptr; child = child->next) {
      if (child->next == nullptr && !is_unguarded_call(child)) {
        after = child;
        break;
      }
      if (child == going_on && jump_inside) continue;
      (plan_.of(child->call->agent).worker ? messages : starts).push_back(child);
    }
    const auto continuing = [&](const std::string& name) { return live_->uses(going_on, name); };
    const auto later = [&](const std::string& name) { return used_by(messages, name) || continuing(name); };
    const auto any = [&](const std::string& name) { return used_by(starts, name) || later(name); };
    std::vector<std::string> first = dead(held, any);
    std::vector<std::string> after_runs = dead(held, later);
    // A guard first in the block decides, in a branch of a choice, whether
    // the branch can be taken: nothing goes in front of it.
    const proc_node* opening = !starts.empty() ? starts.front() : messages.empty() ? nullptr : messages.front();
    if (opens_option && opening != nullptr && opening->guard != nullptr) {
      first.insert(first.end(), after_runs.begin(), after_runs.end());
      after_runs = std::move(first);
      first.clear();
    }
    out += "atomic\t{\n";
    if (term == section_->agent->body && term->guard == nullptr && section_ == &plan_.agents()[self_.entries[0]]) {
      // init's runs and draws open the block that starts the operands of
      // the section it goes on as.
      out += init_block_;
      init_block_.clear();
    }
    auto write_steps = [&](const std::vector<std::string>& names) {
      const std::vector<std::string> steps = give_back(names);
      if (steps.empty()) return;
      append_tabs(out, e);
      out += joined(steps) + ";\n";
    };
    write_steps(first);
    auto write_starts = [&](const std::vector<const proc_node*>& list) {
      for (const proc_node* child : list) {
        append_tabs(out, e);
        if (child->guard != nullptr) {
          // A guarded operand other than the last: as the library's form writes it.
          write_guard(out, child->guard);
          append_tabs(out, e + 1);
        }
        write_start(out, child->call, child->guard != nullptr ? e + 1 : e);
      }
    };
    write_starts(starts);
    write_steps(after_runs);
    write_starts(messages);
    if (after != nullptr) {
      std::vector<std::string> gone = dead(held, continuing);
      write_steps(messages.empty() ? gone : worth_own_step(std::move(gone), held));
      append_tabs(out, e);
      out += "}\n";
      work.push_back({after, e, true, {}, SIZE_MAX, std::move(held)});
      return;
    }
    if (jump_inside) {
      append_tabs(out, e);
      write_jump(out, going_on->call, e, held);
    }
    append_tabs(out, e);
    out += "}\n";
  }

  // A run of the callee's process, the arguments counted for its
  // parameters (_nil for those it never uses); or a start message to one of
// the callee's workers. A worker
  // that has done its last action but not yet gone back to waiting (its
  // last step may be taken later) counts as free: the message waits for it.
  void write_start(std::string& out, const agent_call* call, int d) {
    const agent_plan& callee = plan_.of(call->agent);
    if (callee.worker) {
      // The starter claims a worker in the step that checks for one, so that
      // two starters never count on the same one: the count goes below 0 by
      // the workers claimed while at their done labels. SPIN takes a
      // reference to a proctype written further on for an undeclared
      // variable: along a cycle of workers that start one another, the count
      // alone decides (a worker not yet back then counts as busy).
      const unit& workers = units_[callee.worker_unit];
      map_line claim, start;
      if (map_.on()) {
        claim = entry_line(map_kind::bookkeeping, call_text(call), {call->line, call->column}, {});
        claim.started = map_.agent_name(call->agent);
        start = claim;
        start.kind = map_kind::message;
        start.subject = callee.start_channel;
        start.fields.push_back(std::to_string(callee.worker_number));
        out += map_.mark(std::move(claim));
      }
      out += "assert(" + workers.idle_count;
      for (int i = 0; (workers.written || &workers == &self_) && i < workers_; ++i)
        out += " + " + workers.name + "[" + std::to_string(workers.first_pid + i) + "]@" + workers.done;
      out += " > 0);\n";
      append_tabs(out, d);
      out += workers.idle_count + "--;\n";
      append_tabs(out, d);
      for (const name_ref *arg = call->args, *param = call->agent->params; arg != nullptr;
           arg = arg->next, param = param != nullptr ? param->next : nullptr) {
        const bool unused = param != nullptr && callee.unused.contains(text_of(param->entry));
        start.fields.push_back(unused ? std::string("_nil") : name_of(arg));
      }
      out += map_.mark(std::move(start));
      out += callee.start_channel + "!" + std::to_string(callee.worker_number);
      for (const name_ref *arg = call->args, *param = call->agent->params; arg != nullptr;
           arg = arg->next, param = param != nullptr ? param->next : nullptr) {
        const bool unused = param != nullptr && callee.unused.contains(text_of(param->entry));
        out += ", " + (unused ? std::string("_nil") : name_of(arg));
        needs_nil_ = needs_nil_ || unused;
      }
      out += ";\n";
      return;
    }
    for (const name_ref *arg = call->args, *param = call->agent->params; arg != nullptr;
         arg = arg->next, param = param != nullptr ? param->next : nullptr)
      if (counted_.contains(name_of(arg)) && (param == nullptr || !callee.unused.contains(text_of(param->entry)))) {
        out += "_hold(" + name_of(arg) + ");\n";
        append_tabs(out, d);
      }
    bool padded = false;
    const std::vector<std::string> steps =
        start_process(units_[callee.process_unit], callee, call->args, pools_, site(), call, fresh_temps_, padded);
    std::vector<map_line> entries;
    if (map_.on())
      entries = start_entries(callee, steps, self_.name, in_section_ ? map_.agent_name(section_->agent) : "",
                              call_text(call), {call->line, call->column}, map_.agent_name(call->agent),
                              units_[callee.process_unit].name);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i > 0) append_tabs(out, d);
      if (i < entries.size()) out += map_.mark(std::move(entries[i]));
      out += steps[i] + ";\n";
    }
    needs_nil_ = needs_nil_ || padded;
  }

  // The callee's parameters assigned all at once (a target that is also read
  // is saved first), every variable the call leaves dead reset, the callee's
  // fresh names drawn, and the jump. held is what may hold a name here. The
  // steps are one d_step, or an atomic block where a label stands in front of
  // them.
  // A guard before a jump whose steps are a step of their own: one step,
  // which the guard opens (it decides whether the step can be taken), so
  // that passing the guard is no state of its own. False where the jump has
  // no steps: the guard is written as it is.
  bool write_guarded_jump(std::string& out, const proc_node* term, int d, const std::vector<std::string>& held) {
    const agent_call* call = term->call;
    agent_plan& callee = plan_.of(call->agent);
    std::vector<std::string> steps = jump_steps(call, held);
    if (steps.empty() && callee.fresh.empty()) return false;
    std::string condition;
    for (const match_node* match = term->guard; match != nullptr; match = match->next)
      condition += (condition.empty() ? "" : " && ") + name_of(match->left) + (match->negated == 0 ? " == " : " != ") +
                   name_of(match->right);
    if (map_.on()) {
      map_line line = entry_line(map_kind::guard, guard_text(term->guard), term->guard->at, steps);
      for (const match_node* match = term->guard; match != nullptr; match = match->next) {
        line.fields.push_back(name_of(match->left));
        line.fields.push_back(name_of(match->right));
      }
      add_draws(line, callee.fresh, false);
      out += map_.mark(std::move(line));
    }
    for (const name_entry* fresh : callee.fresh) steps.push_back(pools_.take(fresh, text_of(fresh), site(), call));
    // SPIN refuses a jump into a d_step: where the label of the section
    // stands in front, the step is an atomic block.
    const bool opens_section = term == section_->agent->body;
    out += (opens_section ? "atomic { " : "d_step { ") + condition + "; " + joined(steps) + " };\n";
    append_tabs(out, d);
    out += "goto " + callee.label + ";\n";
    return true;
  }

  // The steps of a jump, but its draws: the callee's parameters assigned
  // all at once (a target that is also read is saved first), and every
  // variable the call leaves dead reset. held is what may hold a name here.
  std::vector<std::string> jump_steps(const agent_call* call, const std::vector<std::string>& held) {
    agent_plan& callee = plan_.of(call->agent);
    std::vector<std::pair<std::string, std::string>> moves;  // target, source
    const name_ref* arg = call->args;
    for (const name_ref* param = call->agent->params; param != nullptr && arg != nullptr;
         param = param->next, arg = arg->next) {
      std::string target = text_of(param->entry);
      std::string source = name_of(arg);
      // A parameter that the callee never uses is left _nil (reset below
      // where this section holds a name in it).
      if (target != source && !callee.unused.contains(target)) moves.emplace_back(std::move(target), std::move(source));
    }
    std::unordered_set<std::string> targets;
    for (const auto& move : moves) targets.insert(move.first);
    std::vector<std::string> steps;
    int swaps = 0;
    for (auto& [target, source] : moves) {
      if (!targets.contains(source)) continue;
      // source is overwritten by another move: read its value before.
      const std::string saved = "_swap" + std::to_string(swaps++);
      steps.push_back(saved + " = " + source);
      for (auto& other : moves)
        if (other.second == source) other.second = saved;
    }
    for (const auto& [target, source] : moves) {
      const bool counted = counted_.contains(target);
      if (counted && handed_now_.erase(target) == 0) steps.push_back("_drop(" + target + ")");
      steps.push_back(target + " = " + source);
      if (counted) steps.push_back("_hold(" + target + ")");
    }
    for (int i = 0; i < swaps; ++i) steps.push_back("_swap" + std::to_string(i) + " = _nil");
    // Dead after the call: what the section still holds (its parameters, its
    // fresh names and the names received on the way here, less what was
    // given back on the way), unless the callee's parameters take it over.
    for (const std::string& name : held) {
      if (targets.contains(name)) continue;
      // A parameter of the callee that is passed its own value stays, unless
      // the callee never uses it.
      bool stays = false;
      for (const name_ref* param = call->agent->params; param != nullptr && !stays; param = param->next)
        stays = name == text_of(param->entry) && !callee.unused.contains(name);
      if (stays) continue;
      if (counted_.contains(name) && handed_now_.erase(name) == 0) steps.push_back("_drop(" + name + ")");
      steps.push_back(name + " = _nil");
    }
    swaps_ = std::max(swaps_, swaps);
    needs_nil_ = needs_nil_ || swaps > 0 || std::any_of(steps.begin(), steps.end(), [](const std::string& step) {
                   return step.size() > 7 && step.compare(step.size() - 7, 7, " = _nil") == 0;
                 });
    return steps;
  }

  // The callee's parameters assigned, every variable the call leaves dead
  // reset, the callee's fresh names drawn, and the jump. held is what may
  // hold a name here. The steps are one d_step, or an atomic block where a
  // label stands in front of them; none where the step of the action before
  // took them over (merged_).
  void write_jump(std::string& out, const agent_call* call, int d, const std::vector<std::string>& held,
                  bool opens_section = false) {
    agent_plan& callee = plan_.of(call->agent);
    if (merged_.contains(call)) {
      out += "goto " + callee.label + ";\n";
      return;
    }
    std::vector<std::string> steps = jump_steps(call, held);
    if (map_.on() && (!steps.empty() || !callee.fresh.empty())) {
      map_line line = entry_line(map_kind::call, call_text(call), {call->line, call->column}, steps);
      add_draws(line, callee.fresh, false);
      out += map_.mark(std::move(line));
    }
    for (const name_entry* fresh : callee.fresh) steps.push_back(pools_.take(fresh, text_of(fresh), site(), call));
    if (!steps.empty()) {
      out += opens_section ? "atomic { " : "d_step { ";
      out += joined(steps) + " };\n";
      append_tabs(out, d);
    } else if (opens_section) {
      // The step that the library's run is: SPIN takes no loop of jumps
      // alone, and pan no loop of one step that changes nothing.
      out += "skip;\n";
      append_tabs(out, d);
      if (call->agent == section_->agent) {
        out += "skip;\n";
        append_tabs(out, d);
      }
    } else if (call->agent == section_->agent && path_.size() < 2 &&
               std::all_of(path_.begin(), path_.end(), [](bool silent) { return silent; })) {
      // pan takes no state whose one way out leads back to itself without a
      // condition: a loop of silent steps gets a second step, one that SPIN
      // does not fold into the first as it does a plain skip.
      for (std::size_t i = path_.size(); i < 2; ++i) {
        out += i == 1 ? "atomic { skip };\n" : "skip;\n";
        append_tabs(out, d);
      }
    }
    out += "goto " + callee.label + ";\n";
  }

  loop_plan& plan_;
  std::vector<unit>& units_;
  const pool_set& pools_;
  taken_texts& taken_;
  unit& self_;
  int workers_;  // of each worker proctype
  std::string& finished_;
  map_recorder& map_;
  const observed_channels& observed_;
  const init_start* init_;   // where the proctype is init's
  std::string init_block_;   // init's runs and draws, until written
  bool in_section_ = false;          // a section is being written (section_), not the proctype's own steps
  mutable bool idle_point_ = false;  // the next entry of the section is its idle point
  std::unordered_set<const agent_call*> merged_;  // jumps whose steps an action's step took over
  std::unordered_set<std::string> params_;  // of the proctype itself
  std::unordered_set<std::string> plain_;
  std::vector<std::string> plain_order_;
  std::unordered_set<std::string> counted_;  // variables that may hold a channel of a pool
  std::string done_;
  std::string wait_;  // of a worker
  std::string end_;   // of a process whose last step gives up what it holds, once used
  bool needs_done_ = false;
  bool falls_through_ = false;  // the section written last can end
  bool share_ = false;          // sections of agents alike written once
  shared_sections shared_;      // which, where share_
  bool needs_nil_ = false;
  bool opens_section_ = false;  // the action being written is the first step of its section
  std::unordered_set<std::string> handed_now_;  // sent with their count, for the next step to reset
  bool needs_given_ = false;    // an input reads the bit of a count handed over
  std::vector<later_branch> later_;  // the branches to write after the block being written
  bool block_open_ = false;     // the input just written left its atomic block open for what follows
  int swaps_ = 0;
  int fresh_temps_ = 0;  // _fresh variables of the starts written
  agent_plan* section_ = nullptr;
  const liveness* live_ = nullptr;  // of the section being written
  const liveness::unused_param unused_ = [this](const agent_def* callee, const char* param) {
    return plan_.of(callee).unused.contains(param);
  };
  std::vector<bool> path_;         // the statements on the way to the term being written: true for a silent action
};

}  // namespace

void write_proctype(loop_plan& plan, std::vector<unit>& units, const pool_set& pools, taken_texts& taken,
                    std::size_t self, int workers, std::string& finished, std::string& out, map_recorder& map,
                    const observed_channels& observed, bool share, const init_start* init) {
  proctype_writer(plan, units, pools, taken, self, workers, finished, map, observed, share, init).write(out);
}

}  // namespace loops
