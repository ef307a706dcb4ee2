// Small MP4 videos for the handheld tests, made with ffmpeg on first use and
// kept in the build tree; and reading what ffprobe says about a file.
#pragma once
#include <string>

namespace sylvo_test {

// Kinds of generated videos.
enum class Mp4Kind {
  Mpeg4Aac,  // MPEG-4 part 2 video, no B pictures, AAC audio, 2 s
  H264Aac,   // H.264 with B pictures (a decoder with delay), AAC audio, 2 s
};

// Path of the generated video (made once, byte-identical on every machine).
std::string handheld_mp4(Mp4Kind kind);
// A JPEG picture of width x height made by ffmpeg from a test pattern.
std::string handheld_jpeg(int width, int height);
// A video folder holding every copy name M4V00001.MP4 to M4V99999.MP4 (odd
// numbers in capitals, even ones in small letters), made once per build
// tree; tests only read it.
std::string handheld_full_video_folder();
// ffprobe's "key=value" lines for the first stream of a file (codec_name,
// width, height, duration...), empty when ffprobe rejects the file.
std::string probe_stream(const std::string& path, const char* stream = "v:0");
// Whether ffmpeg decodes every stream of the file without an error.
bool decodes_cleanly(const std::string& path);
// The value of `key` in probe_stream output; empty when missing.
std::string probe_value(const std::string& probe, const std::string& key);

}  // namespace sylvo_test
