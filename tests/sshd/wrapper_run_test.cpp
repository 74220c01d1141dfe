// SPDX-License-Identifier: Apache-2.0
// The built wrapper, in its build with test paths, started as sshd starts
// it: against the real tool (given a log folder of the test's own), and
// against stand-ins that misbehave as a tool could. The test paths lie in
// the build folder, so the rows run only where that folder and all above it
// are root's and closed to others, and as root (who owns the files).
#include <gtest/gtest.h>

#include "tests/sshd/safe_chain.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sshd/run_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const fs::path kRoot = TEST_ROOT;
const fs::path kTool = kRoot / "certificate_decoder";
const fs::path kAccounts = kRoot / "accounts";
const fs::path kLogDir = kRoot / "log";
const std::string kLog = (kLogDir / "tamsel-certificate_decoder.log").string();
const fs::path kSystemLog = kRoot / "dev-log";
constexpr uid_t kNobody = 65534;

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
  bool asNobody = false;       // ... as uid and gid 65534, as sshd's command user
};

struct Outcome {
  std::string out, err;
  int status = -1;  // exit status, or -1 after a signal
};

struct Started {
  pid_t pid = -1;
  int out = -1, err = -1;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

// Starts the wrapper with `args` and an environment like sshd's.
Started start_wrapper(const std::vector<std::string>& args, const Caller& caller = {}) {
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
  Started started;
  started.pid = ::fork();
  if (started.pid == 0) {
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
    if (caller.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      _exit(126);
    ::execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  started.out = out[0];
  started.err = err[0];
  return started;
}

// Reads both of a started wrapper's outputs at once, to their end, and
// reaps it.
Outcome finish(Started& started) {
  Outcome outcome;
  pollfd ends[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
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
  for (const int fd : {ends[0].fd, ends[1].fd})
    if (fd >= 0) ::close(fd);
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

Outcome run_wrapper(const std::vector<std::string>& args, const Caller& caller = {}) {
  Started started = start_wrapper(args, caller);
  return finish(started);
}

double seconds_since(const Started& started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started.at).count();
}

// Whether process `pid` has ended (gone, or a zombie its new parent has
// yet to reap), waiting a little for a SIGKILL to land.
bool ended(pid_t pid) {
  for (int tries = 0; tries < 100; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && text.compare(close, 4, ") Z ") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(read_file(file));
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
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
  // The shell's own status, read by builtins: a child reading it could
  // see the mask the shell holds while it starts that child.
  use_tool("{ env; ls /proc/self/fd; cat;"
           " while IFS= read -r l; do case $l in SigBlk*|SigIgn*) echo \"$l\";; esac; done </proc/$$/status;"
           " echo \"group $(cut -d' ' -f5 /proc/$$/stat) of $$\"; } >" + seen + "; echo alice");
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  // Ignored signals of both kinds, as only the changed ones are reset.
  const int ignored[] = {SIGINT, SIGUSR1, SIGRTMIN + 3, SIGRTMAX};
  struct sigaction ignore {}, before[std::size(ignored)];
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < std::size(ignored); ++i) ::sigaction(ignored[i], &ignore, &before[i]);
  Caller feeding;
  feeding.input = "the caller's input\n";
  const Outcome done = run_wrapper({"alice", cert_}, feeding);
  for (std::size_t i = 0; i < std::size(ignored); ++i) ::sigaction(ignored[i], &before[i], nullptr);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_EQ(done.status, 0) << done.err;
  std::string lines = read_file(seen);
  // The shell's own variables come after what it was given.
  EXPECT_EQ(lines.substr(0, lines.find("PWD=")), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
  // 0, 1, 2 and the one ls reads the folder through; no signal blocked
  // or ignored, the C library's internal ones included.
  EXPECT_NE(lines.find("\n0\n1\n2\n3\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"), std::string::npos)
      << lines;
  // The leader of a group of its own, which the wrapper can kill whole.
  const std::size_t group = lines.find("\ngroup ");
  ASSERT_NE(group, std::string::npos) << lines;
  std::istringstream ids(lines.substr(group));
  std::string word, of;
  pid_t leader = 0, pid = -1;
  ids >> word >> leader >> of >> pid;
  EXPECT_EQ(leader, pid) << lines;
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

TEST_F(Wrapper, StopsWaitingForTheTool) {
  // One tool for all rows, run at once: the certificate names the row.
  const std::string pids = (kRoot / "pids.").string();
  use_tool("row=${1#-cert=}; echo $$ >" + pids + "$row\n"
           "case $row in\n"
           "  sleeps) sleep 60 & echo $! >>" + pids + "$row; wait ;;\n"
           "  stops) kill -STOP $$ ;;\n"
           "  closes) exec >&- 2>&-; sleep 60 & echo $! >>" + pids + "$row; wait ;;\n"
           "  leaves) sleep 60 & echo $! >>" + pids + "$row; echo alice ;;\n"
           "esac");
  const std::string late = "sshd-principals: account 'alice': certificate_decoder did not finish within " +
                           std::to_string(sshd_principals::kToolSeconds) + " seconds: killed\n";
  const struct {
    std::string row;
    bool timesOut;
    Outcome outcome;  // without the limit
  } rows[] = {
      // Ended, its child holding the pipes: what it wrote counts. First,
      // so that its end is timed before the others are waited for.
      {"leaves", false, {"alice\n", "", 0}},
      {"sleeps", true, {}},
      // SIGTERM, which is all sshd sends at the end of its grace time,
      // cannot end a stopped process.
      {"stops", true, {}},
      {"closes", true, {}},  // its pipes closed, but still running
  };
  std::vector<Started> running;
  for (const auto& row : rows) running.push_back(start_wrapper({"alice", row.row}));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].row);
    const Outcome done = finish(running[i]);
    const double took = seconds_since(running[i]);
    if (rows[i].timesOut) {
      EXPECT_EQ(done.status, 1);
      EXPECT_EQ(done.out, "");
      EXPECT_EQ(done.err, late);
      EXPECT_GE(took, sshd_principals::kToolSeconds - 0.1);
      EXPECT_LT(took, sshd_principals::kToolSeconds + 3);
    } else {
      EXPECT_EQ(done.status, rows[i].outcome.status) << done.err;
      EXPECT_EQ(done.out, rows[i].outcome.out);
      EXPECT_EQ(done.err, rows[i].outcome.err);
      EXPECT_LT(took, sshd_principals::kToolSeconds - 1);
    }
    // The tool and what it started: the group's SIGKILL ends them all.
    const std::vector<pid_t> started = pids_in(pids + rows[i].row);
    EXPECT_EQ(started.size(), rows[i].row == "stops" ? 1U : 2U);
    for (const pid_t pid : started) EXPECT_TRUE(ended(pid)) << pid;
  }
}

// The pid of the one child of `parent` once it runs a program whose path
// ends in `name`, or -1.
pid_t child_running(pid_t parent, const std::string& name) {
  const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  for (int tries = 0; tries < 250; ++tries) {
    std::istringstream in(read_file(task));
    pid_t child = -1;
    std::error_code ignored;
    if (in >> child) {
      const std::string exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ignored).string();
      if (exe.size() >= name.size() && exe.compare(exe.size() - name.size(), name.size(), name) == 0) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

uid_t owner(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST_F(Wrapper, NobodyCanTraceIt) {
  // As sshd's command user: the files of a process that is not dumpable
  // in /proc are root's, whoever it runs as, and only its own user could
  // otherwise trace it. The tool's are its own again after exec.
  use_tool("exec sleep 60");
  Caller nobody;
  nobody.asNobody = true;
  Started wrapper = start_wrapper({"alice", cert_}, nobody);
  const pid_t tool = child_running(wrapper.pid, "/sleep");
  ASSERT_GT(tool, 0);
  const std::string status = "/proc/" + std::to_string(wrapper.pid) + "/status";
  EXPECT_NE(read_file(status).find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos);
  EXPECT_EQ(owner(status), 0U);
  EXPECT_EQ(owner("/proc/" + std::to_string(tool) + "/status"), kNobody);
  // sshd's SIGTERM at the end of its grace time: the wrapper ends the tool
  // before it goes.
  ::kill(wrapper.pid, SIGTERM);
  const Outcome done = finish(wrapper);
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "sshd-principals: account 'alice': signal 15 before certificate_decoder finished: killed\n");
  EXPECT_TRUE(ended(tool));
}

// A socket of `type` bound at the test's system log path.
int system_log(int type) {
  fs::remove(kSystemLog);
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kSystemLog.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  if (type == SOCK_STREAM && ::listen(fd, 4) != 0) return -1;
  return fd;
}

// The datagrams waiting at `fd`.
std::vector<std::string> received(int fd) {
  std::vector<std::string> got;
  char buffer[8192];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
    got.emplace_back(buffer, static_cast<std::size_t>(n));
  return got;
}

// Whether `got` is "<36>Mmm dd hh:mm:ss certificate-decoder: MESSAGE", the
// line syslog(3) sends for an auth.warning message with that tag.
bool syslog_line(std::string_view got, std::string_view message) {
  constexpr std::string_view kShape = "<36>Aaa 99 99:99:99 certificate-decoder: ";
  if (got.size() != kShape.size() + message.size() || got.substr(kShape.size()) != message) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const auto c = static_cast<unsigned char>(got[i]);
    const bool fits = kShape[i] == 'A'   ? std::isupper(c) != 0
                      : kShape[i] == 'a' ? std::islower(c) != 0
                      : kShape[i] == '9' ? std::isdigit(c) != 0 || (i == 8 && c == ' ')  // the day, space-padded
                                         : c == kShape[i];
    if (!fits) return false;
  }
  return true;
}

TEST_F(Wrapper, TheSystemLogNeverHoldsItUp) {
  const std::string reason = "sshd-principals: refusing account name 'a?root': it holds a control character";
  const int logger = system_log(SOCK_DGRAM);
  ASSERT_GE(logger, 0);
  Outcome done = run_wrapper({"a\nroot", cert_});
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.err, reason + "\n");
  std::vector<std::string> got = received(logger);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_TRUE(syslog_line(got[0], reason)) << got[0];

  // A full queue: the line is lost, not waited for, and standard error
  // still has it.
  // A sender's own buffer may run out first: senders are added until a
  // fresh one cannot send either.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kSystemLog.c_str());
  std::vector<int> senders;
  int queued = 0;
  for (int sent = -1; sent != 0 && senders.size() < 100;) {
    senders.push_back(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(senders.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (sent = 0; ::send(senders.back(), "x", 1, MSG_DONTWAIT) == 1;) ++sent;
    ASSERT_EQ(errno, EAGAIN);
    queued += sent;
  }
  ASSERT_GT(queued, 0);
  Started wrapper = start_wrapper({"a\nroot", cert_});
  done = finish(wrapper);
  EXPECT_LT(seconds_since(wrapper), 2);
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.err, reason + "\n");
  got = received(logger);
  EXPECT_EQ(got, std::vector<std::string>(static_cast<std::size_t>(queued), "x"));
  for (const int sender : senders) ::close(sender);
  ::close(logger);

  // A logger on a stream socket reads up to a NUL.
  const int listener = system_log(SOCK_STREAM);
  ASSERT_GE(listener, 0);
  done = run_wrapper({"a\nroot", cert_});
  EXPECT_EQ(done.err, reason + "\n");
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  char buffer[8192];
  const ssize_t n = ::read(accepted, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const std::string streamed(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(streamed.back(), '\0');
  EXPECT_TRUE(syslog_line(std::string_view(streamed).substr(0, streamed.size() - 1), reason)) << streamed;
  ::close(accepted);
  ::close(listener);
  fs::remove(kSystemLog);
}

}  // namespace
