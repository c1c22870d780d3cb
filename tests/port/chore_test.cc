#include "rt/port/chore.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A chore whose thread cannot be started (here: no address space is left
// for the thread's stack) is made at once on the caller's thread: the cut
// or the flush to disk it stands for is not dropped, and Join returns its
// result.
TEST(Chore, WithNoThreadToBeHadTheChoreIsMadeHere) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory does not fit under an address space limit";
#endif
  pid_t pid = fork();
  if (pid == 0) {
    // Room for what the process maps now and a megabyte more, and threads
    // whose stacks are larger than any the C library keeps for reuse.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{256} << 20);
    if (pthread_setattr_default_np(&attr) != 0) _exit(3);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (1 << 20));
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      std::thread([] {}).join();
      _exit(2);  // threads still start: the limit proves nothing
    } catch (const std::system_error&) {
    }
    int ran = 0;
    rt::Chore chore;
    chore.Start([&] {
      ++ran;
      return 7;
    });
    int result = chore.Join();
    _exit(ran == 1 && result == 7 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the chore was dropped; 2: threads started under the limit; 3: no limit could be set";
}

}  // namespace
