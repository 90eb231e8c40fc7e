// A trail of SPIN's told in the model's terms: the steps of the model that
// it takes (actions, by agent instances, at their places in the source) and
// the state it ends in, with names as the model spells them. Built from
// spin's replay of the trail and the source map of the loop form.
#pragma once

#include <string>

#include "promela/promela.h"

struct told_trail {
  bool told = false;  // else why names what could not be told
  std::string text;   // the steps and the end state, one line each
  std::string why;
};

// replay is the output of "spin -t -p -s -r" on promela_file (its name as
// the replay prints it); error is pan's line of the error the trail ends in;
// source is the model's text, whose spellings the trail shows.
// The trail is told only where every step of the replay is one the map
// accounts for: a trail that cannot be told exactly is not told at all.
told_trail tell_trail(const source_map& map, const std::string& replay, const std::string& promela_file,
                      const std::string& error, const std::string& source);

// The name that starts at a position of the source text; empty for none.
std::string source_name_at(const std::string& source, source_position at);
