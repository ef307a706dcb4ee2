// The test material of this build tree against the committed checksums in
// tests/media/MANIFEST.txt: the material must come out byte-identical on any
// machine and any core count.  Runs after the other test programs (see
// tests/CMakeLists.txt), so that the material they make on first use is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// "sha256  path" lines (lines starting with '#' are comments) as path -> sum.
std::map<std::string, std::string> ParseSums(const std::string& text) {
  std::map<std::string, std::string> sums;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t gap = line.find("  ");
    if (gap == std::string::npos) {
      ADD_FAILURE() << "unreadable checksum line: " << line;
      continue;
    }
    sums[line.substr(gap + 2)] = line.substr(0, gap);
  }
  return sums;
}

bool UnderMedia(const std::string& path) { return path.rfind("media/", 0) == 0; }

}  // namespace

TEST(Manifest, MaterialMatchesTheCommittedChecksums) {
  const std::vector<uint8_t> committed = read_file(std::string(SYLVO_SOURCE_DIR) + "/tests/media/MANIFEST.txt");
  ASSERT_FALSE(committed.empty()) << "tests/media/MANIFEST.txt is missing";
  const auto expected = ParseSums(std::string(committed.begin(), committed.end()));

  int status = 0;
  const std::string listing = capture_command(shell_quote(std::string(SYLVO_SOURCE_DIR) + "/tools/media_manifest.sh") +
                                                  " --list " + shell_quote(SYLVO_BINARY_DIR),
                                              &status);
  ASSERT_EQ(status, 0) << "tools/media_manifest.sh --list failed";
  const auto actual = ParseSums(listing);

  // Material of media/ is made whole before any test; material of cache/ only
  // by the test programs that ran, so a listed cache file may be absent.
  std::string differ, missing, unlisted, not_made;
  for (const auto& [path, sum] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) (UnderMedia(path) ? missing : not_made) += "\n  " + path;
    else if (found->second != sum) differ += "\n  " + path + " (" + found->second + ", listed " + sum + ")";
  }
  for (const auto& [path, sum] : actual)
    if (!expected.count(path)) unlisted += "\n  " + path;

  if (!not_made.empty()) std::printf("Listed material this run did not make:%s\n", not_made.c_str());
  EXPECT_TRUE(differ.empty()) << "material differs from tests/media/MANIFEST.txt:" << differ;
  EXPECT_TRUE(missing.empty()) << "listed material missing from the media folder:" << missing;
  // New material needs its checksum listed (tools/media_manifest.sh BUILD_DIR
  // rewrites the list); a leftover of a recipe no longer used can be deleted.
  EXPECT_TRUE(unlisted.empty()) << "material not in tests/media/MANIFEST.txt:" << unlisted;
}
