// The one way the program writes a file the user keeps (conversion outputs,
// handheld videos and thumbnails): the data goes into a hidden temporary
// file beside the target, locked while it is written, and takes the target's
// name only once it is whole on the disk; the folder is synced after the
// rename. Whatever stops the writer before that (a failure, a cancel, a
// kill) leaves the target as it was. Temporary files that killed writers
// left behind are removed before the next write to that target; those a
// live writer holds (locked) stay. Plain POSIX, no Qt.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace sylvo_files {

// The temporary file of one write to `target`.
//
// Its name is ".<name>.sylvo-XXXXXX.part" beside the target. When the file
// system refuses that name as too long (a target name near the limit), a
// shorter one is used: ".<start of name>~<hash of name>.sylvo-XXXXXX.part",
// which the stale-file clean-up of that target still recognises. Only names
// with the "sylvo-" mark before the six random letters are ever taken for
// leftovers: the user's own hidden ".<name>.backup.part" is not.
class SafeWrite {
 public:
  SafeWrite() = default;
  // Unlinks the temporary file unless it was committed, and closes it.
  ~SafeWrite() { Discard(); }
  SafeWrite(const SafeWrite&) = delete;
  SafeWrite& operator=(const SafeWrite&) = delete;

  // Makes the temporary file beside `target`: unique on disk, empty, locked
  // (flock) for as long as this object holds it, not inherited by programs
  // started meanwhile, with the permissions the umask gives a new file.
  // Returns 0 or the system's error number.
  int Create(const std::string& target);

  // The open temporary file (-1 before Create or after Commit/Discard).
  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  const std::string& Target() const { return target_; }

  // Gives the name of a free file in the target's folder to take instead of
  // one another writer took meanwhile; "" when there is none.
  using NextName = std::function<std::string()>;

  // Brings the data onto the disk, gives the file the target's name and
  // syncs the folder. With `replace` false an existing target is never
  // replaced (EEXIST), also when one appears meanwhile; with `next` given,
  // the file then takes the name it gives (again and again while those are
  // taken too), and Target() says which. The file is closed afterwards
  // whatever the result. Returns 0 once the file has the target's name, else
  // the system's error number, with the temporary file removed and the
  // target as it was. A failure after the rename (the folder's sync, the
  // close) leaves the new file in place: 0 is returned and LateError() says
  // what could not be done.
  int Commit(bool replace, const NextName& next = {});

  // After a Commit that returned 0: the system's error number of syncing
  // the folder or closing the file after the rename, else 0.
  int LateError() const { return late_error_; }
  // What LateError() stands for, as the user is told it after "... was
  // written, but": "its folder could not be synced: <reason>" or "closing it
  // failed: <reason>"; "" when nothing failed.
  std::string LateErrorText() const;

  // From here on a Commit without `replace` that finds the target taken
  // (EEXIST) keeps the temporary file, open and locked, instead of removing
  // it: the caller may commit it again, replacing or under another name.
  void KeepWhenTargetTaken() { keep_when_taken_ = true; }
  // The name the next Commit gives the file (beside the first target, in
  // the same folder: the temporary file is renamed, never copied).
  void Retarget(const std::string& target) { target_ = target; }

  // Closes and removes the temporary file (errno is kept).
  void Discard();

 private:
  std::string target_;
  std::string name_;
  int fd_ = -1;
  int late_error_ = 0;
  bool late_at_close_ = false;
  bool keep_when_taken_ = false;
};

// Test seam: while `error` is not 0, every Commit reports it as the failure
// after the rename (the folder that could not be synced).
void FailAfterRenameForTests(int error);

// Removes the temporary files that writers to `target` killed before they
// finished left beside it: every file of the name forms above whose lock can
// be taken. Files a live writer holds stay. Returns how many were removed.
int32_t RemoveStaleTemporaries(const std::string& target);

// A short text that tells names apart (8 hex digits of a hash of `name`),
// for names the program makes from another one.
std::string NameHash(const std::string& name);

// Whether `target`'s name is longer than its folder's file system takes
// (ENAMETOOLONG, else 0), asked before anything is written.
int CheckNameLength(const std::string& target);

// True when both names are the same file: by device and inode when both
// exist (links followed), else by their names with the links of their
// existing parts resolved (an output not yet written is still refused when
// it names an input). An empty name is no file.
bool SameFileNode(const std::string& a, const std::string& b);

// The file on disk that holds `path` when the path goes on inside it (a disc
// image: "/d/disc.iso/VIDEO_TS/VTS_01_0.IFO" gives "/d/disc.iso"); "" when
// the path is an ordinary name of the file system.
std::string EnclosingFile(const std::string& path);

// The folder part of a path ("." for a bare name, "/" at the root) and the
// name after its last '/'.
std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);

}  // namespace sylvo_files
