// Switches: any arguments and environment text are taken apart without
// fault; every argument is either a switch or passed on to the job.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rt/program/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\n');
  std::string env = split == std::string::npos ? "" : text.substr(split + 1);
  std::vector<std::string> args;
  std::string line = text.substr(0, split);
  for (size_t p = 0; p <= line.size();) {
    size_t q = line.find('\t', p);
    if (q == std::string::npos) q = line.size();
    args.push_back(line.substr(p, q - p));
    p = q + 1;
  }
  rt::Switches sw = rt::ParseSwitches(args, env);
  size_t switches = 0;
  for (const std::string& a : args) switches += a.rfind("//", 0) == 0 || a.rfind("--rt:", 0) == 0;
  if (sw.job_args.size() + switches != args.size()) std::abort();
  if (sw.memory_mb == 0) std::abort();
  return 0;
}
