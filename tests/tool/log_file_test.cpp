// SPDX-License-Identifier: Apache-2.0
// The log line layout, the open failure texts, and the log file as runs of
// the built tool leave it.
#include "certificate_decoder/log_failures.h"
#include "certificate_decoder/log_file.h"
#include "certificate_decoder/log_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/tool/tool_runner.h"
#include "tests/tool/zone_guard.h"
#include "tests/wire_builder.h"

namespace {

using namespace certificate_decoder;
using namespace tooltest;

TEST(LogLine, AddsOnlyTheMissingLineFeed) {
  ZoneGuard utc("UTC0");
  const std::string h = "2025/03/01 00:00:05 ";
  EXPECT_EQ(compose_log_line("Certificate Decoder Started", k20250301T000005Z),
            h + "Certificate Decoder Started\n");
  EXPECT_EQ(compose_log_line("ends\n", k20250301T000005Z), h + "ends\n");
  EXPECT_EQ(compose_log_line("two\nlines", k20250301T000005Z), h + "two\nlines\n");
  EXPECT_EQ(compose_log_line("", k20250301T000005Z), h + "\n");
  EXPECT_EQ(compose_log_line(std::string_view("\0\xff", 2), k20250301T000005Z),
            h + std::string("\0\xff\n", 3));
}

TEST(OpenErrorText, OwnTableThenSystemStyleThenNumber) {
  EXPECT_EQ(error_description(ENOENT), "no such file or directory");
  EXPECT_EQ(error_description(EIO), "input/output error");
  EXPECT_EQ(error_description(ESTALE), "stale NFS file handle");
  EXPECT_EQ(error_description(EOVERFLOW), "value too large for defined data type");
  EXPECT_EQ(error_description(ECONNREFUSED), "connection refused");
  EXPECT_EQ(error_description(4000), "errno 4000");
  EXPECT_EQ(error_description(-1), "errno -1");
  EXPECT_EQ(error_description(INT_MIN), "errno -2147483648");
}

std::string valid_cert() { return wire::base64(wire::Cert{}.blob()); }

mode_t current_umask() {
  const mode_t m = umask(022);
  umask(m);
  return m;
}

// A run that cannot open its log file: one line on standard error, nothing
// else anywhere, exit status 1.
TEST(LogFile, OpenFailuresReportThePathTwice) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(const fs::path& work)> setup;
    std::string message;
    std::vector<std::string> absent;  // paths under work that must not appear
  };
  const auto none = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"missing parent", {"-logsdir=missing/sub", "-logfilename=f.log"}, none,
       "Error opening logFile missing/sub/f.log with error: open missing/sub/f.log: "
       "no such file or directory",
       {"missing"}},
      {"double slash kept", {"-logsdir=missing/sub/", "-logfilename=f.log"}, none,
       "Error opening logFile missing/sub//f.log with error: open missing/sub//f.log: "
       "no such file or directory",
       {"missing"}},
      {"folder is a regular file", {"-logsdir=plain", "-logfilename=f.log"},
       [](const fs::path& w) { write_file(w / "plain", "keep\n"); },
       "Error opening logFile plain/f.log with error: open plain/f.log: not a directory", {}},
      {"empty file name", {"-logsdir=logs", "-logfilename="}, none,
       "Error opening logFile logs/ with error: open logs/: is a directory", {}},
      {"dangling link as folder", {"-logsdir=link", "-logfilename=f.log"},
       [](const fs::path& w) { fs::create_symlink("gone", w / "link"); },
       "Error opening logFile link/f.log with error: open link/f.log: no such file or directory",
       {"gone"}},
      {"file name reaching into a missing folder", {"-logsdir=logs", "-logfilename=sub/f.log"},
       none,
       "Error opening logFile logs/sub/f.log with error: open logs/sub/f.log: "
       "no such file or directory",
       {"logs/sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    c.setup(box.work());
    std::vector<std::string> args = c.args;
    args.push_back("-cert=" + valid_cert());
    const Outcome o = run_tool(box, args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(log_messages(o.err), std::vector<std::string>{c.message});
    for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(box.work() / p))) << p;
  }

  // The regular file stands in for the folder and is left as it was.
  Sandbox box;
  write_file(box.work() / "plain", "keep\n");
  run_tool(box, {"-logsdir=plain"});
  EXPECT_EQ(read_file(box.work() / "plain"), "keep\n");
}

TEST(LogFile, CreatesOneFolderLevelAndTheFileWithTheirModes) {
  Sandbox box;
  const mode_t mask = current_umask();
  const Outcome o = run_tool(box, {"-logsdir=logs/", "-logfilename=f.log", "-output=s",
                                   "-cert=" + valid_cert()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  struct stat folder {}, file {};
  ASSERT_EQ(stat((box.work() / "logs").c_str(), &folder), 0);
  ASSERT_EQ(stat((box.work() / "logs/f.log").c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, kLogFolderMode & ~mask);
  EXPECT_EQ(file.st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(log_messages(read_file(box.work() / "logs/f.log")),
            (std::vector<std::string>{"Certificate Decoder Started", "Returning Serial ID: 0x7"}));
}

TEST(LogFile, FollowsALinkToAFolder) {
  Sandbox box;
  fs::create_directory(box.work() / "real");
  fs::create_directory_symlink("real", box.work() / "link");
  const Outcome o = run_tool(box, {"-logsdir=link", "-logfilename=f.log", "-cert=" + valid_cert()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(log_messages(read_file(box.work() / "real/f.log")).size(), 2u);
}

TEST(LogFile, AppendsToWhatIsThere) {
  Sandbox box;
  fs::create_directory(box.work() / "logs");
  write_file(box.work() / "logs/f.log", "earlier line\n");
  fs::permissions(box.work() / "logs/f.log", fs::perms(0600));
  const std::vector<std::string> args = {"-logsdir=logs", "-logfilename=f.log", "-output=k",
                                         "-cert=" + valid_cert()};
  EXPECT_EQ(run_tool(box, args).status, 0);
  EXPECT_EQ(run_tool(box, {"-logsdir=logs", "-logfilename=f.log", "-cert=QQ"}).status, 1);

  const std::string text = read_file(box.work() / "logs/f.log");
  ASSERT_EQ(text.substr(0, 13), "earlier line\n");
  EXPECT_EQ(log_messages(text.substr(13)),
            (std::vector<std::string>{
                "Certificate Decoder Started", "Returning Key ID: \"key-id\"",
                "Certificate Decoder Started",
                "Error decoding Base64 encoded SSH Certificate: illegal base64 data at input byte 0"}));
  EXPECT_EQ(fs::status(box.work() / "logs/f.log").permissions(), fs::perms(0600));
}

// A tail without its line feed gets one before the run's first line, at any
// size: page boundaries, where the system cuts a long write, included.
TEST(LogFile, TornTailIsSeparated) {
  for (const std::size_t size : {1u, 39u, 4095u, 4096u, 8192u, 8193u}) {
    SCOPED_TRACE(size);
    Sandbox box;
    fs::create_directory(box.work() / "logs");
    const std::string tail(size, 'x');
    write_file(box.work() / "logs/f.log", tail);
    EXPECT_EQ(run_tool(box, {"-logsdir=logs", "-logfilename=f.log", "-cert=QQ"}).status, 1);
    const std::string text = read_file(box.work() / "logs/f.log");
    ASSERT_GT(text.size(), size + 1);
    EXPECT_EQ(text.substr(0, size + 1), tail + "\n");
    EXPECT_EQ(log_messages(text.substr(size + 1)).size(), 2u);
  }
}

TEST(LogFile, LinesThatCannotBeWrittenAreLostAndTheRunGoesOn) {
  Sandbox box;
  const Outcome o = run_tool(box, {"-logsdir=/dev", "-logfilename=full", "-cert=" + valid_cert()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "alice\nbob\n");
  EXPECT_EQ(o.err, "");
}

// Where the running user alone can change the log's folder, the log may be
// a link, or have other names; where others can too (group or other write
// bits, sticky or not), neither is taken, and nothing is written anywhere.
TEST(LogFile, LinksTakenOnlyWhereNoOtherUserCanWriteTheFolder) {
  struct Case {
    mode_t folderMode;
    bool hardLink;
    std::string refused;  // empty: taken
  };
  const Case cases[] = {
      {0755, false, ""},
      {0700, true, ""},
      {0775, false, "a symbolic link"},
      {0757, false, "a symbolic link"},
      {01777, false, "a symbolic link"},
      {02770, true, "a regular file with 2 links"},
      {01777, true, "a regular file with 2 links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.folderMode) + (c.hardLink ? " hard link" : " symbolic link"));
    Sandbox box;
    const fs::path logs = box.work() / "logs", target = box.root() / "target";
    fs::create_directory(logs);
    write_file(target, "keep\n");
    if (c.hardLink)
      fs::create_hard_link(target, logs / "f.log");
    else
      fs::create_symlink(target, logs / "f.log");
    ASSERT_EQ(::chmod(logs.c_str(), c.folderMode), 0);
    const Outcome o = run_tool(box, {"-logsdir=logs", "-logfilename=f.log", "-output=s", "-cert=" + valid_cert()});
    if (c.refused.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(log_messages(read_file(target)).size(), 3u);
      continue;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(log_messages(o.err),
              std::vector<std::string>{"Error opening logFile logs/f.log with error: open logs/f.log: " +
                                       c.refused + ", refused in a folder other users can write"});
    EXPECT_EQ(read_file(target), "keep\n");
  }
}

// A file name with slashes is followed a folder at a time; in folders only
// the running user can write, every outcome is the one a plain open of the
// whole path has.
TEST(LogFile, NamesWithSlashesOpenAsTheWholePathWould) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"sub/f.log", [](const fs::path& l) { fs::create_directory(l / "sub"); }},
      {"sub//f.log", [](const fs::path& l) { fs::create_directory(l / "sub"); }},
      {"./sub/../f.log", [](const fs::path& l) { fs::create_directory(l / "sub"); }},
      {"sub/f.log", [](const fs::path&) {}},
      {"sub/", [](const fs::path&) {}},
      {"sub/", [](const fs::path& l) { fs::create_directory(l / "sub"); }},
      {"sub/", [](const fs::path& l) { write_file(l / "sub", ""); }},
      {"///", [](const fs::path&) {}},
      {"..", [](const fs::path&) {}},
      {"sub/..", [](const fs::path& l) { fs::create_directory(l / "sub"); }},
      {"link/", [](const fs::path& l) {
         fs::create_directory(l / "real");
         fs::create_directory_symlink("real", l / "link");
       }},
      {"chain/f.log", [](const fs::path& l) {
         fs::create_directories(l / "a/b");
         fs::create_directory_symlink("a", l / "first");
         fs::create_directory_symlink(fs::absolute(l / "first/b"), l / "chain");
       }},
      {"file/f.log", [](const fs::path& l) { write_file(l / "file", ""); }},
      {"link/f.log", [](const fs::path& l) {
         fs::create_directory(l / "real");
         fs::create_directory_symlink("real", l / "link");
       }},
      {"link/../f.log", [](const fs::path& l) {
         fs::create_directories(l / "a/b");
         fs::create_directory_symlink("a/b", l / "link");
       }},
      {"dangling/f.log", [](const fs::path& l) { fs::create_symlink("gone", l / "dangling"); }},
      {"sub/link", [](const fs::path& l) {
         fs::create_directory(l / "sub");
         fs::create_symlink("../target", l / "sub/link");
       }},
      {"loop/f.log", [](const fs::path& l) { fs::create_symlink("loop", l / "loop"); }},
      {"shut/f.log", [](const fs::path& l) {
         fs::create_directory(l / "shut");
         fs::permissions(l / "shut", fs::perms::none);
       }},
  };
  for (const auto& [name, setup] : cases) {
    SCOPED_TRACE(name);
    // What the kernel says to the whole path, in a tree of its own.
    Sandbox reference;
    fs::create_directory(reference.work() / "logs");
    setup(reference.work() / "logs");
    const std::string path = (reference.work() / "logs").string() + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    const int code = errno;
    if (fd >= 0) ::close(fd);
    const bool rootIgnoresModes = ::geteuid() == 0 && name.rfind("shut", 0) == 0;

    Sandbox box;
    fs::create_directory(box.work() / "logs");
    setup(box.work() / "logs");
    const Outcome o = run_tool(box, {"-logsdir=logs", "-logfilename=" + name, "-output=s", "-cert=" + valid_cert()});
    if (fd >= 0 || rootIgnoresModes) {
      EXPECT_EQ(o.status, 0) << o.err;
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(log_messages(o.err), std::vector<std::string>{"Error opening logFile logs/" + name +
                                                              " with error: open logs/" + name + ": " +
                                                              error_description(code)});
    }
    fs::permissions(box.work() / "logs", fs::perms::owner_all);
    if (fs::exists(box.work() / "logs/shut")) fs::permissions(box.work() / "logs/shut", fs::perms::owner_all);
    if (fs::exists(reference.work() / "logs/shut"))
      fs::permissions(reference.work() / "logs/shut", fs::perms::owner_all);
  }
}

// Append mode alone must keep overlapping runs from losing or tearing lines;
// long key ids make a torn line easy to see.
TEST(LogFile, ConcurrentRunsShareOneFile) {
  Sandbox box;
  fs::create_directory(box.work() / "logs");
  constexpr int kRuns = 50;
  std::vector<std::string> ids;
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    wire::Cert cert;
    cert.key_id = "run-" + std::to_string(i) + "-" + std::string(3000, static_cast<char>('a' + i % 26));
    ids.push_back(cert.key_id);
    pids.push_back(spawn_tool(box,
                              {"-logsdir=logs", "-logfilename=shared.log", "-output=k",
                               "-cert=" + wire::base64(cert.blob())},
                              {}, "run" + std::to_string(i)));
  }
  for (int i = 0; i < kRuns; ++i) {
    const Outcome o = wait_tool(box, pids[static_cast<std::size_t>(i)], "run" + std::to_string(i));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, ids[static_cast<std::size_t>(i)]);
  }

  std::multiset<std::string> expected, got;
  for (const auto& id : ids) {
    expected.insert("Certificate Decoder Started");
    expected.insert("Returning Key ID: \"" + id + "\"");
  }
  for (auto& m : log_messages(read_file(box.work() / "logs/shared.log"))) got.insert(m);
  EXPECT_TRUE(got == expected) << "lines lost, torn or duplicated: got " << got.size() << " lines";
}

}  // namespace
