// Sections written once for agents alike (share_sections). A model made of
// many agents that differ only in whom they call (a ring of servers, each
// handing on to the next) has a proctype whose sections are one text over
// and over: SPIN's front end and the C compiler then pay for every copy.
// Sections whose texts are equal but for the sections they jump to and the
// numbers in them are written once; a variable _self says which of the
// agents alike the process is in. Every number that differs from copy to
// copy becomes an expression of _self, and every jump sets _self to the
// number of the agent it enters, in the step that the jump already is:
// the process is in the same place with the same values as in the copies,
// so the states and the transitions are those of the written-out form.
// Outside these sections _self is 0. Where a copy's jump stands in no step
// that can take the assignment, or its numbers follow no such rule, its
// sections stay as they are.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "promela/loops/loops.h"

namespace loops {

namespace {

bool identifier_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A place in a section's text where copies may differ.
struct spot {
  enum class kind { number, jump, marker, owned } what;
  std::size_t at, length;  // in the text
  long value;              // the number; for a jump, the section it goes to; for a name, its proctype
  int label;               // for a jump: which of that section's labels; for a name, which of its proctype's
};

struct section_text {
  std::string skeleton;  // the text with every spot, comment and label of its own abstracted
  std::vector<spot> spots;
  std::vector<std::string> locals;  // of a proctype: its variables, in the order of their first use
};

// The labels that a text defines, in its order: a line of a label alone.
std::vector<std::string> labels_of(std::string_view text) {
  std::vector<std::string> labels;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view content = text.substr(line, end - line);
    if (content.size() > 1 && content.back() == ':' && identifier_start(content[0]) &&
        std::all_of(content.begin(), content.end() - 1, identifier_char))
      labels.emplace_back(content.substr(0, content.size() - 1));
    line = end + 1;
  }
  return labels;
}

// The labels that each section defines, by name: the section and the place
// among its labels.
std::unordered_map<std::string, std::pair<std::size_t, int>> defined_labels(const std::vector<std::string>& texts) {
  std::unordered_map<std::string, std::pair<std::size_t, int>> labels;
  for (std::size_t s = 0; s < texts.size(); ++s) {
    int ordinal = 0;
    for (std::string& label : labels_of(texts[s])) labels.emplace(std::move(label), std::make_pair(s, ordinal++));
  }
  return labels;
}

// The skeleton of a text and the places where copies may differ: a source
// map's markers (each copy's own entries, all kept on the line) and the
// numbers are spots, comments are left out; word(out, at, end) abstracts
// each identifier.
template <typename Word>
section_text skeleton_of(std::string_view text, Word word) {
  section_text out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == map_recorder::open) {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != map_recorder::close) ++end;
      out.skeleton += map_recorder::open;
      out.spots.push_back({spot::kind::marker, i, end + 1 - i, 0, 0});
      i = end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      out.skeleton += "/**/";
    } else if (identifier_start(c)) {
      std::size_t end = i;
      while (end < text.size() && identifier_char(text[end])) ++end;
      word(out, i, end);
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      std::size_t end = i;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
      out.skeleton += "#";
      out.spots.push_back({spot::kind::number, i, end - i, std::stol(std::string(text.substr(i, end - i))), 0});
      i = end;
    } else {
      out.skeleton += c;
      ++i;
    }
  }
  return out;
}

// A section's skeleton: its own labels by their place, a jump to another
// section's label a spot.
section_text abstract(std::string_view text, std::size_t self,
                      const std::unordered_map<std::string, std::pair<std::size_t, int>>& labels) {
  return skeleton_of(text, [&](section_text& out, std::size_t i, std::size_t end) {
    const std::string word(text.substr(i, end - i));
    const auto found = labels.find(word);
    if (found == labels.end()) {
      out.skeleton += word;
    } else if (found->second.first == self) {
      out.skeleton += "@" + std::to_string(found->second.second);
    } else {
      out.skeleton += "@>" + std::to_string(found->second.second);
      out.spots.push_back({spot::kind::jump, i, end - i, static_cast<long>(found->second.first), found->second.second});
    }
  });
}

// The map's entries of every copy at the marker spot p, in the order of
// _self: the line stands for each of the copies. text(m) is copy m's text.
template <typename Text>
std::string markers_of(const std::vector<std::size_t>& members, std::size_t p,
                       const std::vector<section_text>& abstracted, Text text) {
  std::string markers;
  for (std::size_t m : members) {
    const spot& theirs = abstracted[m].spots[p];
    markers += text(m).substr(theirs.at, theirs.length);
  }
  return markers;
}

// The offset d with values[i] == base + (i + d) % k for every i, where base
// is the least value; -1 where there is none.
long rotation(const std::vector<long>& values, long& base) {
  const long k = static_cast<long>(values.size());
  base = *std::min_element(values.begin(), values.end());
  const long d = values[0] - base;
  if (d < 0 || d >= k) return -1;
  for (long i = 0; i < k; ++i)
    if (values[static_cast<std::size_t>(i)] != base + (i + d) % k) return -1;
  return d;
}

std::string self_expression(long base, long d, long k) {
  const std::string e = d == 0 ? "_self" : "(_self + " + std::to_string(d) + ") % " + std::to_string(k);
  return base == 0 && d == 0 ? e : "(" + (base == 0 ? "" : std::to_string(base) + " + ") + e + ")";
}

// Whether a statement is a send: SPIN hands control to the receiver of a
// rendezvous, and what follows the send in its block is a step of its own.
bool sends(std::string_view statement) { return statement.find('!') != std::string_view::npos; }

// text without a source map's markers.
std::string unmarked(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == map_recorder::open) {
      const std::size_t end = text.find(map_recorder::close, i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The start of the line that holds offset at, and of the line before the
// one that starts at line (npos where there is none).
std::size_t start_of_line(std::string_view text, std::size_t at) {
  const std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return newline == std::string_view::npos ? 0 : newline + 1;
}
std::size_t line_before(std::string_view text, std::size_t line) {
  return line < 2 ? std::string_view::npos : start_of_line(text, line - 1);
}

// The line that starts at start, without its markers, its tabs and the
// mark of an option ("::") in front of it.
std::string statement_at(std::string_view text, std::size_t start) {
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string line = unmarked(text.substr(start, end - start));
  line.erase(0, std::min(line.size(), line.find_first_not_of('\t')));
  if (line.starts_with("::")) line.erase(0, std::min(line.size(), line.find_first_not_of('\t', 2)));
  return line;
}

// Whether the last statement of the statements of a block sends.
bool ends_in_send(std::string_view statements) {
  const std::size_t split = statements.rfind("; ");
  return sends(split == std::string_view::npos ? statements : statements.substr(split + 2));
}

// Where the assignment before the goto whose target stands at offset at can
// go in the step that the jump is part of: the offset to insert at, and
// whether it is a line of its own there; npos where the jump stands in no
// such step. The forms: "atomic { ...; goto L }" on one line; "goto L;"
// after a one-line block ("d_step { ... };", "atomic { ... };"), inside
// which it goes; "goto L;" as the last statement of a block of many lines,
// "atomic\t{" to "}", before which it goes. Never after a send: SPIN would
// make what follows a rendezvous a step of its own.
std::size_t assignment_place(std::string_view text, std::size_t at, bool& own_line) {
  own_line = false;
  if (at < 5 || text.substr(at - 5, 5) != "goto ") return std::string_view::npos;
  at -= 5;
  const std::size_t line = start_of_line(text, at);
  const std::string before = unmarked(text.substr(line, at - line));
  const std::size_t first = before.find_first_not_of('\t');
  if (first != std::string::npos) {
    const std::string statements = statement_at(text, line);
    const std::size_t end = text.find('\n', at);
    const std::string_view rest = text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
    if (!statements.starts_with("atomic { ") || !before.ends_with("; ") || rest.find(" }") == std::string_view::npos)
      return std::string_view::npos;
    const std::string_view inner = std::string_view(before).substr(before.find("atomic { ") + 9);
    return ends_in_send(inner.substr(0, inner.size() - 2)) ? std::string_view::npos : at;
  }
  const std::size_t previous = line_before(text, line);
  if (previous == std::string_view::npos) return std::string_view::npos;
  const std::string last = statement_at(text, previous);
  const std::size_t next = text.find('\n', at);
  if (next != std::string_view::npos && statement_at(text, next + 1) == "}") {
    // The block that the brace closes: its statements stand as deep as the
    // brace, and the first line before them that stands less deep opens it.
    std::size_t end = text.find('\n', next + 1);
    const std::string brace = unmarked(text.substr(next + 1, (end == std::string_view::npos ? text.size() : end) - next - 1));
    const std::size_t depth = brace.find_first_not_of('\t');
    bool in_atomic = false;
    for (std::size_t from = line_before(text, line); from != std::string_view::npos; from = line_before(text, from)) {
      const std::string opening = unmarked(text.substr(from, text.find('\n', from) - from));
      const std::size_t tabs = opening.find_first_not_of('\t');
      if (tabs != std::string::npos && tabs < depth) {
        in_atomic = opening.compare(tabs, 7, "atomic\t") == 0 && opening.ends_with("{");
        break;
      }
    }
    // The statement before, in the block: a plain one, not a send, nor the
    // end of a choice whose branches may end in one.
    if (!in_atomic || !last.ends_with(";") || last.starts_with("fi") || last.starts_with("od") ||
        last.starts_with("}") || (!last.starts_with("d_step { ") && sends(last)))
      return std::string_view::npos;
    own_line = true;
    return line;
  }
  const std::size_t closing = line - 1 - 3;  // before the " };" of the line before
  if (last.starts_with("d_step { ") && last.ends_with(" };")) return closing;
  if (last.starts_with("atomic { ") && last.ends_with(" };") && !ends_in_send(last.substr(9, last.size() - 12)))
    return closing;
  return std::string_view::npos;
}

// The gotos of a section's text that leave the sections (to the end of a
// process, a worker's waiting), but for those to the label of the step that
// sets _self to 0 itself: the offsets of their targets.
std::vector<std::size_t> exits(std::string_view text,
                               const std::unordered_map<std::string, std::pair<std::size_t, int>>& labels,
                               const std::string& resetting) {
  std::vector<std::size_t> out;
  for (std::size_t at = text.find("goto "); at != std::string_view::npos; at = text.find("goto ", at + 5)) {
    std::size_t end = at + 5;
    while (end < text.size() && identifier_char(text[end])) ++end;
    const std::string target(text.substr(at + 5, end - at - 5));
    if (!labels.contains(target) && target != resetting) out.push_back(at + 5);
  }
  return out;
}

// The edit that puts assignment before the goto whose target is at offset
// at, at place (own_line: a line of its own there).
struct edit {
  std::size_t at, length;
  std::string text;
};

// The edit that writes the expression e for the number at spot here of
// text: a receive's field compares its value (eval), elsewhere it is the
// expression itself.
edit number_edit(std::string_view text, const spot& here, const std::string& e) {
  const bool received = here.at > 0 && text[here.at - 1] == '?';
  return {here.at, here.length, received ? "eval(" + e + ")" : e};
}
edit assignment_edit(std::string_view text, std::size_t at, std::size_t place, bool own_line,
                     const std::string& assignment) {
  if (own_line) {
    std::size_t tabs = place;
    while (tabs < text.size() && text[tabs] == '\t') ++tabs;
    return {place, 0, std::string(text.substr(place, tabs - place)) + assignment + ";\n"};
  }
  if (place + 5 == at) return {place, 0, assignment + "; "};  // in front of the goto, inside its block
  return {place, 0, "; " + assignment};                       // at the end of the block before the goto
}

}  // namespace

shared_sections share_sections(std::vector<std::string>& texts, const std::vector<bool>& first_only,
                               const std::string& resetting, const std::string& falls_to) {
  const std::size_t n = texts.size();
  shared_sections result;
  result.written.assign(n, true);
  result.kept_label.resize(n);
  if (n < 2) return result;
  const auto labels = defined_labels(texts);
  std::vector<section_text> abstracted;
  abstracted.reserve(n);
  for (std::size_t s = 0; s < n; ++s) abstracted.push_back(abstract(texts[s], s, labels));
  // The last section may fall through to the label after the sections,
  // where the others jump to it: alike all the same.
  if (!falls_to.empty()) abstracted.back() = abstract(texts.back() + "\tgoto " + falls_to + ";\n", n - 1, labels);

  // The classes: sections of equal skeletons, in the order of the proctype.
  std::vector<std::size_t> class_of(n), index_in(n);
  std::vector<std::vector<std::size_t>> classes;
  {
    std::unordered_map<std::string, std::size_t> by_skeleton;
    for (std::size_t s = 0; s < n; ++s) {
      const auto [it, fresh] = by_skeleton.try_emplace(abstracted[s].skeleton, classes.size());
      if (fresh) classes.emplace_back();
      class_of[s] = it->second;
      index_in[s] = classes[it->second].size();
      classes[it->second].push_back(s);
    }
  }
  auto split = [&](std::size_t c) {
    for (std::size_t k = 1; k < classes[c].size(); ++k) {
      const std::size_t s = classes[c][k];
      class_of[s] = classes.size();
      index_in[s] = 0;
      classes.push_back({s});
    }
    classes[c].resize(1);
  };
  // How the jump at spot p of the sections of class c sets _self: whether
  // it must (it does not where every copy enters the agent of its own
  // number in a class of as many), and to what; fits is false where the
  // copies follow no rule.
  struct plan_of_jump {
    bool assign = false;
    std::string value;  // an expression of _self
    std::size_t target_class = 0;
  };
  auto jump_plan = [&](std::size_t c, std::size_t p, bool& fits) {
    plan_of_jump plan;
    const std::vector<std::size_t>& members = classes[c];
    const long k = static_cast<long>(members.size());
    std::vector<long> targets;
    for (std::size_t s : members) targets.push_back(abstracted[s].spots[p].value);
    fits = true;
    const std::size_t target_class = class_of[static_cast<std::size_t>(targets[0])];
    plan.target_class = target_class;
    for (long t : targets)
      if (class_of[static_cast<std::size_t>(t)] != target_class) fits = false;
    if (!fits) return plan;
    std::vector<long> indices;
    for (long t : targets) indices.push_back(static_cast<long>(index_in[static_cast<std::size_t>(t)]));
    if (std::all_of(indices.begin(), indices.end(), [&](long i) { return i == indices[0]; })) {
      // Every copy enters the same agent: _self is its number.
      plan.assign = k > 1 || indices[0] != 0;
      plan.value = std::to_string(indices[0]);
      return plan;
    }
    long base = 0;
    const long d = classes[target_class].size() == members.size() ? rotation(indices, base) : -1;
    if (d < 0 || base != 0) {
      fits = false;
      return plan;
    }
    plan.assign = d != 0;
    plan.value = self_expression(0, d, k);
    return plan;
  };
  // Refine until every class is one whose copies the rules can share.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t c = 0; c < classes.size(); ++c) {
      const std::vector<std::size_t> members = classes[c];
      bool fits = true, again = false;
      for (std::size_t k = 1; k < members.size(); ++k)
        if (first_only[members[k]]) fits = false;
      const std::vector<spot>& spots = abstracted[members[0]].spots;
      for (std::size_t p = 0; fits && !again && p < spots.size(); ++p) {
        if (spots[p].what == spot::kind::marker) continue;
        if (spots[p].what == spot::kind::number) {
          std::vector<long> values;
          for (std::size_t s : members) values.push_back(abstracted[s].spots[p].value);
          long base = 0;
          if (!std::all_of(values.begin(), values.end(), [&](long v) { return v == values[0]; }) &&
              rotation(values, base) < 0)
            fits = false;
          continue;
        }
        const plan_of_jump plan = jump_plan(c, p, fits);
        bool own_line = false;
        if (fits && plan.assign && assignment_place(texts[members[0]], spots[p].at, own_line) == std::string::npos) {
          // A section on its own that enters a shared one elsewhere than at
          // its first: the target's copies stay as they are.
          if (members.size() == 1 && classes[plan.target_class].size() > 1) {
            split(plan.target_class);
            changed = again = true;
          } else {
            fits = false;
          }
        }
      }
      // A goto out of the sections (to the end, or to a worker's waiting)
      // must leave _self at 0, but where the step it goes to does that.
      if (fits && !again && members.size() > 1) {
        bool own_line = false;
        for (std::size_t at : exits(texts[members[0]], labels, resetting))
          if (assignment_place(texts[members[0]], at, own_line) == std::string::npos) fits = false;
      }
      if (!fits && members.size() > 1) {
        split(c);
        changed = true;
      }
    }
  }

  // Rewrite the first section of every class (and every jump into one).
  for (std::size_t s = 0; s < n; ++s) {
    const std::size_t c = class_of[s];
    if (index_in[s] != 0) {
      result.written[s] = false;
      continue;
    }
    const std::vector<std::size_t>& members = classes[c];
    const long k = static_cast<long>(members.size());
    result.most = std::max(result.most, static_cast<int>(k));
    std::vector<edit> edits;
    const std::vector<spot>& spots = abstracted[s].spots;
    for (std::size_t p = 0; p < spots.size(); ++p) {
      const spot& here = spots[p];
      if (here.what == spot::kind::marker) {
        if (k > 1)
          edits.push_back({here.at, here.length,
                           markers_of(members, p, abstracted, [&](std::size_t m) -> std::string_view { return texts[m]; })});
        continue;
      }
      if (here.what == spot::kind::number) {
        std::vector<long> values;
        for (std::size_t m : members) values.push_back(abstracted[m].spots[p].value);
        if (std::all_of(values.begin(), values.end(), [&](long v) { return v == values[0]; })) continue;
        long base = 0;
        const long d = rotation(values, base);
        edits.push_back(number_edit(texts[s], here, self_expression(base, d, k)));
        continue;
      }
      bool fits = true;
      const plan_of_jump plan = jump_plan(c, p, fits);
      const std::vector<std::size_t>& targets = classes[plan.target_class];
      const std::size_t first = targets[0];
      // The label of the first section of the target's class, of the same ordinal.
      std::string label;
      for (const auto& [text, where] : labels)
        if (where.first == first && where.second == here.label) label = text;
      if (plan.assign) {
        bool own_line = false;
        const std::size_t place = assignment_place(texts[s], here.at, own_line);
        edits.push_back(assignment_edit(texts[s], here.at, place, own_line, "_self = " + plan.value));
      }
      edits.push_back({here.at, here.length, label});
    }
    if (k > 1)
      for (std::size_t at : exits(texts[s], labels, resetting)) {
        bool own_line = false;
        const std::size_t place = assignment_place(texts[s], at, own_line);
        edits.push_back(assignment_edit(texts[s], at, place, own_line, "_self = 0"));
      }
    std::stable_sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.at > b.at; });
    std::string& text = texts[s];
    for (const edit& e : edits) text.replace(e.at, e.length, e.text);
    if (k > 1) {
      const std::size_t line_end = text.find('\n');
      if (text.starts_with("/* ") && line_end != std::string::npos && text.compare(line_end - 3, 3, " */") == 0)
        text.insert(line_end - 3, ", and " + std::to_string(k - 1) + (k == 2 ? " agent" : " agents") +
                                      " alike: _self says which");
    }
  }
  for (std::size_t s = 0; s < n; ++s) {
    const std::size_t first = classes[class_of[s]][0];
    result.kept_label[s] = {first, static_cast<int>(index_in[s])};
  }
  return result;
}

// Proctypes alike (share_proctypes). A model may hold many agents alike
// that are each a process or a group of workers of their own: a server
// per site, each with its own proctype, equal to the others but for the
// names of the proctype, its labels and its count of idle workers, the
// proctypes it starts or counts, the numbers in it (pids, the numbers of
// start messages) and the names of its variables (a variable of each is
// the one of the other first used at the same place, which the source map
// and the remote references to it follow). The first of such a class is
// written with a parameter _self, which every run passes: a name that
// varies becomes the name of the first of its class, with an expression of
// _self where it needs the number (a run's argument, an index into the
// counts of idle workers), and a number that varies becomes an expression
// of _self. A
// process keeps its _self for its whole life, so that it is in the same
// place with the same values as the process of its own proctype was: the
// states and the transitions are those of the written-out form.

namespace {

// How a number of every copy follows from its _self: base + stride * _self,
// or, where d >= 0, base + (_self + d) % k; a stride of 0 is one number.
struct number_rule {
  long base = 0, stride = 0, d = -1, k = 0;
};

bool find_rule(const std::vector<long>& values, number_rule& rule) {
  rule = {};
  rule.base = values[0];
  if (std::all_of(values.begin(), values.end(), [&](long v) { return v == values[0]; })) return true;
  const long step = values[1] - values[0];
  bool linear = true;
  for (std::size_t i = 0; linear && i < values.size(); ++i)
    linear = values[i] == values[0] + step * static_cast<long>(i);
  if (linear) {
    rule.stride = step;
    return true;
  }
  long base = 0;
  const long d = rotation(values, base);
  if (d < 0) return false;
  rule = {base, 1, d, static_cast<long>(values.size())};
  return true;
}

std::string rule_expression(const number_rule& rule) {
  if (rule.stride == 0) return std::to_string(rule.base);
  if (rule.d >= 0) return self_expression(rule.base, rule.d, rule.k);
  const long size = rule.stride < 0 ? -rule.stride : rule.stride;
  const std::string times = size == 1 ? "_self" : std::to_string(size) + " * _self";
  if (rule.base == 0 && rule.stride > 0) return size == 1 ? times : "(" + times + ")";
  return "(" + std::to_string(rule.base) + (rule.stride > 0 ? " + " : " - ") + times + ")";
}

// The proctype that owns the word at [at, end) of a text of proctype self
// (npos for none) and its place there: a proctype's name or count of idle
// workers; a label of self; a label after the @ of a remote reference
// ("P[pid]@label"), of the proctype that it names.
std::pair<std::size_t, int> owner_of(std::string_view text, std::size_t at, std::size_t end, std::size_t self,
                                     const shared_proctypes& shared) {
  constexpr std::pair<std::size_t, int> none{std::string_view::npos, 0};
  const std::string word(text.substr(at, end - at));
  if (at > 0 && text[at - 1] == '@') {
    std::size_t from = at - 1;
    if (from > 0 && text[from - 1] == ']') {
      const std::size_t open = text.rfind('[', from - 1);
      if (open == std::string_view::npos) return none;
      from = open;
    }
    std::size_t start = from;
    while (start > 0 && identifier_char(text[start - 1])) --start;
    const auto proctype = shared.owners.find(std::string(text.substr(start, from - start)));
    if (proctype == shared.owners.end() || proctype->second.second != 0) return none;
    const auto& labels = shared.labels[proctype->second.first];
    const auto label = labels.find(word);
    return label == labels.end() ? none : std::make_pair(proctype->second.first, label->second);
  }
  if (self != std::string_view::npos) {
    const auto label = shared.labels[self].find(word);
    if (label != shared.labels[self].end()) return {self, label->second};
  }
  const auto found = shared.owners.find(word);
  return found == shared.owners.end() ? none : found->second;
}

// The variables of a proctype: its parameters and the declarations that
// open its body.
std::unordered_set<std::string> variables_of(std::string_view text, const std::string& name) {
  std::unordered_set<std::string> variables;
  const std::size_t header = text.find("\nproctype " + name + "(");
  if (header == std::string_view::npos) return variables;
  const std::size_t open = header + 11 + name.size();
  const std::size_t close = text.find(")\n{\n", open);
  if (close == std::string_view::npos) return variables;
  // "chan a, b; byte _entry": each group a type and its names.
  auto add_names = [&](std::string_view names) {
    while (!names.empty()) {
      const std::size_t comma = names.find(", ");
      std::string_view item = names.substr(0, comma);
      item = item.substr(0, std::min(item.size(), item.find_first_of(" [;")));
      if (!item.empty()) variables.emplace(item);
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
    }
  };
  for (std::string_view params = text.substr(open, close - open); !params.empty();) {
    const std::size_t semicolon = params.find("; ");
    const std::string_view group = params.substr(0, semicolon);
    const std::size_t space = group.find(' ');
    if (space != std::string_view::npos) add_names(group.substr(space + 1));
    params = semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 2);
  }
  for (std::size_t line = close + 4; line < text.size();) {
    const std::size_t end = std::min(text.find('\n', line), text.size());
    const std::string_view content = text.substr(line, end - line);
    bool declared = false;
    for (std::string_view type : {"\tchan ", "\tbit ", "\tbyte ", "\tshort "})
      if (content.starts_with(type) && content.ends_with(";")) {
        add_names(content.substr(type.size(), content.size() - type.size() - 1));
        declared = true;
      }
    if (!declared) break;
    line = end + 1;
  }
  return variables;
}

// A proctype's text with every name that some proctype owns, every number
// and every marker abstracted, and its variables by the order of their
// first use (copies that name them apart are alike); comments left out.
section_text abstract_proctype(std::string_view text, std::size_t self, const shared_proctypes& shared,
                               const std::string& name) {
  const std::unordered_set<std::string> variables = variables_of(text, name);
  std::unordered_map<std::string, std::size_t> order;
  return skeleton_of(text, [&](section_text& out, std::size_t i, std::size_t end) {
    const auto [owner, place] = owner_of(text, i, end, self, shared);
    const std::string word(text.substr(i, end - i));
    // A variable after "P[pid]:" is another proctype's.
    const bool remote = i > 1 && text[i - 1] == ':' && text[i - 2] == ']';
    if (owner == std::string_view::npos && !remote && variables.contains(word)) {
      const auto [it, fresh] = order.try_emplace(word, out.locals.size());
      if (fresh) out.locals.push_back(word);
      out.skeleton += "%" + std::to_string(it->second);
    } else if (owner == std::string_view::npos) {
      out.skeleton += word;
    } else {
      out.skeleton += "@" + std::to_string(place);
      out.spots.push_back({spot::kind::owned, i, end - i, static_cast<long>(owner), place});
    }
  });
}

// The edits that make the name at [at, at + length), the place ordinal of
// a proctype of a class of k whose first owns first_owned, refer to the
// first with the number e: a run passes it as its last argument, a count
// of idle workers is an array.
void rename_owned(std::string_view text, std::size_t at, std::size_t length, int ordinal,
                  const std::vector<std::string>& first_owned, int k, const std::string& e, std::vector<edit>& edits) {
  if (k <= 1 || static_cast<std::size_t>(ordinal) >= first_owned.size()) return;
  const std::string& name = first_owned[static_cast<std::size_t>(ordinal)];
  if (ordinal == 1) {
    edits.push_back({at, length, name + "[" + e + "]"});
    return;
  }
  edits.push_back({at, length, name});
  if (ordinal == 0 && at >= 4 && text.substr(at - 4, 4) == "run ") {
    const std::size_t close = text.find(')', at + length);
    if (close != std::string_view::npos) edits.push_back({close, 0, (text[close - 1] == '(' ? "" : ", ") + e});
  }
}

// The variable at [at, end) after "P[pid]:", where P's class writes it
// otherwise.
void rename_remote_variable(std::string_view text, std::size_t at, std::size_t end, const shared_proctypes& shared,
                            std::vector<edit>& edits) {
  const std::size_t open = text.rfind('[', at - 2);
  if (open == std::string_view::npos) return;
  std::size_t start = open;
  while (start > 0 && identifier_char(text[start - 1])) --start;
  const auto proctype = shared.owners.find(std::string(text.substr(start, open - start)));
  if (proctype == shared.owners.end() || proctype->second.second != 0) return;
  for (const auto& [own, written] : shared.variables[proctype->second.first])
    if (text.substr(at, end - at) == own) edits.push_back({at, end - at, written});
}

std::string edited(std::string_view text, std::vector<edit>& edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.at > b.at; });
  std::string out(text);
  for (const edit& e : edits) out.replace(e.at, e.length, e.text);
  return out;
}

}  // namespace

shared_proctypes share_proctypes(std::vector<proctype_text>& proctypes) {
  const std::size_t n = proctypes.size();
  shared_proctypes result;
  result.first.resize(n);
  result.self.assign(n, 0);
  result.size.assign(n, 1);
  result.owned.resize(n);
  result.labels.resize(n);
  result.variables.resize(n);
  for (std::size_t s = 0; s < n; ++s) {
    result.first[s] = s;
    std::vector<std::string>& owned = result.owned[s];
    owned = {proctypes[s].name, proctypes[s].idle_count};
    for (std::string& label : labels_of(proctypes[s].text)) {
      result.labels[s].try_emplace(label, static_cast<int>(owned.size()));
      owned.push_back(std::move(label));
    }
    for (int o = 0; o < 2; ++o)
      if (!owned[static_cast<std::size_t>(o)].empty()) result.owners.try_emplace(owned[static_cast<std::size_t>(o)], s, o);
  }
  std::vector<section_text> abstracted;
  abstracted.reserve(n);
  for (std::size_t s = 0; s < n; ++s)
    abstracted.push_back(abstract_proctype(proctypes[s].text, s, result, proctypes[s].name));

  // The classes: proctypes of equal skeletons, in the order of the file.
  std::vector<std::size_t> class_of(n), index_in(n);
  std::vector<std::vector<std::size_t>> classes;
  {
    std::unordered_map<std::string, std::size_t> by_skeleton;
    for (std::size_t s = 0; s < n; ++s) {
      std::size_t c = classes.size();
      if (proctypes[s].alike) c = by_skeleton.try_emplace(abstracted[s].skeleton, classes.size()).first->second;
      if (c == classes.size()) classes.emplace_back();
      class_of[s] = c;
      index_in[s] = classes[c].size();
      classes[c].push_back(s);
    }
  }
  // The rule of the values at spot p of the members of class c, for a
  // number the numbers, for a name the numbers of the proctypes it belongs
  // to in their class (which must be one); false where there is none.
  auto spot_rule = [&](std::size_t c, std::size_t p, number_rule& rule, std::size_t& target_class) {
    const std::vector<std::size_t>& members = classes[c];
    std::vector<long> values;
    const spot& first = abstracted[members[0]].spots[p];
    if (first.what == spot::kind::owned) target_class = class_of[static_cast<std::size_t>(first.value)];
    for (std::size_t s : members) {
      const spot& here = abstracted[s].spots[p];
      if (here.what != spot::kind::owned) {
        values.push_back(here.value);
        continue;
      }
      const std::size_t owner = static_cast<std::size_t>(here.value);
      if (class_of[owner] != target_class) return false;
      values.push_back(static_cast<long>(index_in[owner]));
    }
    return find_rule(values, rule);
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t c = 0; c < classes.size(); ++c) {
      if (classes[c].size() < 2) continue;
      const std::vector<std::size_t> members = classes[c];
      const std::vector<spot>& spots = abstracted[members[0]].spots;
      std::size_t p = 0;
      for (; p < spots.size(); ++p) {
        number_rule rule;
        std::size_t target = 0;
        if (spots[p].what != spot::kind::marker && !spot_rule(c, p, rule, target)) break;
      }
      if (p == spots.size()) continue;
      // The members apart: by the class of the proctype that the name at
      // the spot belongs to, where those differ; else the longest run of
      // members whose values go by one step, and those before and after it.
      std::vector<std::size_t> part(members.size());
      std::vector<long> values(members.size());
      for (std::size_t m = 0; m < members.size(); ++m) {
        const spot& here = abstracted[members[m]].spots[p];
        const std::size_t owner = static_cast<std::size_t>(here.value);
        part[m] = here.what == spot::kind::owned ? class_of[owner] : 0;
        values[m] = here.what == spot::kind::owned ? static_cast<long>(index_in[owner]) : here.value;
      }
      if (std::all_of(part.begin(), part.end(), [&](std::size_t q) { return q == part[0]; })) {
        std::size_t from = 0, length = 1;
        for (std::size_t i = 0; i + 1 < members.size();) {
          std::size_t j = i + 1;
          while (j + 1 < members.size() && values[j + 1] - values[j] == values[i + 1] - values[i]) ++j;
          if (j + 1 - i > length) {
            from = i;
            length = j + 1 - i;
          }
          i = j;
        }
        for (std::size_t m = 0; m < members.size(); ++m) part[m] = m < from ? 0 : m < from + length ? 1 : 2;
      }
      std::unordered_map<std::size_t, std::size_t> new_class;  // by part
      classes[c].clear();
      for (std::size_t m = 0; m < members.size(); ++m) {
        const std::size_t s = members[m];
        std::size_t into = c;
        if (m > 0 && part[m] != part[0]) {
          const auto [it, fresh] = new_class.try_emplace(part[m], classes.size());
          if (fresh) classes.emplace_back();
          into = it->second;
        }
        class_of[s] = into;
        index_in[s] = classes[into].size();
        classes[into].push_back(s);
      }
      changed = true;
    }
  }
  for (std::size_t s = 0; s < n; ++s) {
    const std::vector<std::size_t>& members = classes[class_of[s]];
    result.first[s] = members[0];
    result.self[s] = static_cast<int>(index_in[s]);
    result.size[s] = static_cast<int>(members.size());
    // The variables by the order of their first use, which the skeletons share.
    const std::vector<std::string>& own = abstracted[s].locals;
    const std::vector<std::string>& first = abstracted[members[0]].locals;
    for (std::size_t v = 0; v < own.size() && v < first.size(); ++v)
      if (own[v] != first[v]) result.variables[s].emplace_back(own[v], first[v]);
  }

  // Rewrite the first of every class of more than one.
  for (std::size_t c = 0; c < classes.size(); ++c) {
    const std::vector<std::size_t>& members = classes[c];
    if (members.size() < 2) continue;
    const std::size_t s = members[0];
    const std::string& text = proctypes[s].text;
    std::vector<edit> edits;
    const std::vector<spot>& spots = abstracted[s].spots;
    for (std::size_t p = 0; p < spots.size(); ++p) {
      const spot& here = spots[p];
      if (here.what == spot::kind::marker) {
        edits.push_back({here.at, here.length, markers_of(members, p, abstracted, [&](std::size_t m) -> std::string_view {
                           return proctypes[m].text;
                         })});
        continue;
      }
      number_rule rule;
      std::size_t target = 0;
      spot_rule(c, p, rule, target);
      const std::string e = rule_expression(rule);
      if (here.what == spot::kind::owned) {
        const std::size_t first = classes[target][0];
        rename_owned(text, here.at, here.length, here.label, result.owned[first],
                     static_cast<int>(classes[target].size()), e, edits);
      } else if (rule.stride != 0) {
        edits.push_back(number_edit(text, here, e));
      }
    }
    // The parameter, last: a run passes the number of its proctype last.
    const std::size_t header = text.find("\nproctype " + proctypes[s].name + "(");
    const std::size_t close = header == std::string::npos ? header : text.find(")\n{", header);
    if (close != std::string::npos) {
      const char* type = members.size() > 256 ? "short" : "byte";
      edits.push_back({close, 0, std::string(text[close - 1] == '(' ? "" : "; ") + type + " _self"});
      std::string names = proctypes[s].name;
      if (members.size() == 2) names += " and " + proctypes[members[1]].name;
      if (members.size() == 3) names += ", " + proctypes[members[1]].name + " and " + proctypes[members[2]].name;
      if (members.size() > 3) names += ", " + proctypes[members[1]].name + ", ..., " + proctypes[members.back()].name;
      edits.push_back({header + 1, 0,
                       "/* Written once for the " + std::to_string(members.size()) + " proctypes alike " + names +
                           ": the _self of a run says which */\n"});
    }
    proctypes[s].text = edited(text, edits);
  }
  return result;
}

std::string with_shared_names(std::string_view text, const shared_proctypes& shared) {
  std::vector<edit> edits;
  skeleton_of(text, [&](section_text&, std::size_t i, std::size_t end) {
    // A text outside the proctypes shared names their labels and their
    // variables only in remote references.
    const auto [owner, place] = owner_of(text, i, end, std::string_view::npos, shared);
    if (owner != std::string_view::npos)
      rename_owned(text, i, end - i, place, shared.owned[shared.first[owner]], shared.size[owner],
                   std::to_string(shared.self[owner]), edits);
    else if (i > 1 && text[i - 1] == ':' && text[i - 2] == ']')
      rename_remote_variable(text, i, end, shared, edits);
  });
  return edited(text, edits);
}

}  // namespace loops
