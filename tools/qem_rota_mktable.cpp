// Creates an empty dBase III table of a given structure:
//   qem_rota_mktable [--force] [--] FILE NAME:TYPE:WIDTH[.DECIMALS] ...
// With no fields it makes the standard work table. An existing file is
// only replaced with --force.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rt/dbf/format.h"
#include "rt/program/program.h"

namespace {

constexpr const char kUsage[] =
    "Usage: qem_rota_mktable [--force] [--] FILE [NAME:TYPE:WIDTH[.DECIMALS] ...]\n"
    "       qem_rota_mktable --help | --version\n"
    "\n"
    "Makes FILE an empty dBase III table with the fields given, in that order.\n"
    "TYPE is C, N, L, D or M. Without fields it makes the work table of qem_rota:\n"
    "  TEMPVAR:C:60 SITE:C:30 POLLTIME:C:4 OTHER:C:10 FREQUENCY:C:8\n"
    "An existing FILE is replaced only with --force; -- ends the options.\n"
    "\n"
    "Exit status: 0 made; 1 the file could not be written; 2 a bad argument.\n"
    "See qem_rota_mktable(1).\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Returns false at the first rule broken, possibly with f half filled, so the caller drops f on
// failure. Example: "QTY:n:8.2" has colons at 3 and 5 and gives name QTY, type N, width 8,
// decimals 2.
bool ParseField(const std::string& spec, rt::FieldDesc* f) {
  size_t a = spec.find(':'), b = spec.find(':', a + 1);
  // The name must be 1 to 10 characters, and b == a + 2 leaves room for exactly one type character
  // between the colons.
  if (a == std::string::npos || b == std::string::npos || a == 0 || a > 10 || b != a + 2) return false;
  f->name = spec.substr(0, a);
  // A name other dBase programs can use: a letter, then letters, digits, _.
  if (!std::isalpha(static_cast<unsigned char>(f->name[0]))) return false;
  for (char& c : f->name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  f->type = static_cast<char>(std::toupper(static_cast<unsigned char>(spec[a + 1])));
  std::string w = spec.substr(b + 1);
  unsigned width = 0, dec = 0;
  int used = 0;
  // %n records how many characters the width took. For "60" that is the whole string, so decimals
  // stay 0; for "8.2" it is 1, and the next character must be the point.
  if (std::sscanf(w.c_str(), "%u%n", &width, &used) != 1) return false;
  if (static_cast<size_t>(used) < w.size() && (w[static_cast<size_t>(used)] != '.' ||
                                               std::sscanf(w.c_str() + used + 1, "%u", &dec) != 1))
    return false;
  // Checked before the casts below, since 256 would wrap to 0 in a uint8_t.
  if (width > 255 || dec > 255) return false;
  f->width = static_cast<uint8_t>(width);
  f->decimals = static_cast<uint8_t>(dec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  bool force = false;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      // The break skips the loop's own increment, so step past "--" here; a FILE starting with a
      // dash can then follow.
      ++i;
      break;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      // Flushing here lets a failed write to stdout show up in the exit status.
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (a == "--version") {
      std::printf("qem_rota_mktable %s\n", std::string(rt::Version()).c_str());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (a != "--force") {
      std::fprintf(stderr, "qem_rota_mktable: unknown option %s\n", a.c_str());
      return Usage();
    }
    force = true;
  }
  if (i >= argc) return Usage();
  std::string path = argv[i++];
  std::vector<std::string> specs(argv + i, argv + argc);
  if (specs.empty())
    specs = {"TEMPVAR:C:60", "SITE:C:30", "POLLTIME:C:4", "OTHER:C:10", "FREQUENCY:C:8"};
  rt::DbfHeader h;
  h.last_update = rt::Clock::System().Today();
  for (const std::string& s : specs) {
    rt::FieldDesc f;
    if (!ParseField(s, &f)) {
      // Option parsing stopped at FILE, so a later --force lands among the fields and gets its own
      // message.
      std::fprintf(stderr, "qem_rota_mktable: %s %s\n", s[0] == '-' ? "options go before FILE:" : "bad field", s.c_str());
      return Usage();
    }
    h.fields.push_back(f);
  }
  std::string bytes = rt::EncodeHeader(&h);
  // Check the structure the way the job will read it.
  std::string check = bytes + '\x1A';
  rt::DbfHeader parsed;
  // An empty string means the header was accepted. The bytes parsed here are the very ones written
  // below.
  std::string why = rt::ParseHeader(reinterpret_cast<const uint8_t*>(check.data()), check.size(), check.size(), &parsed);
  if (!why.empty()) {
    std::fprintf(stderr, "qem_rota_mktable: %s\n", why.c_str());
    return 2;
  }
  // Opened only after all arguments have passed, so a bad field never truncates an existing file.
  // Without --force, O_EXCL makes the open fail if the path exists.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (force ? 0 : O_EXCL), 0666);
  if (fd < 0) {
    std::fprintf(stderr, "qem_rota_mktable: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  bool ok = ::write(fd, check.data(), check.size()) == static_cast<ssize_t>(check.size());
  // close comes first in the expression so that it runs even after a failed or short write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "qem_rota_mktable: %s: write failed\n", path.c_str());
    return 1;
  }
  return 0;
}
