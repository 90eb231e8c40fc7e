// The source map of the loop form: the texts of the source that its entries
// give (actions, guards, calls as the model writes them), the entries of the
// starts of processes, the markers taken out of the text as its lines are
// numbered, and the map as JSON Lines for other tools. The entries
// themselves are made where the statements are written, in proctypes.cpp
// and, for init, in model.cpp.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "promela/loops/loops.h"

namespace loops {

namespace {

// Joins the names with a comma and a space. An empty list gives an empty text, which action_text
// tests to leave out the brackets.
std::string names_text(const name_ref* names) {
  std::string text;
  for (const name_ref* ref = names; ref != nullptr; ref = ref->next)
    text += std::string(ref == names ? "" : ", ") + text_of(ref->entry);
  return text;
}

// Accepts ASCII letters, digits and underscores with no digit in front. Numbers, calls and indexed
// names fail, and so does an empty text, which has to be ruled out before front() is read.
bool is_identifier(std::string_view text) {
  if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
  for (char c : text)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

// An input on a with x and y reads "a(x, y)", the output "'a<x, y>"; without objects they shrink
// to "a" and "'a". Whatever is neither silent nor an input is written as an output.
std::string action_text(const prefix_node* prefix) {
  if (prefix->action == ACTION_SILENT) return "t";
  const std::string subject = prefix->subject != nullptr ? text_of(prefix->subject->entry) : "";
  const std::string objects = names_text(prefix->objects);
  if (prefix->action == ACTION_INPUT) return objects.empty() ? subject : subject + "(" + objects + ")";
  return "'" + subject + (objects.empty() ? "" : "<" + objects + ">");
}

// Two matches, the second negated, read "[a = b, c # d]". A null guard would still give "[]", so
// branch_text asks for the text only where a guard exists.
std::string guard_text(const match_node* guard) {
  std::string text = "[";
  for (const match_node* match = guard; match != nullptr; match = match->next)
    text += std::string(match == guard ? "" : ", ") + text_of(match->left->entry) + (match->negated ? " # " : " = ") +
            text_of(match->right->entry);
  return text + "]";
}

// Null arguments give the bare name, without an empty pair of brackets. A call without an agent,
// or whose agent has no name, gets an empty name instead of a null pointer read.
std::string call_text(const agent_call* call) {
  const std::string name = call->agent != nullptr && call->agent->name != nullptr ? call->agent->name : "";
  return call->args == nullptr ? name : name + "(" + names_text(call->args) + ")";
}

// Writes a prefix as its first action alone and doesn't follow what comes after it, while sums and
// parallel compositions are written out through recursion. A guard [a = b] on a sum of 'x<y> and
// the end term gives "[a = b]('x<y> + 0)".
std::string branch_text(const proc_node* term) {
  const std::string guard = term->guard != nullptr ? guard_text(term->guard) : "";
  switch (term_kind(term)) {
    case TERM_PREFIX:
      return guard + action_text(term->prefix);
    case TERM_CALL:
      return guard + call_text(term->call);
    case TERM_END:
      return guard + "0";
    // The brackets are written around every composition, nested or not, so the guard in front is
    // seen to cover all operands.
    default: {
      std::string parts;
      const char* between = term_kind(term) == TERM_PARALLEL ? " | " : " + ";
      for (const proc_node* child = term->first; child != nullptr; child = child->next)
        parts += (parts.empty() ? "" : between) + branch_text(child);
      return guard + "(" + parts + ")";
    }
  }
}

// Finds where a term begins in the source by descending to the first part that carries a position.
// An end term without a guard carries none and yields no_position, so callers must be ready for
// that.
source_position term_position(const proc_node* term) {
  if (term == nullptr) return no_position;
  // The guard is written before the term it guards, so its position is where the whole term
  // starts.
  if (term->guard != nullptr) return term->guard->at;
  switch (term_kind(term)) {
    case TERM_PREFIX:
      return term->prefix->at;
    // Following the agent's body is allowed only if that body isn't this very call; otherwise the
    // function would call itself on the same term without end.
    case TERM_CALL:
      // The call of a lifted operand stands nowhere in the source: the
      // operand itself does.
      if (term->call->line < 0 && term->call->agent != nullptr && term->call->agent->line < 0 &&
          term->call->agent->body != term)
        return term_position(term->call->agent->body);
      return {term->call->line, term->call->column};
    // The position is that of the first operand, not of a bracket before it. A composition without
    // operands ends in the null test above.
    case TERM_SUMMATION:
    case TERM_PARALLEL:
      return term_position(term->first);
    default:
      return no_position;
  }
}

void map_recorder::name_lifted_agents(agent_def* head) {
  if (map_ == nullptr) return;
  // Equal positions count as before, so a header at the operand's own position still qualifies,
  // and of two headers at one position the later in the list wins.
  const auto before = [](source_position a, source_position b) {
    return a.line != b.line ? a.line < b.line : a.column <= b.column;
  };
  for (const agent_def* lifted = head; lifted != nullptr; lifted = lifted->next) {
    // A negative line marks an agent that has no header in the source; those with a header keep
    // their own name.
    if (lifted->line >= 0 || lifted->body == nullptr) continue;
    // A process of a parallel composition goes on as its continuing operand.
    const proc_node* body = lifted->body;
    if (term_kind(body) == TERM_PARALLEL) body = continuing_child(body, lifted);
    const source_position at = term_position(body);
    if (at.line < 0) continue;
    // The definition that holds the operand: the last header before it.
    const agent_def* holder = nullptr;
    // Goes through the whole table for each operand and keeps the greatest header position not
    // after it, so the table needn't be in source order.
    for (const agent_def* agent = head; agent != nullptr; agent = agent->next)
      if (agent->line >= 0 && before({agent->line, agent->column}, at) &&
          (holder == nullptr || before({holder->line, holder->column}, {agent->line, agent->column})))
        holder = agent;
    if (holder == nullptr) continue;
    names_[lifted] = std::string(holder->name) + "@" + std::to_string(at.line) + ":" + std::to_string(at.column);
  }
}

// Picks the plain copies out of generated steps: "a = b" becomes the pair a and b. A step such as
// "d_step { a = b" is dropped, because the text left of the sign is no identifier. The empty fresh
// text makes map_json_lines write the source as a plain string.
std::vector<map_assignment> assignments_of(const std::vector<std::string>& steps) {
  std::vector<map_assignment> assignments;
  for (const std::string& step : steps) {
    const std::size_t equals = step.find(" = ");
    if (equals == std::string::npos) continue;
    std::string target = step.substr(0, equals), source = step.substr(equals + 3);
    if (is_identifier(target) && is_identifier(source))
      assignments.push_back({std::move(target), std::move(source), "", no_position});
  }
  return assignments;
}

// Entry i describes steps[i], and init_runs pairs them by that index, so the steps must begin with
// one draw for each fresh name, followed by the run. With two fresh names and five steps, entries
// 0 and 1 are draws, entry 2 is the run, and the last two steps get none.
std::vector<map_line> start_entries(const agent_plan& agent, const std::vector<std::string>& steps,
                                    const std::string& proctype, const std::string& in_agent, const std::string& action,
                                    source_position at, const std::string& started,
                                    const std::string& started_proctype) {
  // The draws, the run, then the resets of the temporaries: bookkeeping.
  std::vector<map_line> entries;
  for (std::size_t i = 0; i <= agent.fresh.size() && i < steps.size(); ++i) {
    map_line line;
    line.proctype = proctype;
    line.agent = in_agent;
    line.action = action;
    line.at = at;
    line.started = started;
    if (i < agent.fresh.size()) {
      // A fresh name of the started agent, drawn by its starter.
      const name_entry* fresh = agent.fresh[i];
      // The source stays empty since the value is a new channel; the filled fresh text selects the
      // object form in the JSON.
      line.assignments.push_back(
          {"_fresh" + std::to_string(i), "", text_of(fresh), {fresh->line, fresh->column}});
    } else {
      line.kind = map_kind::run;
      line.started_proctype = started_proctype;
      const std::string& run = steps[i];
      // The first opening and the last closing bracket bound the arguments, so brackets inside an
      // argument stay in it. The step must hold both.
      const std::size_t open = run.find('('), close = run.rfind(')');
      std::string_view args = std::string_view(run).substr(open + 1, close - open - 1);
      // From "run P(a, b)" the fields are a and b; empty brackets give no field. The split counts
      // on no argument containing a comma and a space itself.
      while (!args.empty()) {
        const std::size_t comma = args.find(", ");
        line.fields.emplace_back(args.substr(0, comma));
        args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 2);
      }
    }
    entries.push_back(std::move(line));
  }
  return entries;
}

// Copies the text without its markers and gives each marked entry the line its marker stood on,
// counted from 1 in the text that is returned. The markers hold indexes into map.lines, so the
// entries may be removed or sorted only after the whole text has been read.
std::string numbered_lines(std::string_view text, source_map& map) {
  std::string out;
  out.reserve(text.size());
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == map_recorder::open) {
      // The recorder's own markers: its number, then the closing byte.
      std::size_t index = 0, end = i + 1;
      for (; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end) index = index * 10 + (text[end] - '0');
      // Only a complete marker is taken out: at least one digit, the closing byte and the index of
      // an existing entry. Otherwise the opening byte is copied like any other character.
      if (end < text.size() && text[end] == map_recorder::close && end > i + 1 && index < map.lines.size()) {
        map.lines[index].line = line;
        // Leaves i on the closing byte, which the loop's own increment then passes.
        i = end;
        continue;
      }
    }
    if (c == '\n') ++line;
    out += c;
  }
  // Entries whose text was taken out again stand for no line.
  std::erase_if(map.lines, [](const map_line& entry) { return entry.line == 0; });
  // Markers are met in file order, but entries were recorded in the order of writing, which can
  // differ. The stable sort keeps that order among entries of one line.
  std::stable_sort(map.lines.begin(), map.lines.end(),
                   [](const map_line& a, const map_line& b) { return a.line < b.line; });
  return out;
}

}  // namespace loops

namespace {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and get
        // escaped as control characters. With it, UTF-8 text passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_json_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

const char* kind_name(map_kind kind) {
  switch (kind) {
    case map_kind::input:
      return "input";
    case map_kind::output:
      return "output";
    case map_kind::silent:
      return "silent";
    case map_kind::guard:
      return "guard";
    case map_kind::choice:
      return "choice";
    case map_kind::call:
      return "call";
    case map_kind::run:
      return "run";
    case map_kind::message:
      return "message";
    case map_kind::wait:
      return "wait";
    case map_kind::end:
      return "end";
    default:
      return "bookkeeping";
  }
}

// A key and its text, after a comma, where the text is not empty.
void append_field(std::string& out, const char* key, const std::string& text) {
  // The comma comes first, so the object must already hold a key when this is called.
  if (text.empty()) return;
  out += ",\"";
  out += key;
  out += "\":";
  append_json_string(out, text);
}

}  // namespace

// Writes one JSON object on each line: the header, then free channels, agents, proctypes and
// lines. Optional keys are left out when empty or false, so readers must take a missing key as
// that. The line entries need their final numbers and order, so numbered_lines has to run before.
std::string map_json_lines(const source_map& map, std::string_view promela_file) {
  std::string out = "{\"map\":\"morlune source map\",\"version\":1,\"promela\":";
  append_json_string(out, promela_file);
  out += "}\n";
  for (const map_name& channel : map.free_channels) {
    out += "{\"free\":";
    append_json_string(out, channel.name);
    out += ",\"at\":[" + std::to_string(channel.at.line) + "," + std::to_string(channel.at.column) + "]}\n";
  }
  for (const map_name& agent : map.agents) {
    out += "{\"agent\":";
    append_json_string(out, agent.name);
    out += ",\"at\":[" + std::to_string(agent.at.line) + "," + std::to_string(agent.at.column) + "]}\n";
  }
  for (const map_proctype& type : map.proctypes) {
    out += "{\"proctype\":";
    append_json_string(out, type.name);
    out += ",\"params\":";
    append_json_list(out, type.params);
    if (!type.inert.empty()) {
      out += ",\"inert\":";
      append_json_list(out, type.inert);
    }
    if (!type.written_as.empty()) {
      append_field(out, "written_as", type.written_as);
      // Written even when it is 0, since 0 is the number of the proctype whose text is kept for
      // the others.
      out += ",\"self\":" + std::to_string(type.self);
      if (!type.variables.empty()) {
        out += ",\"variables\":[";
        for (std::size_t i = 0; i < type.variables.size(); ++i) {
          out += i > 0 ? ",[" : "[";
          append_json_string(out, type.variables[i].first);
          out += ',';
          append_json_string(out, type.variables[i].second);
          out += ']';
        }
        out += ']';
      }
    }
    if (type.sink) out += ",\"sink\":true";
    out += type.worker ? ",\"worker\":true}\n" : "}\n";
  }
  for (const map_line& line : map.lines) {
    out += "{\"line\":" + std::to_string(line.line) + ",\"kind\":\"" + kind_name(line.kind) + "\",\"proctype\":";
    append_json_string(out, line.proctype);
    append_field(out, "agent", line.agent);
    append_field(out, "action", line.action);
    // A negative line means that the entry has no place in the source.
    if (line.at.line >= 0) out += ",\"at\":[" + std::to_string(line.at.line) + "," + std::to_string(line.at.column) + "]";
    append_field(out, "subject", line.subject);
    if (!line.fields.empty()) {
      out += ",\"fields\":";
      append_json_list(out, line.fields);
    }
    if (!line.assignments.empty()) {
      out += ",\"assign\":[";
      for (std::size_t i = 0; i < line.assignments.size(); ++i) {
        const map_assignment& a = line.assignments[i];
        out += i > 0 ? ",[" : "[";
        append_json_string(out, a.target);
        out += ',';
        // A copy is written as ["x","y"], a fresh name as ["_fresh0",{"fresh":"n","at":[3,5]}], so
        // a reader tells them apart by the type of the second item.
        if (a.fresh.empty()) {
          append_json_string(out, a.source);
        } else {
          out += "{\"fresh\":";
          append_json_string(out, a.fresh);
          out += ",\"at\":[" + std::to_string(a.at.line) + "," + std::to_string(a.at.column) + "]}";
        }
        out += ']';
      }
      out += ']';
    }
    if (!line.parts.empty()) {
      out += ",\"parts\":[";
      for (std::size_t i = 0; i < line.parts.size(); ++i)
        out += (i > 0 ? ",[" : "[") + std::to_string(line.parts[i].line) + "," + std::to_string(line.parts[i].column) + "]";
      out += ']';
    }
    if (line.idle) out += ",\"idle\":true";
    append_field(out, "started", line.started);
    append_field(out, "started_proctype", line.started_proctype);
    out += "}\n";
  }
  return out;
}
