// SPDX-License-Identifier: Apache-2.0
// Runs the built tool as a caller would: posix_spawn in a fresh folder, with
// only TZ (and any sanitizer settings) in its environment, standard input
// from /dev/null, and standard output and error captured in files beside
// (not inside) that folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tooltest {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder tree, removed afterwards: `work` is the tool's working
// folder, the rest holds captured output.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "cd-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directory(work());
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path root() const { return root_; }
  fs::path work() const { return root_ / "work"; }

 private:
  fs::path root_;
};

// The environment a spawned program gets: `base`, and this test run's
// sanitizer settings, so that an instrumented program reports the way its
// test run asks.
inline std::vector<std::string> child_environment(std::vector<std::string> base) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = ::getenv(name)) base.push_back(std::string(name) + "=" + value);
  return base;
}

// The null-terminated pointer array of argv or envp, into `strings`, which
// must outlive it.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct Options {
  std::string argv0 = TOOL_BINARY;
  std::string tz = "UTC0";
  bool ignoreSigpipe = false;  // the child starts with SIGPIPE ignored
  bool blockSigpipe = false;   // the child starts with SIGPIPE blocked
  bool closedStdout = false;   // standard output is a pipe nobody reads
  bool closedStderr = false;   // standard error likewise
};

struct Outcome {
  std::string out, err;
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the ending signal, or 0
};

// Starts the tool; `tag` names the capture files so that runs in one sandbox
// can overlap. Returns the child's id.
inline pid_t spawn_tool(const Sandbox& box, const std::vector<std::string>& args,
                        const Options& options = {}, const std::string& tag = "run") {
#ifdef TOOL_EMULATOR
  // A tool built for another architecture runs under qemu-user, which hands
  // it argv0 as its own first argument.
  const char* program = TOOL_EMULATOR;
  std::vector<std::string> owned{TOOL_EMULATOR, "-0", options.argv0, TOOL_BINARY};
#else
  const char* program = TOOL_BINARY;
  std::vector<std::string> owned{options.argv0};
#endif
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(owned);
  std::vector<std::string> environment = child_environment({"TZ=" + options.tz});
  std::vector<char*> envp = c_strings(environment);

  const std::string outPath = (box.root() / (tag + ".out")).string();
  const std::string errPath = (box.root() / (tag + ".err")).string();
  const std::string workPath = box.work().string();

  int pipeEnds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.closedStdout || options.closedStderr) {
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    ::close(pipeEnds[0]);
  }
  if (options.closedStdout)
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.closedStderr)
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (pipeEnds[1] >= 0) posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawn_file_actions_addchdir_np(&actions, workPath.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigemptyset(&mask);
  if (options.blockSigpipe) sigaddset(&mask, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  // An ignored disposition survives exec; a caught or default one does not
  // need restoring here.
  struct sigaction previous {};
  if (options.ignoreSigpipe) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program, &actions, &attributes, argv.data(), envp.data());
  if (options.ignoreSigpipe) sigaction(SIGPIPE, &previous, nullptr);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  return pid;
}

inline Outcome wait_tool(const Sandbox& box, pid_t pid, const std::string& tag = "run") {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  Outcome o;
  if (WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) o.signal = WTERMSIG(raw);
  o.out = read_file(box.root() / (tag + ".out"));
  o.err = read_file(box.root() / (tag + ".err"));
  return o;
}

inline Outcome run_tool(const Sandbox& box, const std::vector<std::string>& args,
                        const Options& options = {}) {
  return wait_tool(box, spawn_tool(box, args, options));
}

// True when `text` starts with a log header "YYYY/MM/DD HH:MM:SS ".
inline bool has_header(const std::string& text) {
  static constexpr char kShape[] = "dddd/dd/dd dd:dd:dd ";
  if (text.size() < sizeof kShape - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

inline constexpr std::size_t kHeaderSize = 20;

// The messages of a log text; a line without a header, or a missing final
// line feed, shows up as a message starting with "!".
inline std::vector<std::string> log_messages(const std::string& text) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      messages.push_back("!unterminated: " + text.substr(start));
      break;
    }
    const std::string line = text.substr(start, end - start);
    messages.push_back(has_header(line) ? line.substr(kHeaderSize) : "!no header: " + line);
    start = end + 1;
  }
  return messages;
}

}  // namespace tooltest
