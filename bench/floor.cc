// The I/O floor of a run: the least any correct program must do. It reads
// the export once and writes each byte the job must write once: the table
// (flushed to disk), each version of the index, each listing. Files are
// replaced as a plain program replaces them: opened with truncation and
// written in 1 MiB blocks. The table starts afresh, as the job's does (the
// caller removes the last run's beforehand); the index is removed at the
// end, as the job removes its own.
//   qem_rota_floor [-u BYTES] EXPORT TABLE_BYTES INDEX_BYTES... -- LISTING_BYTES...
// With -u, the index and listings are written uncached from BYTES of each
// file on (their pages dropped once on disk), as the job writes them.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef RWF_DONTCACHE
#define RWF_DONTCACHE 0x00000080
#endif

namespace {

unsigned long long g_uncached_from = ~0ull;

void WriteFile(const std::string& name, unsigned long long bytes, bool sync, bool may_uncache = true) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::exit(1);
  static std::vector<char> block(1 << 20, ' ');
  static bool uncached = true;  // until the system refuses it
  for (unsigned long long done = 0; done < bytes;) {
    size_t n = static_cast<size_t>(std::min<unsigned long long>(block.size(), bytes - done));
    ssize_t r = -1;
    if (may_uncache && uncached && done >= g_uncached_from) {
      iovec v{block.data(), n};
      r = ::pwritev2(fd, &v, 1, static_cast<off_t>(done), RWF_DONTCACHE);
      if (r < 0) uncached = false;
    }
    if (r < 0) r = ::pwrite(fd, block.data(), n, static_cast<off_t>(done));
    if (r != static_cast<ssize_t>(n)) std::exit(1);
    done += n;
  }
  if (sync && ::fsync(fd) != 0) std::exit(1);
  if (::close(fd) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "-u") == 0) {
    g_uncached_from = std::strtoull(argv[2], nullptr, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) return 2;
  int in = ::open(argv[1], O_RDONLY);
  if (in < 0) return 1;
  std::vector<char> buf(1 << 20);
  while (::read(in, buf.data(), buf.size()) > 0) {
  }
  ::close(in);
  WriteFile("floor_table.bin", std::strtoull(argv[2], nullptr, 10), true, false);
  int i = 3;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) WriteFile("floor_index.bin", std::strtoull(argv[i], nullptr, 10), false);
  for (int n = 1; ++i < argc; ++n) WriteFile("floor_listing" + std::to_string(n) + ".bin", std::strtoull(argv[i], nullptr, 10), false);
  ::unlink("floor_index.bin");
  return 0;
}
