// SPDX-License-Identifier: Apache-2.0
// The floor against the tool: on every committed ssh-keygen fixture and on
// each of the bench's shapes, the two write the same bytes to standard
// output and the same log messages, so that bench/run.sh compares like with
// like.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shapes.h"
#include "tests/tool/tool_runner.h"

namespace {

using namespace tooltest;

struct Result {
  int status = -1;
  std::string out;
  std::vector<std::string> log;  // messages, after their header
};

// Runs `program` as the bench does: the same arguments, standard output to a
// file, and a log file of its own in `box`.
Result run(const Sandbox& box, const std::string& program, const std::string& tag,
           const std::vector<std::string>& options, const std::string& cert,
           const std::string& logBefore = "") {
  fs::create_directories(box.root() / "logs");
  if (!logBefore.empty()) write_file(box.root() / "logs" / (tag + ".log"), logBefore);
  std::vector<std::string> owned{program, "-logsdir=" + (box.root() / "logs").string(),
                                 "-logfilename=" + tag + ".log"};
  owned.insert(owned.end(), options.begin(), options.end());
  // Apart, as "-cert=" and the largest text would not fit in one argument.
  owned.push_back("-cert");
  owned.push_back(cert);
  std::vector<char*> argv = c_strings(owned);
  std::vector<std::string> environment = child_environment({"TZ=UTC0"});
  std::vector<char*> envp = c_strings(environment);

  const std::string outPath = (box.root() / (tag + ".out")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Result result;
  if (rc != 0) return result;
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  result.out = read_file(outPath);
  result.log = log_messages(read_file(box.root() / "logs" / (tag + ".log")));
  return result;
}

void expect_same(const std::string& cert, const std::vector<std::string>& options,
                 const std::string& logBefore = "") {
  Sandbox box;
  const Result tool = run(box, TOOL_BINARY, "tool", options, cert, logBefore);
  const Result floor = run(box, FLOOR_BINARY, "floor", options, cert, logBefore);
  ASSERT_EQ(tool.status, 0);
  EXPECT_EQ(floor.status, 0);
  EXPECT_EQ(floor.out, tool.out);
  EXPECT_EQ(floor.log, tool.log);  // a line without its header shows up here too
  EXPECT_EQ(tool.log.size(), logBefore.empty() ? 2u : 3u);
}

const std::vector<std::string> kOutputs = {"p", "k", "s", "v"};

TEST(Floor, SameOutputAsTheToolOnEveryFixture) {
  std::vector<fs::path> fixtures;
  for (const auto& entry : fs::directory_iterator(fs::path(TEST_DATA_DIR) / "certs"))
    if (entry.path().string().ends_with("-cert.pub")) fixtures.push_back(entry.path());
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_FALSE(fixtures.empty());
  for (const fs::path& fixture : fixtures) {
    const std::string line = read_file(fixture);
    const std::size_t start = line.find(' ') + 1;
    const std::string cert = line.substr(start, line.find_first_of(" \n", start) - start);
    for (const std::string& output : kOutputs) {
      SCOPED_TRACE(fixture.filename().string() + " -output=" + output);
      expect_same(cert, {"-output=" + output});
    }
  }
}

TEST(Floor, SameOutputAsTheToolOnTheBenchShapes) {
  const std::vector<std::string> names = {
      "large",       "one-principal",   "nonce-short",    "nonce-long",
      "keyid-long",  "keyid-short",     "principals-many", "principals-few",
      "same-6",      "same-14",         "same-15",        "same-31"};
  for (const std::string& name : names) {
    const auto cert = bench::shape(name);
    ASSERT_TRUE(cert.has_value()) << name;
    const std::string text = wire::base64(cert->blob());
    if (name == "large" || name == "one-principal") {
      // The largest text one argument holds.
      EXPECT_GE(text.size(), 131064u) << name;
      EXPECT_LE(text.size(), 131071u) << name;
    }
    for (const std::string& output : kOutputs) {
      SCOPED_TRACE(name + " -output=" + output);
      expect_same(text, {"-output=" + output});
    }
    if (name.starts_with("same-")) {
      // Every principal the default role, and a role of their length that
      // none is: nothing printed, and everything.
      std::string role = bench::equal_principal(std::stoul(name.substr(5)));
      for (int other = 0; other < 2; ++other, role.back() = '+') {
        SCOPED_TRACE(name + " -default_role=" + role);
        expect_same(text, {"-output=p", "-default_role=" + role});
      }
    }
  }
}

TEST(Floor, LogThatEndsInsideALine) {
  // Both put a line feed before their first line, and only there.
  const std::string cert = wire::base64(wire::Cert{}.blob());
  expect_same(cert, {"-output=p"}, "2024/01/01 00:00:00 an earlier line, cut");
  expect_same(cert, {"-output=p"}, "2024/01/01 00:00:00 an earlier line, whole\n");
}

TEST(Floor, PairsDifferOnlyWhereMeant) {
  // Each pair that bench/run.sh subtracts has one base64 length.
  for (const auto& [a, b] : {std::pair{"principals-many", "principals-few"},
                             std::pair{"keyid-long", "keyid-short"}}) {
    EXPECT_EQ(wire::base64(bench::shape(a)->blob()).size(),
              wire::base64(bench::shape(b)->blob()).size())
        << a << " and " << b;
  }
  EXPECT_EQ(wire::base64(bench::shape("nonce-long")->blob()).size() -
                wire::base64(bench::shape("nonce-short")->blob()).size(),
            120000u);
}

}  // namespace
