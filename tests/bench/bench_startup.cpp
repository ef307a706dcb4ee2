// Start-up of the program to its first shown main window (the real program on
// an X server when xvfb-run is there, else on the offscreen platform), and
// the time to read the NTSC test title set into a source item.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/settings_records.h"
#include "encoder/profiles.h"
#include "host/hooks.h"
#include "support/testsupport.h"
#include "ui/items/item_maker.h"

using namespace sylvo_test;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BenchStartup() {
  const bool xvfb = run_command("command -v xvfb-run >/dev/null 2>&1") == 0;
  const std::string dir = scratch_dir("bench_startup");
  run_command("chmod 700 " + shell_quote(dir));
  const std::string program = std::string(SYLVO_BINARY_DIR) + "/sylvo-disc-studio";
  const std::string env = std::string(xvfb ? "env -u QT_QPA_PLATFORM" : "env QT_QPA_PLATFORM=offscreen") +
                          " HOME=" + shell_quote(dir) + " XDG_RUNTIME_DIR=" + shell_quote(dir) +
                          (xvfb ? " xvfb-run -a -s '-screen 0 1280x1024x24' " : " ");
  std::vector<double> in_program, whole_run;
  for (int run = 0; run < 5; ++run) {
    int status = -1;
    auto start = Clock::now();
    std::string out = capture_command(env + shell_quote(program) + " --startup-time 2>/dev/null", &status);
    whole_run.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::smatch ms;
    if (status != 0 || !std::regex_search(out, ms, std::regex(R"(startup_ms (\d+))"))) {
      std::printf("startup: the program did not report (status %d)\n", status);
      return;
    }
    in_program.push_back(std::stod(ms[1]));
  }
  std::printf(
      "startup to first shown main window (%s, first run then warm): median %.0f ms in the program, "
      "%.0f ms for the whole run with exit%s\n",
      xvfb ? "Xvfb" : "offscreen", Median(in_program), Median(whole_run), xvfb ? " and the X server's start" : "");
}

void BenchOpenTitleSet() {
  EngineSetHost(nullptr);
  SetDiscMountProvider([] { return std::vector<DiscMount>{}; });
  opt_set_output_folder(scratch_dir("bench_open").c_str());
  _SOURCE_SETTINGS source;
  _CONVERT_SETTINGS convert;
  InitSourceSettings(&source);
  InitConvertSettings(&convert);
  InitConvertSettingsExtras(&convert);
  const std::string ifo = media_path("ntsc/VIDEO_TS/VTS_01_0.IFO");
  std::vector<double> times;
  for (int run = 0; run < 10; ++run) {
    auto start = Clock::now();
    std::unique_ptr<_VOB_INFO> item = MakeSourceItem(ifo, true, &source, convert, nullptr);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!item) {
      std::printf("open title set: failed\n");
      return;
    }
  }
  std::printf(
      "open the NTSC test title set into an item (IFO, VOB list, decode check, profile): "
      "median %.2f ms, min %.2f ms over %zu runs\n",
      Median(times), *std::min_element(times.begin(), times.end()), times.size());
}

}  // namespace

int main() {
  BenchStartup();
  BenchOpenTitleSet();
  return 0;
}
