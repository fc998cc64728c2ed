// Runs the built programs against real web servers on 127.0.0.1, which CTest starts and
// stops around these tests (tests/tools/http_servers.sh): nginx from Debian, over HTTP/1.1
// and over HTTPS with HTTP/2 (a CA and a certificate made with openssl), serving a store and
// manifests made here by manifest-build; and a server of the tests' own
// (tests/tools/fault_server.py) for what nginx will not do on demand. Every folder made ends
// checked by manifest-verify. The Windows build's tests, under Wine, meet the same servers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/build_locations.h"
#include "support/depot_builder.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The servers' folder (its ports file, ca.pem, the logs), two versions of a depot built by
// manifest-build into one store below the servers' www/ in a folder of this process's own
// (the tests run side by side on the same servers), and the programs' outputs.
class HttpTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Requests to 127.0.0.1 go straight there, whatever proxy the environment names.
    SetEnvironment("no_proxy", "127.0.0.1,localhost");
    servers_ = BuildTreePath("http-servers").string();
    std::istringstream ports(ReadFileIfPresent(servers_ + "/ports"));
    if (!(ports >> http_port_ >> https_port_ >> fault_port_)) return;
    refused_port_ = std::stoi(ReadFileIfPresent(servers_ + "/fault/refused-port"));
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::ostringstream id;
    id << "t" << std::hex << random();
    id_ = id.str();
    fs::create_directories(Published(""));
    dir_ = new TempDir;
    // Version 1: random bytes in chunks of 16 KiB, a text file, a folder; version 2 changes
    // one file and adds one.
    const std::string v1 = dir_->File("v1"), v2 = dir_->File("v2");
    fs::create_directories(v1 + "/sub");
    WriteFileBytes(v1 + "/a.bin", PatternBytes(200000, 7));
    WriteFileBytes(v1 + "/sub/b.txt", PatternBytes(50000, 8));
    WriteFileBytes(v1 + "/small", "hello\n");
    fs::copy(v1, v2, fs::copy_options::recursive);
    WriteFileBytes(v2 + "/sub/b.txt", PatternBytes(50000, 8) + PatternBytes(40000, 9));
    WriteFileBytes(v2 + "/c.bin", PatternBytes(70000, 10));
    // Many chunks, many more than the requests in flight: 200 of 16 KiB.
    const std::string wide = dir_->File("wide");
    fs::create_directories(wide);
    WriteFileBytes(wide + "/many.bin", PatternBytes(200 << 14, 11));
    for (const char* version : {"v1", "v2", "wide"}) {
      const RunResult built =
          RunBuiltProgram("manifest-build", {"--time", "0", "--chunk-size", "16384", "--store", LocalStore(),
                                             dir_->File(version), LocalManifest(version)});
      ASSERT_EQ(built.exit_status, 0) << built.err;
    }
  }

  static void TearDownTestSuite() {
    if (dir_ == nullptr) return;
    std::error_code ignored;
    fs::remove_all(Published(""), ignored);
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (dir_ == nullptr)
      GTEST_SKIP() << "needs the web servers that CTest starts (tests/tools/http_servers.sh: nginx, openssl, python3)";
    work_ = std::make_unique<TempDir>();
  }

  static std::string ReadFileIfPresent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // `path` below this process's folder of the servers' www/: as a file, and as nginx serves
  // it over HTTP and over HTTPS.
  static std::string Published(const std::string& path) { return servers_ + "/www/" + id_ + "/" + path; }
  static std::string Http(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + id_ + "/" + path;
  }
  // By the name the certificate gives, as Windows' Schannel matches host names only, not
  // addresses.
  static std::string Https(const std::string& path) {
    return "https://localhost:" + std::to_string(https_port_) + "/" + id_ + "/" + path;
  }
  // The store as the fault server serves it when it behaves as `mode` says.
  static std::string Fault(const std::string& mode) {
    return "http://127.0.0.1:" + std::to_string(fault_port_) + "/" + mode + "/" + id_ + "/store";
  }
  // A store on a port where every connection is refused.
  static std::string Refused() {
    return "http://127.0.0.1:" + std::to_string(refused_port_) + "/" + id_ + "/store";
  }
  static std::string LocalStore() { return Published("store"); }
  static std::string LocalManifest(const std::string& version) { return Published(version + ".manifest"); }
  static std::string CaFile() { return servers_ + "/ca.pem"; }

  std::string folder() const { return work_->File("folder"); }

  static RunResult Run(const std::string& program, std::vector<std::string> args) {
    if (program != "manifest-diff") args.insert(args.begin(), "--no-progress");
    return RunBuiltProgram(program, args);
  }

  // manifest-update --json with `args`, its JSON in `document`.
  static RunResult UpdateJson(std::vector<std::string> args, Json& document) {
    args.push_back("--json");
    RunResult run = Run("manifest-update", args);
    document = run.out.empty() ? Json() : Json::parse(run.out);
    return run;
  }

  // manifest-verify of `folder` against version `version`'s manifest file.
  static RunResult Verify(const std::string& version, const std::string& folder) {
    return Run("manifest-verify", {LocalManifest(version), folder});
  }

  // The lines of the servers' log `name` for this process's paths, from the `from`th on.
  static std::vector<std::string> OwnLines(const std::string& name, size_t from) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(servers_ + "/" + name))
      if (line.find("/" + id_ + "/") != std::string::npos) lines.push_back(line);
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
    return lines;
  }
  // The nginx log lines from `from` on: "METHOD URI STATUS PROTOCOL CONNECTION".
  static std::vector<std::string> NginxLog(size_t from = 0) { return OwnLines("access.log", from); }
  // The fault server's log lines since the last ClearFaultLog: "METHOD PATH START END BYTES INFLIGHT".
  static std::vector<std::string> FaultLog() { return OwnLines("fault/log", fault_log_start_); }
  static void ClearFaultLog() { fault_log_start_ += FaultLog().size(); }

  static TempDir* dir_;
  static std::string servers_, id_;
  static int http_port_, https_port_, fault_port_, refused_port_;
  static size_t fault_log_start_;
  std::unique_ptr<TempDir> work_;
};

TempDir* HttpTest::dir_ = nullptr;
int HttpTest::http_port_ = 0;
int HttpTest::https_port_ = 0;
int HttpTest::fault_port_ = 0;
std::string HttpTest::servers_;
std::string HttpTest::id_;
size_t HttpTest::fault_log_start_ = 0;
int HttpTest::refused_port_ = 0;

// An empty FOLDER, then an update with --from, then a mixed list of stores, over HTTP/1.1
// and over HTTPS with HTTP/2; manifests given as URLs to every program that takes them.
TEST_F(HttpTest, InstallsUpdatesAndMixesStoresOverHttpAndHttps) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const auto url = [&](const std::string& path) { return tls ? Https(path) : Http(path); };
    const std::vector<std::string> ca = {"--ca-file", CaFile()};
    const std::string into = work_->File(tls ? "tls" : "plain");
    const size_t log_start = NginxLog().size();

    std::vector<std::string> args = ca;
    args.insert(args.end(), {"--store", url("store"), url("v1.manifest"), into});
    Json document;
    RunResult run = UpdateJson(args, document);
    ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(document["stores"].size(), 1u);
    const Json& used = document["stores"][0];
    EXPECT_EQ(used["store"], url("store"));
    EXPECT_GT(used["chunks"].get<int>(), 10);
    EXPECT_EQ(used["requests"], used["chunks"]);
    EXPECT_EQ(used["retries"], 0);
    EXPECT_EQ(used["failed"], 0);
    EXPECT_EQ(document["bytes_from_store"], 250006);
    RunResult verified = Run("manifest-verify", {"--ca-file", CaFile(), url("v1.manifest"), into});
    EXPECT_EQ(verified.exit_status, 0) << verified.err << verified.out;

    // Version 2 from version 1: only the new chunks are fetched.
    args = ca;
    args.insert(args.end(), {"--from", url("v1.manifest"), "--store", url("store"), url("v2.manifest"), into});
    run = UpdateJson(args, document);
    ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
    const RunResult diff = Run("manifest-diff", {"--json", "--summary", LocalManifest("v1"), LocalManifest("v2")});
    const Json fetch = Json::parse(diff.out)["chunks"];
    EXPECT_EQ(document["stores"][0]["chunks"], fetch["fetch"]) << diff.out;
    EXPECT_EQ(Verify("v2", into).exit_status, 0);

    // manifest-diff of two URLs prints what it prints for the files.
    const RunResult diff_urls =
        Run("manifest-diff", {"--ca-file", CaFile(), url("v1.manifest"), url("v2.manifest")});
    const RunResult diff_files = Run("manifest-diff", {LocalManifest("v1"), LocalManifest("v2")});
    EXPECT_EQ(diff_urls.exit_status, 1) << diff_urls.err;
    EXPECT_EQ(diff_urls.out, diff_files.out);

    // A local store that holds only version 1's chunks, before the URL: version 2 made in a
    // new folder takes what it can from the first and the rest from the second.
    const std::string partial = work_->File(tls ? "partial-tls" : "partial");
    RunResult built = RunBuiltProgram("manifest-build", {"--time", "0", "--chunk-size", "16384", "--store", partial,
                                                         dir_->File("v1"), work_->File("scratch.manifest")});
    ASSERT_EQ(built.exit_status, 0) << built.err;
    const std::string fresh = into + "-mixed";
    args = ca;
    args.insert(args.end(), {"--store", partial, "--store", url("store"), LocalManifest("v2"), fresh});
    run = UpdateJson(args, document);
    ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
    EXPECT_EQ(document["stores"][0]["store"], partial);
    EXPECT_GT(document["stores"][0]["chunks"].get<int>(), 0);
    EXPECT_EQ(document["stores"][0]["requests"], 0);
    EXPECT_EQ(document["stores"][1]["chunks"], fetch["fetch"]);
    EXPECT_EQ(Verify("v2", fresh).exit_status, 0);

    // Over TLS the chunks of a run went over one HTTP/2 connection: three runs fetched
    // chunks, over three connections.
    if (tls && RunningUnderWine())
      GTEST_SKIP() << "HTTP/2 over TLS: libcurl does not offer it (ALPN) through Wine's Schannel; "
                      "the runs went over HTTPS with HTTP/1.1";
    if (tls) {
      std::set<std::string> protocols, connections;
      size_t requests = 0;
      for (const std::string& line : NginxLog(log_start)) {
        std::istringstream fields(line);
        std::string method, uri, status, protocol, connection;
        fields >> method >> uri >> status >> protocol >> connection;
        protocols.insert(protocol);
        if (uri.rfind("/" + id_ + "/store/", 0) != 0) continue;
        connections.insert(connection);
        ++requests;
      }
      EXPECT_EQ(protocols, std::set<std::string>{"HTTP/2.0"});
      EXPECT_GT(requests, 25u);
      EXPECT_EQ(connections.size(), 3u);
    }
  }
}

// Certificates are checked: without the CA a manifest URL is refused (exit 2, the URL named
// without its password) and a store URL lacks its chunks; credentials are never printed.
TEST_F(HttpTest, AnUntrustedCertificateRefusesTheManifestAndTheStore) {
  const std::string secret_url = "https://user:secret@localhost:" + std::to_string(https_port_) + "/" + id_ + "/v1.manifest";
  RunResult run = Run("manifest-verify", {secret_url, folder()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err.rfind(Https("v1.manifest") + ": [std::runtime_error]: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("secret"), std::string::npos);

  Json document;
  run = UpdateJson({"--store", Https("store"), LocalManifest("v1"), folder()}, document);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_GT(document["fetch"].size(), 10u);
  EXPECT_EQ(document["stores"][0]["chunks"], 0);
  EXPECT_EQ(document["stores"][0]["retries"], 0);  // a failed check is not retried

  run = Run("manifest-verify", {Http("no-such.manifest"), folder()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, StandardOutputText(Http("no-such.manifest") +
                                        ": [std::runtime_error]: not found on the server (HTTP status 404)\n"));
}

// The faults a server may show, each row with its outcome: the chunks intact after retries,
// or taken from the next store (a folder store that holds them all), with the response
// reported as a bad store file or not; `needs` when no store is left. A server that gives
// no answer (every connection refused, or no response) costs one schedule of retries for
// the whole run, not one per chunk: the requests in flight when it stopped answering, then
// one after each wait.
TEST_F(HttpTest, EachFaultOfAServerHasItsOutcome) {
  enum Outcome { AfterRetries, NextStore, Needs };
  struct Row {
    const char* mode;  // "refused": the port where nothing answers
    Outcome outcome;
    bool bad_files;  // the responses are reported as bad store files
    const char* version = "v1";
  };
  const Row rows[] = {
      {"reset", AfterRetries, false},  {"e500", AfterRetries, false},  {"e503", AfterRetries, false},
      {"e429", AfterRetries, false},   {"short", AfterRetries, false}, {"redirect", AfterRetries, false},
      {"long", NextStore, true},       {"other", NextStore, true},     {"file", NextStore, false},
      {"loop", NextStore, false},      {"refused", NextStore, false, "wide"},
      {"silent", Needs, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    const std::string mode = row.mode;
    const std::string into = work_->File(mode);
    const std::string shown = mode == "refused" ? Refused() : Fault(mode);
    const std::string store = "http://u:secret@" + shown.substr(std::string("http://").size());
    std::vector<std::string> args = {"--retries", "2", "--store", store};
    if (row.outcome == Needs) args.insert(args.end(), {"--timeout", "1"});
    if (row.outcome == NextStore) args.insert(args.end(), {"--store", LocalStore()});
    args.insert(args.end(), {LocalManifest(row.version), into});
    Json document;
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = UpdateJson(args, document);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("secret"), std::string::npos);
    ASSERT_TRUE(document.is_object()) << run.err;
    const Json& fetched = document["stores"][0];
    EXPECT_EQ(fetched["store"], shown);
    if (mode == "refused" || mode == "silent") {
      EXPECT_LE(fetched["requests"].get<int>(), 16 + 2);  // --connections 16, --retries 2
      EXPECT_EQ(fetched["retries"], 2);
    }
    if (row.outcome == Needs) {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(fetched["chunks"], 0);
      EXPECT_GT(fetched["retries"].get<int>(), 0);
      // Nothing is put in place: the entries keep what they held (nothing).
      EXPECT_FALSE(PathExists(into + "/a.bin"));
      EXPECT_FALSE(PathExists(into + "/sub"));
      continue;
    }
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
    EXPECT_EQ(Verify(row.version, into).exit_status, 0);
    if (row.outcome == AfterRetries) {
      EXPECT_GT(fetched["chunks"].get<int>(), 10);
      EXPECT_EQ(fetched["failed"], 0);
      if (mode != "redirect") {
        EXPECT_EQ(fetched["retries"], fetched["chunks"]);
      }
      if (mode == "e503") {
        EXPECT_GE(seconds, 0.75);  // Retry-After: 1, less the jitter
      }
    } else {
      EXPECT_EQ(fetched["chunks"], 0);
      if (mode != "refused") {
        EXPECT_EQ(fetched["retries"], 0);
      }
      EXPECT_EQ(document["stores"][1]["chunks"], fetched["failed"]);
      if (mode == "refused") {
        EXPECT_EQ(fetched["failed"], 200);  // every chunk, asked or not
      }
      if (mode == "loop") {
        EXPECT_EQ(fetched["requests"].get<int>(), 6 * fetched["failed"].get<int>());  // 5 redirects followed
      }
    }
    EXPECT_EQ(document["bad_store_files"].size() > 0, row.bad_files) << run.out;
    for (const Json& bad : document["bad_store_files"])
      EXPECT_EQ(bad.get<std::string>().rfind(shown + "/", 0), 0u) << bad;
    if (row.bad_files) {
      EXPECT_NE(run.err.find("manifest-update: store file " + shown + "/"), std::string::npos) << run.err;
    }
  }

  // A redirect from https to http is not followed, also on the way from http: the store
  // lacks the chunks.
  for (const std::string& store : {"https://localhost:" + std::to_string(https_port_) + "/downgrade/" + id_ + "/store",
                                    "http://127.0.0.1:" + std::to_string(http_port_) + "/up/" + id_ + "/store"}) {
    SCOPED_TRACE(store);
    Json document;
    const RunResult run = UpdateJson(
        {"--ca-file", CaFile(), "--retries", "1", "--store", store, LocalManifest("v1"), folder()}, document);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(document["stores"][0]["chunks"], 0);
    EXPECT_EQ(document["stores"][0]["retries"], 0);
  }
}

// --connections bounds the requests in flight and --limit-rate the bytes per second, as the
// server sees them; a dry run asks by HEAD and fetches nothing.
TEST_F(HttpTest, ConnectionsRateAndDryRunAsTheServerSeesThem) {
  ClearFaultLog();
  Json document;
  RunResult run = UpdateJson({"--connections", "3", "--store", Fault("slow"), LocalManifest("v1"), folder()}, document);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  int most = 0;
  for (const std::string& line : FaultLog()) most = std::max(most, std::stoi(line.substr(line.rfind(' ') + 1)));
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 2);

  // The rate: when a request starts, the client has received every earlier response but
  // those on the other connections, whatever the kernels' buffers held for it.
  ClearFaultLog();
  const double rate = 96 << 10;
  run = UpdateJson({"--limit-rate", "96K", "--connections", "3", "--store", Fault("ok"), LocalManifest("v1"),
                    work_->File("rated")},
                   document);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::vector<std::pair<double, uint64_t>> requests;  // start, bytes
  for (const std::string& line : FaultLog()) {
    std::istringstream fields(line);
    std::string method, path;
    double start = 0, end = 0;
    uint64_t sent = 0;
    fields >> method >> path >> start >> end >> sent;
    requests.emplace_back(start, sent);
  }
  std::sort(requests.begin(), requests.end());
  ASSERT_GT(requests.size(), 10u);
  uint64_t received = 0;
  for (size_t i = 0; i + 3 < requests.size(); ++i) received += requests[i].second;
  EXPECT_GT(received, 150000u);
  EXPECT_LE(static_cast<double>(received) / (requests.back().first - requests.front().first), 1.5 * rate);

  ClearFaultLog();
  run = UpdateJson({"--dry-run", "--store", Fault("ok"), LocalManifest("v1"), work_->File("dry")}, document);
  EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
  EXPECT_FALSE(PathExists(work_->File("dry")));
  std::set<std::string> methods;
  for (const std::string& line : FaultLog()) methods.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(methods, std::set<std::string>{"HEAD"});
  EXPECT_GT(document["stores"][0]["chunks"].get<int>(), 10);
}

// The proxy that http_proxy names carries the requests; the progress line, on a terminal,
// counts the bytes fetched.
TEST_F(HttpTest, TheProxyVariableIsHonouredAndProgressIsDrawn) {
  ClearFaultLog();
  SetEnvironment("http_proxy", "http://127.0.0.1:" + std::to_string(fault_port_));
  Json document;
  RunResult run =
      UpdateJson({"--store", "http://depot.invalid/ok/" + id_ + "/store", LocalManifest("v1"), folder()}, document);
  SetEnvironment("http_proxy", "");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(Verify("v1", folder()).exit_status, 0);
  const std::vector<std::string> log = FaultLog();
  ASSERT_FALSE(log.empty());
  for (const std::string& line : log)
    EXPECT_EQ(line.rfind("GET http://depot.invalid/ok/" + id_ + "/store/", 0), 0u) << line;

  if (!PosixSystem) GTEST_SKIP() << "the progress line is drawn on a pseudo-terminal, which POSIX systems have";

  run = RunOnTerminal("manifest-update", {"--connections", "2", "--store", Fault("slow"), LocalManifest("v1"),
                                          work_->File("shown")},
                      60, 0);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find(" fetched"), std::string::npos) << run.err;
  EXPECT_EQ(Verify("v1", work_->File("shown")).exit_status, 0);
}

// A run killed while it fetches, then a second run: the second asks the server only for the
// chunks that the first did not stage (the server's log says which it sent whole).
TEST_F(HttpTest, AKilledRunLeavesItsFetchedChunksAndTheNextFetchesOnlyTheRest) {
  ClearFaultLog();
  const bool killed = RunProgramKilledAfter(
      ProgramExecutable("manifest-update"),
      {Native("--no-progress"), Native("--connections"), Native("1"), Native("--store"), Native(Fault("slow")),
       Native(LocalManifest("v1")), Native(folder())},
      1500000);
  ASSERT_TRUE(killed);
  std::set<std::string> sent_whole;
  for (const std::string& line : FaultLog()) {
    std::istringstream fields(line);
    std::string method, path;
    fields >> method >> path;
    sent_whole.insert(path.substr(path.rfind('/') + 1));
  }
  ASSERT_GE(sent_whole.size(), 3u);

  ClearFaultLog();
  Json document;
  const RunResult run = UpdateJson({"--store", Fault("ok"), LocalManifest("v1"), folder()}, document);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(Verify("v1", folder()).exit_status, 0);
  size_t again = 0, gets = 0;
  for (const std::string& line : FaultLog()) {
    std::istringstream fields(line);
    std::string method, path;
    fields >> method >> path;
    ++gets;
    again += sent_whole.count(path.substr(path.rfind('/') + 1));
  }
  // The body that arrived as the run was killed may not have been written yet.
  EXPECT_LE(again, 1u);
  EXPECT_EQ(gets + sent_whole.size() - again, 18u);
  EXPECT_GT(document["bytes_from_folder"].get<uint64_t>(), 0u);
}

}  // namespace
