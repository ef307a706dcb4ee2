// The main list's destinations: no two items write into one file, and no
// item writes over another item's source; names compared through the file
// system; a distinct name that does not fit the record leaves no name; a
// name the user gives one item that another item writes to is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "encoder/options.h"
#include "support/testsupport.h"
#include "ui/items/item_menus.h"
#include "ui/items/output_names.h"

namespace fs = std::filesystem;

namespace {

// An item of a title set (its IFO and one VOB) with the given output name.
std::unique_ptr<_VOB_INFO> Item(const std::string& ifo, const std::string& output) {
  auto item = std::make_unique<_VOB_INFO>();
  item->SourcePath = ifo;
  const std::string vob = fs::path(ifo).parent_path().string() + "/VTS_01_1.VOB";
  SetSourceFiles(&item->SourceSettings, {vob});
  EXPECT_EQ(opt_set_output_file(&item->EncOptions, output.c_str()), 0);
  return item;
}

std::string OutputOf(const _VOB_INFO* item) { return item->EncOptions.output_file; }

class OutputNames : public ::testing::Test {
 protected:
  std::string scratch = sylvo_test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string out = scratch + "/out";
  std::string ifo_a = scratch + "/a/VIDEO_TS/VTS_01_0.IFO";
  std::string ifo_b = scratch + "/b/VIDEO_TS/VTS_01_0.IFO";
  void SetUp() override { fs::create_directories(out); }
};

TEST_F(OutputNames, TheLaterOfTwoItemsWithOneDestinationGetsADistinctName) {
  struct Case {
    const char* what;
    std::vector<std::string> before;  // output names in list order
    std::vector<std::string> after;
    std::vector<int> changed;
  };
  const std::string o = out + "/";
  const Case cases[] = {
      {"already distinct", {o + "VTS_01_0.mpg", o + "VTS_01_0.avi"}, {o + "VTS_01_0.mpg", o + "VTS_01_0.avi"}, {}},
      {"two title sets named alike",
       {o + "VTS_01_0.mpg", o + "VTS_01_0.mpg"},
       {o + "VTS_01_0.mpg", o + "VTS_01_0_1.mpg"},
       {1}},
      {"three alike",
       {o + "VTS_01_0.mpg", o + "VTS_01_0.mpg", o + "VTS_01_0.mpg"},
       {o + "VTS_01_0.mpg", o + "VTS_01_0_1.mpg", o + "VTS_01_0_2.mpg"},
       {1, 2}},
      // The first free name may be a later item's: that one moves on in turn.
      {"a later item holds the first free name",
       {o + "x.mpg", o + "x.mpg", o + "x_1.mpg"},
       {o + "x.mpg", o + "x_1.mpg", o + "x_1_1.mpg"},
       {1, 2}},
      {"another spelling of one file",
       {o + "x.mpg", out + "/../out/./x.mpg"},
       {o + "x.mpg", out + "/../out/./x_1.mpg"},
       {1}},
      {"an empty name is no destination", {"", ""}, {"", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<_VOB_INFO>> owned;
    std::vector<_VOB_INFO*> items;
    for (size_t i = 0; i < c.before.size(); ++i) {
      owned.push_back(Item(i % 2 ? ifo_b : ifo_a, c.before[i]));
      items.push_back(owned.back().get());
    }
    std::vector<std::string> refused;
    const std::vector<_VOB_INFO*> changed = KeepOutputNamesDistinct(items, &refused);
    EXPECT_TRUE(refused.empty());
    ASSERT_EQ(changed.size(), c.changed.size());
    for (size_t i = 0; i < c.changed.size(); ++i) EXPECT_EQ(changed[i], items[c.changed[i]]);
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(OutputOf(items[i]), c.after[i]) << i;
  }
}

TEST_F(OutputNames, NamesAreComparedThroughTheFileSystem) {
  // A folder reached through a link, and an existing file under two names.
  fs::create_directory_symlink(out, scratch + "/alias");
  ASSERT_TRUE(sylvo_test::write_file(out + "/old.mpg", "x", 1));
  fs::create_hard_link(out + "/old.mpg", out + "/hard.mpg");
  auto a = Item(ifo_a, out + "/x.mpg");
  auto b = Item(ifo_b, scratch + "/alias/x.mpg");
  auto c = Item(ifo_a, out + "/old.mpg");
  auto d = Item(ifo_b, out + "/hard.mpg");
  const std::vector<_VOB_INFO*> items = {a.get(), b.get(), c.get(), d.get()};
  KeepOutputNamesDistinct(items);
  EXPECT_EQ(OutputOf(a.get()), out + "/x.mpg");
  EXPECT_EQ(OutputOf(b.get()), scratch + "/alias/x_1.mpg");
  EXPECT_EQ(OutputOf(c.get()), out + "/old.mpg");
  EXPECT_EQ(OutputOf(d.get()), out + "/hard_1.mpg");
}

TEST_F(OutputNames, NoItemWritesOverAnotherItemsSource) {
  // The second item's output is the first item's VOB (and a later item's
  // output the IFO of one after it).
  const std::string vob_a = scratch + "/a/VIDEO_TS/VTS_01_1.VOB";
  auto a = Item(ifo_a, out + "/a.mpg");
  auto b = Item(ifo_b, vob_a);
  auto c = Item(ifo_a, ifo_b);
  auto d = Item(ifo_b, out + "/d.mpg");
  const std::vector<_VOB_INFO*> items = {a.get(), b.get(), c.get(), d.get()};
  const std::vector<_VOB_INFO*> changed = KeepOutputNamesDistinct(items);
  EXPECT_EQ(changed, (std::vector<_VOB_INFO*>{b.get(), c.get()}));
  EXPECT_EQ(OutputOf(b.get()), scratch + "/a/VIDEO_TS/VTS_01_1_1.VOB");
  EXPECT_EQ(OutputOf(c.get()), scratch + "/b/VIDEO_TS/VTS_01_0_1.IFO");
}

TEST_F(OutputNames, ADistinctNameThatDoesNotFitLeavesTheItemWithoutAName) {
  // 1023 bytes: "_1" would make it 1025.
  const std::string name = "/" + std::string(1018, 'n') + ".mpg";
  ASSERT_EQ(name.size(), 1023u);
  auto a = Item(ifo_a, name);
  auto b = Item(ifo_b, name);
  std::vector<std::string> refused;
  const std::vector<_VOB_INFO*> changed = KeepOutputNamesDistinct({a.get(), b.get()}, &refused);
  EXPECT_EQ(changed, std::vector<_VOB_INFO*>{b.get()});
  EXPECT_EQ(OutputOf(a.get()), name);
  EXPECT_EQ(OutputOf(b.get()), "");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind(ifo_b + ": The output filename is too long!", 0), 0u) << refused[0];
}

TEST_F(OutputNames, ANameAnotherItemWritesToIsRefusedNamingThatItemAndNothingChanges) {
  auto a = Item(ifo_a, out + "/a.mpg");
  auto b = Item(ifo_b, out + "/b.mpg");
  fs::create_directory_symlink(out, scratch + "/link");
  const std::vector<_VOB_INFO*> items = {a.get(), b.get()};
  for (const std::string& name : {out + "/a.mpg", out + "/./a.mpg", scratch + "/link/a.mpg"}) {
    SCOPED_TRACE(name);
    std::string message;
    EXPECT_FALSE(SetItemOutputFile(b.get(), name, &message, items));
    EXPECT_EQ(message, "The output file \"" + name + "\" is already used by the item \"VTS_01_0.IFO\" (" + ifo_a +
                           "). Choose another name.");
    EXPECT_EQ(OutputOf(a.get()), out + "/a.mpg");
    EXPECT_EQ(OutputOf(b.get()), out + "/b.mpg");
  }
  // Its own name again, and a free one, are taken; the other item keeps its own.
  for (const std::string& name : {out + "/b.mpg", out + "/c.mpg"}) {
    std::string message;
    EXPECT_TRUE(SetItemOutputFile(b.get(), name, &message, items)) << message;
    EXPECT_EQ(OutputOf(b.get()), name);
    EXPECT_EQ(std::string(b->ConvertSettings.OutputName), name);
  }
  EXPECT_EQ(OutputOf(a.get()), out + "/a.mpg");
  EXPECT_TRUE(KeepOutputNamesDistinct(items).empty());
}

}  // namespace
