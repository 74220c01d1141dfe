// SPDX-License-Identifier: Apache-2.0
// Policy files in the states that sshd refuses for its own principals
// files, and in the ones it takes. Files of other owners need root; the
// rows are skipped without it, or where the build folder itself lies
// below a folder that others can write.
#include "sshd/policy_file.h"
#include "tests/sshd/safe_chain.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sshd_principals {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr uid_t kOther = 4321;

void write_file(const fs::path& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ::close(fd);
}

class PolicyFile : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for files of root and of other owners";
    std::string pattern = std::string(WORK_DIR) + "/sshd-policy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    if (!safe_chain(root_)) GTEST_SKIP() << root_ << " lies below a folder that others can write";
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  fs::path folder() const { return root_ / "accounts"; }
  fs::path policy(const std::string& account = "deploy") const { return folder() / account; }

  // The outcome, with the reason from the policy's path on (or empty).
  std::pair<PolicyRead, std::string> read(const std::string& account = "deploy") {
    Reason why;
    const PolicyRead outcome = read_policy(folder().string(), account, policy_, why);
    std::string reason(why.text());
    const std::string prefix = "policy " + policy(account).string();
    EXPECT_EQ(reason.substr(0, prefix.size()), prefix);
    return {outcome, outcome == PolicyRead::refused ? reason.substr(prefix.size()) : ""};
  }
  std::vector<std::string_view> roles() const { return {policy_.roles.begin(), policy_.roles.end()}; }

  fs::path root_;
  Policy policy_;
};

TEST_F(PolicyFile, TakenStates) {
  write_file(policy(), "# who may log in as deploy\nweb-admins\nrelease # the job\n", 0644);
  EXPECT_EQ(read(), std::make_pair(PolicyRead::read, ""s));
  EXPECT_EQ(roles(), (std::vector<std::string_view>{"release", "web-admins"}));

  // Readable by a group, or by root only: no other user can change it.
  for (const mode_t mode : {0600U, 0640U, 0444U, 0400U}) {
    ::chmod(policy().c_str(), mode);
    EXPECT_EQ(read().first, PolicyRead::read) << std::oct << mode;
  }
  ASSERT_EQ(::chown(policy().c_str(), 0, kOther), 0);
  ::chmod(policy().c_str(), 0640);
  EXPECT_EQ(read().first, PolicyRead::read);

  // A link to a file of root's, in folders of root's, as sshd takes it.
  fs::create_directory(root_ / "shared");
  ::chmod((root_ / "shared").c_str(), 0755);
  write_file(root_ / "shared" / "admins", "ops\n", 0644);
  fs::create_symlink(root_ / "shared" / "admins", policy("ops"));
  EXPECT_EQ(read("ops"), std::make_pair(PolicyRead::read, ""s));
  EXPECT_EQ(roles(), std::vector<std::string_view>{"ops"});
}

TEST_F(PolicyFile, NoFileMeansTheAccountsNameOnly) {
  EXPECT_EQ(read("nopolicy"), std::make_pair(PolicyRead::no_file, ""s));
  // No folder either.
  fs::remove(folder());
  EXPECT_EQ(read("nopolicy"), std::make_pair(PolicyRead::no_file, ""s));
}

TEST_F(PolicyFile, RefusedStates) {
  const std::string home = (root_ / "home").string();
  const struct {
    const char* state;
    std::function<void(const fs::path&)> make;  // makes the policy at the path
    std::string reason;                        // what follows the policy's path
  } rows[] = {
      {"0666", [](const fs::path& p) { write_file(p, "root\n", 0666); },
       " is writable by group or others (mode 0666)"},
      {"0664", [](const fs::path& p) { write_file(p, "root\n", 0664); },
       " is writable by group or others (mode 0664)"},
      {"0602", [](const fs::path& p) { write_file(p, "root\n", 0602); },
       " is writable by group or others (mode 0602)"},
      {"another owner",
       [](const fs::path& p) {
         write_file(p, "root\n", 0644);
         ASSERT_EQ(::chown(p.c_str(), kOther, 0), 0);
       },
       " is owned by uid 4321, not root"},
      {"a link into a user's home",
       [&](const fs::path& p) {
         fs::create_directory(home);
         ::chmod(home.c_str(), 0755);
         ASSERT_EQ(::chown(home.c_str(), kOther, kOther), 0);
         write_file(home + "/policy", "root\n", 0644);
         fs::create_symlink(home + "/policy", p);
       },
       " (a link to " + home + "/policy): folder " + home + " is owned by uid 4321, not root"},
      {"a link to a file in a sticky 1777 folder",
       [&](const fs::path& p) {
         fs::create_directory(home);
         ::chmod(home.c_str(), 01777);
         write_file(home + "/policy", "root\n", 0644);
         fs::create_symlink(home + "/policy", p);
       },
       " (a link to " + home + "/policy): folder " + home + " is writable by group or others (mode 01777)"},
      {"a 0777 policy folder",
       [&](const fs::path& p) {
         write_file(p, "root\n", 0644);
         ::chmod(folder().c_str(), 0777);
       },
       ": folder " + folder().string() + " is writable by group or others (mode 0777)"},
      {"a group-writable folder above",
       [&](const fs::path& p) {
         write_file(p, "root\n", 0644);
         ::chmod(root_.c_str(), 0775);
       },
       ": folder " + root_.string() + " is writable by group or others (mode 0775)"},
      {"a NUL byte", [](const fs::path& p) { write_file(p, "alice\nro\0ot\n"s, 0644); }, ": NUL byte in line 2"},
      {"a long line", [](const fs::path& p) { write_file(p, std::string(3000, 'r') + "\n", 0644); },
       ": line 1 is longer than 2048 bytes"},
      {"a large file", [](const fs::path& p) { write_file(p, std::string(kMaxPolicyBytes + 1, '\n'), 0644); },
       " is larger than 65536 bytes"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, " is not a regular file"},
      // Refused before it is opened: reading it would wait for a writer.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, " is not a regular file"},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(root_ / "gone", p); },
       ": cannot resolve it: No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    row.make(policy());
    EXPECT_EQ(read(), std::make_pair(PolicyRead::refused, row.reason));
    // Back to a clean state for the next row.
    ::chmod(root_.c_str(), 0755);
    ::chmod(folder().c_str(), 0755);
    std::error_code ignored;
    fs::remove_all(policy(), ignored);
    fs::remove_all(home, ignored);
  }
}

TEST_F(PolicyFile, NoFileInAFolderOthersCanWrite) {
  // Another user could have removed the file, or be about to add one.
  ::chmod(folder().c_str(), 0777);
  EXPECT_EQ(read("nopolicy"), std::make_pair(PolicyRead::refused, ": folder " + folder().string() +
                                                                      " is writable by group or others (mode 0777)"));
  ::chmod(folder().c_str(), 0755);
  ASSERT_EQ(::chown(folder().c_str(), kOther, 0), 0);
  EXPECT_EQ(read("nopolicy"),
            std::make_pair(PolicyRead::refused, ": folder " + folder().string() + " is owned by uid 4321, not root"));
}

}  // namespace
}  // namespace sshd_principals
