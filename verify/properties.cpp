// Reading properties and turning them into what the loop form observes: a
// never property asserts in the step of its action; an LTL formula gets one
// number per channel it names, recorded in _seen, and its atoms become
// comparisons with _seen. A formula is checked against this grammar before
// SPIN sees it, so that its errors are told in the model's terms:
//
//   formula := unary { binary unary }      binary: && || -> <-> U W V
//   unary   := ("!" | "[]" | "<>" | "X") unary | "(" formula ")" | atom | true | false
//   atom    := "'" name | name             (a free channel of the model)
#include "verify/properties.h"

#include <cctype>
#include <map>
#include <string_view>

namespace {

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // The result owns its text, so read_properties can assign it back to the very string that text
  // views.
  return std::string(text);
}

bool is_name_start(char c) { return c >= 'a' && c <= 'z'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '\''; }

// A name of the property's own: a letter, then letters, digits and "_".
bool is_property_name(std::string_view name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name.front()))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The tokens of a formula.
struct token {
  enum { atom, unary, binary, open, close, constant, end } kind;
  std::string text;  // an atom: the channel's name, without the quote
};

// Scans from left to right: blanks are skipped, then an operator sign is tried, then a word. On an
// error, tokens keeps what was read before it.
bool tokens_of(std::string_view formula, std::vector<token>& tokens, std::string& error) {
  // No sign here is the beginning of another, so the order of the entries does not matter.
  static const std::vector<std::pair<std::string_view, int>> operators = {
      {"<->", token::binary}, {"[]", token::unary}, {"<>", token::unary}, {"&&", token::binary},
      {"||", token::binary},  {"->", token::binary}, {"!", token::unary},  {"(", token::open},
      {")", token::close}};
  std::size_t at = 0;
  while (at < formula.size()) {
    const char c = formula[at];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
      continue;
    }
    bool matched = false;
    for (const auto& [text, kind] : operators)
      if (formula.substr(at, text.size()) == text) {
        tokens.push_back({static_cast<decltype(token::kind)>(kind), std::string(text)});
        at += text.size();
        matched = true;
        break;
      }
    if (matched) continue;
    const bool quoted = c == '\'';
    // The quote is left out of the atom's text, so 'c and c become the same atom. A quote with no
    // letter behind it falls through to the error at the end of the loop.
    const std::size_t start = quoted ? at + 1 : at;
    if (start < formula.size() && (std::isalpha(static_cast<unsigned char>(formula[start])))) {
      std::size_t end = start;
      while (end < formula.size() && is_name_char(formula[end])) ++end;
      const std::string word(formula.substr(start, end - start));
      at = end;
      // The whole word is read before it is compared, so "truex" is an atom and not a constant
      // with an x behind it. A quoted word is no operator or constant: 'true names a channel.
      if (!quoted && (word == "U" || word == "W" || word == "V")) {
        tokens.push_back({token::binary, word});
      } else if (!quoted && word == "X") {
        tokens.push_back({token::unary, word});
      } else if (!quoted && (word == "true" || word == "false")) {
        tokens.push_back({token::constant, word});
      } else if (is_name_start(word.front())) {
        tokens.push_back({token::atom, word});
      } else {
        error = "\"" + word + "\" is no action: an action is a channel's name, with \"'\" for an output";
        return false;
      }
      continue;
    }
    // A sign that starts no token ends here, such as the single & in "a & b".
    error = std::string("unexpected \"") + c + "\"";
    return false;
  }
  // formula_check reads the current token without a bounds test; this last token stops it, as no
  // rule steps past an end.
  tokens.push_back({token::end, ""});
  return true;
}

// The recursive descent over the tokens: well formed or not.
class formula_check {
 public:
  explicit formula_check(const std::vector<token>& tokens) : tokens_(tokens) {}

  bool check(std::string& error) {
    // formula() can succeed with tokens left over: in "a b" it stops after a with no message
    // recorded, and the general one is used.
    if (!formula() || tokens_[at_].kind != token::end) {
      error = error_.empty() ? "the formula ends too early or goes on after its end" : error_;
      return false;
    }
    return true;
  }

 private:
  // Binary operators are taken alike, operand after operand, without precedence. That is enough to
  // tell whether the formula is well formed; no tree is built, and check_of passes the tokens on
  // in their order.
  bool formula() {
    if (!unary()) return false;
    while (tokens_[at_].kind == token::binary) {
      ++at_;
      if (!unary()) return false;
    }
    return true;
  }

  bool unary() {
    // Counts the unary() calls in progress, which bounds the recursion: 999 "!" before an atom
    // pass, 1000 do not. The early return leaves the count raised, which does not matter because a
    // failure ends the whole check.
    if (++depth_ > 1000) return fail("the formula nests too deep");
    const token& t = tokens_[at_];
    bool ok = true;
    switch (t.kind) {
      case token::unary:
        ++at_;
        ok = unary();
        break;
      case token::open:
        ++at_;
        // The && keeps the bracket message for the case where the inner formula was sound; in "(a"
        // the end token stands where the ")" is looked for.
        ok = formula() && (tokens_[at_].kind == token::close ? (++at_, true) : fail("a \"(\" is not closed"));
        break;
      case token::atom:
      case token::constant:
        ++at_;
        break;
      case token::end:
        ok = fail("the formula ends where an action or a formula should follow");
        break;
      default:
        ok = fail("\"" + t.text + "\" where an action or a formula should stand");
    }
    --depth_;
    return ok;
  }

  bool fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  const std::vector<token>& tokens_;
  std::size_t at_ = 0;
  int depth_ = 0;
  std::string error_;
};

// The free channel that an action names ('c or c), or none.
const free_channel* channel_of(std::string_view action, const std::vector<free_channel>& channels) {
  // Atoms come without their quote, but the action of a never property may still have it. An
  // output and an input over one channel find the same entry.
  if (action.starts_with("'")) action.remove_prefix(1);
  for (const free_channel& channel : channels)
    if (channel.spelled == action) return &channel;
  return nullptr;
}

std::string unknown_action(std::string_view action) {
  return "\"" + std::string(action) +
         "\" is no observable action: it names no free channel of the model (a channel used and never bound)";
}

}  // namespace

// Appends to properties, so names are also compared with those that were there before the call. A
// bad line ends the reading, with the properties of the lines before it already appended.
bool read_properties(const std::string& path, const std::string& text, std::vector<property>& properties,
                     std::string& error) {
  int number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    ++number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::string content = trimmed(line);
    if (content.empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::string where = path + ":" + std::to_string(number) + ": ";
    property p;
    p.line = number;
    std::string rest;
    // content is trimmed, so a bare "never" has no blank after it and gets the general message; a
    // line such as "never bad:" is what reaches "never names no action".
    if (content.starts_with("never ") || content.starts_with("never\t")) {
      p.what = property::kind::never;
      rest = trimmed(std::string_view(content).substr(6));
    } else if (content.starts_with("ltl ") || content.starts_with("ltl\t")) {
      p.what = property::kind::ltl;
      rest = trimmed(std::string_view(content).substr(4));
    } else {
      error = where + "a property is \"never ACTION\" or \"ltl NAME: FORMULA\"";
      return false;
    }
    const std::size_t colon = rest.find(':');
    std::string name;
    if (colon != std::string::npos) {
      name = trimmed(std::string_view(rest).substr(0, colon));
      rest = trimmed(std::string_view(rest).substr(colon + 1));
      if (!is_property_name(name)) {
        error = where + "\"" + name + "\" is no name for a property (a letter, then letters, digits and _)";
        return false;
      }
    } else if (p.what == property::kind::ltl) {
      error = where + "an LTL property is \"ltl NAME: FORMULA\"";
      return false;
    }
    if (rest.empty()) {
      error = where + (p.what == property::kind::never ? "never names no action" : "the formula is empty");
      return false;
    }
    p.text = rest;
    // The keyword is part of the name, so a never and an ltl property may share NAME. "never bad:
    // 'alarm" is named "never bad"; without a name of its own, "never 'alarm" is named by its
    // action.
    p.name = std::string(p.what == property::kind::never ? "never " : "ltl ") + (name.empty() ? rest : name);
    for (const property& earlier : properties)
      if (earlier.name == p.name) {
        error = where + "a second property named " + p.name;
        return false;
      }
    properties.push_back(std::move(p));
    if (end == text.size()) break;
  }
  return true;
}

// When error is set, observe may be filled only in part.
property_check check_of(const property& p, const std::vector<free_channel>& channels) {
  property_check check;
  check.observe.sinks = true;
  if (p.what == property::kind::never) {
    if (p.text.find_first_of(" \t") != std::string::npos) {
      check.error = "never takes one action: \"" + p.text + "\"";
      return check;
    }
    const free_channel* channel = channel_of(p.text, channels);
    if (channel == nullptr) {
      check.error = unknown_action(p.text);
      return check;
    }
    check.observe.channels.push_back({channel->promela, 0, true});
    return check;
  }
  std::vector<token> tokens;
  if (!tokens_of(p.text, tokens, check.error)) return check;
  if (!formula_check(tokens).check(check.error)) return check;
  std::map<std::string, int> numbers;  // by the channel's Promela name
  std::string formula;
  for (const token& t : tokens) {
    if (t.kind == token::end) break;
    if (!formula.empty()) formula += ' ';
    if (t.kind != token::atom) {
      formula += t.text;
      continue;
    }
    const free_channel* channel = channel_of(t.text, channels);
    if (channel == nullptr) {
      check.error = unknown_action(t.text);
      return check;
    }
    // The size is read before the entry goes in, so the first channel gets 1 and the next one 2. A
    // channel met again adds nothing and keeps its number: "'a -> <> a" observes one channel.
    auto [found, added] = numbers.emplace(channel->promela, static_cast<int>(numbers.size()) + 1);
    if (added) check.observe.channels.push_back({channel->promela, found->second, false});
    // The brackets let a "!" before the atom negate the whole comparison and not just its left
    // side. With L for observed_last, "[] ('a -> <> b)" becomes "[] ( (L == 1) -> <> (L == 2) )".
    formula += "(" + std::string(observed_last) + " == " + std::to_string(found->second) + ")";
  }
  check.observe.ltl = formula;
  return check;
}
