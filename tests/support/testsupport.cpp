#include "support/testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "host/hooks.h"

namespace sylvo_test {

std::string media_dir() {
  if (const char* env = std::getenv("SYLVO_MEDIA_DIR")) return env;
  return SYLVO_MEDIA_DIR;
}

std::string media_path(const std::string& relative) { return media_dir() + "/" + relative; }

std::string scratch_dir(const std::string& name) {
  // A second run of the same test program beside the first (on another
  // display) names its own scratch root.
  const char* root = std::getenv("SYLVO_SCRATCH");
  std::filesystem::path dir = std::filesystem::path(SYLVO_BINARY_DIR) / (root && *root ? root : "scratch") / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

bool media_missing(const std::string& path) {
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return false;
  }
  if (std::getenv("SYLVO_ALLOW_MISSING_MEDIA")) return true;
  ADD_FAILURE() << "missing test material " << path;
  return true;
}

static int exit_status(int raw) {
  if (raw == -1) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int run_command(const std::string& command_line) { return exit_status(std::system(command_line.c_str())); }

std::string capture_command(const std::string& command_line, int* status) {
  std::string out;
  FILE* pipe = popen(command_line.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  int raw = pclose(pipe);
  if (status) *status = exit_status(raw);
  return out;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

bool cache_fresh(const std::string& path, const std::string& recipe) {
  namespace fs = std::filesystem;
  const std::vector<std::uint8_t> kept = read_file(path + ".recipe");
  std::error_code ec;
  if (fs::exists(path, ec) && std::string(kept.begin(), kept.end()) == recipe) return true;
  const fs::path target(path);
  const std::string prefix = target.filename().string() + ".";
  fs::remove_all(target, ec);
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove_all(entry.path(), ec);
  return false;
}

bool cache_remember(const std::string& path, const std::string& recipe) {
  return write_file(path + ".recipe", recipe.data(), recipe.size());
}

namespace {

// Held while one test program checks or makes a cached material that
// others may ask for at the same time.
class FolderLock {
 public:
  explicit FolderLock(const std::string& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string CachedTitleSet(const std::string& dir, const std::string& xml, const std::string& script,
                           const std::string& made, const std::string& what) {
  namespace fs = std::filesystem;
  const std::string recipe = xml + script;
  const std::string parent = fs::path(dir).parent_path().string();
  fs::create_directories(parent);
  FolderLock lock(parent + "/lock");
  if (cache_fresh(dir, recipe)) return dir;
  const std::string work = scratch_dir(what + "_title_" + std::to_string(::getpid()));
  write_file(work + "/a.xml", xml.data(), xml.size());
  if (run_command("cd " + shell_quote(work) + " && bash -c " + shell_quote(script)) != 0 ||
      !fs::exists(work + "/d/" + made)) {
    ADD_FAILURE() << "could not make the " << what << " title set in " << work;
    return "";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::rename(work + "/d", dir, ec);
  if (ec || !cache_remember(dir, recipe)) {
    ADD_FAILURE() << "could not keep the " << what << " title set: " << ec.message();
    return "";
  }
  fs::remove_all(work, ec);
  return dir;
}

std::string shell_quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string on_own_x_server(const std::string& screen) {
  return shell_quote(std::string(SYLVO_SOURCE_DIR) + "/tests/support/with_xvfb.sh") + " -s " + shell_quote(screen) +
         " ";
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<double> lsdvd_lengths(const std::string& dvd) {
  const std::string report = capture_command("lsdvd " + shell_quote(dvd) + " 2>/dev/null");
  std::vector<double> lengths;
  const std::regex line(R"(Title: \d+, Length: (\d+):(\d+):(\d+)\.(\d+))");
  for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it)
    lengths.push_back(std::stoi((*it)[1]) * 3600.0 + std::stoi((*it)[2]) * 60.0 + std::stoi((*it)[3]) +
                      std::stoi((*it)[4]) / 1000.0);
  return lengths;
}

namespace {
EngineBoxRecorder* g_box_recorder = nullptr;
}  // namespace

EngineBoxRecorder::EngineBoxRecorder(bool with_captions) : with_captions_(with_captions) {
  g_box_recorder = this;
  EngineHost host;
  host.message_box = Record;
  EngineSetHost(&host);
  LastEngineError[0] = 0;
}

EngineBoxRecorder::~EngineBoxRecorder() {
  EngineSetHost(nullptr);
  g_box_recorder = nullptr;
}

int EngineBoxRecorder::Record(void*, const char* text, const char* caption, unsigned) {
  if (EngineBoxRecorder* r = g_box_recorder) {
    const std::string t = text ? text : "";
    r->boxes.push_back(r->with_captions_ ? std::string(caption ? caption : "") + "|" + t : t);
  }
  return IDOK;
}

}  // namespace sylvo_test
