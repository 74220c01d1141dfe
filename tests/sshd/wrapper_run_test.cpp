// SPDX-License-Identifier: Apache-2.0
// The built wrapper, in its build with test paths, started as sshd starts
// it: against the real tool (given a log folder of the test's own), and
// against stand-ins that misbehave as a tool could. The test paths lie in
// the build folder, so the rows run only where that folder and all above it
// are root's and closed to others, and as root (who owns the files).
#include <gtest/gtest.h>

#include "tests/sshd/safe_chain.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const fs::path kRoot = TEST_ROOT;
const fs::path kTool = kRoot / "certificate_decoder";
const fs::path kAccounts = kRoot / "accounts";
const fs::path kLogDir = kRoot / "log";
const std::string kLog = (kLogDir / "tamsel-certificate_decoder.log").string();

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes, mode_t mode) {
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// The example certificate's base64 text: principals alice, ANY and bob.
std::string example_cert() {
  std::istringstream line(read_file(TEST_DATA_DIR "/certs/example-ed25519-user-cert.pub"));
  std::string type, blob;
  line >> type >> blob;
  return blob;
}

struct Caller {
  bool ignoreSigchld = false;  // the wrapper starts with SIGCHLD ignored
  bool closeStandard = false;  // ... with standard output and error closed
  std::string input;           // ... with this on standard input (else /dev/null)
};

struct Outcome {
  std::string out, err;
  int status = -1;  // exit status, or -1 after a signal
};

// Runs the wrapper with `args` and an environment like sshd's, reading
// both its outputs at once.
Outcome run_wrapper(const std::vector<std::string>& args, const Caller& caller = {}) {
  std::vector<std::string> owned{WRAPPER_BINARY};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : owned) argv.push_back(s.data());
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char user[] = "USER=nobody";
  char* envp[] = {path, user, nullptr};

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    int in[2];
    if (caller.input.empty() || ::pipe(in) != 0) {
      in[0] = ::open("/dev/null", O_RDONLY);
    } else {
      [[maybe_unused]] const ssize_t n = ::write(in[1], caller.input.data(), caller.input.size());
      ::close(in[1]);
    }
    ::dup2(in[0], 0);
    if (caller.closeStandard) {
      ::close(1);
      ::close(2);
    } else {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
    }
    if (caller.ignoreSigchld) ::signal(SIGCHLD, SIG_IGN);
    ::execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&outcome.out, &outcome.err};
  while (ends[0].fd >= 0 || ends[1].fd >= 0) {
    if (::poll(ends, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(ends[i].fd);
        ends[i].fd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class Wrapper : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, who must own the test policy files";
    if (!safe_chain(kRoot.parent_path())) GTEST_SKIP() << kRoot << " lies below a folder that others can write";
    std::error_code ignored;
    fs::remove_all(kRoot, ignored);
    for (const fs::path& folder : {kRoot, kAccounts, kLogDir}) {
      fs::create_directory(folder);
      ::chmod(folder.c_str(), 0755);
    }
    use_tool(kRealTool);
  }

  const std::string kRealTool = "exec '" TOOL_BINARY "' '-logsdir=" + kLogDir.string() + "' \"$@\"";

  // The tool the wrapper starts: a shell script of `body`.
  static void use_tool(const std::string& body) { write_file(kTool, "#!/bin/sh\n" + body + "\n", 0755); }
  static void policy(const std::string& account, const std::string& text, mode_t mode = 0644) {
    write_file(kAccounts / account, text, mode);
  }

  const std::string cert_ = example_cert();
};

TEST_F(Wrapper, PrintsTheAllowedRoles) {
  policy("carol", "# may log in as carol\n  bob \nalice # and alice\n");
  policy("dave", "web-admins\n");
  const struct {
    std::string account, printed;
  } rows[] = {
      {"alice", "alice\n"},
      {"bob", "bob\n"},
      {"carol", "alice\nbob\n"},  // the certificate's order
      {"dave", ""},
      {"nopolicy", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.account);
    const Outcome done = run_wrapper({row.account, cert_});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, row.printed);
    EXPECT_EQ(done.err, "");
  }
  EXPECT_NE(read_file(kLog).find("Returning Valid Principals: []string{\"alice\", \"ANY\", \"bob\"}"),
            std::string::npos);
}

TEST_F(Wrapper, RefusesWithNothingOnStandardOutput) {
  policy("open", "root\n", 0666);
  policy("nul", "alice\nro\0ot\n"s);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error
  } rows[] = {
      {{}, 2, "usage: sshd-principals ACCOUNT CERT"},
      {{"alice"}, 2, "usage: sshd-principals ACCOUNT CERT"},
      {{"alice", cert_, "x"}, 2, "usage: sshd-principals ACCOUNT CERT"},
      {{"", cert_}, 2, "refusing account name '': it is empty"},
      {{".hidden", cert_}, 2, "refusing account name '.hidden': it begins with a dot"},
      {{"../alice", cert_}, 2, "refusing account name '../alice': it holds a /"},
      // Sanitised: one line, whatever the name holds.
      {{"a\nroot", cert_}, 2, "refusing account name 'a?root': it holds a control character"},
      {{"open", cert_}, 1,
       "account 'open': policy " + (kAccounts / "open").string() + " is writable by group or others (mode 0666)"},
      {{"nul", cert_}, 1, "account 'nul': policy " + (kAccounts / "nul").string() + ": NUL byte in line 2"},
      {{"alice", "AAAA"}, 1, "account 'alice': certificate_decoder exited 1: the reason is the last line of " + kLog},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const Outcome done = run_wrapper(row.args);
    EXPECT_EQ(done.status, row.status);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, "sshd-principals: " + row.err + "\n");
  }
}

TEST_F(Wrapper, TheToolsStandardErrorIsTheReason) {
  // A log the tool cannot open: its reason comes on standard error.
  fs::create_directory(kLog);
  const Outcome done = run_wrapper({"alice", cert_});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_NE(done.err.find("account 'alice': certificate_decoder exited 1: "), std::string::npos) << done.err;
  EXPECT_NE(done.err.find("Error opening logFile " + kLog + " with error: "), std::string::npos) << done.err;
  EXPECT_EQ(done.err.find('\n'), done.err.size() - 1) << done.err;
}

TEST_F(Wrapper, AToolThatMisbehaves) {
  const struct {
    const char* what;
    std::string body;
    int status;
    std::string out;
    std::string err;  // a part of standard error
  } rows[] = {
      // Its standard output counts only after exit status 0.
      {"fails after printing", "echo alice; exit 3", 1, "", "certificate_decoder exited 3: the reason is the last"},
      {"is killed", "echo alice; kill -KILL $$", 1, "", "certificate_decoder ended by signal 9"},
      {"prints lines sshd would misread", "printf 'a b\\nalice x\\n\\talice\\nalice\\n#\\nalice#\\n'", 0,
       "alice\n", ""},
      {"writes control bytes to standard error", "printf 'bad\\033[2J\\nline\\r' >&2; exit 1", 1, "",
       "certificate_decoder exited 1: bad?[2J?line?\n"},
      // Both pipes are read at once: a tool that fills one while the
      // wrapper waits on the other would hang.
      {"fills standard error first", "head -c 300000 /dev/zero >&2; echo alice", 0, "alice\n", ""},
      {"fills standard error, then fails", "head -c 300000 /dev/zero | tr '\\0' e >&2; exit 1", 1, "",
       "exited 1: eeee"},
      {"prints more than the certificate holds", "head -c 300000 /dev/zero | tr '\\0' '\\n'; echo alice", 1, "",
       "certificate_decoder printed more than its certificate holds"},
      {"reads its input", "cat; echo alice", 0, "alice\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    use_tool(row.body);
    const Outcome done = run_wrapper({"alice", cert_});
    EXPECT_EQ(done.status, row.status);
    EXPECT_EQ(done.out, row.out);
    if (row.err.empty()) {
      EXPECT_EQ(done.err, "");
    } else {
      EXPECT_NE(done.err.find(row.err), std::string::npos) << done.err;
    }
  }
  fs::remove(kTool);
  const Outcome missing = run_wrapper({"alice", cert_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "sshd-principals: account 'alice': cannot run " + kTool.string() +
                             " (start): No such file or directory\n");
}

TEST_F(Wrapper, TheToolGetsAFixedStart) {
  // Its environment, descriptors, standard input and signal state, as the
  // tool would see them.
  const std::string seen = (kRoot / "seen").string();
  use_tool("{ env; ls /proc/self/fd; cat; grep -E '^Sig(Blk|Ign)' /proc/$$/status; } >" + seen + "; echo alice");
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &before);
  Caller feeding;
  feeding.input = "the caller's input\n";
  const Outcome done = run_wrapper({"alice", cert_}, feeding);
  ::sigaction(SIGINT, &before, nullptr);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_EQ(done.status, 0) << done.err;
  std::string lines = read_file(seen);
  // The shell's own variables come after what it was given.
  EXPECT_EQ(lines.substr(0, lines.find("PWD=")), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
  // 0, 1, 2 and the one ls reads the folder through; no signal blocked
  // or ignored, the C library's internal ones included.
  EXPECT_NE(lines.find("\n0\n1\n2\n3\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"), std::string::npos)
      << lines;
}

TEST_F(Wrapper, AHostileCaller) {
  // With SIGCHLD ignored, the tool's end is reaped unseen unless the
  // wrapper takes SIGCHLD back.
  use_tool("exit 1");
  Caller ignoring;
  ignoring.ignoreSigchld = true;
  Outcome done = run_wrapper({"alice", cert_}, ignoring);
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.err.find("certificate_decoder exited 1"), std::string::npos) << done.err;
  use_tool("echo alice");
  done = run_wrapper({"alice", cert_}, ignoring);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "alice\n");
  // With its standard descriptors closed, neither pipe lands on them.
  use_tool(kRealTool);
  Caller closing;
  closing.closeStandard = true;
  EXPECT_EQ(run_wrapper({"alice", cert_}, closing).status, 0);
  EXPECT_NE(read_file(kLog).find("Returning Valid Principals"), std::string::npos);
}

}  // namespace
