// SPDX-License-Identifier: Apache-2.0
// The built tool started by a hostile caller or in a hostile environment:
// closed descriptors, odd standard outputs, limits, signals, odd log files,
// umasks and time zones. One row per condition; each says what the caller
// and the log get. Rows that need what the machine refuses (root, a tmpfs
// mount, a second user, an uninstrumented build) are skipped, and the test
// binary then exits with 77 so that ctest shows them as skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/tool/tool_runner.h"
#include "tests/wire_builder.h"

namespace {

using namespace tooltest;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif
#else
constexpr bool kInstrumented = false;
#endif

bool anySkipped = false;

#define SKIP_BECAUSE(why)   \
  do {                      \
    anySkipped = true;      \
    GTEST_SKIP() << (why);  \
  } while (0)

const std::string kStarted = "Certificate Decoder Started";
const std::string kParse = "Error parsing Wire SSH Certificate into SSH Certificate: ";
const std::string kAllThree = "Returning Valid Principals: []string{\"alice\", \"ANY\", \"bob\"}";

std::string b64(const wire::Cert& c) { return wire::base64(c.blob()); }

// How the child's standard descriptors are set up; the log is always
// work/logs/f.log unless a row's arguments say otherwise.
enum class Out { File, Closed, DevFull, ReadOnly, NonBlockingPipe, TinyTmpfs };

struct Run {
  std::vector<std::string> args;  // after -logsdir=logs -logfilename=f.log
  std::vector<std::string> env = {"TZ=UTC0"};
  Out out = Out::File;
  bool closeStdin = false;
  bool closeStderr = false;
  std::vector<std::pair<int, rlim_t>> limits;
  std::optional<mode_t> umask;
  uid_t user = 0;  // 0: stay who we are
  std::function<void()> inChild;
  std::function<void(pid_t)> whileRunning;  // in the parent, once started
};

struct Result {
  int status = -1;  // exit status, -1 when ended by a signal
  int signal = 0;
  bool hung = false;
  std::string out, err, log;
};

constexpr uid_t kNobody = 65534;

// Exit statuses of a child that could not become the row's user, or that
// cannot reach the tool as that user.
constexpr int kUserRefused = 123;
constexpr int kToolUnreachable = 124;

// The tool copied into a fresh folder of its own under /tmp, mode 0755: the
// build folder may lie under one that only its owner can search (a clone in
// /root, say), where another user could not start it.
class ReachableTool {
 public:
  ReachableTool() {
    char pattern[] = "/tmp/cd-tool-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    fs::permissions(folder_, fs::perms(0755));
    fs::copy_file(TOOL_BINARY, path());
    fs::permissions(path(), fs::perms(0755));
  }
  ~ReachableTool() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  ReachableTool(const ReachableTool&) = delete;
  ReachableTool& operator=(const ReachableTool&) = delete;

  fs::path path() const { return folder_ / "certificate_decoder"; }

 private:
  fs::path folder_;
};

// A tmpfs of one page, mounted at `dir` (root only); false when refused.
bool mount_tiny_tmpfs(const fs::path& dir) {
  fs::create_directories(dir);
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") == 0;
}

Result start(const Sandbox& box, const Run& run) {
  std::optional<ReachableTool> copy;
  if (run.user != 0) copy.emplace();
  const std::string program = copy ? copy->path().string() : TOOL_BINARY;
  std::vector<std::string> owned{program, "-logsdir=logs", "-logfilename=f.log"};
  owned.insert(owned.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv = c_strings(owned);
  std::vector<std::string> environment = child_environment(run.env);
  std::vector<char*> envp = c_strings(environment);

  const fs::path outPath = run.out == Out::TinyTmpfs ? box.root() / "tiny/out" : box.root() / "out";
  const fs::path errPath = box.root() / "err";
  int pipeEnds[2] = {-1, -1};
  if (run.out == Out::NonBlockingPipe) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
  }
  if (run.out != Out::NonBlockingPipe && run.out != Out::TinyTmpfs) write_file(outPath, "");

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: set up exactly what the row names, then become the tool.
    if (::chdir(box.work().c_str()) != 0) _exit(120);
    ::close(0);
    if (!run.closeStdin && ::open("/dev/null", O_RDONLY) != 0) _exit(121);
    int out = -1;
    switch (run.out) {
      case Out::File: out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC); break;
      case Out::TinyTmpfs: out = ::open(outPath.c_str(), O_WRONLY | O_APPEND); break;
      case Out::DevFull: out = ::open("/dev/full", O_WRONLY); break;
      case Out::ReadOnly: out = ::open(outPath.c_str(), O_RDONLY); break;
      case Out::NonBlockingPipe: out = ::dup(pipeEnds[1]); break;
      case Out::Closed: break;
    }
    if (out >= 0 && out != 1) {
      ::dup2(out, 1);
      ::close(out);
    }
    if (run.out == Out::Closed) ::close(1);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (err != 2) {
      ::dup2(err, 2);
      ::close(err);
    }
    if (run.closeStderr) ::close(2);
    for (const auto& [resource, value] : run.limits) {
      rlimit l{value, value};
      if (::setrlimit(resource, &l) != 0) _exit(122);
    }
    if (run.umask) ::umask(*run.umask);
    if (run.user != 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(run.user) != 0 || ::setuid(run.user) != 0)
        _exit(kUserRefused);
      // /tmp itself out of the user's reach: said apart from a failed exec.
      if (::access(program.c_str(), X_OK) != 0) _exit(kToolUnreachable);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (run.inChild) run.inChild();
    // Only what the row sets up: a test runner's own descriptors would
    // count against a descriptor limit.
    ::close_range(3, ~0U, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);

  Result r;
  std::thread reader;
  if (pipeEnds[0] >= 0) {
    // A slow reader, so that the pipe fills and the tool meets EAGAIN.
    reader = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      char buf[4096];
      ssize_t n;
      while ((n = ::read(pipeEnds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
      ::close(pipeEnds[0]);
    });
  }
  if (run.whileRunning) run.whileRunning(pid);
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.hung = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (reader.joinable()) reader.join();
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
  if (pipeEnds[0] < 0 && run.out != Out::DevFull && run.out != Out::Closed)
    r.out = read_file(outPath);
  r.err = read_file(errPath);
  // A FIFO would block the reading; its bytes are not the point.
  if (fs::is_regular_file(box.work() / "logs/f.log")) r.log = read_file(box.work() / "logs/f.log");
  return r;
}

void expect_run(const Result& r, int status, const std::string& out,
                const std::vector<std::string>& log) {
  EXPECT_FALSE(r.hung) << "the run did not end";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(log_messages(r.log), log);
}

// A zone file of one fixed offset, `offset` seconds east of UTC.
std::string fixed_zone(std::int32_t offset) {
  std::string z = "TZif";
  z += std::string(16, '\0');
  for (std::uint32_t count : {0u, 0u, 0u, 0u, 1u, 4u}) z += wire::u32(count);
  z += wire::u32(static_cast<std::uint32_t>(offset)) + std::string("\0\0", 2) + std::string("FIX\0", 4);
  return z;
}

std::string five_hours_east() { return fixed_zone(5 * 3600); }

std::string header_at(std::time_t when, long offset) {
  const std::time_t shifted = when + offset;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &tm);
  return text;
}

// Whether the log's first line shows a moment from `before` to now at
// `offset` seconds east of UTC.
bool first_header_at(const std::string& log, std::time_t before, long offset) {
  if (log.size() < kHeaderSize) return false;
  for (std::time_t t = before; t <= std::time(nullptr); ++t)
    if (log.compare(0, kHeaderSize, header_at(t, offset)) == 0) return true;
  return false;
}

// The zone an unset TZ gives the tool. As root, each run gets a mount
// namespace of its own in which /etc/localtime is three hours west of UTC,
// so that an unset TZ is told apart from UTC; otherwise the system's zone,
// as this process reads it.
constexpr int kNamespaceRefused = 125;
struct SystemZone {
  long offset = 0;
  std::function<void()> inChild;
};

SystemZone system_zone(const Sandbox& box) {
  SystemZone zone;
  if (::geteuid() == 0) {
    const fs::path file = box.root() / "system-zone";
    write_file(file, fixed_zone(-3 * 3600));
    zone.offset = -3 * 3600;
    zone.inChild = [file] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(file.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0)
        _exit(kNamespaceRefused);
    };
    return zone;
  }
  const char* tz = ::getenv("TZ");
  const std::string saved = tz != nullptr ? tz : "";
  ::unsetenv("TZ");
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  zone.offset = local.tm_gmtoff;
  if (tz != nullptr) ::setenv("TZ", saved.c_str(), 1);
  ::tzset();
  return zone;
}

// The open failure line for the log at `location` refused with `text`.
std::string refusal_line(const std::string& location, const std::string& text) {
  return "Error opening logFile " + location + " with error: open " + location + ": " + text +
         ", refused in a folder other users can write";
}

// The log of a row's runs, and its folder.
fs::path log_path(const Sandbox& box) { return box.work() / "logs/f.log"; }

// An earlier log of `size` bytes whose last line is whole.
void earlier_log(const Sandbox& box, std::size_t size) {
  fs::create_directories(box.work() / "logs");
  write_file(log_path(box), std::string(size - 1, '.') + "\n");
}

// A run that follows a cut line must start on a line of its own: its two
// lines are the log's last two, whole, with a line feed before them.
void expect_last_run_on_its_own(const std::string& log, const std::string& report) {
  const std::vector<std::string> messages = log_messages(log);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], kStarted) << "glued to a cut line";
  EXPECT_EQ(messages.back(), report);
  const std::size_t own = log.size() - (2 * kHeaderSize + kStarted.size() + report.size() + 2);
  ASSERT_LT(own, log.size());
  EXPECT_EQ(log[own - 1], '\n');
}

// "\xff" repeated: what a key id of 0xff bytes is reported as.
std::string quoted_ff(std::size_t count) {
  std::string q;
  q.reserve(4 * count);
  for (std::size_t i = 0; i < count; ++i) q += "\\xff";
  return q;
}

struct Row {
  const char* name;
  std::function<void(const Sandbox&)> check;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"StdoutClosed_PrincipalsDoNotReachTheLog",
       [](const Sandbox& box) {
         Run run;
         run.args = {"-cert=" + b64(wire::Cert{})};
         run.out = Out::Closed;
         const Result r = start(box, run);
         expect_run(r, 0, "", {kStarted, kAllThree});
       }},
      {"StdoutAndStderrClosed_KeyIdWithLineFeedsStaysOutOfTheLog",
       [](const Sandbox& box) {
         wire::Cert c;
         c.key_id = "x\n2025/01/01 00:00:00 forged";
         Run run;
         run.args = {"-output=k", "-cert=" + b64(c)};
         run.out = Out::Closed;
         run.closeStderr = true;
         const Result r = start(box, run);
         expect_run(r, 0, "", {kStarted, "Returning Key ID: \"x\\n2025/01/01 00:00:00 forged\""});
       }},
      {"PrincipalWithCarriageReturn_Refused",
       [](const Sandbox& box) {
         Run run;
         run.args = {"-cert=" + b64([] {
                       wire::Cert c;
                       c.principals = wire::strs({"guest\radmin", "bob"});
                       return c;
                     }())};
         const Result r = start(box, run);
         expect_run(r, 1, "",
                    {kStarted, "Refusing principal with a control character: \"guest\\radmin\""});
       }},
      {"StdoutDevFull_FailsWithThirdLogLine",
       [](const Sandbox& box) {
         Run run;
         run.args = {"-cert=" + b64(wire::Cert{})};
         run.out = Out::DevFull;
         const Result r = start(box, run);
         expect_run(r, 1, "",
                    {kStarted, kAllThree,
                     "Error writing to standard output: no space left on device"});
       }},
      {"StdoutReadOnly_FailsWithThirdLogLine",
       [](const Sandbox& box) {
         Run run;
         run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
         run.out = Out::ReadOnly;
         const Result r = start(box, run);
         expect_run(r, 1, "",
                    {kStarted, "Returning Serial ID: 0x7",
                     "Error writing to standard output: bad file descriptor"});
       }},
      {"StdoutOnFullDisk_CutFieldFailsTheRun",
       [](const Sandbox& box) {
         if (!mount_tiny_tmpfs(box.root() / "tiny")) SKIP_BECAUSE("needs root to mount a tmpfs");
         // Room for five more bytes in the one page the file system has.
         write_file(box.root() / "tiny/out", std::string(4091, '.'));
         wire::Cert c;
         c.principals = wire::strs({"administrators"});
         Run run;
         run.args = {"-cert=" + b64(c)};
         run.out = Out::TinyTmpfs;
         const Result r = start(box, run);
         ::umount2((box.root() / "tiny").c_str(), MNT_DETACH);
         EXPECT_EQ(r.status, 1);
         EXPECT_TRUE(r.out == std::string(4091, '.') + "admin") << r.out.substr(4091);
         EXPECT_EQ(log_messages(r.log),
                   (std::vector<std::string>{
                       kStarted, "Returning Valid Principals: []string{\"administrators\"}",
                       "Error writing to standard output: no space left on device"}));
       }},
      {"StdoutNonBlockingPipe_WholeKeyIdArrives",
       [](const Sandbox& box) {
         wire::Cert c;
         c.key_id = std::string(90000, 'k');
         Run run;
         run.args = {"-output=k", "-cert=" + b64(c)};
         run.out = Out::NonBlockingPipe;
         const Result r = start(box, run);
         EXPECT_FALSE(r.hung);
         EXPECT_EQ(r.status, 0);
         EXPECT_EQ(r.out.size(), 90000u);
         EXPECT_EQ(log_messages(r.log).size(), 2u);
       }},
      {"StdoutNonBlockingPipe_WholePrincipalLinesArrive",
       [](const Sandbox& box) {
         // A line longer than the pipe holds: the one writev is cut short,
         // and the rest and the line feed follow once the reader drains it.
         const std::string longRole(90000, 'r');
         wire::Cert c;
         c.principals = wire::strs({longRole, "bob"});
         Run run;
         run.args = {"-cert=" + b64(c)};
         run.out = Out::NonBlockingPipe;
         const Result r = start(box, run);
         EXPECT_FALSE(r.hung);
         EXPECT_EQ(r.status, 0);
         EXPECT_TRUE(r.out == longRole + "\nbob\n") << r.out.size();
         EXPECT_EQ(log_messages(r.log).size(), 2u);
       }},
      {"LogAtFileSizeLimit_LinesLostRunSucceeds",
       [](const Sandbox& box) {
         fs::create_directory(box.work() / "logs");
         const std::string earlier(4095, '.');
         write_file(box.work() / "logs/f.log", earlier + "\n");
         Run run;
         run.args = {"-cert=" + b64(wire::Cert{})};
         run.limits = {{RLIMIT_FSIZE, 4096}};
         const Result r = start(box, run);
         EXPECT_EQ(r.signal, 0);
         EXPECT_EQ(r.status, 0);
         EXPECT_EQ(r.out, "alice\nbob\n");
         EXPECT_EQ(r.log, earlier + "\n");
       }},
      {"EverySignalDuringALongLine_NoLineTorn",
       [](const Sandbox& box) {
         // A report line of about 380 KB: every byte of the key id is quoted
         // as four.
         wire::Cert c;
         c.key_id = std::string(95000, '\xff');
         const std::string cert = "-cert=" + b64(c);
         const std::string reported = "Returning Key ID: \"" + quoted_ff(95000) + "\"";
         // Every signal whose default ends the process, each sent while the
         // report line is seen half written.
         std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,  SIGTERM, SIGUSR1, SIGUSR2,
                                     SIGALRM, SIGPROF, SIGVTALRM, SIGIO,  SIGPWR,  SIGSTKFLT,
                                     SIGABRT, SIGSEGV, SIGBUS,   SIGFPE, SIGILL,  SIGTRAP,
                                     SIGSYS,  SIGXCPU};
         // The real-time ones from the first, which the C library keeps for
         // its threads and its own masks leave out, to the last.
         for (int rt = __SIGRTMIN; rt < SIGRTMIN; ++rt) signals.push_back(rt);
         for (int rt = SIGRTMIN; rt <= SIGRTMAX; rt += 8) signals.push_back(rt);
         signals.push_back(SIGRTMAX);
         const fs::path log = log_path(box);
         const std::uintmax_t firstLine = kHeaderSize + kStarted.size() + 1;
         int caughtMidway = 0;
         const int rounds = kInstrumented ? 1 : 4;
         for (int i = 0; i < rounds * static_cast<int>(signals.size()); ++i) {
           fs::remove(log);
           Run run;
           run.args = {"-output=k", cert};
           run.limits = {{RLIMIT_CORE, 0}};
           const int sig = signals[static_cast<std::size_t>(i) % signals.size()];
           run.whileRunning = [&, sig](pid_t child) {
             const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             for (;;) {
               std::error_code e;
               const std::uintmax_t size = fs::file_size(log, e);
               if (!e && size > firstLine + kHeaderSize) {
                 if (size < firstLine + kHeaderSize + reported.size() + 1) ++caughtMidway;
                 break;
               }
               if (std::chrono::steady_clock::now() > give_up) break;
             }
             ::kill(child, sig);
           };
           const Result r = start(box, run);
           EXPECT_FALSE(r.hung);
           for (const std::string& m : log_messages(r.log))
             ASSERT_TRUE(m == kStarted || m == reported)
                 << "torn by signal " << sig << ": " << m.substr(0, 80) << "...";
         }
         EXPECT_GT(caughtMidway, 0) << "no signal arrived while the line was being written";
       }},
      {"LogOnAFullDisk_NextRunStartsItsOwnLine",
       [](const Sandbox& box) {
         // A tmpfs of two pages, the log filling it but for `free` bytes:
         // the first run's lines are cut or lost, the second run, with room
         // again, must not be glued to what the first left.
         for (const std::size_t free : {1u, 30u, 47u, 48u, 70u}) {
           SCOPED_TRACE(free);
           const fs::path logs = box.work() / "logs";
           fs::create_directories(logs);
           if (::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=8k") != 0)
             SKIP_BECAUSE("needs root to mount a tmpfs");
           earlier_log(box, 8192 - free);
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           const Result full = start(box, run);
           EXPECT_EQ(full.status, 0);
           EXPECT_EQ(full.out, "7");
           ::mount(nullptr, logs.c_str(), nullptr, MS_REMOUNT, "size=64k");
           const Result next = start(box, run);
           ::umount2(logs.c_str(), MNT_DETACH);
           EXPECT_EQ(next.status, 0);
           EXPECT_EQ(next.log.substr(0, 8192 - free), std::string(8191 - free, '.') + "\n");
           expect_last_run_on_its_own(next.log, "Returning Serial ID: 0x7");
         }
       }},
      {"LogAtFileSizeLimit_NextRunStartsItsOwnLine",
       [](const Sandbox& box) {
         for (const rlim_t limit : {4096u, 8192u}) {
           SCOPED_TRACE(limit);
           // Twenty bytes below the limit: the first line is cut there.
           earlier_log(box, limit - 20);
           Run limited;
           limited.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           limited.limits = {{RLIMIT_FSIZE, limit}};
           const Result cut = start(box, limited);
           EXPECT_EQ(cut.signal, 0);
           EXPECT_EQ(cut.status, 0);
           ASSERT_EQ(cut.log.size(), limit);
           Run plain;
           plain.args = limited.args;
           const Result next = start(box, plain);
           expect_last_run_on_its_own(next.log, "Returning Serial ID: 0x7");
           fs::remove(log_path(box));
         }
       }},
      {"TwoHundredRunsOneKilledMidLine_EveryOtherLineWhole",
       [](const Sandbox& box) {
         // One run's report line is about 380 KB; it is killed while the
         // log's tail shows that line half written. The 199 others share
         // the log meanwhile.
         wire::Cert victimCert;
         victimCert.key_id = std::string(95000, '\xff');
         const std::string victimReport = "Returning Key ID: \"" + quoted_ff(95000) + "\"";
         const std::vector<std::string> common = {"-logsdir=logs", "-logfilename=f.log", "-output=k"};
         constexpr int kOthers = 199;
         bool torn = false;
         for (int attempt = 0; attempt < 10 && !torn; ++attempt) {
           fs::remove_all(box.work() / "logs");
           fs::create_directories(box.work() / "logs");
           write_file(log_path(box), "");
           const int logFd = ::open(log_path(box).c_str(), O_RDONLY | O_CLOEXEC);
           ASSERT_GE(logFd, 0);
           std::vector<std::string> args = common;
           args.push_back("-cert=" + b64(victimCert));
           const pid_t victim = spawn_tool(box, args, {}, "victim");
           // Its line is being written when the tail is quoted 0xff bytes.
           std::atomic<bool> stop{false};
           std::thread watcher([&] {
             char tail[8];
             while (!stop) {
               struct stat info {};
               if (::fstat(logFd, &info) != 0 || info.st_size < 64) continue;
               if (::pread(logFd, tail, sizeof tail, info.st_size - 8) != 8) continue;
               if (std::string_view(tail, 8).find_first_not_of("\\xf") == std::string_view::npos) {
                 ::kill(victim, SIGKILL);
                 return;
               }
             }
           });
           std::vector<pid_t> pids;
           std::vector<std::string> reports;
           for (int i = 0; i < kOthers; ++i) {
             wire::Cert c;
             c.key_id = "run-" + std::to_string(i) + "-" + std::string(200, static_cast<char>('a' + i % 26));
             reports.push_back("Returning Key ID: \"" + c.key_id + "\"");
             args = common;
             args.push_back("-cert=" + b64(c));
             pids.push_back(spawn_tool(box, args, {}, "run" + std::to_string(i)));
           }
           for (int i = 0; i < kOthers; ++i)
             EXPECT_EQ(wait_tool(box, pids[static_cast<std::size_t>(i)], "run" + std::to_string(i)).status, 0);
           int raw = 0;
           ::waitpid(victim, &raw, 0);
           stop = true;
           watcher.join();
           ::close(logFd);

           std::multiset<std::string> expected(reports.begin(), reports.end());
           for (int i = 0; i < kOthers; ++i) expected.insert(kStarted);
           std::multiset<std::string> others;
           int victimStarted = 0;
           for (const std::string& m : log_messages(read_file(log_path(box)))) {
             if (m == victimReport) continue;
             const bool cut = m.size() < victimReport.size() && victimReport.compare(0, m.size(), m) == 0 &&
                              m.size() > 20;
             const bool cutInHeader = m.rfind("!no header: ", 0) == 0 && m.size() <= 12 + kHeaderSize;
             if (cut || cutInHeader) {
               EXPECT_FALSE(torn) << "two cut lines from one killed run";
               torn = true;
               continue;
             }
             others.insert(m);
           }
           // The victim's own first line, when it got that far.
           if (others.count(kStarted) == static_cast<std::size_t>(kOthers) + 1) {
             others.erase(others.find(kStarted));
             ++victimStarted;
           }
           ASSERT_TRUE(others == expected)
               << "a line of the other runs is torn, glued or lost: " << others.size() << " lines";
         }
         EXPECT_TRUE(torn) << "the killed run's line was never caught half written";
       }},
      {"LogLockHeldForever_RunEndsWithinTheBound",
       [](const Sandbox& box) {
         earlier_log(box, 10);
         const int holder = ::open(log_path(box).c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(holder, 0);
         ASSERT_EQ(::flock(holder, LOCK_EX), 0);
         Run run;
         run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
         const auto started = std::chrono::steady_clock::now();
         const Result r = start(box, run);
         const auto took = std::chrono::steady_clock::now() - started;
         ::close(holder);
         expect_run(r, 0, "7",
                    {"!no header: " + std::string(9, '.'), kStarted, "Returning Serial ID: 0x7"});
         // One wait of about a second, not one per line.
         EXPECT_GE(took, std::chrono::milliseconds(900));
         EXPECT_LT(took, std::chrono::milliseconds(1900));
       }},
      {"LogUnderALease_OpenWaitsForTheBreak",
       [](const Sandbox& box) {
         earlier_log(box, 10);
         // A read lease, as a file server takes for its clients: the tool's
         // open for writing breaks it, and the holder lets go after 300 ms.
         const int holder = ::open(log_path(box).c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(holder, 0);
         struct sigaction ignore {}, previous {};
         ignore.sa_handler = SIG_IGN;
         ::sigaction(SIGIO, &ignore, &previous);
         if (::fcntl(holder, F_SETLEASE, F_RDLCK) != 0) {
           ::close(holder);
           ::sigaction(SIGIO, &previous, nullptr);
           SKIP_BECAUSE("the file system under /tmp takes no lease");
         }
         Run run;
         run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
         run.whileRunning = [&](pid_t) {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           ::fcntl(holder, F_SETLEASE, F_UNLCK);
         };
         const auto started = std::chrono::steady_clock::now();
         const Result r = start(box, run);
         const auto took = std::chrono::steady_clock::now() - started;
         ::close(holder);
         ::sigaction(SIGIO, &previous, nullptr);
         expect_run(r, 0, "7",
                    {"!no header: " + std::string(9, '.'), kStarted, "Returning Serial ID: 0x7"});
         EXPECT_GE(took, std::chrono::milliseconds(250)) << "the lease was not in the way";
       }},
      {"LogEndsInATornLine_FirstLineStartsOnItsOwn",
       [](const Sandbox& box) {
         fs::create_directory(box.work() / "logs");
         write_file(box.work() / "logs/f.log", "2025/01/01 00:00:00 cut off by a full d");
         Run run;
         run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
         const Result r = start(box, run);
         EXPECT_EQ(r.status, 0);
         EXPECT_EQ(log_messages(r.log),
                   (std::vector<std::string>{"cut off by a full d", kStarted,
                                             "Returning Serial ID: 0x7"}));
       }},
      {"LogFolderOthersCanWrite_LinksRefusedTargetsUnchanged",
       [](const Sandbox& box) {
         if (::geteuid() != 0) SKIP_BECAUSE("needs root to give a folder to another user");
         // Root runs the tool in a folder that another user's group may
         // write, as the package's 2770 folder is: whatever a member of
         // that group leaves as the log must not take root's lines (or a
         // certificate's words) anywhere else.
         const fs::path root = box.root(), logs = box.work() / "logs";
         const auto shared_folder = [](const fs::path& f) {
           fs::create_directories(f);
           EXPECT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
           EXPECT_EQ(::chmod(f.c_str(), 02770), 0);
         };
         struct Case {
           std::string name;
           std::vector<std::string> args;
           std::string location, refused;
           std::function<void()> setup;
         };
         const std::vector<Case> cases = {
             {"a symbolic link", {}, "logs/f.log", "a symbolic link",
              [&] { shared_folder(logs); fs::create_symlink(root / "target", logs / "f.log"); }},
             {"a dangling link", {}, "logs/f.log", "a symbolic link",
              [&] { shared_folder(logs); fs::create_symlink(root / "created", logs / "f.log"); }},
             {"a hard link made by root", {}, "logs/f.log", "a regular file with 2 links",
              [&] { shared_folder(logs); fs::create_hard_link(root / "target", logs / "f.log"); }},
             {"a link to a folder, as a sub-folder of the name", {"-logfilename=sub/f.log"}, "logs/sub/f.log",
              "logs/sub is a symbolic link",
              [&] { shared_folder(logs); fs::create_directory_symlink(root, logs / "sub"); }},
             {"a link in a shared sub-folder of a private folder", {"-logfilename=shared/f.log"},
              "logs/shared/f.log", "a symbolic link",
              [&] {
                fs::create_directory(logs);
                shared_folder(logs / "shared");
                fs::create_symlink(root / "target", logs / "shared/f.log");
              }},
             {"a link in root's folder that all may write, sticky", {}, "logs/f.log", "a symbolic link",
              [&] {
                fs::create_directory(logs);
                ::chmod(logs.c_str(), 01777);
                fs::create_symlink(root / "target", logs / "f.log");
              }},
             {"a device", {}, "logs/f.log", "neither a regular file nor a FIFO",
              [&] {
                shared_folder(logs);
                ASSERT_EQ(::mknod((logs / "f.log").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
              }},
         };
         for (const auto& c : cases) {
           SCOPED_TRACE(c.name);
           fs::remove_all(logs);
           write_file(root / "target", "keep\n");
           c.setup();
           Run run;
           run.args = c.args;
           run.args.push_back("-cert=" + b64(wire::Cert{}));
           const Result r = start(box, run);
           EXPECT_EQ(r.status, 1);
           EXPECT_EQ(r.out, "");
           EXPECT_EQ(log_messages(r.err), std::vector<std::string>{refusal_line(c.location, c.refused)});
           EXPECT_EQ(read_file(root / "target"), "keep\n");
           EXPECT_FALSE(fs::exists(root / "created"));
           EXPECT_FALSE(fs::exists(root / "f.log"));
         }

         // What such a folder may hold: a file of one link, a FIFO, or nothing yet.
         for (const char* kind : {"file", "fifo", "none"}) {
           SCOPED_TRACE(kind);
           fs::remove_all(logs);
           shared_folder(logs);
           if (kind == std::string("file")) write_file(logs / "f.log", "");
           if (kind == std::string("fifo")) {
             ASSERT_EQ(::mkfifo((logs / "f.log").c_str(), 0666), 0);
           }
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           const Result r = start(box, run);
           EXPECT_EQ(r.status, 0) << r.err;
           EXPECT_EQ(r.out, "7");
           EXPECT_EQ(r.err, "");
         }
       }},
      {"LogsdirThroughAnotherUsersLink_RefusedNothingCreated",
       [](const Sandbox& box) {
         if (::geteuid() != 0) SKIP_BECAUSE("needs root to give a folder to another user");
         // Root runs the tool by hand with a -logsdir that passes through a
         // folder another user owns (work, here, as a home folder would be):
         // a link of theirs anywhere on the way must not take root's log
         // into a folder of root's choosing for them, such as /etc/cron.d.
         const fs::path home = box.work(), root = box.root(), target = root / "cron.d";
         const auto as_other_user = [](const fs::path& p) {
           EXPECT_EQ(::lchown(p.c_str(), kNobody, kNobody), 0) << p;
         };
         as_other_user(home);
         struct Case {
           std::string name, logsdir;
           std::function<void()> setup;
           std::string refused;  // the component named, empty: taken
           fs::path log;         // where a taken log is
         };
         const std::vector<Case> cases = {
             {"absolute", (home / "logs").string(),
              [&] { fs::create_directory_symlink(target, home / "logs"); as_other_user(home / "logs"); },
              (home / "logs").string(), {}},
             {"relative from the other user's folder", "logs",
              [&] { fs::create_directory_symlink(target, home / "logs"); as_other_user(home / "logs"); },
              "logs", {}},
             {"a link in the middle", (home / "mid/sub").string(),
              [&] {
                fs::create_directory(target / "sub");
                fs::create_directory_symlink(target, home / "mid");
                as_other_user(home / "mid");
              },
              (home / "mid").string(), {}},
             {"root's own link leading to the other user's", (root / "mine/logs").string(),
              [&] {
                fs::create_directory_symlink(home, root / "mine");
                fs::create_directory_symlink(target, home / "logs");
                as_other_user(home / "logs");
              },
              (home / "logs").string(), {}},
             {"root's own link, followed", (root / "mine").string(),
              [&] { fs::create_directory_symlink(target, root / "mine"); }, "", target / "f.log"},
             {"the other user's real folder, written", "logs",
              [&] { fs::create_directory(home / "logs"); as_other_user(home / "logs"); }, "",
              home / "logs/f.log"},
         };
         for (const auto& c : cases) {
           SCOPED_TRACE(c.name);
           for (const char* leftover : {"logs", "mid", "f.log"}) fs::remove_all(home / leftover);
           fs::remove_all(target);
           fs::remove(root / "mine");
           fs::create_directory(target);
           c.setup();
           Run run;
           run.args = {"-logsdir=" + c.logsdir, "-output=s", "-cert=" + b64(wire::Cert{})};
           const Result r = start(box, run);
           if (c.refused.empty()) {
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(log_messages(read_file(c.log)), (std::vector<std::string>{kStarted, "Returning Serial ID: 0x7"}));
             continue;
           }
           const std::string location = c.logsdir + "/f.log";
           EXPECT_EQ(r.status, 1);
           EXPECT_EQ(r.out, "");
           EXPECT_EQ(log_messages(r.err),
                     std::vector<std::string>{"Error opening logFile " + location + " with error: open " + location +
                                              ": " + c.refused + " is a symbolic link, refused in a folder other " +
                                              "users can write"});
           std::vector<fs::path> created;
           for (const auto& entry : fs::recursive_directory_iterator(target)) created.push_back(entry.path());
           EXPECT_EQ(created, (c.name == "a link in the middle" ? std::vector<fs::path>{target / "sub"}
                                                                 : std::vector<fs::path>{}));
         }
       }},
      {"EmptyLogFileName_FolderMadeThenIsADirectory",
       [](const Sandbox& box) {
         // The folder is made when missing, whatever the name; then the open
         // of a name ending in a slash fails as before.
         Run run;
         run.args = {"-logsdir=made", "-logfilename=", "-cert=" + b64(wire::Cert{})};
         const Result r = start(box, run);
         EXPECT_EQ(r.status, 1);
         EXPECT_EQ(log_messages(r.err), std::vector<std::string>{"Error opening logFile made/ with error: open made/: "
                                                                  "is a directory"});
         ASSERT_TRUE(fs::is_directory(box.work() / "made"));
         EXPECT_TRUE(fs::is_empty(box.work() / "made"));
       }},
      {"LogFolderPrivate_LinkFollowed",
       [](const Sandbox& box) {
         if (::geteuid() != 0) SKIP_BECAUSE("needs root to run as a second user");
         // In a folder only the running user and root can change, a link
         // as the log is the admin's and is followed: root in its own
         // folder, and another user in root's.
         ::chmod(box.root().c_str(), 0755);
         const fs::path logs = box.work() / "logs", target = box.root() / "target";
         for (const uid_t user : {uid_t{0}, kNobody}) {
           SCOPED_TRACE(user);
           fs::remove_all(logs);
           fs::create_directory(logs);
           ::chmod(logs.c_str(), 0755);
           write_file(target, "");
           ASSERT_EQ(::chown(target.c_str(), user, user), 0);
           fs::create_symlink(target, logs / "f.log");
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           run.user = user;
           const Result r = start(box, run);
           if (r.status == kUserRefused) SKIP_BECAUSE("the machine refuses a second user");
           if (r.status == kToolUnreachable) SKIP_BECAUSE("the second user cannot reach a copy of the tool in /tmp");
           EXPECT_EQ(r.status, 0) << r.err;
           EXPECT_EQ(log_messages(read_file(target)),
                     (std::vector<std::string>{kStarted, "Returning Serial ID: 0x7"}));
         }
       }},
      {"LogIsAFifoWithNoReader_RunDoesNotWait",
       [](const Sandbox& box) {
         fs::create_directory(box.work() / "logs");
         ASSERT_EQ(::mkfifo((box.work() / "logs/f.log").c_str(), 0666), 0);
         wire::Cert c;
         // A report line well over the pipe's 64 KiB.
         c.key_id = std::string(90000, 'k');
         Run run;
         run.args = {"-output=k", "-cert=" + b64(c)};
         const Result r = start(box, run);
         EXPECT_FALSE(r.hung) << "blocked on its own log";
         EXPECT_EQ(r.status, 0);
         EXPECT_TRUE(r.out == c.key_id) << r.out.size() << " bytes arrived";
       }},
      {"LogIsAFifo_SixtyWritersSlowReader_WholeLinesOrNone",
       [](const Sandbox& box) {
         fs::create_directory(box.work() / "logs");
         ASSERT_EQ(::mkfifo(log_path(box).c_str(), 0666), 0);
         // A collector that drains the FIFO slowly, so that it fills and
         // writers meet a pipe with no room.
         const int collector = ::open(log_path(box).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(collector, 0);
         // Report lines of these sizes, header and line feed included: a
         // line of up to PIPE_BUF goes in whole or not at all, a longer one
         // never.
         for (const std::size_t size : {100u, 4000u, 4096u, 4097u, 5057u}) {
           SCOPED_TRACE(size);
           wire::Cert c;
           c.key_id = std::string(size - 41, static_cast<char>('a' + size % 26));
           const std::string report = "Returning Key ID: \"" + c.key_id + "\"";
           ASSERT_EQ(kHeaderSize + report.size() + 1, size);
           const std::vector<std::string> args = {"-logsdir=logs", "-logfilename=f.log", "-output=k",
                                                  "-cert=" + b64(c)};
           std::string collected;
           std::atomic<bool> stop{false};
           std::thread reader([&] {
             char buf[512];
             for (;;) {
               const ssize_t n = ::read(collector, buf, sizeof buf);
               if (n > 0) collected.append(buf, static_cast<std::size_t>(n));
               if (n <= 0 && stop) return;
               std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
           });
           std::vector<pid_t> pids;
           for (int i = 0; i < 60; ++i) pids.push_back(spawn_tool(box, args, {}, "run" + std::to_string(i)));
           for (int i = 0; i < 60; ++i)
             EXPECT_EQ(wait_tool(box, pids[static_cast<std::size_t>(i)], "run" + std::to_string(i)).status, 0);
           stop = true;
           reader.join();
           ASSERT_TRUE(collected.empty() || collected.back() == '\n') << "the last line is cut";
           std::size_t started = 0, reported = 0;
           for (const std::string& m : log_messages(collected)) {
             if (m == kStarted) {
               ++started;
               continue;
             }
             ASSERT_EQ(m, report) << "cut or glued: " << m.substr(0, 60) << "... (" << m.size() << " bytes)";
             ++reported;
           }
           EXPECT_GT(started, 0u);
           if (size <= PIPE_BUF)
             EXPECT_GT(reported, 0u);
           else
             EXPECT_EQ(reported, 0u) << "a line over PIPE_BUF went into the FIFO";
         }
         ::close(collector);
       }},
      {"OutOfMemory_FatalLineNotAbort",
       [](const Sandbox& box) {
         if (kInstrumented) SKIP_BECAUSE("an address-space limit needs the uninstrumented build");
         // The 96 KiB certificate's principals need far more memory than
         // its serial: find the smallest address space in which the serial
         // is reported, and the principals cannot be.
         wire::Cert c;
         wire::Blob principals;
         for (int i = 0; principals.size() < 90000; ++i) {
           std::string name = "p";
           name += std::to_string(i);
           principals += wire::str(name);
         }
         c.principals = principals;
         const std::string cert = "-cert=" + b64(c);
         const auto run_at = [&](rlim_t limit, const std::string& output) {
           Run run;
           run.args = {output, cert};
           run.limits = {{RLIMIT_AS, limit}};
           return start(box, run);
         };
         rlim_t low = 1 << 20, high = 256 << 20;
         if (run_at(high, "-output=s").status != 0) SKIP_BECAUSE("the tool does not run under 256 MiB");
         while (high - low > 16 << 10) {
           const rlim_t mid = (low + high) / 2;
           (run_at(mid, "-output=s").status == 0 ? high : low) = mid;
         }
         fs::remove(box.work() / "logs/f.log");
         const Result r = run_at(high, "-output=p");
         EXPECT_EQ(r.signal, 0) << "ended by a signal";
         EXPECT_EQ(r.status, 1);
         EXPECT_EQ(r.out, "");
         EXPECT_EQ(log_messages(r.log), (std::vector<std::string>{kStarted, "Error: out of memory"}));
       }},
      {"DescriptorLimit_LocalTimeStillLoaded",
       [](const Sandbox& box) {
         // TZ's file is read and checked through one descriptor. One that
         // only root can change, in folders only root can write (the zone
         // folder), the C library then reads again by name: one descriptor
         // is enough. One elsewhere (under /tmp here) the C library reads
         // as a checked copy, through a second descriptor: with both free
         // the zone is TZ's, with one the system's, never UTC.
         write_file(box.root() / "zone", five_hours_east());
         const SystemZone system = system_zone(box);
         // Root's files show another owner in a user namespace (a package
         // build's suite): the zone folder then is not root's to the tool.
         struct stat zone_file {};
         const bool tzdata = ::stat("/usr/share/zoneinfo/Asia/Tokyo", &zone_file) == 0 &&
                             zone_file.st_uid == 0;
         const struct {
           std::string tz;
           rlim_t limit;
           long offset;
         } cases[] = {{(box.root() / "zone").string(), 5, 5 * 3600},
                      {(box.root() / "zone").string(), 4, system.offset},
                      {"Asia/Tokyo", 4, 9 * 3600},
                      {"/usr/share/zoneinfo/Asia/Tokyo", 4, 9 * 3600}};
         for (const auto& c : cases) {
           SCOPED_TRACE(c.tz + " at " + std::to_string(c.limit));
           if (!tzdata && c.offset == 9 * 3600) continue;
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           run.env = {"TZ=" + c.tz};
           run.limits = {{RLIMIT_NOFILE, c.limit}};
           run.inChild = system.inChild;
           const std::time_t before = std::time(nullptr);
           const Result r = start(box, run);
           if (r.status == kNamespaceRefused) SKIP_BECAUSE("the machine refuses a mount namespace");
           EXPECT_EQ(r.status, 0);
           const long offset = c.offset;
           EXPECT_TRUE(first_header_at(r.log, before, offset))
               << r.log.substr(0, kHeaderSize) << "is not " << offset << " s east of UTC";
           fs::remove(log_path(box));
         }
       }},
      {"TzNamesAZoneAnyWay_Loaded",
       [](const Sandbox& box) {
         if (!fs::exists("/usr/share/zoneinfo/Asia/Tokyo")) SKIP_BECAUSE("needs the tzdata package");
         write_file(box.root() / "zone", five_hours_east());
         const std::string own = (box.root() / "zone").string();
         const struct {
           std::string tz;
           long offset;
         } cases[] = {{"Asia/Tokyo", 9 * 3600},
                      {":Asia/Tokyo", 9 * 3600},
                      {"/usr/share/zoneinfo/Asia/Tokyo", 9 * 3600},
                      {own, 5 * 3600},
                      {":" + own, 5 * 3600},
                      {"XYZ-5", 5 * 3600},
                      {"ABC3", -3 * 3600}};
         for (const auto& c : cases) {
           SCOPED_TRACE(c.tz);
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           run.env = {"TZ=" + c.tz};
           const std::time_t before = std::time(nullptr);
           const Result r = start(box, run);
           expect_run(r, 0, "7", {kStarted, "Returning Serial ID: 0x7"});
           EXPECT_TRUE(first_header_at(r.log, before, c.offset)) << r.log.substr(0, kHeaderSize);
           fs::remove(log_path(box));
         }
       }},
      {"TzNamesWhatFailsTheCheck_ReadAsUnsetAtOnce",
       [](const Sandbox& box) {
         // Files that block, claim more than a zone file holds, are not what
         // their size says, or are no zone file: each counts as an unset TZ,
         // is never handed to the C library, and costs no time.
         const SystemZone system = system_zone(box);
         const fs::path root = box.root();
         std::string header = "TZif";
         header += std::string(16, '\0');
         for (std::uint32_t count : {0u, 0u, 0u, 100'000'000u, 1u, 4u}) header += wire::u32(count);
         const std::string oneType = wire::u32(5 * 3600) + std::string("\0\0", 2) + std::string("FIV\0", 4);
         struct Case {
           std::string name;
           std::function<std::string()> make;  // the TZ value, empty to skip
         };
         const std::vector<Case> cases = {
             {"a FIFO", [&] { ::mkfifo((root / "fifo").c_str(), 0666); return (root / "fifo").string(); }},
             {"a header claiming 10^8 transitions in a sparse file of 500 MB",
              [&] {
                write_file(root / "huge", header);
                fs::resize_file(root / "huge", 44 + 500'000'010);
                return (root / "huge").string();
              }},
             {"a header claiming 10^8 transitions in 54 bytes",
              [&] {
                write_file(root / "claims", header + oneType);
                return (root / "claims").string();
              }},
             {"a text file", [&] { write_file(root / "text", "not a zone file, only text\n"); return (root / "text").string(); }},
             {"a folder", [&] { return root.string(); }},
             {"a missing file outside the zone folder", [&] { return (root / "missing").string(); }},
             {"a /sys file claiming 4096 bytes",
              [] {
                for (const char* f : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online"}) {
                  struct stat info {};
                  if (::stat(f, &info) == 0 && info.st_size == 4096) return std::string(f);
                }
                return std::string();
              }},
             {"/sys/kernel/tracing/trace_pipe, which blocks",
              [&] {
                if (::geteuid() != 0) return std::string();
                fs::create_directory(root / "tracefs");
                if (::mount("nodev", (root / "tracefs").c_str(), "tracefs", 0, nullptr) != 0) return std::string();
                return (root / "tracefs/trace_pipe").string();
              }},
             {"/proc/kmsg, which reading consumes",
              [] { return ::geteuid() == 0 && fs::exists("/proc/kmsg") ? std::string("/proc/kmsg") : std::string(); }},
         };
         for (const auto& c : cases) {
           SCOPED_TRACE(c.name);
           const std::string tz = c.make();
           if (tz.empty()) {
             std::printf("SKIP: %s: not made here (it needs root, or what this machine lacks)\n", c.name.c_str());
             anySkipped = true;
             continue;
           }
           // What /proc/kmsg holds unread, before and after.
           if (tz == "/proc/kmsg") write_file("/dev/kmsg", "certificate_decoder hostile test\n");
           const int unreadBefore = ::klogctl(9, nullptr, 0);
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           run.env = {"TZ=" + tz};
           run.inChild = system.inChild;
           const std::time_t before = std::time(nullptr);
           const auto started = std::chrono::steady_clock::now();
           const Result r = start(box, run);
           const auto took = std::chrono::steady_clock::now() - started;
           if (r.status == kNamespaceRefused) SKIP_BECAUSE("the machine refuses a mount namespace");
           expect_run(r, 0, "7", {kStarted, "Returning Serial ID: 0x7"});
           EXPECT_LT(took, std::chrono::seconds(2));
           EXPECT_TRUE(first_header_at(r.log, before, system.offset)) << r.log.substr(0, kHeaderSize);
           if (tz == "/proc/kmsg") {
             EXPECT_GE(::klogctl(9, nullptr, 0), unreadBefore) << "the kernel log was read";
           }
           fs::remove(log_path(box));
         }
         ::umount2((root / "tracefs").c_str(), MNT_DETACH);
       }},
      {"TzFileSwappedForAFifo_NeverHangs",
       [](const Sandbox& box) {
         // The name TZ gives is a regular zone file and a FIFO in turn,
         // each renamed over it: the file is opened once and checked on its
         // descriptor, so a run reads the zone or counts TZ as unset, and
         // never opens the FIFO.
         const SystemZone system = system_zone(box);
         const fs::path zone = box.root() / "zone";
         write_file(zone, five_hours_east());
         std::atomic<bool> stop{false};
         std::thread swapper([&] {
           for (int i = 0; !stop; ++i) {
             const fs::path next = box.root() / ("next" + std::to_string(i % 2));
             if (i % 2 != 0)
               ::mkfifo(next.c_str(), 0666);
             else
               write_file(next, five_hours_east());
             ::rename(next.c_str(), zone.c_str());
           }
         });
         int zoned = 0, unset = 0;
         for (int i = 0; i < 200; ++i) {
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           run.env = {"TZ=" + zone.string()};
           run.inChild = system.inChild;
           const std::time_t before = std::time(nullptr);
           const Result r = start(box, run);
           if (r.status == kNamespaceRefused) {
             stop = true;
             swapper.join();
             SKIP_BECAUSE("the machine refuses a mount namespace");
           }
           EXPECT_FALSE(r.hung) << "opened the FIFO";
           if (r.hung) break;
           EXPECT_EQ(r.status, 0);
           if (first_header_at(r.log, before, 5 * 3600))
             ++zoned;
           else if (first_header_at(r.log, before, system.offset))
             ++unset;
           else
             ADD_FAILURE() << "header " << r.log.substr(0, kHeaderSize);
           fs::remove(log_path(box));
         }
         stop = true;
         swapper.join();
         EXPECT_GT(zoned, 0);
         // Told apart only where the system's zone is another.
         if (system.offset != 5 * 3600) {
           EXPECT_GT(unset, 0);
         }
       }},
      {"TzNamesAFifo_ReadAsUnsetNoHang",
       [](const Sandbox& box) {
         ASSERT_EQ(::mkfifo((box.root() / "zone").c_str(), 0666), 0);
         Run run;
         run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
         run.env = {"TZ=:" + (box.root() / "zone").string()};
         const Result r = start(box, run);
         expect_run(r, 0, "7", {kStarted, "Returning Serial ID: 0x7"});
       }},
      {"TzIsStandardInput_NotRead",
       [](const Sandbox& box) {
         // Standard input is a pipe that holds a zone file: read, it would
         // set the log's clock five hours east.
         int ends[2];
         ASSERT_EQ(::pipe(ends), 0);
         const std::string zone = five_hours_east();
         ASSERT_EQ(::write(ends[1], zone.data(), zone.size()), static_cast<ssize_t>(zone.size()));
         ::close(ends[1]);
         Run run;
         run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
         run.env = {"TZ=/dev/stdin"};
         run.closeStdin = true;
         run.inChild = [&] { ::dup2(ends[0], 0); };
         const std::time_t before = std::time(nullptr);
         const Result r = start(box, run);
         ::close(ends[0]);
         EXPECT_EQ(r.status, 0);
         ASSERT_GE(r.log.size(), kHeaderSize);
         const std::string header = r.log.substr(0, kHeaderSize);
         for (std::time_t t = before; t <= before + 2; ++t)
           EXPECT_NE(header, header_at(t, 5 * 3600)) << "the zone came from standard input";
       }},
      {"TzdirFileIsAFifoOrStandardInput_NotOpened",
       [](const Sandbox& box) {
         // An empty TZ makes the C library read TZDIR's Universal, a zone
         // with daylight saving and no rule its posixrules. Either as a FIFO
         // nobody writes, or as a link to standard input (a pipe whose
         // writer stays open), would hold the run if it were opened.
         const struct {
           const char* tz;
           const char* file;
           bool fifo;
         } cases[] = {{"", "Universal", true},
                      {"", "Universal", false},
                      {"ABC5DEF", "posixrules", true},
                      {"ABC5DEF", "posixrules", false}};
         for (const auto& c : cases) {
           SCOPED_TRACE(std::string(c.file) + (c.fifo ? " as a FIFO" : " as standard input"));
           const fs::path zones = box.root() / "zones";
           fs::remove_all(zones);
           fs::create_directory(zones);
           if (c.fifo)
             ASSERT_EQ(::mkfifo((zones / c.file).c_str(), 0666), 0);
           else
             fs::create_symlink("/dev/stdin", zones / c.file);
           int ends[2];
           ASSERT_EQ(::pipe(ends), 0);
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           run.env = {std::string("TZ=") + c.tz, "TZDIR=" + zones.string()};
           run.closeStdin = true;
           run.inChild = [&] { ::dup2(ends[0], 0); };
           const Result r = start(box, run);
           ::close(ends[0]);
           ::close(ends[1]);
           expect_run(r, 0, "7", {kStarted, "Returning Serial ID: 0x7"});
           fs::remove(log_path(box));
         }
       }},
      {"UmaskMasksOwner_CreatedFolderAndFileStayUsable",
       [](const Sandbox& box) {
         if (::geteuid() != 0) SKIP_BECAUSE("needs root to run as a second user");
         // Root ignores permission bits, so the runs are another user's.
         ::chmod(box.root().c_str(), 0755);
         ASSERT_EQ(::chown(box.work().c_str(), kNobody, kNobody), 0) << std::strerror(errno);
         // Masks on the owner's bits would leave a folder its owner cannot
         // create the log in, or a log its owner cannot reopen: the owner
         // keeps them, the other bits are as the umask leaves them.
         const struct {
           mode_t umask, folder, file;
         } cases[] = {{0100, 0755, 0666}, {0200, 0755, 0666}, {0277, 0700, 0600}, {0700, 0755, 0666}};
         for (const auto& c : cases) {
           SCOPED_TRACE(std::to_string(c.umask));
           fs::remove_all(box.work() / "logs");
           Run run;
           run.args = {"-output=s", "-cert=" + b64(wire::Cert{})};
           run.umask = c.umask;
           run.user = kNobody;
           const Result first = start(box, run);
           if (first.status == kUserRefused) SKIP_BECAUSE("the machine refuses a second user");
           if (first.status == kToolUnreachable)
             SKIP_BECAUSE("the second user cannot reach a copy of the tool in /tmp");
           const Result second = start(box, run);
           EXPECT_EQ(first.status, 0) << first.err;
           EXPECT_EQ(second.status, 0) << second.err;
           struct stat folder {}, file {};
           ASSERT_EQ(::stat((box.work() / "logs").c_str(), &folder), 0);
           ASSERT_EQ(::stat(log_path(box).c_str(), &file), 0);
           EXPECT_EQ(folder.st_mode & 0777, c.folder) << std::oct << (folder.st_mode & 0777);
           EXPECT_EQ(file.st_mode & 0777, c.file) << std::oct << (file.st_mode & 0777);
           EXPECT_EQ(log_messages(second.log).size(), 4u);
         }
       }},
      {"UnknownAlgorithmWithLineBreakingBytes_EveryByteEscaped",
       [](const Sandbox& box) {
         const std::string name = "ssh-\xc2\x85" "2025/01/01 00:00:00 forged\xe2\x80\xa8\x9b";
         Run run;
         run.args = {"-cert=" + wire::base64(wire::str(name) + wire::ed25519_body())};
         const Result r = start(box, run);
         expect_run(r, 1, "",
                    {kStarted, kParse + "ssh: unknown key algorithm: ssh-\\xc2\\x85"
                                        "2025/01/01 00:00:00 forged\\xe2\\x80\\xa8\\x9b"});
       }},
      {"DeepestNestingUnderSmallStack_Parses",
       [](const Sandbox& box) {
         if (kInstrumented) SKIP_BECAUSE("a 256 KiB stack needs the uninstrumented build");
         // The kernel passes at most 128 KiB of arguments and environment
         // together: the deepest chain that leaves room for the rest.
         int levels = wire::kDeepestArgumentChain;
         std::string cert;
         do {
           cert = "-cert=" + wire::base64(wire::chain(levels--, wire::smallest_certificate(),
                                                       wire::smallest_key()));
         } while (cert.size() > 128 * 1024 - 256);
         Run run;
         run.args = {"-output=s", cert};
         run.limits = {{RLIMIT_STACK, 256 * 1024}};
         const Result r = start(box, run);
         expect_run(r, 0, "7", {kStarted, "Returning Serial ID: 0x7"});
         EXPECT_GE(levels, 880);
       }},
  };
  return table;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Hostile : public ::testing::TestWithParam<Row> {};

TEST_P(Hostile, Condition) {
  Sandbox box;
  GetParam().check(box);
}

INSTANTIATE_TEST_SUITE_P(Rows, Hostile, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  return failed == 0 && anySkipped ? 77 : failed;
}
