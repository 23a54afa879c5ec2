// Preview decoding against Python reading the same data in the same run:
// parse_table and build_preview of a 50 MiB CSV of 100,000 rows against the
// csv module, build_parquet_preview of a 40 MiB Parquet file against pyarrow.
//
//   bench_preview_csv [DIR]       DIR keeps the generated data between runs
//
// Every measurement runs in a fresh process so that its peak memory is its own.

#include "ui/preview/preview.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using tamsel::test::run_process;

namespace {

// With three runs, the median is the second of the sorted values.
constexpr int RUNS = 3;

// Measures CPU time of the whole process, every thread included.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One measured phase in this process; prints a JSON line like the peer.
int run_phase(const std::string& phase, const fs::path& file) {
  // The file is read before the baseline is taken, so the input's own memory is already in
  // base_kib and peak minus base counts only the work.
  const std::string data = tamsel::test::read_file(file);
  // VmHWM is the peak so far, not the current resident size.
  const std::int64_t base = tamsel::test::status_kib("VmHWM");
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  // Results stay alive past the clock, as the preview window keeps them.
  std::size_t rows = 0;
  tamsel::TableResult table;
  tamsel::PreviewContent content;
  if (phase == "csv") {
    table = tamsel::parse_table(data, ',');
    rows = table.rows.size();
  } else if (phase == "preview") {
    content = tamsel::build_preview("data.csv", data);
    rows = content.rows.size();
  } else if (phase == "parquet") {
    content = tamsel::build_parquet_preview(data, tamsel::MAX_BYTES, 1000);
    // One of the rows that build_parquet_preview returns is not counted in the row figure.
    rows = content.rows.size() - 1;
  } else if (phase != "baseline") {
    std::cerr << "unknown phase " << phase << "\n";
    // A non-zero exit makes measure in the parent throw.
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  // Prints one JSON line, with the peak read after the work, in the same fields the Python peer
  // prints.
  std::cout << nlohmann::json{{"seconds", seconds},
                              {"cpu_seconds", cpu},
                              {"peak_kib", tamsel::test::status_kib("VmHWM")},
                              {"base_kib", base},
                              {"rows", rows}}
                   .dump()
            << std::endl;
  return 0;
}

struct Figures {
  double median_seconds = 0;
  double median_cpu = 0;
  std::int64_t peak_kib = 0;
  std::int64_t base_kib = 0;
  std::int64_t rows = 0;
};

// Runs argv RUNS times, each as a fresh process, and takes the middle of the sorted wall and CPU
// times; the peak is the largest over the runs, while base and rows come from the last run.
Figures measure(const std::vector<std::string>& argv) {
  Figures figures;
  std::vector<double> times;
  std::vector<double> cpu;
  for (int i = 0; i < RUNS; ++i) {
    auto result = run_process(argv);
    if (result.exit_code != 0)
      throw std::runtime_error(argv[0] + " failed: " + result.err);
    // Standard output must hold only the JSON; any other output makes parse throw.
    auto json = nlohmann::json::parse(result.out);
    times.push_back(json["seconds"].get<double>());
    cpu.push_back(json["cpu_seconds"].get<double>());
    figures.peak_kib = std::max(figures.peak_kib, json["peak_kib"].get<std::int64_t>());
    figures.base_kib = json["base_kib"].get<std::int64_t>();
    figures.rows = json["rows"].get<std::int64_t>();
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  figures.median_seconds = times[times.size() / 2];
  figures.median_cpu = cpu[cpu.size() / 2];
  return figures;
}

// Columns: medians of wall and CPU seconds; the peak resident size of the
// whole process; what the work added to it after the input was read; input
// plus work over input; the same for the whole process's peak.
void print_row(const std::string& name, const Figures& f, double input_mib) {
  // For example, a peak of 200 MiB and a base of 100 MiB give 100 MiB of work; over a 50 MiB
  // input, in+work/input is (50 + 100) / 50 = 3.00 and peak/input is 4.00.
  const double work = static_cast<double>(f.peak_kib - f.base_kib) / 1024.0;
  std::printf("%-30s %7.3f %7.3f %9.1f %9.1f %8.2f %8.2f %7lld\n", name.c_str(), f.median_seconds,
              f.median_cpu, static_cast<double>(f.peak_kib) / 1024.0, work,
              (input_mib + work) / input_mib, static_cast<double>(f.peak_kib) / 1024.0 / input_mib,
              static_cast<long long>(f.rows));
}

} // namespace

int main(int argc, char** argv) {
  // The parent runs itself again as `--phase NAME FILE`, so that each measurement starts in a
  // fresh process.
  if (argc == 4 && std::string(argv[1]) == "--phase")
    return run_phase(argv[2], argv[3]);

  // The temporary directory stays alive until main returns; a DIR argument is used instead and is
  // kept.
  std::unique_ptr<tamsel::test::TempDir> temp;
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
    fs::create_directories(dir);
  } else {
    temp = std::make_unique<tamsel::test::TempDir>();
    dir = temp->path();
  }
  const std::string python = TAMSEL_VENV_PYTHON;
  const std::string peer = std::string(TAMSEL_BENCH_DIR) + "/preview_csv_peer.py";
  const fs::path csv = dir / "data.csv";
  const fs::path parquet = dir / "data.parquet";
  // The data is generated only when either file is missing, so a kept DIR reuses it.
  if (!fs::exists(csv) || !fs::exists(parquet)) {
    std::cout << "writing benchmark data to " << dir << "\n";
    auto made = run_process({python, peer, "make", dir.string()});
    if (made.exit_code != 0) {
      std::cerr << made.err;
      return 1;
    }
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  const double csv_mib = static_cast<double>(fs::file_size(csv)) / 1048576.0;
  const double parquet_mib = static_cast<double>(fs::file_size(parquet)) / 1048576.0;

  // The baseline phase only reads the file, which shows what reading the input costs on its own.
  const Figures baseline = measure({self, "--phase", "baseline", csv.string()});
  const Figures ours_csv = measure({self, "--phase", "csv", csv.string()});
  const Figures ours_preview = measure({self, "--phase", "preview", csv.string()});
  const Figures python_csv = measure({python, peer, "csv", csv.string()});
  const Figures ours_parquet = measure({self, "--phase", "parquet", parquet.string()});
  const Figures python_parquet = measure({python, peer, "parquet", parquet.string()});

  std::printf("CSV %.1f MiB, Parquet %.1f MiB, %d runs each (medians of wall and CPU seconds)\n",
              csv_mib, parquet_mib, RUNS);
  std::printf("%-30s %7s %7s %9s %9s %8s %8s %7s\n", "", "wall s", "cpu s", "peak MiB", "work MiB",
              "in+work", "peak", "rows");
  std::printf("%-30s %7s %7s %9s %9s %8s %8s\n", "", "", "", "", "", "/input", "/input");
  print_row("baseline (CSV file read)", baseline, csv_mib);
  print_row("parse_table", ours_csv, csv_mib);
  print_row("build_preview", ours_preview, csv_mib);
  print_row("python csv module", python_csv, csv_mib);
  print_row("build_parquet_preview", ours_parquet, parquet_mib);
  print_row("python pyarrow", python_parquet, parquet_mib);
  // A ratio above 1 means the tamsel side took less time than Python.
  std::printf("build_preview vs csv module: %.1fx faster (wall), %.1fx (CPU)\n",
              python_csv.median_seconds / ours_preview.median_seconds,
              python_csv.median_cpu / ours_preview.median_cpu);
  std::printf("build_parquet_preview vs pyarrow: %.1fx faster (wall), %.1fx (CPU)\n",
              python_parquet.median_seconds / ours_parquet.median_seconds,
              python_parquet.median_cpu / ours_parquet.median_cpu);
  return 0;
}
