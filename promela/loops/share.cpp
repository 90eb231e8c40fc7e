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
#include <utility>
#include <vector>

#include "promela/loops/loops.h"

namespace loops {

namespace {

bool identifier_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A place in a section's text where copies may differ.
struct spot {
  enum class kind { number, jump, marker } what;
  std::size_t at, length;  // in the text
  long value;              // the number; for a jump, the section it goes to
  int label;               // for a jump: which of that section's labels
};

struct section_text {
  std::string skeleton;  // the text with every spot, comment and label of its own abstracted
  std::vector<spot> spots;
};

// The labels that each section defines: a line of a label alone.
std::unordered_map<std::string, std::pair<std::size_t, int>> defined_labels(const std::vector<std::string>& texts) {
  std::unordered_map<std::string, std::pair<std::size_t, int>> labels;
  for (std::size_t s = 0; s < texts.size(); ++s) {
    int ordinal = 0;
    std::string_view text = texts[s];
    for (std::size_t line = 0; line < text.size();) {
      std::size_t end = text.find('\n', line);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view content = text.substr(line, end - line);
      if (content.size() > 1 && content.back() == ':' && identifier_start(content[0]) &&
          std::all_of(content.begin(), content.end() - 1, identifier_char))
        labels.emplace(std::string(content.substr(0, content.size() - 1)), std::make_pair(s, ordinal++));
      line = end + 1;
    }
  }
  return labels;
}

section_text abstract(std::string_view text, std::size_t self,
                      const std::unordered_map<std::string, std::pair<std::size_t, int>>& labels) {
  section_text out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == map_recorder::open) {
      // A source map's marker: each copy's own entry, all kept on the line.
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
        // The map's entries of every copy on the line, in the order of
        // _self: the line stands for each of the agents alike.
        std::string markers;
        for (std::size_t m : members) {
          const spot& theirs = abstracted[m].spots[p];
          markers += texts[m].substr(theirs.at, theirs.length);
        }
        if (k > 1) edits.push_back({here.at, here.length, markers});
        continue;
      }
      if (here.what == spot::kind::number) {
        std::vector<long> values;
        for (std::size_t m : members) values.push_back(abstracted[m].spots[p].value);
        if (std::all_of(values.begin(), values.end(), [&](long v) { return v == values[0]; })) continue;
        long base = 0;
        const long d = rotation(values, base);
        const bool received = here.at > 0 && texts[s][here.at - 1] == '?';
        const std::string e = self_expression(base, d, k);
        edits.push_back({here.at, here.length, received ? "eval(" + e + ")" : e});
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

}  // namespace loops
