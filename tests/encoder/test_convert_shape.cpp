// Every output keeps the picture's shape. Two DVD titles authored by
// dvdauthor at test time, one 4:3 and one 16:9, each a white disc on grey
// that is round when shown at the title's aspect: converted with each
// profile and no aspect, pad or crop of the user's, the output's display
// aspect as ffprobe reports it is the title's (Video CD and Super Video CD,
// which players show at 4:3: 4:3, with a 16:9 title letterboxed), and the
// disc in ffmpeg's decode, scaled to that aspect, is round. The preview the
// clip window shows during the conversion has the same shape and the same
// bands. An aspect the user set is used as given; a crop or pad keeps the
// shape of what is left of the title's picture; the preview shows the
// output as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "encoder/parsers.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

constexpr double kFourThirds = 4.0 / 3.0, kWide = 16.0 / 9.0;

// A title set of one NTSC 720 x 480 title of 45 pictures at the display
// aspect of `wide` (the sequence headers and the IFO say it), with an AC-3
// track: a white disc of radius 150 rows on grey, round at that aspect.
// Made once into the build tree's cache; the folder holding VIDEO_TS.
std::string ShapeTitle(bool wide) {
  const std::string path = std::string(SYLVO_BINARY_DIR) + "/cache/shape/" + (wide ? "wide" : "narrow");
  // Display width of one sample in rows: aspect x 480 / 720.
  const char* sample = wide ? "1.185185" : "0.888889";
  const std::string aspect = wide ? "16:9" : "4:3";
  const std::string recipe =
      SYLVO_FFMPEG
      " -f lavfi -i \"color=c=gray:s=720x480:r=30000/1001,format=yuv420p,"
      "geq=lum='if(lt(hypot((X-360)*" +
      std::string(sample) +
      ",Y-240),150),235,128)':cb=128:cr=128\" -frames:v 45 -c:v mpeg2video -b:v 4000k -maxrate 8000k"
      " -bufsize 1835k -g 15 -bf 2 -flags +cgop -sc_threshold 1000000000 -aspect " +
      aspect +
      SYLVO_FFMPEG_VIDEO_OUT
      " -f mpeg2video v.m2v && printf '\\000\\000\\001\\267' >>v.m2v && " SYLVO_FFMPEG
      " -f lavfi -i sine=frequency=500:sample_rate=48000:duration=1.6 -ac 2 -c:a ac3 -b:a 192k" SYLVO_FFMPEG_OUT
      " -f ac3 a.ac3 && mplex -v 0 -f 8 -o t.mpg v.m2v a.ac3 && printf '<dvdauthor><titleset><titles><video "
      "format=\"ntsc\" aspect=\"" +
      aspect +
      "\"/><audio lang=\"en\"/><pgc><vob file=\"t.mpg\"/></pgc></titles></titleset></dvdauthor>' >d.xml && "
      "dvdauthor -o dvd -x d.xml && VIDEO_FORMAT=NTSC dvdauthor -o dvd -T";
  if (cache_fresh(path, recipe)) return path;
  const std::string work = path + ".work" + std::to_string(getpid());
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const bool made = run_command("cd " + shell_quote(work) + " && (" + recipe + ") >log.txt 2>&1") == 0;
  std::error_code ec;
  if (made) std::filesystem::rename(work + "/dvd", path, ec);
  std::filesystem::remove_all(work);
  if (!made || ec || !cache_remember(path, recipe)) {
    ADD_FAILURE() << "could not make " << path;
    return "";
  }
  return path;
}

// "W:H" as a number; 0 when it is none.
double Ratio(const std::string& text) {
  int a = 0, b = 0;
  if (std::sscanf(text.c_str(), "%d:%d", &a, &b) != 2 || a <= 0 || b <= 0) return 0.0;
  return double(a) / b;
}

// The luma of one picture of a file as ffmpeg decodes it, at its coded size.
struct Gray {
  int w = 0, h = 0;
  std::vector<uint8_t> y;
  int At(int c, int r) const { return y[size_t(r) * w + c]; }
  double RowMean(int r) const {
    double sum = 0;
    for (int c = 0; c < w; ++c) sum += At(c, r);
    return sum / w;
  }
};

Gray DecodeGray(const std::string& file, int picture) {
  Gray g;
  g.w = std::atoi(Probe(file, "v:0", "stream=width").c_str());
  g.h = std::atoi(Probe(file, "v:0", "stream=height").c_str());
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) + " -map 0:v:0 -vf \"select=eq(n\\," +
                      std::to_string(picture) + ")\" -frames:v 1 -f rawvideo -pix_fmt gray -");
  if (g.w > 0 && g.h > 0 && raw.size() == size_t(g.w) * g.h) g.y.assign(raw.begin(), raw.end());
  return g;
}

// The bright disc (luma above 180) of a luma plane: its centre and its
// spread across and down (for a filled ellipse, a quarter of its width and
// height).
struct Disc {
  long n = 0;
  double cx = 0, cy = 0, sx = 0, sy = 0;
};

Disc MeasureDisc(const uint8_t* y, int w, int h) {
  Disc d;
  double sx = 0, sy = 0, sxx = 0, syy = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if (y[size_t(r) * w + c] > 180) {
        ++d.n;
        sx += c;
        sy += r;
        sxx += double(c) * c;
        syy += double(r) * r;
      }
  if (d.n == 0) return d;
  d.cx = sx / d.n;
  d.cy = sy / d.n;
  d.sx = std::sqrt(sxx / d.n - d.cx * d.cx);
  d.sy = std::sqrt(syy / d.n - d.cy * d.cy);
  return d;
}

// Rows of black band (mean luma below 40) at the top and at the bottom.
std::pair<int, int> Bands(const Gray& g) {
  int top = 0, bottom = 0;
  while (top < g.h && g.RowMean(top) < 40) ++top;
  while (bottom < g.h && g.RowMean(g.h - 1 - bottom) < 40) ++bottom;
  return {top, bottom};
}

// A luma picture and what it shows: the frame (not black), the picture
// (brighter than the pad colour) and the disc.
struct Shown {
  int w = 0, h = 0;
  std::vector<uint8_t> y;
  struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  };
  // The rows and columns where at least 30% of the samples are of a kind
  // (so that a stray sample of the coding noise does not count).
  Rect Extent(const std::function<bool(int)>& kind) const {
    std::vector<int> rows(size_t(h), 0), cols(size_t(w), 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        if (kind(y[size_t(r) * w + c])) ++rows[size_t(r)], ++cols[size_t(c)];
    Rect e;
    auto span = [](const std::vector<int>& n, int need, int* first, int* end) {
      *first = 0;
      *end = 0;
      for (int i = 0; i < int(n.size()); ++i)
        if (n[size_t(i)] >= need) {
          if (*end == 0) *first = i;
          *end = i + 1;
        }
    };
    span(rows, w * 3 / 10, &e.top, &e.bottom);
    span(cols, h * 3 / 10, &e.left, &e.right);
    return e;
  }
  Rect Frame() const {
    return Extent([](int v) { return v >= 46; });
  }
  Rect Picture() const {
    return Extent([](int v) { return v > 100; });
  }
  Disc Round() const { return MeasureDisc(y.data(), w, h); }
};

struct ShapeCase {
  const char* profile;
  const char* file;
  int32_t fps_index;
  bool four_thirds;  // shown at 4:3 whatever the title's shape
};

const ShapeCase kProfiles[] = {
    {"VideoCD Format", "vcd.mpg", 3, true},
    {"MPEG-1 Video Format", "mpeg1.mpg", 2, false},
    {"MPEG-2 Video Format", "mpeg2.vob", 2, false},
    {"Super VideoCD Format", "svcd.vob", 3, true},
    {"AVI - Audio-Video Interleaved", "avi.avi", 2, false},
    {"DivX Movie", "divx.avi", 2, false},
    {"MP3 - MPEG Layer-3 Audio", "audio.mp3", 2, false},
};

// The preview the clip window is sent during a conversion, luma only.
struct PreviewCopy {
  int w = 448, h = 368;
  std::vector<uint8_t> y;
  double RowMean(int r) const {
    double sum = 0;
    for (int c = 0; c < w; ++c) sum += y[size_t(r) * w + c];
    return sum / w;
  }
};

// Loads the title with the clip window's preview size, the preview's luma
// kept as it is sent.
bool LoadShapeTitle(ClipSessionHarness& w, bool wide, int32_t fps_index, PreviewCopy* preview) {
  const std::string set = ShapeTitle(wide);
  if (set.empty()) return false;
  w.preview_width = preview->w;
  w.preview_height = preview->h;
  w.view().on_frame = [preview](const _FRAME_INFO& f) {
    preview->y.assign(f.Y, f.Y + size_t(preview->w) * preview->h);
  };
  return w.Load(set + "/VIDEO_TS", 0, fps_index);
}

class ConvertShape : public ::testing::TestWithParam<bool> {};

TEST_P(ConvertShape, EveryProfileShowsTheTitlesShape) {
  const bool wide = GetParam();
  const double title_aspect = wide ? kWide : kFourThirds;
  const std::string set = ShapeTitle(wide);
  ASSERT_FALSE(set.empty());
  // The reference: what ffprobe reads in the title's VOB, and the IFO's
  // video attributes (bits 3-2 of the byte at 0x200: 0 is 4:3, 3 is 16:9).
  ASSERT_NEAR(Ratio(Probe(set + "/VIDEO_TS/VTS_01_1.VOB", "v:0", "stream=display_aspect_ratio")), title_aspect, 1e-6);
  const std::vector<uint8_t> ifo = read_file(set + "/VIDEO_TS/VTS_01_0.IFO");
  ASSERT_GT(ifo.size(), 0x200u);
  ASSERT_EQ((ifo[0x200] >> 2) & 3, wide ? 3 : 0);

  for (const ShapeCase& c : kProfiles) {
    SCOPED_TRACE(c.profile);
    ClipSessionHarness w;
    PreviewCopy preview;
    ASSERT_TRUE(LoadShapeTitle(w, wide, c.fps_index, &preview));
    EXPECT_NEAR(w->Source.DisplayAspect, title_aspect, 1e-9);
    const std::string out = scratch_dir(std::string("convert_shape_") + (wide ? "wide" : "narrow")) + "/" + c.file;
    w.UseProfile(c.profile, out);
    w.AddClip(0, 1);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(DecodeErrors(out), "");
    if (std::string(c.file) == "audio.mp3") {
      EXPECT_EQ(Probe(out, "v", "stream=codec_name"), "");
      continue;
    }
    // The display aspect ffprobe reports. MPEG-1 gives it by one of its
    // sample shapes, the nearest of which is within 3% at 720 x 480.
    const double shown = c.four_thirds ? kFourThirds : title_aspect;
    const double dar = Ratio(Probe(out, "v:0", "stream=display_aspect_ratio"));
    EXPECT_NEAR(dar / shown, 1.0, 0.03) << dar;

    // The disc, measured in ffmpeg's decode, is round at that aspect.
    const Gray g = DecodeGray(out, 10);
    ASSERT_FALSE(g.y.empty());
    const double sample = dar * g.h / g.w;  // display width of one sample, in rows
    const Disc d = MeasureDisc(g.y.data(), g.w, g.h);
    ASSERT_GT(d.n, 100);
    EXPECT_NEAR(d.sx * sample / d.sy, 1.0, 0.04) << d.sx << " x " << d.sy;
    EXPECT_NEAR(d.cy, g.h / 2.0, 2.0);

    // Bands only where a wide title meets a 4:3 frame: a quarter of the
    // height in all, split evenly.
    const auto [top, bottom] = Bands(g);
    const int expected = (c.four_thirds && wide) ? g.h / 8 : 0;
    EXPECT_NEAR(top, expected, 2);
    EXPECT_NEAR(bottom, expected, 2);

    // The picture between the bands, as shown, has the title's shape; the
    // preview shows it so too: its picture band across the whole width (the
    // part between the black bars) as high as the output's.
    const Shown::Rect picture = Shown{g.w, g.h, g.y}.Picture();
    const double output_shape =
        dar * (picture.right - picture.left) / g.w * g.h / std::max(picture.bottom - picture.top, 1);
    EXPECT_NEAR(output_shape / title_aspect, 1.0, 0.02) << output_shape;
    ASSERT_FALSE(preview.y.empty());
    const Shown::Rect shown_preview = Shown{preview.w, preview.h, preview.y}.Picture();
    const double preview_shape =
        double(shown_preview.right - shown_preview.left) / std::max(shown_preview.bottom - shown_preview.top, 1);
    EXPECT_NEAR(preview_shape / output_shape, 1.0, 0.03) << preview_shape << " " << output_shape;
    EXPECT_NEAR(preview_shape / title_aspect, 1.0, 0.02) << preview_shape;
    int ptop = 0, pbottom = 0;
    while (ptop < preview.h && preview.RowMean(ptop) < 40) ++ptop;
    while (pbottom < preview.h && preview.RowMean(preview.h - 1 - pbottom) < 40) ++pbottom;
    const Disc pd = MeasureDisc(preview.y.data(), preview.w, preview.h);
    ASSERT_GT(pd.n, 100);
    EXPECT_NEAR(pd.sx / pd.sy, 1.0, 0.03);
    // The disc fills the same part of the picture's height in both.
    EXPECT_NEAR(pd.sy / (preview.h - ptop - pbottom), d.sy / (g.h - top - bottom), 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(Titles, ConvertShape, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Wide" : "FourThirds");
                         });

// An aspect the user set marks the output as given (the picture is not
// letterboxed). A pad or a crop keeps the picture's shape: the output is
// marked with the nearest aspect MPEG-2 has to the shape of what is left
// (in the pad bands' share of the frame), and black bands make up the rest.
TEST(ConvertShapeUserSet, AnAspectIsUsedAsGivenAPadOrCropKeepsTheShape) {
  struct Case {
    const char* what;
    std::function<void(_ENC_OPTIONS*)> set;
    double dar;      // display aspect ffprobe reports
    int top_band;    // rows of black at the top
    double squeeze;  // the disc's width / height when shown at dar
  };
  // The 16:9 disc at 4:3 is 3/4 as wide as high. 448 of the frame's 480
  // rows show the 16:9 picture: columns of black keep it 16:9 in a 16:9
  // frame. 400 rows left of 480 are 2.13:1, nearest 2.21:1.
  const Case cases[] = {
      {"aspect 4:3", [](_ENC_OPTIONS* o) { opt_set_aspect(o, "4:3"); }, kFourThirds, 0, 0.75},
      {"pad 16 rows",
       [](_ENC_OPTIONS* o) {
         o->frame_height = 448;
         o->pad_top = o->pad_bottom = 16;
       },
       kWide, 16, 1.0},
      {"crop 40 rows", [](_ENC_OPTIONS* o) { o->crop_top = o->crop_bottom = 40; }, 2.21, 0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipSessionHarness w;
    PreviewCopy preview;
    ASSERT_TRUE(LoadShapeTitle(w, true, 2, &preview));
    const std::string out = scratch_dir("convert_shape_user") + "/out.vob";
    w.UseProfile("MPEG-2 Video Format", out);
    c.set(w->Options);
    w.AddClip(0, 1);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "v:0", "stream=width") + "x" + Probe(out, "v:0", "stream=height"), "720x480");
    const double dar = Ratio(Probe(out, "v:0", "stream=display_aspect_ratio"));
    EXPECT_NEAR(dar, c.dar, 1e-3);
    const Gray g = DecodeGray(out, 10);
    ASSERT_FALSE(g.y.empty());
    const auto [top, bottom] = Bands(g);
    EXPECT_NEAR(top, c.top_band, 1);
    EXPECT_NEAR(bottom, c.top_band, 1);
    const Disc d = MeasureDisc(g.y.data(), g.w, g.h);
    ASSERT_GT(d.n, 100);
    EXPECT_NEAR(d.sx * (dar * g.h / g.w) / d.sy, c.squeeze, 0.03);
  }
}

// A crop or pad in every profile, on a 4:3 and a 16:9 title: the picture
// between the bands of ffmpeg's decode, shown at the display aspect ffprobe
// reports, has the shape of what the crop left of the title's picture
// (within 2%), and the disc in it is round.
TEST(ConvertShapeUserSet, EveryProfileKeepsTheShapeOfWhatIsLeft) {
  struct Case {
    const char* what;
    bool wide;
    void (*set)(_ENC_OPTIONS*);
    double left;  // the shape of what is left of the title's 720 x 480 picture
  };
  const Case cases[] = {
      {"16:9, 8 rows cut at the top and the bottom", true, [](_ENC_OPTIONS* o) { o->crop_top = o->crop_bottom = 8; },
       kWide * 480 / 464},
      {"4:3, 8 rows cut at the top and the bottom", false, [](_ENC_OPTIONS* o) { o->crop_top = o->crop_bottom = 8; },
       kFourThirds * 480 / 464},
      {"16:9, 60 columns cut at each side", true, [](_ENC_OPTIONS* o) { o->crop_left = o->crop_right = 60; },
       kWide * 600 / 720},
      {"4:3, 16 pad rows at the top and the bottom", false,
       [](_ENC_OPTIONS* o) {
         o->frame_height -= 32;
         o->pad_top = o->pad_bottom = 16;
       },
       kFourThirds},
  };
  for (const Case& c : cases) {
    for (const ShapeCase& p : kProfiles) {
      if (std::string(p.file) == "audio.mp3") continue;
      SCOPED_TRACE(std::string(c.what) + ", " + p.profile);
      ClipSessionHarness w;
      PreviewCopy preview;
      ASSERT_TRUE(LoadShapeTitle(w, c.wide, p.fps_index, &preview));
      const std::string out = scratch_dir("convert_shape_left") + "/" + p.file;
      w.UseProfile(p.profile, out);
      c.set(w->Options);
      w.AddClip(0, 1);
      const _CONVERT_OUTCOME o = w.Convert_();
      ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
      EXPECT_EQ(DecodeErrors(out), "");
      const double dar = Ratio(Probe(out, "v:0", "stream=display_aspect_ratio"));
      ASSERT_GT(dar, 0.0) << "the output is marked";
      const Gray g = DecodeGray(out, 10);
      ASSERT_FALSE(g.y.empty());
      const Shown::Rect picture = Shown{g.w, g.h, g.y}.Picture();
      const double shape = dar * (picture.right - picture.left) / g.w * g.h / std::max(picture.bottom - picture.top, 1);
      EXPECT_NEAR(shape / c.left, 1.0, 0.02) << "shown " << shape << " at " << dar;
      const Disc d = MeasureDisc(g.y.data(), g.w, g.h);
      ASSERT_GT(d.n, 100);
      EXPECT_NEAR(d.sx * (dar * g.h / g.w) / d.sy, 1.0, 0.04) << d.sx << " x " << d.sy;
    }
  }
}

// ffmpeg's decode of picture n of a file, scaled to w x h.
Shown DecodeScaled(const std::string& file, int picture, int w, int h) {
  Shown s;
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) + " -map 0:v:0 -vf \"select=eq(n\\," +
                      std::to_string(picture) + "),scale=" + std::to_string(w) + ":" + std::to_string(h) +
                      "\" -frames:v 1 -f rawvideo -pix_fmt gray -");
  if (raw.size() == size_t(w) * h) {
    s.w = w;
    s.h = h;
    s.y.assign(raw.begin(), raw.end());
  }
  return s;
}

// The clip window shows the shape the output has, also when the user shaped
// it: with an aspect, a pad (in red, luma 76) or a crop of the user's, the
// preview (before and during the conversion) holds the output's frame at
// the display aspect ffprobe reports, as wide as the preview (as high, when
// narrower), with the output's pad bands and picture where ffmpeg's decode
// of the output, scaled to that frame, has them, and the same disc.
TEST(ConvertShapeUserSet, ThePreviewShowsTheOutputsShape) {
  struct Case {
    const char* what;
    bool wide;
    const char* profile;
    const char* file;
    int32_t fps_index;
    void (*set)(_ENC_OPTIONS*);
    double dar;  // the output's display aspect
  };
  const Case cases[] = {
      {"16:9 title marked 4:3", true, "MPEG-2 Video Format", "aspect.vob", 2,
       [](_ENC_OPTIONS* o) { opt_set_aspect(o, "4:3"); }, kFourThirds},
      {"16:9 title, red pad rows", true, "MPEG-2 Video Format", "pad.vob", 2,
       [](_ENC_OPTIONS* o) {
         o->frame_height = 448;
         o->pad_top = o->pad_bottom = 16;
         o->pad_color = 0x0000FF;
       },
       kWide},
      {"16:9 title, rows cropped", true, "MPEG-2 Video Format", "crop.vob", 2,
       [](_ENC_OPTIONS* o) { o->crop_top = o->crop_bottom = 40; }, 2.21},
      {"4:3 title, columns cropped, Video CD", false, "VideoCD Format", "crop.mpg", 3,
       [](_ENC_OPTIONS* o) { o->crop_left = o->crop_right = 60; }, kFourThirds},
      {"4:3 title, red pad columns", false, "AVI - Audio-Video Interleaved", "pad.avi", 2,
       [](_ENC_OPTIONS* o) {
         o->frame_width = 640;
         o->pad_left = o->pad_right = 40;
         o->pad_color = 0x0000FF;
       },
       1.5},
      {"4:3 title marked 1:1", false, "AVI - Audio-Video Interleaved", "square.avi", 2,
       [](_ENC_OPTIONS* o) { opt_set_aspect(o, "1:1"); }, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipSessionHarness w;
    PreviewCopy during;
    ASSERT_TRUE(LoadShapeTitle(w, c.wide, c.fps_index, &during));
    const std::string out = scratch_dir("convert_shape_preview") + "/" + c.file;
    w.UseProfile(c.profile, out);
    c.set(w->Options);
    // The preview before converting.
    ASSERT_EQ(w->PreviewEngineFrame(), ClipSession::PREVIEW_READY);
    Shown before{during.w, during.h, {}};
    before.y.assign(w->PreviewFrame().Y, w->PreviewFrame().Y + size_t(during.w) * during.h);
    w.AddClip(0, 1);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(DecodeErrors(out), "");
    double dar = Ratio(Probe(out, "v:0", "stream=display_aspect_ratio"));
    if (dar == 0.0)  // unmarked samples are shown square
      dar =
          std::atof(Probe(out, "v:0", "stream=width").c_str()) / std::atof(Probe(out, "v:0", "stream=height").c_str());
    ASSERT_NEAR(dar / c.dar, 1.0, 0.01) << dar;

    // The output's frame at its display aspect in the preview's square pixels.
    int fw = during.w, fh = int(std::lround(during.w / dar));
    if (fh > during.h) {
      fh = during.h;
      fw = int(std::lround(during.h * dar));
    }
    const int fl = (during.w - fw) / 2, ft = (during.h - fh) / 2;
    const Shown output = DecodeScaled(out, 10, fw, fh);
    ASSERT_FALSE(output.y.empty());
    const Shown::Rect picture = output.Picture();
    // What is not black of it (black bands that keep a shape look like the
    // bars around the frame).
    const Shown::Rect lit = output.Frame();
    const Disc disc = output.Round();
    ASSERT_GT(disc.n, 100);
    ASSERT_FALSE(during.y.empty());
    const Shown conversion{during.w, during.h, during.y};
    for (const Shown* preview : {static_cast<const Shown*>(&before), &conversion}) {
      SCOPED_TRACE(preview == &before ? "before converting" : "during the conversion");
      const Shown::Rect frame = preview->Frame();
      EXPECT_NEAR(frame.left, fl + lit.left, 2);
      EXPECT_NEAR(frame.right, fl + lit.right, 2);
      EXPECT_NEAR(frame.top, ft + lit.top, 2);
      EXPECT_NEAR(frame.bottom, ft + lit.bottom, 2);
      const Shown::Rect p = preview->Picture();
      EXPECT_NEAR(p.left, fl + picture.left, 2);
      EXPECT_NEAR(p.right, fl + picture.right, 2);
      EXPECT_NEAR(p.top, ft + picture.top, 2);
      EXPECT_NEAR(p.bottom, ft + picture.bottom, 2);
      const Disc d = preview->Round();
      ASSERT_GT(d.n, 100);
      EXPECT_NEAR(d.cx, fl + disc.cx, 2.0);
      EXPECT_NEAR(d.cy, ft + disc.cy, 2.0);
      EXPECT_NEAR(d.sx / disc.sx, 1.0, 0.03) << d.sx << " " << disc.sx;
      EXPECT_NEAR(d.sy / disc.sy, 1.0, 0.03) << d.sy << " " << disc.sy;
    }
  }
}

// The source's shape as the session reads it: a title set's from its IFO,
// a plain file's from its sequence header (MPEG-2 aspect codes, MPEG-1
// sample shapes); ffprobe's display aspect of the same file is the
// reference.
TEST(ConvertShapeSource, PlainFilesTakeTheSequenceHeadersShape) {
  const std::string folder = std::string(SYLVO_BINARY_DIR) + "/cache/shape";
  struct Case {
    const char* name;
    const char* options;  // ffmpeg output options; "" for the shared material
  };
  const Case cases[] = {
      {"plain/mpeg1_system.mpg", ""},
      {"plain/mpeg2_ps.mpg", ""},
      {"mpeg1_wide.mpg", " -s 352x240 -c:v mpeg1video -aspect 16:9 -f mpeg"},
      {"mpeg1_pal.mpg", " -s 352x288 -c:v mpeg1video -aspect 4:3 -f mpeg"},
      {"mpeg2_wide.mpg", " -s 720x576 -c:v mpeg2video -aspect 16:9 -f vob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = media_path(c.name);
    if (c.options[0] != '\0') {
      path = folder + "/" + c.name;
      const std::string recipe = std::string(SYLVO_FFMPEG) +
                                 " -f lavfi -i testsrc2=size=720x480:rate=25 -f lavfi"
                                 " -i sine=frequency=600:sample_rate=44100:duration=1 -t 1" +
                                 std::string(" -b:v 2000k -g 12 -c:a mp2 -b:a 128k") + SYLVO_FFMPEG_VIDEO_OUT +
                                 c.options;
      if (!cache_fresh(path, recipe)) {
        std::filesystem::create_directories(folder);
        ASSERT_EQ(run_command(recipe + " " + shell_quote(path)), 0);
        ASSERT_TRUE(cache_remember(path, recipe));
      }
    }
    ClipSessionHarness w;
    ASSERT_TRUE(w.LoadPlainFile(path, 2));
    const double reference = Ratio(Probe(path, "v:0", "stream=display_aspect_ratio"));
    ASSERT_GT(reference, 0.0);
    EXPECT_NEAR(w->Source.DisplayAspect / reference, 1.0, 0.002) << w->Source.DisplayAspect;
  }
}

}  // namespace
