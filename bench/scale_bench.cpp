// Loads generated bags of 100 k to 10 M messages with every loading command of vantrel and
// compares each against the bare SQLite scan of (topic_id, timestamp), run in the same process
// run by run, alternating. Prints medians, ratios to the scan, peak resident memory and bytes
// per event above the process's base.
//
//   scale_bench VANTREL_BINARY WORK_DIR [--sizes 100000,1000000,10000000] [--runs 5] [--quick]

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_bag.hpp"
#include "support/process.hpp"
#include "support/timing.hpp"

namespace {

using vantrel::bench::Clock;
using vantrel::bench::median;
using vantrel::bench::run_command;

// The floor no reader can beat: one pass over (topic_id, timestamp), keeping nothing.
double baseline_scan(const std::string& path) {
  // The clock covers opening, preparing and closing as well as the scan. It does not include
  // starting a process, which the times of the commands do.
  const auto start = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT topic_id, timestamp FROM messages", -1, &stmt, nullptr);
  // Both columns of each row go into a volatile, so the compiler cannot drop the sum as unused.
  volatile std::int64_t sink = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    sink = sink + sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 1);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return vantrel::bench::seconds_since(start);
}

struct Command {
  const char* label;
  std::vector<std::string> args;  // the bag path is appended
};

// A row's position here is its index in every per-command vector of measure() and in the figures
// it returns. main() finds rows by label, so a label changed here must be changed there too.
const std::vector<Command>& commands() {
  static const std::vector<Command> c = {
      {"list", {"list"}},
      {"analyze", {"analyze"}},
      {"analyze --json", {"analyze", "--json"}},
      {"analyze --detect-gaps", {"analyze", "--detect-gaps"}},
  };
  return c;
}

// Returns the bag for this spec, generating it if needed, and sets `recognised` to the count that
// write_bench_bag gave for it. The name holds the four spec fields that this benchmark varies, for
// example bench_1000000_x0.01_30topics.db3. Varying another field would need a further part in the
// name, or different bags would share one file.
std::string bag_for(const std::string& dir, const vantrel::tools::BenchBagSpec& schema,
                    std::uint64_t& recognised) {
  char name[160];
  std::snprintf(name, sizeof name, "bench_%llu_x%g%s%s.db3",
                static_cast<unsigned long long>(schema.messages), schema.payload_scale,
                schema.many_topics ? "_30topics" : "", schema.out_of_order ? "_unordered" : "");
  const std::string path = dir + "/" + name;
  const std::string count_path = path + ".recognised";
  // The count file is written after the bag, so a bag without one is taken as unfinished and
  // generated again.
  if (std::filesystem::exists(path) && std::filesystem::exists(count_path)) {
    std::FILE* f = std::fopen(count_path.c_str(), "r");
    unsigned long long n = 0;
    // A count that cannot be parsed becomes 0, for which measure() reports 0 bytes per event.
    if (std::fscanf(f, "%llu", &n) != 1) n = 0;
    std::fclose(f);
    recognised = n;
    return path;
  }
  std::fprintf(stderr, "generating %s ...\n", name);
  recognised = vantrel::tools::write_bench_bag(path, schema);
  std::FILE* f = std::fopen(count_path.c_str(), "w");
  std::fprintf(f, "%llu\n", static_cast<unsigned long long>(recognised));
  std::fclose(f);
  return path;
}

// One command's figures on one bag; ratio 0 when it failed.
struct Figures {
  double ratio = 0;
  double peak_mib = 0;
  double bytes_per_event = 0;
  // Kept with the figures so that main() can work out bytes per event against a different fixed
  // cost.
  std::uint64_t events = 0;
};

// Prints one table row per command and returns the figures in the order of commands(). A command
// that failed keeps its zeros.
std::vector<Figures> measure(const std::string& binary, const std::string& bag,
                             std::uint64_t events, int runs, long base_kib,
                             const std::string& label) {
  std::vector<Figures> figures(commands().size());
  std::vector<double> scan;
  std::vector<std::vector<double>> times(commands().size());
  std::vector<long> peaks(commands().size(), 0);
  std::vector<bool> failed(commands().size(), false);
  for (int r = 0; r < runs; ++r) {
    for (std::size_t c = 0; c < commands().size(); ++c) {
      // A scan runs before every command, so slow spells of the machine fall on both sides of the
      // ratio. With 5 runs and 4 commands, the median is over 20 scans and is shared by all rows.
      scan.push_back(baseline_scan(bag));
      auto args = commands()[c].args;
      args.push_back(bag);
      const vantrel::bench::ChildRun s = run_command(binary, args);
      times[c].push_back(s.seconds);
      // One failed run discards the command's figures for this bag, even if its other runs
      // succeeded.
      if (!s.ok) failed[c] = true;
      peaks[c] = std::max(peaks[c], s.peak_kib);
    }
  }
  const double base = median(scan);
  for (std::size_t c = 0; c < commands().size(); ++c) {
    if (failed[c]) {
      std::printf("| %s | %s | %.3f | failed | | | |\n", label.c_str(), commands()[c].label, base);
      continue;
    }
    const double t = median(times[c]);
    // Takes the growth over the empty-bag process, from KiB to bytes. A base of 20,480 KiB and a
    // peak of 40,960 KiB over 1,000,000 events give 20,971,520 / 1,000,000, printed as 21.0.
    const double per_event = events == 0 ? 0
                                         : (static_cast<double>(peaks[c] - base_kib) * 1024.0) /
                                               static_cast<double>(events);
    std::printf("| %s | %s | %.3f | %.3f | %.2f | %.1f | %.1f |\n", label.c_str(),
                commands()[c].label, base, t, t / base, peaks[c] / 1024.0, per_event);
    figures[c] = {t / base, peaks[c] / 1024.0, per_event, events};
  }
  // Shows the rows of each bag as soon as they are ready, even when the output goes to a pipe or
  // file.
  std::fflush(stdout);
  return figures;
}

// The command's row in commands().
std::size_t command_index(std::string_view label) {
  for (std::size_t c = 0; c < commands().size(); ++c) {
    if (commands()[c].label == label) return c;
  }
  // An unknown label falls back to the first row, `list`, without any message.
  return 0;
}

// One measure against what it must and should reach.
void print_measure(const char* what, double value, const char* unit, double must, double aim) {
  // The aim is the stricter limit, so it is tested first. With a must of 1.5 and an aim of 1.3,
  // 1.25 is "aim met", 1.4 is "must met" and 1.6 is "MISSED".
  const char* verdict = value <= aim ? "aim met" : value <= must ? "must met" : "MISSED";
  std::printf("| %s | %.2f%s | <= %.2f%s | <= %.2f%s | %s |\n", what, value, unit, must, unit, aim,
              unit, verdict);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VANTREL_BINARY WORK_DIR [--sizes a,b,c] [--runs N] [--quick]\n",
                 argv[0]);
    return 2;
  }
  const std::string binary = argv[1], dir = argv[2];
  std::vector<std::uint64_t> sizes = {100'000, 1'000'000, 10'000'000};
  int runs = 5;
  bool sweeps = true;
  // Options apply from left to right, so the order matters: `--quick --runs 5` makes 5 runs, while
  // `--runs 5 --quick` makes 3.
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (a == "--quick") {
      sizes = {100'000};
      runs = 3;
      sweeps = false;
    }
    if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::string list = argv[++i];
      std::size_t pos = 0;
      while (pos <= list.size()) {
        // When no comma is left, the end of the list stands in for it, so the last number is taken
        // and `pos` then passes the end. For "100000,2000000" the cuts are at 6 and 14, and `pos`
        // goes 0, 7, 15. An empty item, as after a trailing comma, adds a size of 0.
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        sizes.push_back(std::strtoull(list.substr(pos, comma - pos).c_str(), nullptr, 10));
        pos = comma + 1;
      }
    }
  }
  std::filesystem::create_directories(dir);

  // The process's own base: the same binary loading a bag with no messages.
  vantrel::tools::BenchBagSpec empty_spec;
  empty_spec.messages = 0;
  std::uint64_t none = 0;
  const std::string empty = bag_for(dir, empty_spec, none);
  // Starts far above any real peak, so the first run replaces it. The smallest of three runs is
  // kept, and every bytes/event figure is measured from it.
  long base_kib = 1L << 40;
  for (int r = 0; r < 3; ++r)
    base_kib = std::min(base_kib, run_command(binary, {"list", empty}).peak_kib);
  std::printf("process base: %.1f MiB peak RSS\n\n", base_kib / 1024.0);

  std::printf("| bag | command | scan s | vantrel s | ratio | peak MiB | bytes/event |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  // These stay empty when their size is not among those run, as with `--quick`, and their verdict
  // rows are then left out.
  std::vector<Figures> at_1m, at_10m;
  for (std::uint64_t n : sizes) {
    vantrel::tools::BenchBagSpec schema;
    schema.messages = n;
    schema.payload_scale = 0.01;
    std::uint64_t events = 0;
    const std::string bag = bag_for(dir, schema, events);
    auto figures = measure(binary, bag, events, runs, base_kib, std::to_string(n / 1000) + "k msgs");
    if (n == 1'000'000) at_1m = figures;
    if (n == 10'000'000) at_10m = figures;
  }
  // The loading measures of the speed table, each against its must and aim.
  std::printf("\n| measure | now | must | aim | |\n|---|---|---|---|---|\n");
  const std::size_t list = command_index("list"), analyze = command_index("analyze"),
                    gaps = command_index("analyze --detect-gaps");
  // A ratio of 0 marks a failed command, which gets no verdict. For the memory row, a peak of 36
  // MiB over 1,000,000 events is 20 MiB above the fixed cost, or 20.97 B: within the must of 24
  // but not the aim of 16.
  if (!at_1m.empty() && at_1m[list].ratio > 0) {
    print_measure("list 1 M / scan", at_1m[list].ratio, "x", 1.5, 1.3);
    // The peak above 16 MiB of fixed cost, per event.
    print_measure("list 1 M peak: bytes/event above 16 MiB",
                  (at_1m[list].peak_mib - 16.0) * 1024.0 * 1024.0 /
                      static_cast<double>(std::max<std::uint64_t>(at_1m[list].events, 1)),
                  " B", 24, 16);
  }
  if (!at_10m.empty() && at_10m[analyze].ratio > 0) {
    print_measure("analyze 10 M / scan", at_10m[analyze].ratio, "x", 1.5, 1.3);
    // The gap run is checked separately, since it can fail where plain `analyze` succeeded.
    if (at_10m[gaps].ratio > 0) {
      print_measure("gap run peak / analyze peak, 10 M",
                    at_10m[gaps].peak_mib / at_10m[analyze].peak_mib, "x", 2.0, 1.5);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
  // The sweeps below only print rows for comparison; no verdict depends on them.
  if (!sweeps) return 0;
  std::printf("| bag | command | scan s | vantrel s | ratio | peak MiB | bytes/event |\n");
  std::printf("|---|---|---|---|---|---|---|\n");

  // Payload size must not matter: the same 20 k messages with ×0.01 and ×1 payloads.
  for (double scale : {0.01, 1.0}) {
    vantrel::tools::BenchBagSpec schema;
    schema.messages = 20'000;
    schema.payload_scale = scale;
    std::uint64_t events = 0;
    const std::string bag = bag_for(dir, schema, events);
    char label[64];
    std::snprintf(label, sizeof label, "20k payload x%g", scale);
    measure(binary, bag, events, runs, base_kib, label);
  }
  // Nor the number of topics: 6 against 30 at 1 M, and rows slightly out of order.
  for (int variant = 0; variant < 3; ++variant) {
    vantrel::tools::BenchBagSpec schema;
    schema.messages = 1'000'000;
    schema.payload_scale = 0.01;
    // Variant 0 is the reference, and the other two each change one property of it. It has the
    // same spec as the 1 M bag of the size table, so it reuses that file when it exists.
    schema.many_topics = variant == 1;
    schema.out_of_order = variant == 2;
    std::uint64_t events = 0;
    const std::string bag = bag_for(dir, schema, events);
    const char* label = variant == 0   ? "1M 6 topics"
                        : variant == 1 ? "1M 30 topics"
                                       : "1M unordered";
    measure(binary, bag, events, runs, base_kib, label);
  }
  return 0;
}
