// What the properties of a model observe in the loop form: the statements
// that a receive over an observed free channel adds to its step (the record
// in _seen, or the assertion of a channel that must never be used), and the
// environment's sinks for the free channels that no agent reads.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "promela/loops/loops.h"

namespace loops {

namespace {

// The texts of the names an agent binds itself: its parameters and the
// channels bound in its body. A subject of one of these texts is no free
// channel, whatever the file declares.
std::unordered_set<std::string> own_names(const agent_def* agent) {
  std::unordered_set<std::string> names;
  for (const name_ref* param = agent->params; param != nullptr; param = param->next) names.insert(text_of(param->entry));
  for (const name_ref* local = agent->local_channels; local != nullptr; local = local->next)
    names.insert(text_of(local->entry));
  return names;
}

}  // namespace

observed_channels::observed_channels(const loop_observation* observe, const process_model& model,
                                     const name_sorts& sorts)
    : sorts_(sorts) {
  if (observe == nullptr) return;
  for (const loop_observation::channel& channel : observe->channels) {
    if (channel.number == 0 && !channel.never) continue;
    watch watched{channel.name, channel.number, channel.never, {}};
    // Every name that can denote the channel: the channel itself in every
    // agent, and what it flows into (a lifted operand's parameter, a name
    // that receives it): the names of its sorts.
    for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next)
      for (const name_entry* entry = agent->names; entry != nullptr; entry = entry->next)
        if (entry->text != nullptr && channel.name == entry->text) {
          const uint32_t sort = sorts.sort_of(entry);
          if (sort != name_sorts::no_sort) watched.sorts.insert(sort);
        }
    records_ = records_ || channel.number > 0;
    watches_.push_back(std::move(watched));
  }
}

std::vector<std::string> observed_channels::on_receive(const name_entry* subject, const std::string& variable,
                                                       bool global) const {
  std::vector<std::string> steps;
  if (watches_.empty() || subject == nullptr) return steps;
  const uint32_t sort = sorts_.sort_of(subject);
  for (const watch& watched : watches_) {
    const bool itself = global && variable == watched.channel;
    if (!itself && (sort == name_sorts::no_sort || !watched.sorts.contains(sort))) continue;
    const std::string number = std::to_string(watched.number);
    if (itself) {
      if (watched.number > 0) steps.push_back(std::string(last) + " = " + number);
      if (watched.never) steps.push_back("assert(false)");
    } else {
      // A variable that may hold the channel: the record where it does (SPIN
      // takes a comparison of channels in a condition, not in a value).
      if (watched.number > 0)
        steps.push_back("if :: " + variable + " == " + watched.channel + " -> " + last + " = " + number +
                        " :: else fi");
      if (watched.never) steps.push_back("assert(" + variable + " != " + watched.channel + ")");
    }
  }
  return steps;
}

std::vector<std::string> read_free_channels(const process_model& model, const name_sorts& sorts) {
  std::unordered_set<std::string> free;
  for (const name_ref* channel = model.free_channels; channel != nullptr; channel = channel->next)
    free.insert(text_of(channel->entry));
  // The sorts of the names that may denote a free channel, by channel.
  std::unordered_map<uint32_t, std::vector<std::string>> channels_of_sort;
  for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next)
    for (const name_entry* entry = agent->names; entry != nullptr; entry = entry->next)
      if (entry->text != nullptr && free.contains(entry->text)) {
        const uint32_t sort = sorts.sort_of(entry);
        if (sort != name_sorts::no_sort) channels_of_sort[sort].push_back(entry->text);
      }
  std::unordered_set<std::string> read;
  for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next) {
    if (agent->body == nullptr) continue;
    const std::unordered_set<std::string> own = own_names(agent);
    each_term(agent->body, [&](const proc_node* term) {
      if (term_kind(term) != TERM_PREFIX || term->prefix->action != ACTION_INPUT || term->prefix->subject == nullptr)
        return;
      const name_entry* subject = term->prefix->subject->entry;
      if (free.contains(text_of(subject)) && !own.contains(text_of(subject))) read.insert(text_of(subject));
      const auto may_be = channels_of_sort.find(sorts.sort_of(subject));
      if (may_be != channels_of_sort.end()) read.insert(may_be->second.begin(), may_be->second.end());
    });
  }
  std::vector<std::string> channels;
  for (const name_ref* channel = model.free_channels; channel != nullptr; channel = channel->next)
    if (read.contains(text_of(channel->entry))) channels.push_back(text_of(channel->entry));
  return channels;
}

}  // namespace loops
