// Start-up of the program to its first shown main window as the user waits:
// the real program is started with fork and exec and timed from just before
// the fork to the moment it says its window is shown ("startup_ms" on its
// output), so loading its libraries before main counts too. It runs on a
// running X server (Xvfb, started once beforehand, as a desktop has its
// server already) and on the offscreen platform. Beside it: the program's
// own figure from main, and the time to read the NTSC test title set into a
// source item.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/settings_records.h"
#include "encoder/profiles.h"
#include "host/hooks.h"
#include "support/testsupport.h"
#include "ui/items/item_maker.h"

extern char** environ;

using namespace sylvo_test;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This process's environment with `set` ("NAME=value") put in and the names
// in `unset` taken out.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set, const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  auto named = [](const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
  };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string& name : unset) drop = drop || named(entry, name);
    for (const std::string& s : set) drop = drop || named(entry, s.substr(0, s.find('=')));
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A child started by fork and exec with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  Clock::time_point started;  // just before the fork
};

Child Spawn(std::vector<std::string> args, std::vector<std::string> env, int keep_fd = -1) {
  // Everything the child needs is ready before the clock starts, so the
  // timed part is the fork, the exec and what the program does.
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const Clock::time_point started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return {};
  }
  return {pid, pipe_fds[0], started};
}

// Reads the child's output until a whole line matching `line` has come, at
// most `limit` long; the time it came and the line, or nothing.
std::optional<std::pair<Clock::time_point, std::string>> AwaitLine(int fd, const std::regex& line,
                                                                   std::chrono::seconds limit) {
  std::string text;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[512];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    const auto when = Clock::now();
    if (got <= 0) return std::nullopt;
    text.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      const std::string one = text.substr(0, end);
      if (std::regex_search(one, line)) return std::make_pair(when, one);
    }
  }
}

int Reap(Child& child, bool kill_it) {
  if (child.out >= 0) ::close(child.out);
  child.out = -1;
  if (child.pid <= 0) return -1;
  if (kill_it) ::kill(child.pid, SIGTERM);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  child.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An X server of its own on a free display, ready when its number is known.
struct XServer {
  Child child;
  std::string display;
};

std::optional<XServer> StartXvfb() {
  if (run_command("command -v Xvfb >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string xvfb = capture_command("command -v Xvfb");
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  XServer server;
  server.child = Spawn({xvfb.substr(0, xvfb.find('\n')), "-displayfd", std::to_string(ready[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp"},
                       ChildEnvironment({}, {}), ready[1]);
  ::close(ready[1]);
  const auto number = AwaitLine(ready[0], std::regex(R"(^\d+$)"), std::chrono::seconds(30));
  ::close(ready[0]);
  if (!number) {
    Reap(server.child, true);
    return std::nullopt;
  }
  server.display = ":" + number->second;
  return server;
}

struct Figures {
  std::vector<double> from_exec, from_main;
};

// One start of the program up to its shown window; false when it did not
// report.
bool StartOnce(const std::string& program, const std::vector<std::string>& env, Figures* figures) {
  static const std::regex shown(R"(startup_ms (\d+))");
  Child child = Spawn({program, "--startup-time"}, env);
  if (child.pid <= 0) return false;
  const auto line = AwaitLine(child.out, shown, std::chrono::seconds(60));
  const Clock::time_point started = child.started;
  // How it ends afterwards (a sanitizer's leak report in a debug tree) does
  // not change when the window came.
  Reap(child, !line);
  if (!line) return false;
  std::smatch ms;
  std::regex_search(line->second, ms, shown);
  figures->from_exec.push_back(Ms(line->first - started));
  figures->from_main.push_back(std::stod(ms[1]));
  return true;
}

void PrintFigures(const char* platform, const Figures& f) {
  auto [exec_min, exec_max] = std::minmax_element(f.from_exec.begin() + 1, f.from_exec.end());
  auto [main_min, main_max] = std::minmax_element(f.from_main.begin() + 1, f.from_main.end());
  const std::vector<double> warm_exec(f.from_exec.begin() + 1, f.from_exec.end());
  const std::vector<double> warm_main(f.from_main.begin() + 1, f.from_main.end());
  std::printf(
      "startup to first shown main window (%s, %zu warm runs): from exec (as the user waits) median %.0f ms "
      "(%.0f..%.0f), from main %.0f ms (%.0f..%.0f), so %.0f ms before main; first run %.0f ms from exec, "
      "%.0f ms from main\n",
      platform, warm_exec.size(), Median(warm_exec), *exec_min, *exec_max, Median(warm_main), *main_min, *main_max,
      Median(warm_exec) - Median(warm_main), f.from_exec[0], f.from_main[0]);
}

void BenchStartup() {
  constexpr int kRuns = 11;  // the first, then warm ones
  const std::string program = std::string(SYLVO_BINARY_DIR) + "/sylvo-disc-studio";
  // A home of its own per platform: its first run is a first start, without
  // a settings file, and the others find the one it wrote.
  auto home = [](const std::string& name) {
    const std::string dir = scratch_dir("bench_startup_" + name);
    run_command("chmod 700 " + shell_quote(dir));
    return std::vector<std::string>{"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir};
  };

  std::optional<XServer> x = StartXvfb();
  if (!x) std::printf("startup: no Xvfb, only the offscreen platform is timed\n");
  struct Platform {
    const char* name;
    std::vector<std::string> env;
  };
  std::vector<Platform> platforms;
  if (x) {
    std::vector<std::string> set = home("xvfb");
    set.push_back("DISPLAY=" + x->display);
    platforms.push_back({"Xvfb", ChildEnvironment(set, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"})});
  }
  std::vector<std::string> offscreen = home("offscreen");
  offscreen.push_back("QT_QPA_PLATFORM=offscreen");
  platforms.push_back({"offscreen", ChildEnvironment(offscreen, {"DISPLAY", "WAYLAND_DISPLAY"})});

  for (const Platform& platform : platforms) {
    Figures figures;
    bool ok = true;
    for (int run = 0; run < kRuns && ok; ++run) ok = StartOnce(program, platform.env, &figures);
    if (!ok) std::printf("startup (%s): the program did not report its shown window\n", platform.name);
    else PrintFigures(platform.name, figures);
  }
  if (x) Reap(x->child, true);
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
