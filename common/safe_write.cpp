// Writing a file through a hidden, locked temporary name beside it.
#include "common/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace sylvo_files {

namespace {

constexpr char kSuffix[] = ".part";
constexpr size_t kSuffixSize = sizeof kSuffix - 1;
// Written before the random letters of every temporary name: the clean-up
// takes only names that carry it, so a user's own hidden ".<name>.x.part"
// (a backup, a draft) is never taken for a leftover.
constexpr char kMarker[] = "sylvo-";
constexpr size_t kMarkerSize = sizeof kMarker - 1;
constexpr size_t kUnique = 6;     // the XXXXXX of the name
constexpr size_t kHashSize = 8;   // hex digits of the short form's hash
constexpr size_t kNameMax = 255;  // when the file system does not say
// Names offered in turn before a write that finds each taken gives up.
constexpr int kNextNameTries = 1000;

size_t NameMax(const std::string& folder) {
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : kNameMax;
}

// FNV-1a of the whole name: tells the short forms of two long names that
// begin alike apart.
std::string HashText(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char text[kHashSize + 1];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// The first `bytes` bytes of name, shortened so that no UTF-8 character is
// cut in two (a file system that checks names would refuse the rest).
std::string Start(const std::string& name, size_t bytes) {
  if (bytes >= name.size()) return name;
  while (bytes > 0 && (static_cast<unsigned char>(name[bytes]) & 0xC0) == 0x80) --bytes;
  return name.substr(0, bytes);
}

// The stem of a temporary file's name, before ".sylvo-XXXXXX.part": the target's
// name, or its start with '~' and the hash.
std::string ShortStem(const std::string& base, size_t start_bytes) {
  return Start(base, start_bytes) + "~" + HashText(base);
}

// The letters mkostemps puts in place of the X's.
bool IsUniqueLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// True when `entry` (a name in the target's folder) is a temporary file of
// writes to the target named `base`, in either form: the program's marker
// and six random letters after the stem.
bool IsTemporaryOf(const std::string& entry, const std::string& base) {
  constexpr size_t kTail = 1 + kMarkerSize + kUnique + kSuffixSize;  // ".sylvo-XXXXXX.part"
  if (entry.size() < 1 + 1 + kTail || entry[0] != '.' ||
      entry.compare(entry.size() - kSuffixSize, kSuffixSize, kSuffix) != 0)
    return false;
  const size_t point = entry.size() - kTail;
  if (point < 1 || entry[point] != '.' || entry.compare(point + 1, kMarkerSize, kMarker) != 0) return false;
  for (size_t i = point + 1 + kMarkerSize; i < point + 1 + kMarkerSize + kUnique; ++i)
    if (!IsUniqueLetter(entry[i])) return false;
  const std::string stem = entry.substr(1, point - 1);
  if (stem == base) return true;
  const size_t tilde = stem.size() >= kHashSize + 1 ? stem.size() - kHashSize - 1 : std::string::npos;
  if (tilde == std::string::npos || stem[tilde] != '~') return false;
  return stem.compare(tilde + 1, kHashSize, HashText(base)) == 0 && base.compare(0, tilde, stem, 0, tilde) == 0 &&
         tilde < base.size();
}

// The process's file creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t CurrentUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (f == nullptr) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// True while name still names the file open as fd.
bool NamesOpenFile(const std::string& name, int fd) {
  struct stat by_name {
  }, by_fd{};
  return stat(name.c_str(), &by_name) == 0 && fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

// Makes, opens and locks a file of the pattern (whose XXXXXX comes just
// before the suffix). Returns the descriptor or -errno.
int CreateLocked(const std::string& pattern, std::string* name) {
  for (int tries = 0; tries < 100; ++tries) {
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    const int fd = mkostemps(text.data(), static_cast<int>(kSuffixSize), O_CLOEXEC);
    if (fd < 0) return -errno;
    // Locked before anything is written. Another writer's clean-up may have
    // taken the new file for a leftover in the moment before: then the name
    // is gone (or its lock taken) and a new one is made. (A file system
    // without locks gets its file written unlocked.)
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
      close(fd);
      continue;
    }
    if (!NamesOpenFile(text.data(), fd)) {
      close(fd);
      continue;
    }
    *name = text.data();
    return fd;
  }
  return -EEXIST;
}

// Moves the finished file into place; without `replace` an existing target
// is never overwritten, also when one appears meanwhile.
int MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  if (replace) return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the no-replace flag: check, then rename.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The rename is on the disk only once its folder is (a stick pulled right
// after the copy would otherwise lose the name). File systems that cannot
// sync a folder say EINVAL.
int SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 0 : errno;
  const int error = fsync(fd) != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
  close(fd);
  return error;
}

// The tests' stand-in for a folder that cannot be synced after the rename.
std::atomic<int> g_after_rename_failure{0};

// The name with every link in its existing part resolved.
std::filesystem::path ResolvedName(const std::string& name) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
  return ec ? std::filesystem::path(name).lexically_normal() : resolved;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int SafeWrite::Create(const std::string& target) {
  Discard();
  target_ = target;
  const std::string folder = FolderOf(target), base = BaseOf(target);
  const std::string unique = std::string(".") + kMarker + "XXXXXX" + kSuffix;
  int fd = CreateLocked(folder + "/." + base + unique, &name_);
  if (fd == -ENAMETOOLONG) {
    // The name is near the file system's limit: a shorter form, shortened
    // further while the file system still refuses it.
    const size_t fixed = 1 + 1 + kHashSize + 1 + kMarkerSize + kUnique + kSuffixSize;
    const size_t limit = NameMax(folder);
    size_t start = limit > fixed ? std::min(base.size(), limit - fixed) : 0;
    for (;;) {
      fd = CreateLocked(folder + "/." + ShortStem(base, start) + unique, &name_);
      if (fd != -ENAMETOOLONG || start == 0) break;
      start /= 2;
    }
  }
  if (fd < 0) {
    name_.clear();
    return -fd;
  }
  fd_ = fd;
  // Made private by mkostemps; the finished file gets the usual permissions.
  fchmod(fd_, 0666 & ~CurrentUmask());
  return 0;
}

int SafeWrite::Commit(bool replace, const NextName& next) {
  late_error_ = 0;
  late_at_close_ = false;
  if (fd_ < 0 || name_.empty()) return EBADF;
  // On disk before it takes the target's name: a failure of the last
  // write-back (full disk, quota) is seen here, not after the rename.
  if (fsync(fd_) != 0 && errno != EINVAL) {
    const int error = errno;
    Discard();
    return error;
  }
  // Renamed while still locked, so no other writer's clean-up takes it. A
  // name another writer took meanwhile gives way to the next free one.
  for (int tries = 0;; ++tries) {
    const int error = MoveIntoPlace(name_, target_, replace);
    if (error == 0) break;
    std::string other;
    if (error == EEXIST && !replace && next && tries < kNextNameTries) other = next();
    // A name offered again would be refused again; another folder is not
    // beside the file.
    if (other.empty() || other == target_ || FolderOf(other) != FolderOf(target_)) {
      // Kept for the caller to commit again when it asked for that.
      if (!(error == EEXIST && !replace && keep_when_taken_)) Discard();
      return error;
    }
    target_ = other;
  }
  // From here on the new file is in place, whatever fails: the failures are
  // told apart from a write that did not happen.
  name_.clear();
  const int folder_error = SyncFolder(FolderOf(target_));
  const int fd = fd_;
  fd_ = -1;
  // NFS and FAT may report a late write error only here.
  const int close_error = close(fd) != 0 && errno != EINTR ? errno : 0;
  const int injected = g_after_rename_failure.load();
  late_error_ = injected != 0 ? injected : folder_error != 0 ? folder_error : close_error;
  late_at_close_ = injected == 0 && folder_error == 0 && close_error != 0;
  return 0;
}

void FailAfterRenameForTests(int error) { g_after_rename_failure.store(error); }

std::string SafeWrite::LateErrorText() const {
  if (late_error_ == 0) return "";
  return std::string(late_at_close_ ? "closing it failed: " : "its folder could not be synced: ") +
         std::strerror(late_error_);
}

void SafeWrite::Discard() {
  const int saved = errno;
  // Unlinked while still locked, so no other writer takes it meanwhile.
  if (!name_.empty() && fd_ >= 0) unlink(name_.c_str());
  name_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  errno = saved;
}

int32_t RemoveStaleTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target), base = BaseOf(target);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int32_t removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryOf(name, base)) continue;
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A live writer holds its lock; only a file nobody holds (and that still
    // has this name) is a leftover.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesOpenFile(path, fd) &&
        unlink(path.c_str()) == 0)
      ++removed;
    close(fd);
  }
  closedir(dir);
  return removed;
}

std::string NameHash(const std::string& name) { return HashText(name); }

int CheckNameLength(const std::string& target) {
  return BaseOf(target).size() > NameMax(FolderOf(target)) ? ENAMETOOLONG : 0;
}

bool SameFileNode(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return ResolvedName(a) == ResolvedName(b);
}

std::string EnclosingFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) == 0) return "";
  // The nearest part of the path that exists: a file there, short of the
  // whole path, holds the rest.
  std::string at = path;
  while (!at.empty() && at.back() == '/') at.pop_back();
  for (;;) {
    const size_t slash = at.rfind('/');
    if (slash == std::string::npos || slash == 0) return "";
    at.resize(slash);
    while (!at.empty() && at.back() == '/') at.pop_back();
    if (at.empty()) return "";
    if (stat(at.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? at : "";
  }
}

}  // namespace sylvo_files
