// The field operation at the item's default (interpolation of the odd rows)
// acts on interlaced pictures only. A progressive title keeps every row and
// converts as well as ffmpeg's own conversion at the same settings (PSNR of
// both against ffmpeg's decode of the source); an interlaced one is still
// deinterlaced. Where something is drawn over the interpolated rows (the luma
// filter, a subtitle), the output is scaled from every row of the picture,
// not from its even rows alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "encoder/parsers.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

// Made once into the build tree's cache from a shell recipe run in `folder`
// (which it fills); the path of `name` inside it.
std::string Cached(const std::string& folder, const std::string& name, const std::string& recipe) {
  const std::string path = std::string(SYLVO_BINARY_DIR) + "/cache/convert_fields/" + folder;
  if (cache_fresh(path, recipe)) return path + "/" + name;
  const std::string work = path + ".work" + std::to_string(getpid());
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const bool made = run_command("cd " + shell_quote(work) + " && (" + recipe + ") >log.txt 2>&1") == 0;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (made) std::filesystem::rename(work, path, ec);
  std::filesystem::remove_all(work);
  if (!made || ec || !cache_remember(path, recipe)) {
    ADD_FAILURE() << "could not make " << path;
    return "";
  }
  return path + "/" + name;
}

// A 16:9 PAL program stream of 2 s of ffmpeg's moving test pattern (fine
// detail in every row) with MP2 sound, coded progressive or interlaced.
std::string PalTitle(bool interlaced) {
  const std::string recipe =
      std::string(SYLVO_FFMPEG) +
      " -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2"
      " -c:v mpeg2video -b:v 8000k -maxrate 9000k -bufsize 1835k -g 12 -bf 2 -aspect 16:9" +
      (interlaced ? " -flags +ildct+ilme -top 1" : "") + " -c:a mp2 -b:a 192k" SYLVO_FFMPEG_VIDEO_OUT " -f vob t.mpg";
  return Cached(interlaced ? "pal_interlaced" : "pal_progressive", "t.mpg", recipe);
}

// Mean PSNR (dB, all planes) of a file's pictures against the source's as
// ffmpeg decodes them, paired in order.
double Psnr(const std::string& file, const std::string& source) {
  const std::string text =
      capture_command("ffmpeg -nostdin -hide_banner -i " + shell_quote(file) + " -i " + shell_quote(source) +
                      " -lavfi '[0:v]setpts=N[a];[1:v]setpts=N[b];[a][b]psnr=shortest=1' -f null - 2>&1"
                      " | grep -o 'average:[0-9.inf]*'");
  const size_t colon = text.find(':');
  return colon == std::string::npos ? 0 : std::strtod(text.c_str() + colon + 1, nullptr);
}

// Converts a plain file with the MPEG-2 profile at the source's size and
// rate; the field operation as given (the item's default when negative).
std::string ConvertPal(const std::string& source, const std::string& out, int32_t field_operation) {
  ClipSessionHarness w;
  if (field_operation >= 0) w.item().SourceSettings.FieldOperation = field_operation;
  if (!w.LoadPlainFile(source, 2)) return "the file does not load";
  w.UseProfile("MPEG-2 Video Format", out);
  w->Options->frame_width = 720;
  w->Options->frame_height = 576;
  opt_set_frame_rate(w->Options, "25");
  const _CONVERT_OUTCOME o = w.Convert_();
  if (o.Result != CONVERT_DONE) return o.Text;
  return DecodeErrors(out);
}

TEST(ConvertFields, ProgressivePicturesKeepEveryRowInterlacedOnesAreDeinterlaced) {
  {
    ClipSessionHarness w;
    ASSERT_EQ(w.item().SourceSettings.FieldOperation, 3) << "the item's default interpolates";
  }
  struct Case {
    bool interlaced;
    const char* field_order;  // as ffprobe reads the source
  };
  for (const Case c : {Case{false, "progressive"}, Case{true, "tt"}}) {
    SCOPED_TRACE(c.field_order);
    const std::string source = PalTitle(c.interlaced);
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(Probe(source, "v:0", "stream=field_order"), c.field_order);
    const std::string folder = scratch_dir(std::string("convert_fields/") + c.field_order);

    // ffmpeg's conversion at the same settings as the profile's.
    const std::string theirs = folder + "/ffmpeg.vob";
    ASSERT_EQ(
        run_command(SYLVO_FFMPEG " -i " + shell_quote(source) +
                    " -c:v mpeg2video -b:v 6000k -g 18 -c:a mp2 -b:a 192k -ar 44100" SYLVO_FFMPEG_VIDEO_OUT " -f vob " +
                    shell_quote(theirs)),
        0);
    const std::string ours = folder + "/default.vob", off = folder + "/off.vob";
    ASSERT_EQ(ConvertPal(source, ours, -1), "");
    ASSERT_EQ(ConvertPal(source, off, 0), "");
    EXPECT_EQ(Probe(ours, "v:0", "stream=width") + "x" + Probe(ours, "v:0", "stream=height"), "720x576");

    const double p_theirs = Psnr(theirs, source), p_ours = Psnr(ours, source), p_off = Psnr(off, source);
    std::printf("%s title: PSNR ours at the defaults %.2f dB, field operation off %.2f dB, ffmpeg %.2f dB\n",
                c.field_order, p_ours, p_off, p_theirs);
    ASSERT_GT(p_theirs, 30.0);
    ASSERT_GT(p_off, 30.0);
    if (!c.interlaced) {
      // Nothing of the picture is lost: as good as ffmpeg's conversion.
      EXPECT_GT(p_ours, p_theirs - 1.5);
      EXPECT_NEAR(p_ours, p_off, 0.5);
    } else {
      // Every second row rebuilt from the rows beside it.
      EXPECT_LT(p_ours, p_off - 3.0);
    }
  }
}

// An NTSC 4:3 title set, coded interlaced, of rows in pairs (two of luma
// 200, two of luma 30), with a subtitle shown from the start: across rows
// 200 to 279 every odd row white, every even row clear.
std::string StripeTitle() {
  const std::string recipe =
      std::string(SYLVO_FFMPEG) +
      " -f lavfi -i \"color=c=gray:s=720x480:r=30000/1001,format=yuv420p,"
      "geq=lum='if(lt(mod(Y,4),2),200,30)':cb=128:cr=128\" -frames:v 60 -c:v mpeg2video -b:v 8000k -maxrate 9000k"
      " -bufsize 1835k -g 15 -bf 2 -flags +ildct+ilme -top 1 -aspect 4:3" SYLVO_FFMPEG_VIDEO_OUT
      " -f mpeg2video v.m2v && printf '\\000\\000\\001\\267' >>v.m2v && " SYLVO_FFMPEG
      " -f lavfi -i sine=frequency=500:sample_rate=48000:duration=2.1 -ac 2 -c:a ac3 -b:a 192k" SYLVO_FFMPEG_OUT
      " -f ac3 a.ac3 && mplex -v 0 -f 8 -o t.mpg v.m2v a.ac3 && " SYLVO_FFMPEG
      " -f lavfi -i color=c=white:s=720x480,format=rgba -vf \"geq=r=255:g=255:b=255:"
      "a='if(between(Y,200,279)*mod(Y,2),255,0)'\" -frames:v 1 sub.png && printf '<subpictures><stream><spu "
      "start=\"00:00:00.00\" end=\"00:00:10.00\" image=\"sub.png\" force=\"no\"/></stream></subpictures>' >s.xml"
      " && spumux -m dvd -s 0 s.xml <t.mpg >ts.mpg && printf '<dvdauthor><titleset><titles><video format=\"ntsc\" "
      "aspect=\"4:3\"/><audio lang=\"en\"/><subpicture lang=\"en\"/><pgc><vob file=\"ts.mpg\"/></pgc></titles>"
      "</titleset></dvdauthor>' >d.xml && dvdauthor -o dvd -x d.xml && VIDEO_FORMAT=NTSC dvdauthor -o dvd -T";
  return Cached("stripes", "dvd/VIDEO_TS", recipe);
}

// The luma plane of picture n of a file as ffmpeg decodes it (the coded
// values), with its size.
struct Luma {
  int w = 0, h = 0;
  std::vector<uint8_t> y;
  double Mean(int top, int bottom, int left, int right) const {
    double sum = 0;
    for (int r = top; r < bottom; ++r)
      for (int c = left; c < right; ++c) sum += y[size_t(r) * w + c];
    return sum / (double(bottom - top) * (right - left));
  }
};

Luma DecodeLuma(const std::string& file, int picture) {
  Luma l;
  l.w = std::atoi(Probe(file, "v:0", "stream=width").c_str());
  l.h = std::atoi(Probe(file, "v:0", "stream=height").c_str());
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) + " -map 0:v:0 -vf \"select=eq(n\\," +
                      std::to_string(picture) + ")\" -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
  if (l.w > 0 && l.h > 0 && raw.size() >= size_t(l.w) * l.h) l.y.assign(raw.begin(), raw.begin() + l.w * l.h);
  return l;
}

// Converts the stripe title to Video CD (half the rows: where the odd rows
// are the interpolation alone, the scaler may read the even rows only) with
// the item's default field operation; picture 10 of the output.
Luma ConvertStripes(const char* name, const std::function<void(_SOURCE_SETTINGS*)>& set) {
  const std::string set_path = StripeTitle();
  if (set_path.empty()) return {};
  ClipSessionHarness w;
  set(&w.item().SourceSettings);
  EXPECT_EQ(w.item().SourceSettings.FieldOperation, 3);
  if (!w.Load(set_path, 0, 3)) {
    ADD_FAILURE() << "the title does not load";
    return {};
  }
  const std::string out = scratch_dir("convert_fields/stripes") + "/" + name + ".mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(0, 1);
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(DecodeErrors(out), "");
  Luma l = DecodeLuma(out, 10);
  EXPECT_EQ(l.w, 352);
  EXPECT_EQ(l.h, 240);
  return l;
}

// The luma filter redraws every row after the interpolation: a gain of 2
// saturates the bright even rows at 255 but not the interpolated odd rows
// (115 to 230), so the picture's mean over every row lies well above the
// mean of its even rows. The reference is the engine's arithmetic applied
// to ffmpeg's decode of the title.
TEST(ConvertFields, TheLumaFilterOverInterpolatedRowsKeepsEveryRow) {
  const std::string set_path = StripeTitle();
  ASSERT_FALSE(set_path.empty());
  const Luma source = DecodeLuma(set_path + "/VTS_01_1.VOB", 10);
  ASSERT_EQ(source.w, 720);
  ASSERT_EQ(source.h, 480);
  auto filtered = [](int v) { return std::min(255, ((v * 256 + 64) & 0xFFFF) >> 7); };
  double all_rows = 0, even_rows = 0;
  for (int r = 0; r < source.h; ++r)
    for (int c = 0; c < source.w; ++c) {
      const uint8_t* column = source.y.data() + c;
      const int even = column[size_t(r & ~1) * source.w];
      const int below = r + 1 < source.h ? column[size_t(r + 1) * source.w] : even;
      const int v = filtered((r & 1) ? (even + below) >> 1 : even);
      all_rows += v;
      if (!(r & 1)) even_rows += v;
    }
  all_rows /= double(source.w) * source.h;
  even_rows /= double(source.w) * source.h / 2;
  ASSERT_GT(all_rows - even_rows, 20.0) << "the material shows the difference";

  const Luma out = ConvertStripes("luma", [](_SOURCE_SETTINGS* s) {
    s->LumaFilter = 1;
    s->LumaGain = 256;
    s->LumaOffset = 0;
  });
  ASSERT_FALSE(out.y.empty());
  // The picture inside its edge (the scaler's border rows aside).
  const double mean = out.Mean(8, out.h - 8, 8, out.w - 8);
  std::printf("luma filter: output mean %.1f, every row %.1f, even rows alone %.1f\n", mean, all_rows, even_rows);
  EXPECT_NEAR(mean, all_rows, 6.0);
}

// A subtitle is drawn over the interpolated rows: one on the odd rows
// alone brightens the band it covers by half its luma over the picture's,
// where the even rows alone would show none of it.
TEST(ConvertFields, ASubtitleOverInterpolatedRowsKeepsEveryRow) {
  const Luma plain = ConvertStripes("plain", [](_SOURCE_SETTINGS*) {});
  const Luma subtitled = ConvertStripes("subtitled", [](_SOURCE_SETTINGS* s) { s->SubtitleTrack = 1; });
  ASSERT_FALSE(plain.y.empty());
  ASSERT_FALSE(subtitled.y.empty());
  // Rows 200 to 279 of 480 are rows 100 to 139 of 240.
  const double band = subtitled.Mean(104, 136, 16, 336), band_plain = plain.Mean(104, 136, 16, 336);
  const double outside = subtitled.Mean(40, 80, 16, 336), outside_plain = plain.Mean(40, 80, 16, 336);
  std::printf("subtitle band: mean %.1f with the subtitle, %.1f without; elsewhere %.1f and %.1f\n", band, band_plain,
              outside, outside_plain);
  EXPECT_NEAR(outside, outside_plain, 3.0);
  EXPECT_NEAR(band_plain, outside_plain, 6.0);
  EXPECT_GT(band - band_plain, 30.0);
}

}  // namespace
