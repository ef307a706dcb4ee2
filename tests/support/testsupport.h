// Helpers shared by the test programs: where the generated test material
// lives, running the reference tools, and whole-file reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ffmpeg as every recipe of test material runs it.  The material must be
// byte-identical on any machine and any core count: filters, encoders and
// muxers run on one thread and in their bit-exact modes (no encoder version
// strings), and the MPEG video encoders use the integer forward DCT, since
// the default one picks a SIMD approximation by CPU.  SYLVO_FFMPEG goes
// first; the output options follow the last input (-threads before an input
// would set its decoder instead).
#define SYLVO_FFMPEG "ffmpeg -nostdin -hide_banner -loglevel error -y -filter_threads 1 -filter_complex_threads 1"
#define SYLVO_FFMPEG_OUT " -threads 1 -fflags +bitexact -flags +bitexact"
#define SYLVO_FFMPEG_VIDEO_OUT SYLVO_FFMPEG_OUT " -dct int"

namespace sylvo_test {

// Folder the media script fills (made before any test runs).
std::string media_dir();
// A path inside the media folder.
std::string media_path(const std::string& relative);
// True when the file of test material at path is missing: a test failure,
// unless SYLVO_ALLOW_MISSING_MEDIA is set (then the test skips it).
bool media_missing(const std::string& path);
// A fresh, empty scratch folder for one test, inside the build tree.
std::string scratch_dir(const std::string& name);
// Runs a shell command line built by the test itself; returns its exit status.
int run_command(const std::string& command_line);
// Runs a command and captures its standard output; status in *status if given.
std::string capture_command(const std::string& command_line, int* status = nullptr);
// Whole file as bytes; empty when it cannot be read.
std::vector<std::uint8_t> read_file(const std::string& path);
// Writes bytes to a file; false on failure.
bool write_file(const std::string& path, const void* data, std::size_t size);
// Single-quotes a path or argument for /bin/sh.
std::string shell_quote(const std::string& text);
// The start of a command line that runs the rest of it on an X server of
// its own with that screen (tests/support/with_xvfb.sh): the server picks a
// free display, so tests running at the same time never share or race for
// one, and it ends with the command.
std::string on_own_x_server(const std::string& screen = "1280x1024x24");
// Every name in a folder, sorted; empty when it cannot be read.
std::vector<std::string> folder_names(const std::string& folder);
// Title lengths in seconds as lsdvd reads them from a disc folder or image
// (the independent reader of the title tables).
std::vector<double> lsdvd_lengths(const std::string& dvd);

// While it lives, the engine's message boxes are recorded (their texts, or
// "caption|text") and answered OK, through a host installed in its place.
class EngineBoxRecorder {
 public:
  explicit EngineBoxRecorder(bool with_captions = false);
  ~EngineBoxRecorder();
  EngineBoxRecorder(const EngineBoxRecorder&) = delete;
  EngineBoxRecorder& operator=(const EngineBoxRecorder&) = delete;
  std::vector<std::string> boxes;

 private:
  static int Record(void* owner, const char* text, const char* caption, unsigned type);
  bool with_captions_;
};

// Material kept in the build tree's cache carries the recipe that made it
// beside it (path + ".recipe"; path may be a file or a folder).  True when
// path holds what `recipe` makes; otherwise path, its recipe and everything
// derived from it (path.*, such as cached reference decodes) are removed so
// that the caller makes it anew and then calls cache_remember.
bool cache_fresh(const std::string& path, const std::string& recipe);
// Records that path now holds what `recipe` makes.
bool cache_remember(const std::string& path, const std::string& recipe);

// A title set folder made by running `script` (bash) in a fresh work folder
// of this process that holds a.xml (`xml`); the script's folder d is kept as
// `dir`, cached by the recipe. `made` is a file the script must have made
// inside d; `what` names the material in failures. Test programs that ask
// for the same material at once wait while one of them makes it. Returns ""
// (and fails the test) when it cannot be made.
std::string CachedTitleSet(const std::string& dir, const std::string& xml, const std::string& script,
                           const std::string& made, const std::string& what);

}  // namespace sylvo_test
