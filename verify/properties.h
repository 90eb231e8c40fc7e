// Properties over the model's observable actions: messages over its free
// channels. "never ACTION" makes reaching the action an error; "ltl NAME:
// FORMULA" is SPIN's LTL over atoms that are actions ('c or c: a message
// over c), meaning "of the actions the formula names, the last one was this
// one". They come from the command line or from MODEL.pi.props, one a line.
#pragma once

#include <string>
#include <vector>

#include "promela/promela.h"

struct property {
  enum class kind { never, ltl };
  kind what = kind::never;
  std::string name;  // as the verdicts name it: "never 'alarm", "ltl response"
  std::string text;  // the action, or the formula, as written
  int line = 0;      // in the properties file; 0 for the command line
};

// The properties of a file: "never ACTION", "never NAME: ACTION" and
// "ltl NAME: FORMULA", one a line; "#" starts a comment; blank lines are
// none. False with a message naming the file and line where a line is none
// of these.
bool read_properties(const std::string& path, const std::string& text, std::vector<property>& properties,
                     std::string& error);

// A free channel of the model: as the source spells it, and in the Promela text.
struct free_channel {
  std::string spelled;
  std::string promela;
};

// What the loop form must observe to check one property, the LTL formula
// in SPIN's terms, and the message where an action names no free channel or
// the formula is not well formed (empty when the property is sound).
struct property_check {
  loop_observation observe;
  std::string error;
};

property_check check_of(const property& p, const std::vector<free_channel>& channels);
