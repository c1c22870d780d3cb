// The I/O floor of a run: reads the export once and writes as many bytes as
// the job writes, to files of the same kinds, with the same flush to disk
// (the table only). Old files are dealt with as the job's are: the table is
// a fresh one (the caller removes the last run's beforehand, as a fresh copy
// of the table is laid out for the job), the listing is emptied, and the
// index is removed at the end.
//   qem_rota_floor EXPORT TABLE_BYTES TABLE_PASSES INDEX_BYTES LISTING_BYTES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void WriteFile(const char* name, unsigned long long bytes, int passes, bool sync) {
  int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::exit(1);
  std::vector<char> block(1 << 20, ' ');
  for (int p = 0; p < passes; ++p) {
    for (unsigned long long done = 0; done < bytes;) {
      size_t n = static_cast<size_t>(std::min<unsigned long long>(block.size(), bytes - done));
      if (::pwrite(fd, block.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n)) std::exit(1);
      done += n;
    }
  }
  if (sync) ::fsync(fd);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  int in = ::open(argv[1], O_RDONLY);
  if (in < 0) return 1;
  std::vector<char> buf(1 << 20);
  while (::read(in, buf.data(), buf.size()) > 0) {
  }
  ::close(in);
  WriteFile("floor_table.bin", std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]), true);
  WriteFile("floor_index.bin", std::strtoull(argv[4], nullptr, 10), 1, false);
  WriteFile("floor_listing.bin", std::strtoull(argv[5], nullptr, 10), 1, false);
  ::unlink("floor_index.bin");
  return 0;
}
