// Writing through a hidden, locked temporary file: names up to the file
// system's limit, leftovers of killed writers removed while those of live
// ones stay, the umask's permissions, an existing target replaced only when
// allowed, and the file that holds a path inside a disc image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/safe_write.h"
#include "support/testsupport.h"

using namespace sylvo_test;
using sylvo_files::BaseOf;
using sylvo_files::SafeWrite;

namespace {

std::string Content(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

bool WriteText(const SafeWrite& part, const std::string& text) {
  return write(part.Fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The hidden temporary files of a folder.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : folder_names(folder))
    if (name[0] == '.' && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) found.push_back(name);
  return found;
}

// A writer killed part way: a child makes the temporary file, writes to it
// and ends without any clean-up, as SIGKILL would end it.
void LeaveKilledWrite(const std::string& target) {
  const pid_t pid = fork();
  if (pid == 0) {
    SafeWrite part;
    const int error = part.Create(target);
    _exit(error == 0 && WriteText(part, "partial") ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << target.size();
}

TEST(SafeWrite, NamesUpToTheFileSystemsLimitAreWrittenAndTheirLeftoversFound) {
  const std::string folder = scratch_dir("safe_write_lengths");
  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  ASSERT_GE(name_max, 255);
  for (const size_t length :
       {size_t{1}, size_t{200}, size_t{240}, size_t{242}, size_t{243}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 1, 'n') + "a";
    const std::string target = folder + "/" + name;
    // Another target whose name begins alike: its leftovers are its own.
    const std::string sibling = folder + "/" + std::string(length - 1, 'n') + "b";
    LeaveKilledWrite(target);
    LeaveKilledWrite(sibling);
    const std::vector<std::string> left = Temporaries(folder);
    ASSERT_EQ(left.size(), 2u);
    for (const std::string& t : left) EXPECT_LE(t.size(), 255u) << t;

    EXPECT_EQ(sylvo_files::RemoveStaleTemporaries(target), 1);
    ASSERT_EQ(Temporaries(folder).size(), 1u);
    SafeWrite part;
    ASSERT_EQ(part.Create(target), 0);
    ASSERT_TRUE(WriteText(part, "whole"));
    ASSERT_EQ(part.Commit(false), 0);
    EXPECT_EQ(Content(target), "whole");
    EXPECT_EQ(sylvo_files::RemoveStaleTemporaries(sibling), 1);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{name});
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
}

TEST(SafeWrite, AFileALiveWriterHoldsStaysAndLookAlikesAreNotTouched) {
  const std::string folder = scratch_dir("safe_write_live");
  const std::string target = folder + "/v.mp4";
  // The user's own hidden files of the temporary files' shape, and names
  // that only come near the program's mark.
  const std::vector<std::string> look_alikes = {".v.mp4.part",
                                                ".v.mp4.TOOLONG.part",
                                                ".w.mp4.sylvo-ABCDEF.part",
                                                "v.mp4.ABCDEF.part",
                                                ".v.mp4~00000000.ABCDEF.part",
                                                ".v.mp4.backup.part",
                                                ".v.mp4.draft1.part",
                                                ".v.mp4.old-v2.part",
                                                ".v.mp4.ABCDEF.part",
                                                ".v.mp4.sylvo-AB.part",
                                                ".v.mp4.sylvo-ABC-EF.part",
                                                ".v.mp4.Sylvo-ABCDEF.part",
                                                ".v.mp4.xsylvo-ABCDE.part"};
  for (const std::string& name : look_alikes) ASSERT_TRUE(write_file(folder + "/" + name, "x", 1));
  // And one a killed writer left: the only one to go.
  LeaveKilledWrite(target);
  SafeWrite live;
  ASSERT_EQ(live.Create(target), 0);
  EXPECT_EQ(BaseOf(live.Name()).rfind(".v.mp4.sylvo-", 0), 0u) << live.Name();
  ASSERT_TRUE(WriteText(live, "live"));
  EXPECT_EQ(sylvo_files::RemoveStaleTemporaries(target), 1);
  EXPECT_EQ(sylvo_files::RemoveStaleTemporaries(target), 0);
  EXPECT_EQ(Temporaries(folder).size(), look_alikes.size());  // the hidden look-alikes and the live file
  ASSERT_EQ(live.Commit(false), 0);
  EXPECT_EQ(Content(target), "live");
  EXPECT_EQ(folder_names(folder).size(), look_alikes.size() + 1);
  for (const std::string& name : look_alikes) EXPECT_EQ(Content(folder + "/" + name), "x") << name;
}

TEST(SafeWrite, TheFileGetsThePermissionsOfTheUmask) {
  const std::string folder = scratch_dir("safe_write_mode");
  const struct { mode_t mask, mode; } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
  const mode_t saved = umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    umask(c.mask);
    const std::string target = folder + "/m" + std::to_string(c.mask);
    SafeWrite part;
    ASSERT_EQ(part.Create(target), 0);
    ASSERT_EQ(part.Commit(false), 0);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  umask(saved);
}

TEST(SafeWrite, AnExistingTargetIsReplacedOnlyWhenAllowed) {
  const std::string folder = scratch_dir("safe_write_replace");
  const std::string target = folder + "/out.mpg";
  ASSERT_TRUE(write_file(target, "complete", 8));
  {
    SafeWrite part;
    ASSERT_EQ(part.Create(target), 0);
    ASSERT_TRUE(WriteText(part, "short"));
    EXPECT_EQ(part.Commit(false), EEXIST);
  }
  EXPECT_EQ(Content(target), "complete");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});
  {
    // Discarded (a failed or cancelled write): the target stays.
    SafeWrite part;
    ASSERT_EQ(part.Create(target), 0);
    ASSERT_TRUE(WriteText(part, "short"));
  }
  EXPECT_EQ(Content(target), "complete");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});
  SafeWrite part;
  ASSERT_EQ(part.Create(target), 0);
  ASSERT_TRUE(WriteText(part, "new"));
  EXPECT_EQ(part.Commit(true), 0);
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});
}

TEST(SafeWrite, ANameTakenMeanwhileGivesWayToTheNextFreeOne) {
  const std::string folder = scratch_dir("safe_write_next_name");
  const std::string target = folder + "/M4V00001.MP4";
  SafeWrite part;
  ASSERT_EQ(part.Create(target), 0);
  ASSERT_TRUE(WriteText(part, "mine"));
  // Another writer takes the name, and the next one too, while this one writes.
  ASSERT_TRUE(write_file(target, "theirs", 6));
  ASSERT_TRUE(write_file(folder + "/M4V00002.MP4", "third", 5));
  std::vector<std::string> offered;
  int number = 1;
  const SafeWrite::NextName next = [&] {
    const std::string name = folder + "/M4V0000" + std::to_string(++number) + ".MP4";
    offered.push_back(BaseOf(name));
    return name;
  };
  ASSERT_EQ(part.Commit(false, next), 0);
  EXPECT_EQ(part.Target(), folder + "/M4V00003.MP4");
  EXPECT_EQ(offered, (std::vector<std::string>{"M4V00002.MP4", "M4V00003.MP4"}));
  EXPECT_EQ(Content(folder + "/M4V00001.MP4"), "theirs");
  EXPECT_EQ(Content(folder + "/M4V00002.MP4"), "third");
  EXPECT_EQ(Content(folder + "/M4V00003.MP4"), "mine");
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"M4V00001.MP4", "M4V00002.MP4", "M4V00003.MP4"}));

  // No free name left: the taken one stays and nothing is left behind.
  SafeWrite last;
  ASSERT_EQ(last.Create(target), 0);
  ASSERT_TRUE(WriteText(last, "last"));
  EXPECT_EQ(last.Commit(false, [] { return std::string(); }), EEXIST);
  EXPECT_EQ(Content(target), "theirs");
  EXPECT_EQ(folder_names(folder).size(), 3u);
}

TEST(SafeWrite, AFailureAfterTheRenameLeavesTheNewFileInPlaceAndSaysWhatFailed) {
  const std::string folder = scratch_dir("safe_write_late_failure");
  const std::string target = folder + "/out.mpg";
  ASSERT_TRUE(write_file(target, "old", 3));
  struct Reset {
    ~Reset() { sylvo_files::FailAfterRenameForTests(0); }
  } reset;
  for (const int error : {EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    sylvo_files::FailAfterRenameForTests(error);
    SafeWrite part;
    ASSERT_EQ(part.Create(target), 0);
    ASSERT_TRUE(WriteText(part, "new " + std::to_string(error)));
    EXPECT_EQ(part.Commit(true), 0);
    EXPECT_EQ(part.LateError(), error);
    EXPECT_EQ(part.LateErrorText(), std::string("its folder could not be synced: ") + std::strerror(error));
    EXPECT_EQ(Content(target), "new " + std::to_string(error));
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});
  }
  sylvo_files::FailAfterRenameForTests(0);
  SafeWrite part;
  ASSERT_EQ(part.Create(target), 0);
  EXPECT_EQ(part.Commit(true), 0);
  EXPECT_EQ(part.LateError(), 0);
  EXPECT_EQ(part.LateErrorText(), "");
}

TEST(SafeWrite, ANameLongerThanTheFileSystemTakesIsToldBeforeWriting) {
  const std::string folder = scratch_dir("safe_write_too_long");
  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 0);
  EXPECT_EQ(sylvo_files::CheckNameLength(folder + "/" + std::string(static_cast<size_t>(name_max), 'x')), 0);
  EXPECT_EQ(sylvo_files::CheckNameLength(folder + "/" + std::string(static_cast<size_t>(name_max) + 1, 'x')),
            ENAMETOOLONG);
}

TEST(SafeWrite, ThePathsInsideAnImageFileAreHeldByIt) {
  const std::string folder = scratch_dir("safe_write_enclosing");
  const std::string image = folder + "/disc.iso";
  ASSERT_TRUE(write_file(image, "image", 5));
  ASSERT_EQ(symlink(image.c_str(), (folder + "/link.iso").c_str()), 0);
  const struct {
    std::string path, holder;
  } cases[] = {
      {image + "/VIDEO_TS/VTS_01_0.IFO", image},
      {image + "/VIDEO_TS/", image},
      {folder + "/link.iso/VIDEO_TS/VTS_01_1.VOB", folder + "/link.iso"},
      {image, ""},
      {folder + "/missing/VIDEO_TS/VTS_01_0.IFO", ""},
      {folder, ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sylvo_files::EnclosingFile(c.path), c.holder) << c.path;
  EXPECT_TRUE(sylvo_files::SameFileNode(folder + "/link.iso", image));
  EXPECT_FALSE(sylvo_files::SameFileNode(folder, image));
}

// One file under two names: by device and inode when both exist, else by
// the names once the links of their existing parts are resolved (an output
// not yet written that names an input's place is still the same file).
TEST(SafeWrite, SameFileByNodeOrByResolvedName) {
  const std::string folder = scratch_dir("safe_write_same_file");
  const std::string file = folder + "/a.vob";
  ASSERT_TRUE(write_file(file, "video", 5));
  ASSERT_TRUE(write_file(folder + "/copy.vob", "video", 5));
  ASSERT_EQ(link(file.c_str(), (folder + "/hard.vob").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (folder + "/soft.vob").c_str()), 0);
  ASSERT_EQ(symlink(folder.c_str(), (folder + "/here").c_str()), 0);
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {file, file, true},
      {file, folder + "/hard.vob", true},                       // another name of the node
      {folder + "/soft.vob", file, true},                       // a link to it
      {folder + "/here/a.vob", file, true},                     // through a linked folder
      {file, folder + "/copy.vob", false},                      // equal bytes, another file
      {folder, file, false},                                    //
      {folder + "/new.mpg", folder + "/here/./new.mpg", true},  // neither exists yet
      {folder + "/new.mpg", folder + "/new.avi", false},
      {file, "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sylvo_files::SameFileNode(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(sylvo_files::SameFileNode(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

}  // namespace
