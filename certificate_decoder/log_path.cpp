// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/log_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "certificate_decoder/log_failures.h"
#include "certificate_decoder/path_trust.h"
#include "certificate_decoder/rare_calls.h"

namespace certificate_decoder {

namespace {

// The log's open flags: never blocking, so that a FIFO or device cannot
// hold the run, and never making a terminal the controlling one.
constexpr int kLogFlags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A folder on the way, open as a path only.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// As the kernel, which gives up on a path after this many links.
constexpr int kMaxLinks = 40;

// Opens `name` in `folder` as a blocking open would, without ever
// blocking: a FIFO or device cannot hold the run, while a regular file that
// another process holds a lease on (file servers' oplocks and delegations)
// is opened once the holder lets go, or the system breaks the lease, after
// 45 seconds by default.
int open_log_file(int folder, const char* name) {
  constexpr int flags = kLogFlags | O_NOFOLLOW;
  int fd = rare::openat(folder, name, flags, 0666);
  if (fd >= 0 || errno != EWOULDBLOCK) return fd;
  struct stat info {};
  if (rare::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    errno = EWOULDBLOCK;
    return -1;
  }
  constexpr long kLeaseWaitNanoseconds = 50'000'000'000L;
  timespec start{};
  rare::clock_gettime(CLOCK_MONOTONIC, &start);
  long pause = 1'000'000;
  do {
    pause = pause_for(pause, 50'000'000);
    fd = rare::openat(folder, name, flags, 0666);
  } while (fd < 0 && errno == EWOULDBLOCK && nanoseconds_since(start) < kLeaseWaitNanoseconds);
  return fd;
}

// What a folder that other users can write may hold as the log: a FIFO, or
// a regular file with exactly one link (a hard link's other name could be
// anywhere).
bool fits_any_folder(const struct stat& info) {
  return S_ISFIFO(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink == 1);
}

OpenedLog failed(int code) { return {-1, LogKind::Stream, error_description(code)}; }

OpenedLog refused(Refused what, std::string_view component = {}, unsigned long links = 0) {
  return {-1, LogKind::Stream, refusal(what, component, links)};
}

// The log opened as `fd`, taken when it fits the folder it is in.
OpenedLog take(int fd, bool folderOpenToOthers) {
  struct stat info;  // only the mode is read where fstat failed
  if (::fstat(fd, &info) != 0) info.st_mode = 0;
  if (!fits_any_folder(info) && folderOpenToOthers) {
    ::close(fd);
    if (S_ISREG(info.st_mode)) return refused(Refused::HardLinks, {}, info.st_nlink);
    return refused(Refused::NotAFile);
  }
  LogKind kind = LogKind::Stream;
  if (S_ISREG(info.st_mode)) kind = LogKind::File;
  if (S_ISFIFO(info.st_mode)) kind = LogKind::Fifo;
  return {fd, kind, {}};
}

// The folder the walk is in, and whether others can change its entries,
// looked up the first time it is asked.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int fd() const { return fd_; }
  bool open_to_others() {
    if (state_ == State::Unknown) {
      struct stat info {};
      // A folder that cannot be looked at counts as open to others.
      state_ = ::fstat(fd_, &info) != 0 || others_can_write(info) ? State::Open : State::Private;
    }
    return state_ == State::Open;
  }
  void enter(int fd) {
    ::close(fd_);
    fd_ = fd;
    state_ = State::Unknown;
  }

 private:
  enum class State { Unknown, Open, Private };
  int fd_;
  State state_ = State::Unknown;
};

bool is_dots(std::string_view c) { return c == "." || c == ".."; }

// The whole path a component at a time from a folder descriptor. What is
// left to walk is `rest`: the text of links followed, then what is left of
// `location`, whose last `original` bytes it always ends with.
OpenedLog walk(const char* location, std::size_t size, std::size_t folderSize) {
  const bool absolute = size > 0 && location[0] == '/';
  Folder folder(rare::openat(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0) return failed(errno);

  // The folder's last component, by its end in `location`: the one made
  // when missing.
  std::size_t folderEnd = folderSize;
  while (folderEnd > 0 && location[folderEnd - 1] == '/') --folderEnd;
  const bool creatable = folderEnd > 0 && location[folderEnd - 1] != '/';

  std::string rest(location, size);
  std::size_t original = size;
  // The path as the walk reached it, for a refusal to name.
  std::string reached = absolute ? "/" : "";
  int links = 0;
  bool made = false;
  char target[PATH_MAX];

  for (;;) {
    std::size_t at = 0;
    while (at < rest.size() && rest[at] == '/') ++at;
    // Nothing left: a path of slashes only, which is a folder.
    if (at == rest.size()) return failed(EISDIR);
    std::size_t end = at;
    while (end < rest.size() && rest[end] != '/') ++end;
    std::size_t next = end;
    while (next < rest.size() && rest[next] == '/') ++next;
    const bool last = next == rest.size();
    const bool trailingSlash = last && end != rest.size();
    const std::size_t fromOriginal = rest.size() - original;
    const bool endsFolder = creatable && at >= fromOriginal && end - fromOriginal + (size - original) == folderEnd;

    const std::string component = rest.substr(at, end - at);
    std::string here = reached;
    if (!here.empty() && here.back() != '/') here += '/';
    here += component;
    // Consumed, whatever comes of it.
    const std::size_t consumed = next;
    auto advance = [&] {
      rest.erase(0, consumed);
      if (original > rest.size()) original = rest.size();
    };

    if (last && !trailingSlash && !is_dots(component)) {
      // The log itself.
      const int fd = open_log_file(folder.fd(), component.c_str());
      if (fd >= 0) return take(fd, folder.open_to_others());
      if (errno != ELOOP) return failed(errno);
      if (folder.open_to_others()) return refused(Refused::Link);
    } else if (last && !endsFolder) {
      // Created when missing, the folder itself is looked up first; any
      // other name ending in a slash, "." or ".." is a folder, which the
      // open with O_CREAT refuses without looking further.
      return failed(EISDIR);
    } else if (component == ".") {
      advance();
      continue;
    }

    int step = rare::openat(folder.fd(), component.c_str(),
                            component == ".." ? O_PATH | O_DIRECTORY | O_CLOEXEC : kStepFlags);
    if (step < 0 && errno == ENOENT && endsFolder && !made) {
      // A failure shows up as the open's failure.
      made = true;
      (void)rare::mkdirat(folder.fd(), component.c_str(), kLogFolderMode);
      step = rare::openat(folder.fd(), component.c_str(), kStepFlags);
    }
    if (step < 0) return failed(errno);
    struct stat info {};
    if (::fstat(step, &info) != 0) {
      const int code = errno;
      ::close(step);
      return failed(code);
    }
    if (S_ISLNK(info.st_mode)) {
      ::close(step);
      if (folder.open_to_others()) return refused(Refused::Link, last && !trailingSlash ? std::string_view() : here);
      // No one else can change this folder's entries: the link read by its
      // name is the one looked at.
      const ssize_t length = rare::readlinkat(folder.fd(), component.c_str(), target, sizeof target);
      if (length < 0) return failed(errno);
      if (++links > kMaxLinks || static_cast<std::size_t>(length) >= sizeof target) return failed(ELOOP);
      // The link's text takes its place; an absolute one starts again at
      // the root.
      const std::string_view text(target, static_cast<std::size_t>(length));
      if (original > rest.size() - end) original = rest.size() - end;
      std::string spliced(text);
      spliced.append(rest, end);
      rest = std::move(spliced);
      if (!text.empty() && text[0] == '/') {
        const int root = rare::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return failed(errno);
        folder.enter(root);
        reached.assign(1, '/');
      }
      continue;
    }
    if (last && endsFolder) {
      // The folder is there: the open of a name ending in a slash fails.
      ::close(step);
      return failed(EISDIR);
    }
    if (!S_ISDIR(info.st_mode)) {
      ::close(step);
      return failed(ENOTDIR);
    }
    folder.enter(step);
    reached = here;
    advance();
  }
}

OpenedLog open_location(char* location, std::size_t size, std::size_t folderSize) {
  if (size >= PATH_MAX) return failed(ENAMETOOLONG);
  const std::string_view name(location + folderSize + 1, size - folderSize - 1);
  if (name.empty() || name.find('/') != std::string_view::npos || is_dots(name))
    return walk(location, size, folderSize);
  // The usual case: a folder whose every component is fixed in its own
  // folder and none a link, so that the whole path opens as the walk would
  // open it; what the open gives is then taken as the walk would take it.
  const std::size_t folderText = folderSize == 0 ? 1 : folderSize;
  const char kept = location[folderText];
  location[folderText] = '\0';
  Owned folder{};
  const bool fixed = fixed_path(location, folderText, Writers::RootAndRunningUser, folder) && S_ISDIR(folder.mode);
  location[folderText] = kept;
  if (!fixed) return walk(location, size, folderSize);
  const int fd = open_log_file(AT_FDCWD, location);
  if (fd >= 0) return take(fd, others_can_write(folder));
  if (errno != ELOOP) return failed(errno);
  return walk(location, size, folderSize);
}

}  // namespace

OpenedLog open_log_path(char* location, std::size_t size, std::size_t folderSize) {
  // The owner keeps rwx on a folder made here and rw on a file made here,
  // whatever the umask masks (a folder or log its owner cannot use would
  // fail this run or every later one); the other bits are as the umask
  // leaves them. The caller's umask is put back after.
  const mode_t callerMask = ::umask(0);
  const mode_t mask = callerMask & 077;
  ::umask(mask);
  OpenedLog opened = open_location(location, size, folderSize);
  if (mask != callerMask) ::umask(callerMask);
  return opened;
}

}  // namespace certificate_decoder
