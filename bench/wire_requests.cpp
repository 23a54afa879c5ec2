// Client CPU of the wire layer against boto3 on the same local moto server in
// the same run: 10,000 small PutObject requests over keep-alive, then a
// listing of those keys in 100 pages.
//
//   bench_wire_requests [requests=10000] [pages=100]
//
// Uses the server in TAMSEL_TEST_S3_ENDPOINT, else starts one with the test
// fixture script; the Python of TAMSEL_TEST_PYTHON (default build/venv).
#include "s3/wire/s3.h"
#include "support/wire_support.h"

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace tamsel;

// Sums the user and system time of this whole process, seconds plus microseconds converted to
// seconds. The server and the boto3 peer run as other processes and are not counted.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Seconds on the steady clock. Its epoch is arbitrary, so only differences between two calls mean
// anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A variable that is set but empty also gives the fallback.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

} // namespace

int main(int argc, char** argv) {
  // Positional arguments: the first is the request count and the second the page count. A
  // non-numeric argument reads as 0.
  const int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int pages = argc > 2 ? std::atoi(argv[2]) : 100;
  // Two levels up from this source file's directory, which is the root of the source tree the
  // program was built from.
  const fs::path source = fs::path(__FILE__).parent_path().parent_path();
  const std::string python =
      env_or("TAMSEL_TEST_PYTHON", (source / "build/venv/bin/python").string());
  ::setenv("TAMSEL_TEST_PYTHON", python.c_str(), 1);
  ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);

  // Set only when this program starts the server itself. At the end it decides whether the server
  // is stopped.
  std::optional<test::TempDir> server_dir;
  std::string endpoint = env_or("TAMSEL_TEST_S3_ENDPOINT", "");
  if (endpoint.empty()) {
    server_dir.emplace();
    auto r = test::run_process({python, (source / "tests/support/fixtures.py").string(), "start-s3",
                                server_dir->path().string()});
    if (r.exit_code != 0) {
      std::fprintf(stderr, "cannot start moto: %s\n", r.err.c_str());
      return 1;
    }
    // The fixture script leaves the endpoint of the server it started in a file in that directory.
    endpoint = test::read_file(server_dir->path() / "s3-endpoint");
  }

  wire::ClientConfig config;
  config.credentials = std::make_shared<wire::StaticCredentialsProvider>(
      wire::Credentials{"testing", "testing", "", {}});
  config.region = "us-east-1";
  config.endpoint_url = endpoint;
  wire::S3 s3(config);
  std::string bucket = "bench-" + std::to_string(std::random_device{}() % 1000000);
  s3.create_bucket(bucket);
  // The first request opens the connection, so the timed loop below measures keep-alive requests
  // only.
  s3.list_objects_v2({.bucket = bucket}); // warm up the connection

  const std::string body(64, 'x');
  double cpu = cpu_seconds(), wall = now();
  // "ours/%06d" gives 11 characters, such as ours/000042, well inside the buffer.
  char key[32];
  for (int i = 0; i < requests; ++i) {
    // Zero padding makes the keys list in the order they were put.
    std::snprintf(key, sizeof key, "ours/%06d", i);
    wire::MemoryBody b = wire::MemoryBody::view(body);
    s3.put_object({.bucket = bucket, .key = key}, b);
  }
  double put_cpu = cpu_seconds() - cpu, put_wall = now() - wall;

  cpu = cpu_seconds();
  wall = now();
  int seen = 0;
  std::size_t keys = 0;
  // Page size is requests / pages: 10000 / 100 gives 100 keys per page. 10001 / 100 also gives
  // 100, so the listing takes 101 pages. The pages actually seen are reported, not the requested
  // count.
  wire::ListObjectsV2Pager pager(
      s3, {.bucket = bucket, .prefix = "ours/", .max_keys = requests / pages});
  while (auto page = pager.next()) {
    ++seen;
    keys += page->contents.size();
  }
  double list_cpu = cpu_seconds() - cpu, list_wall = now() - wall;

  // The peer uses the same server and bucket but the prefix boto/, so its keys stay out of the
  // ours/ listing. Its stdout is read as JSON with put and list figures.
  auto peer =
      test::run_process({python, (source / "bench/wire_requests_peer.py").string(), endpoint,
                         bucket, "boto/", std::to_string(requests), std::to_string(pages)});
  if (peer.exit_code != 0) {
    std::fprintf(stderr, "boto3 peer failed: %s\n", peer.err.c_str());
    return 1;
  }
  auto theirs = nlohmann::json::parse(peer.out);

  // Per-request time is cpu_s / n * 1e6. For example, 0.5 s over 10000 requests prints 50.0 us.
  auto row = [](const char* what, double cpu_s, double wall_s, int n) {
    std::printf("%-28s cpu %8.3f s  (%7.1f us/request)  wall %8.3f s\n", what, cpu_s,
                cpu_s / n * 1e6, wall_s);
  };
  std::printf("server %s, %d PutObject of 64 bytes, listing in %d pages (%zu keys)\n",
              endpoint.c_str(), requests, seen, keys);
  row("wire  PutObject", put_cpu, put_wall, requests);
  row("boto3 PutObject", theirs["put"]["cpu"], theirs["put"]["wall"], requests);
  // Listing rows divide by the pages seen, so their per-request column is per page.
  row("wire  ListObjectsV2 pages", list_cpu, list_wall, seen);
  row("boto3 ListObjectsV2 pages", theirs["list"]["cpu"], theirs["list"]["wall"],
      theirs["list"]["pages"].get<int>());
  // A ratio below 1 means the wire layer used less client CPU than boto3.
  std::printf("client CPU ratio wire/boto3: PutObject %.3f, listing %.3f\n",
              put_cpu / theirs["put"]["cpu"].get<double>(),
              list_cpu / theirs["list"]["cpu"].get<double>());

  // Only a server this program started is stopped.
  if (server_dir)
    test::run_process({python, (source / "tests/support/fixtures.py").string(), "stop-s3",
                       server_dir->path().string()});
  return 0;
}
