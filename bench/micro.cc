// Micro-benchmarks of the hot paths, so that a slower run points at its
// place: import parse, record append, key sort, index write, listing write,
// and the field stores of the substitution pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "rt/alternate/text_output.h"
#include "rt/base/bytes.h"
#include "rt/dbf/table.h"
#include "rt/delim/parser.h"
#include "rt/ntx/writer.h"
#include "rt/sort/key_set.h"
#include "rt/console/screen.h"

namespace {

// Lines such as SITE42|7|1315, from a fixed seed, so that repeated runs of one build parse the
// same bytes.
std::string Export(size_t lines) {
  std::mt19937 rng(1);
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    s += "SITE" + std::to_string(rng() % 3000) + "|" + (rng() % 2 ? "7" : "8") + "|" +
         std::to_string(1000 + rng() % 1400) + "\r\n";
  }
  return s;
}

// With the delete flag in front, a record is 1 + 60 + 30 + 4 + 10 + 8 = 113 bytes, SITE starting
// at 61 and FREQUENCY at 105. BM_FieldStores spells these numbers out, so a width changed here
// must be changed there too.
std::vector<rt::FieldDesc> WorkFields() {
  rt::DbfHeader h;
  for (auto [name, width] : {std::pair{"TEMPVAR", 60}, {"SITE", 30}, {"POLLTIME", 4}, {"OTHER", 10}, {"FREQUENCY", 8}}) {
    rt::FieldDesc f;
    f.name = name;
    f.width = static_cast<uint8_t>(width);
    h.fields.push_back(f);
  }
  // The encoded bytes are dropped: only what the call leaves in h.fields is wanted.
  rt::EncodeHeader(&h);
  return h.fields;
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void BM_ImportParse(benchmark::State& state) {
  std::string bytes = Export(100000);
  auto fields = WorkFields();
  for (auto _ : state) {
    uint64_t n = 0;
    rt::DelimParser p(fields, [&](const rt::DelimRecord&) { ++n; });
    p.Feed(bytes);
    p.Finish();
    // Keeps the count in use, so that the compiler cannot drop the work behind it.
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ImportParse)->Unit(benchmark::kMillisecond);

void BM_RecordAppend(benchmark::State& state) {
  std::string path = TempPath("qem_micro_append.dbf");
  rt::DbfHeader h;
  h.fields = WorkFields();
  std::string head = rt::EncodeHeader(&h) + '\x1A';
  // Each round rewrites the file as a bare header and end-of-file byte, so that appends start from
  // an empty table, not from the last round's 100000 records. The rewrite, open and close are
  // timed too.
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), f);
    std::fclose(f);
    rt::Table t;
    t.Open(path);
    for (int i = 0; i < 100000; ++i) {
      t.Append();
      t.Put(0, "SITE123|7|0800");
    }
    t.Close(false);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_RecordAppend)->Unit(benchmark::kMillisecond);

// Keys shaped like the site index's: the site blank filled to 30, then 4 digits of time, making
// the 34 bytes the callers give KeySet. Record numbers start at 1; a key may repeat, its number
// does not.
void AddKeys(rt::KeySet* keys, size_t n) {
  std::mt19937 rng(2);
  for (uint32_t i = 1; i <= n; ++i) {
    std::string k = "SITE" + std::to_string(rng() % 3000);
    k.resize(30, ' ');
    k += std::to_string(1000 + rng() % 1400);
    keys->Add(k, i);
  }
}

void BM_KeySort(benchmark::State& state) {
  for (auto _ : state) {
    // Built afresh, since a set already sorted would be a different test; adding the keys is
    // therefore timed with the sort.
    rt::KeySet keys(34);
    AddKeys(&keys, 200000);
    keys.Sort();
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_KeySort)->Unit(benchmark::kMillisecond);

void BM_IndexWrite(benchmark::State& state) {
  std::string path = TempPath("qem_micro.ntx");
  for (auto _ : state) {
    // Building, sorting and opening stay off the clock, but keys and f are destroyed at the end of
    // the round, when it runs again.
    state.PauseTiming();
    rt::KeySet keys(34);
    AddKeys(&keys, 200000);
    keys.Sort();
    rt::File f;
    f.OpenForWrite(rt::Fs::Posix(), path);
    state.ResumeTiming();
    rt::WriteNtx(f, "site + polltime", keys);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_IndexWrite)->Unit(benchmark::kMillisecond);

void BM_ListingWrite(benchmark::State& state) {
  std::string path = TempPath("qem_micro_listing.txt");
  for (auto _ : state) {
    rt::TextOutput out;
    rt::Screen screen;
    out.Create(path);
    for (int i = 0; i < 200000; ++i) {
      std::string line = "SITE" + std::to_string(i % 3000) + ",Everyday,0800";
      screen.NewLine(0x04);
      screen.Write(line, 0x04, 0x04);
      out.Write("\r\n");
      out.Write(line);
      // With CR LF a line takes 21 to 24 bytes, about 4.7 MB a round, so the 1 MiB buffer fills
      // four times.
      if (out.full()) out.Flush();
    }
    // EndMark writes at the offset reached so far and Close forgets pending bytes, so the last
    // part of the buffer must go out before either.
    out.Flush();
    out.EndMark();
    out.Close();
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_ListingWrite)->Unit(benchmark::kMillisecond);

// Sites and frequencies of lengths that vary from record to record, stored
// blank filled into their fields: by masks (1), or copied then filled (0).
void BM_FieldStores(benchmark::State& state) {
  std::mt19937 rng(1);
  constexpr size_t kValues = 1 << 16;
  std::vector<std::string> sites, freqs;
  const char* kFreqs[] = {"Everyday", "Mon-Fri", "9"};
  for (size_t i = 0; i < kValues; ++i) {
    // Sites come to 6 to 20 bytes; past 30, the fill length 30 - site.size() would wrap round.
    sites.push_back(std::string(5 + rng() % 12, 'S') + std::to_string(rng() % 3000));
    freqs.push_back(kFreqs[rng() % 3]);
  }
  std::vector<char> recs(1024 * 113);
  bool masks = state.range(0) == 1;
  for (auto _ : state) {
    for (size_t i = 0; i < kValues; ++i) {
      char* r = recs.data() + (i % 1024) * 113;
      const std::string& site = sites[i];
      const std::string& freq = freqs[i];
      if (masks) {
        rt::CopyBlankFilled(r + 61, site.data(), site.size(), 30);
        rt::CopyBlankFilled(r + 105, freq.data(), freq.size(), 8);
      } else {
        rt::CopyShort(r + 61, site.data(), site.size());
        rt::FillBlanks(r + 61 + site.size(), 30 - site.size());
        rt::CopyShort(r + 105, freq.data(), freq.size());
        rt::FillBlanks(r + 105 + freq.size(), 8 - freq.size());
      }
      // Has the compiler take the stores as seen, since nothing here reads recs back.
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_FieldStores)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
