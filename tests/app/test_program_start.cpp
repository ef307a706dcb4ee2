// The real program on an X server (Xvfb): it starts, shows its main window
// and saves a screenshot of it, which must have the window's size and show
// more than a blank area; its first run stores only the skin it applied.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QSet>
#include <regex>
#include <string>

#include "support/testsupport.h"

namespace {

TEST(ProgramStart, MainWindowAppearsUnderXvfb) {
  ASSERT_EQ(sylvo_test::run_command("command -v Xvfb >/dev/null && command -v xauth >/dev/null"), 0)
      << "xvfb and xauth are installed by tools/bootstrap.sh";
  std::string dir = sylvo_test::scratch_dir("program_start");
  std::string shot = dir + "/main.png";
  // It is also the program's runtime folder, which must be private.
  ASSERT_EQ(sylvo_test::run_command("chmod 700 " + sylvo_test::shell_quote(dir)), 0);
  std::string program = std::string(SYLVO_BINARY_DIR) + "/sylvo-disc-studio";
  // A home of its own: a first run, with its settings file and output folder.
  std::string suppressions = std::string(SYLVO_SOURCE_DIR) + "/tests/app/lsan_system.supp";
  std::string command = "env -u QT_QPA_PLATFORM HOME=" + sylvo_test::shell_quote(dir) +
                        " LSAN_OPTIONS=suppressions=" + sylvo_test::shell_quote(suppressions) +
                        " XDG_RUNTIME_DIR=" + sylvo_test::shell_quote(dir) + " " + sylvo_test::on_own_x_server() +
                        sylvo_test::shell_quote(program) + " --screenshot " + sylvo_test::shell_quote(shot) + " 2>" +
                        sylvo_test::shell_quote(dir + "/err");
  int status = -1;
  std::string out = sylvo_test::capture_command(command, &status);
  ASSERT_EQ(status, 0) << out << sylvo_test::capture_command("cat " + sylvo_test::shell_quote(dir + "/err"));
  std::smatch size;
  ASSERT_TRUE(std::regex_search(out, size, std::regex(R"(window (\d+)x(\d+))"))) << out;

  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), std::stoi(size[1]));
  EXPECT_EQ(image.height(), std::stoi(size[2]));
  EXPECT_GE(image.width(), 560);
  EXPECT_GE(image.height(), 360);
  // Not blank: many colours (text, buttons, the list's picture), and the
  // most common colour covers far from all of it.
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) ++counts[image.pixel(x, y)];
  EXPECT_GE(counts.size(), 50);
  int most = 0;
  for (int n : counts) most = std::max(most, n);
  EXPECT_LT(most, (image.width() / 2) * (image.height() / 2) * 9 / 10);
  // The first run stores the skin it applied, but not the default output
  // folder: that is the user's choice to store.
  const std::string ini = dir + "/.config/TAVIWARE/SylvoDVDRipper.ini";
  EXPECT_EQ(sylvo_test::run_command("test -f " + sylvo_test::shell_quote(ini)), 0);
  EXPECT_EQ(sylvo_test::run_command("grep -q '^SkinName=' " + sylvo_test::shell_quote(ini)), 0);
  EXPECT_NE(sylvo_test::run_command("grep -q 'outputing_path' " + sylvo_test::shell_quote(ini)), 0)
      << sylvo_test::capture_command("cat " + sylvo_test::shell_quote(ini));
}

}  // namespace
