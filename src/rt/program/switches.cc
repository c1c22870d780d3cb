/*
 * Merges command-line arguments and then an environment string into one Switches value. Both pass
 * through the same word matching, arguments first, so a driver named there is kept over a later
 * one.
 */
#include "rt/program/switches.h"

#include <cctype>
#include <cstdlib>

namespace rt {
std::string Upper(std::string_view s) {
  std::string u(s);
  // toupper is undefined for negative char values, hence the unsigned char step.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

namespace {

// Applies one switch word, without its prefix.
void Apply(std::string_view word, Switches* sw, bool* gt_set) {
  std::string w = Upper(word);
  if (w == "NOALERT") {
    sw->noalert = true;
  } else if (w == "INFO") {
    sw->info = true;
  } else if (w == "BUILD") {
    sw->build = true;
  } else if (w.compare(0, 6, "MEMORY") == 0) {
    std::string n = w.substr(6);
    if (!n.empty() && (n[0] == ':' || n[0] == '=')) n.erase(0, 1);
    char* end = nullptr;
    unsigned long mb = std::strtoul(n.c_str(), &end, 10);
    // The number must fill the rest of the word: "MEMORY:64" gives 64, while "MEMORY:64K" or
    // "MEMORY:0" keeps the earlier value.
    if (!n.empty() && end && *end == '\0' && mb >= 1) sw->memory_mb = mb;
  } else if (w.size() > 2 && w.compare(0, 2, "GT") == 0 && !*gt_set) {
    std::string name = w.substr(2);
    if (!name.empty() && (name[0] == ':' || name[0] == '=')) name.erase(0, 1);
    // A bare "GT:" leaves gt_set false, so a later GT word can still choose.
    if (!name.empty()) {
      sw->gt = name;
      *gt_set = true;
    }
  }
}

bool StripPrefix(std::string_view* s) {
  for (std::string_view p : {std::string_view("//"), std::string_view("--rt:")}) {
    if (s->substr(0, p.size()) == p) {
      s->remove_prefix(p.size());
      return true;
    }
  }
  return false;
}

}  // namespace

Switches ParseSwitches(const std::vector<std::string>& args, std::string_view env_switches) {
  Switches sw;
  bool gt_set = false;
  for (const std::string& a : args) {
    std::string_view s = a;
    // The prefix is matched case-sensitively: "--RT:INFO" becomes a job argument.
    if (StripPrefix(&s)) Apply(s, &sw, &gt_set);
    else sw.job_args.push_back(a);
  }
  while (!env_switches.empty()) {
    size_t b = env_switches.find_first_not_of(" \t");
    if (b == std::string_view::npos) break;
    env_switches.remove_prefix(b);
    size_t e = env_switches.find_first_of(" \t");
    std::string_view word = env_switches.substr(0, e);
    StripPrefix(&word);
    Apply(word, &sw, &gt_set);
    // After the last word e is npos, and remove_prefix(npos) would be undefined.
    if (e == std::string_view::npos) break;
    env_switches.remove_prefix(e);
  }
  return sw;
}

}  // namespace rt
