// Picture queue, PCM FIFO and frame store: field operations, luma filter,
// queue overflow and PCM re-timing, FIFO pushes, and the SSE2 row kernels
// against their portable twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/spu.h"
#include "engine/decoder/store.h"
#include "host/hooks.h"
#include "host/language.h"
#include "support/kernel_buffers.h"
#include "support/video_streams.h"

namespace {

constexpr int W = 32, H = 32, CW = 16, CH = 16;

std::vector<std::string> g_boxes;
int RecordBox(void*, const char* text, const char*, unsigned) {
  g_boxes.push_back(text ? text : "");
  return IDOK;
}

// A decoded picture of the fixture's geometry with its own sample pattern.
struct Picture {
  std::vector<uint8_t> y, cb, cr;
  uint8_t* planes[3];
  explicit Picture(uint32_t seed) : y(W * H), cb(CW * CH), cr(CW * CH) {
    sylvo_test::KernelRandom rnd(seed);
    rnd.Bytes(y.data(), y.size());
    rnd.Bytes(cb.data(), cb.size());
    rnd.Bytes(cr.data(), cr.size());
    planes[0] = y.data();
    planes[1] = cb.data();
    planes[2] = cr.data();
  }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_clear();
    m2v_state.coded_width = W;
    m2v_state.coded_height = H;
    m2v_state.chroma_width = CW;
    m2v_state.chroma_height = CH;
    m2v_state.chroma_format = 1;
    dec_reset_session();
    dec_audio_on = 1;
    SylvoLoadBuiltinLanguage(language_);
    EngineSetLanguage(&language_);
    MessageBoxHook = RecordBox;
    LastEngineError[0] = 0;
    g_boxes.clear();
  }
  void TearDown() override {
    store_clear();
    MessageBoxHook = nullptr;
    EngineSetLanguage(nullptr);
    dec_reset_session();
  }
  SylvoMultiLanguage language_;
};

TEST_F(StoreTest, PlainPictureIsCopiedWithNumberAndTime) {
  Picture p(1);
  store_picture(p.planes, 0);
  store_picture(p.planes, 7);
  ASSERT_EQ(store_queue_count, 2);
  EXPECT_NE(store_queue[0].Y, p.planes[0]);
  EXPECT_EQ(std::memcmp(store_queue[0].Y, p.y.data(), p.y.size()), 0);
  EXPECT_EQ(std::memcmp(store_queue[0].Cb, p.cb.data(), p.cb.size()), 0);
  EXPECT_EQ(std::memcmp(store_queue[0].Cr, p.cr.data(), p.cr.size()), 0);
  EXPECT_EQ(store_queue[1].PictureNumber, 7u);
  EXPECT_DOUBLE_EQ(store_queue[1].Time, 7 / 25.0);
  EXPECT_EQ(store_queue[2].Y, nullptr);
}

TEST_F(StoreTest, FieldOperationThreeInterpolatesEveryPlane) {
  dec_field_op = 3;
  Picture a(2), b(3);
  store_picture(a.planes, 0);
  store_picture(b.planes, 1);
  ASSERT_EQ(store_queue_count, 2);
  const Picture* pics[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sylvo_test::interpolate_odd_rows(pics[i]->y.data(), W, H),
              std::vector<uint8_t>(store_queue[i].Y, store_queue[i].Y + W * H));
    EXPECT_EQ(sylvo_test::interpolate_odd_rows(pics[i]->cb.data(), CW, CH),
              std::vector<uint8_t>(store_queue[i].Cb, store_queue[i].Cb + CW * CH));
    EXPECT_EQ(sylvo_test::interpolate_odd_rows(pics[i]->cr.data(), CW, CH),
              std::vector<uint8_t>(store_queue[i].Cr, store_queue[i].Cr + CW * CH));
  }
}

// The field operations act on interlaced pictures only: a picture decoded
// into a frame store marked progressive is queued whole. Each queued picture
// says whether its odd rows are the interpolation of its even rows with
// nothing drawn over them after: not under the luma filter or with a
// subtitle track on (which may draw over a queued picture later), not for a
// picture woven with the one before or kept whole.
TEST_F(StoreTest, EachPictureSaysWhetherItsOddRowsAreTheInterpolation) {
  struct Case {
    const char* what;
    int32_t field_op;
    bool progressive, in_place, luma_filter;
    int32_t sub_track;
    uint32_t number;
    bool interpolated, answer;  // rows rebuilt; the frame record's answer
  };
  const Case cases[] = {
      {"interlaced, interpolation", 3, false, false, false, -1, 1, true, true},
      {"interlaced B picture, interpolated in place", 3, false, true, false, -1, 1, true, true},
      {"progressive, interpolation", 3, true, false, false, -1, 1, false, false},
      {"progressive B picture, interpolation", 3, true, true, false, -1, 1, false, false},
      {"progressive, odd field woven", 1, true, false, false, -1, 1, false, false},
      {"interlaced, odd field woven", 1, false, false, false, -1, 1, false, false},
      {"interlaced first picture, odd field (interpolated)", 1, false, false, false, -1, 0, true, true},
      {"interlaced, no field operation", 0, false, false, false, -1, 1, false, false},
      {"interlaced, interpolation and the luma filter", 3, false, false, true, -1, 1, true, false},
      {"interlaced, interpolation and a subtitle track", 3, false, false, false, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_clear();
    dec_field_op = c.field_op;
    dec_luma_filter = c.luma_filter ? 1 : 0;
    dec_luma_gain = 128;  // the filter leaves the samples as they are
    dec_luma_offset = 0;
    dec_sub_track = c.sub_track;
    const Picture before(11), picture(12);
    uint8_t* planes[3] = {};
    for (uint32_t n = c.number == 0 ? 0 : c.number - 1; n <= c.number; ++n) {
      const Picture& source = n == c.number ? picture : before;
      ASSERT_EQ(store_new_frame_store(planes), 1);
      std::memcpy(planes[0], source.y.data(), source.y.size());
      std::memcpy(planes[1], source.cb.data(), source.cb.size());
      std::memcpy(planes[2], source.cr.data(), source.cr.size());
      store_mark_picture(planes, c.progressive ? 1 : 0);
      if (c.in_place && n == c.number) store_picture_in_place(planes, n);
      else store_picture(planes, n);
      store_free_frame_store(planes);
    }
    ASSERT_EQ(store_queue_count, int32_t(c.number) + 1);
    const _FRAME_INFO& f = store_queue[c.number];
    const std::vector<uint8_t> y(f.Y, f.Y + W * H), cb(f.Cb, f.Cb + CW * CH);
    if (c.interpolated) {
      EXPECT_EQ(y, sylvo_test::interpolate_odd_rows(picture.y.data(), W, H));
      EXPECT_EQ(cb, sylvo_test::interpolate_odd_rows(picture.cb.data(), CW, CH));
    } else if (c.field_op == 0 || c.progressive) {
      EXPECT_EQ(y, picture.y);
      EXPECT_EQ(cb, picture.cb);
    }
    EXPECT_EQ(f.OddRowsInterpolated, c.answer ? 1u : 0u);
  }
  dec_luma_filter = 0;
  dec_sub_track = -1;
}

TEST_F(StoreTest, FieldOperationsOneAndTwoWeaveWithThePreviousDecodedPicture) {
  for (int op : {1, 2}) {
    SCOPED_TRACE(op);
    store_clear();
    dec_field_op = op;
    Picture a(4), b(5), c(6);
    store_picture(a.planes, 0);
    store_picture(b.planes, 1);
    store_picture(c.planes, 2);
    ASSERT_EQ(store_queue_count, 3);
    // Picture 0 has no predecessor: interpolated as with operation 3.
    EXPECT_EQ(sylvo_test::interpolate_odd_rows(a.y.data(), W, H),
              std::vector<uint8_t>(store_queue[0].Y, store_queue[0].Y + W * H));
    // Later pictures: rows of the kept parity from the picture, the others
    // from the previous picture as decoded (not as stored).
    const Picture* cur[2] = {&b, &c};
    const Picture* prev[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
      const _FRAME_INFO& f = store_queue[i + 1];
      for (int r = 0; r < H; ++r) {
        const bool own = (r & 1) == (op == 1 ? 0 : 1);
        const uint8_t* want = (own ? cur[i] : prev[i])->y.data() + r * W;
        ASSERT_EQ(std::memcmp(f.Y + r * W, want, W), 0) << "picture " << i + 1 << " row " << r;
      }
      for (int r = 0; r < CH; ++r) {
        const bool own = (r & 1) == (op == 1 ? 0 : 1);
        ASSERT_EQ(std::memcmp(f.Cr + r * CW, (own ? cur[i] : prev[i])->cr.data() + r * CW, CW), 0);
      }
    }
  }
}

TEST_F(StoreTest, LumaFilterGainAndOffset) {
  struct Case {
    int gain, offset;
    uint8_t in, out;
  } const cases[] = {
      {128, 0, 0, 0},
      {128, 0, 255, 255},
      {128, 0, 77, 77},
      {128, 16, 100, 116},
      {128, 16, 250, 255},
      {128, -20, 10, 0},
      {256, 0, 100, 200},
      {256, 0, 200, 255},
      {64, 0, 101, 51},
      {64, 0, 99, 50},
      // Gains above 256 would wrap the 16-bit product; they act as 256.
      {300, 0, 255, 255},
      {1000, 0, 200, 255},
  };
  dec_luma_filter = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gain) + " " + std::to_string(c.offset) + " " + std::to_string(c.in));
    store_clear();
    dec_luma_gain = dec_lanes4(static_cast<uint16_t>(c.gain));
    dec_luma_offset = dec_lanes4(static_cast<uint16_t>(c.offset));
    Picture p(7);
    std::memset(p.y.data(), c.in, p.y.size());
    store_picture(p.planes, 0);
    ASSERT_EQ(store_queue_count, 1);
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(store_queue[0].Y[i], c.out) << i;
    EXPECT_EQ(std::memcmp(store_queue[0].Cb, p.cb.data(), p.cb.size()), 0);
  }
}

TEST_F(StoreTest, QueueOverflowReportsStopsAndDropsWithoutClosing) {
  Picture p(8);
  for (uint32_t n = 0; n < 50; ++n) store_picture(p.planes, n);
  ASSERT_EQ(store_queue_count, 50);
  EXPECT_EQ(dec_status, 0);
  EXPECT_TRUE(g_boxes.empty());
  store_picture(p.planes, 50);
  EXPECT_EQ(store_queue_count, 50);
  EXPECT_EQ(dec_status, 100);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Frames Buffer Overflow");
  // The queued pictures are still there: the store closed nothing.
  EXPECT_EQ(store_queue[49].PictureNumber, 49u);
  EXPECT_EQ(std::memcmp(store_queue[49].Y, p.y.data(), p.y.size()), 0);
  // With the stop status set, further pictures are dropped silently and the
  // status stays for the session's loop.
  store_picture(p.planes, 51);
  EXPECT_EQ(store_queue_count, 50);
  EXPECT_EQ(dec_status, 100);
  EXPECT_EQ(g_boxes.size(), 1u);
  EXPECT_NE(m2v_state.coded_width, 0);
}

TEST_F(StoreTest, DamageStatusIsClearedAndThePictureStored) {
  Picture p(9);
  dec_status = 3;
  store_picture(p.planes, 0);
  EXPECT_EQ(dec_status, 0);
  EXPECT_EQ(store_queue_count, 1);
  dec_status = 50;
  store_picture(p.planes, 1);
  EXPECT_EQ(dec_status, 50);
  EXPECT_EQ(store_queue_count, 1);
}

// Re-timing when the 50th picture arrives: the FIFO is fitted to
// 50 x 44100 / fps x 2 values.
TEST_F(StoreTest, RetimingPadsOrCutsThePcmToTheQueuedPictures) {
  struct Case {
    double fps;
    int32_t before, after;
  } const cases[] = {
      {25.0, 1000, 176400},    // silence added
      {25.0, 190000, 176400},  // PCM beyond dropped
      {30000.0 / 1001, 0, 147147},
      // A rate so low that the FIFO cannot hold its share: kept to the FIFO.
      {10.0, 5000, STORE_PCM_VALUES},
  };
  // The resampler's flush (run by the re-timing) appends one filtered half
  // of silence first when it fits: measure how much.
  store_clear();
  rs_init();
  rs_flush();
  const int32_t flushed = store_pcm_fill;
  rs_init();
  Picture p(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    store_clear();
    dec_source_fps = c.fps;
    for (uint32_t n = 0; n < 49; ++n) store_picture(p.planes, n);
    std::vector<int16_t> pcm(c.before, 1234);
    store_push_pcm(c.before * 2, pcm.data());
    ASSERT_EQ(store_pcm_fill, c.before);
    ps_state.av_sync.FramesFed = 0;
    store_picture(p.planes, 49);
    // The A/V-sync count grows by the number of values added or dropped.
    const int32_t filled = c.before + flushed <= STORE_PCM_VALUES ? c.before + flushed : c.before;
    EXPECT_EQ(ps_state.av_sync.FramesFed, std::abs(c.after - filled));
    EXPECT_EQ(store_queue_count, 50);
    EXPECT_EQ(store_pcm_fill, c.after);
    // The PCM before stays; what follows is the flushed and the added silence.
    const int32_t kept = std::min(c.before, c.after);
    for (int32_t i = 0; i < kept; ++i) ASSERT_EQ(store_pcm[i], 1234) << i;
    for (int32_t i = kept; i < c.after; ++i) ASSERT_EQ(store_pcm[i], 0) << i;
  }
}

TEST_F(StoreTest, PcmPushCopiesWholeValuesOnly) {
  const int16_t a[3] = {0x1111, 0x2222, 0x3333};
  store_pcm[1] = 0x7777;
  store_push_pcm(3, a);  // one whole value and a stray byte
  EXPECT_EQ(store_pcm_fill, 1);
  EXPECT_EQ(store_pcm[0], 0x1111);
  EXPECT_EQ(store_pcm[1], 0x7777);
  store_push_pcm(4, a + 1);
  EXPECT_EQ(store_pcm_fill, 3);
  EXPECT_EQ(store_pcm[1], 0x2222);
  EXPECT_EQ(store_pcm[2], 0x3333);
  store_push_pcm(0, a);
  store_push_pcm(-8, a);
  EXPECT_EQ(store_pcm_fill, 3);
}

TEST_F(StoreTest, PcmPushRefusesBlocksThatDoNotFitAndWhenAudioIsOff) {
  std::vector<int16_t> big(STORE_PCM_VALUES - 10, 5);
  store_push_pcm(static_cast<int32_t>(big.size() * 2), big.data());
  ASSERT_EQ(store_pcm_fill, STORE_PCM_VALUES - 10);
  const int16_t block[12] = {};
  store_push_pcm(sizeof block, block);  // 12 values: refused whole
  EXPECT_EQ(store_pcm_fill, STORE_PCM_VALUES - 10);
  store_push_pcm(20, block);  // exactly fills
  EXPECT_EQ(store_pcm_fill, STORE_PCM_VALUES);
  store_clear();
  dec_audio_on = 0;
  store_push_pcm(20, block);
  EXPECT_EQ(store_pcm_fill, 0);
  dec_audio_on = 1;
  dec_status = 101;
  store_push_pcm(20, block);
  EXPECT_EQ(store_pcm_fill, 0);
  dec_status = 50;  // only a status above 50 refuses PCM
  store_push_pcm(20, block);
  EXPECT_EQ(store_pcm_fill, 10);
}

// Subtitle time of picture n: the time it is shown, cell time base (0
// without a title) + ArmVideoPts / 1000 + (n - the armed I picture's place
// in display order) / fps; the window includes both ends. The I picture
// armed after one picture, with two B pictures shown before it (temporal
// reference 2), is shown as picture 3.
TEST_F(StoreTest, SubpictureIsBurntIntoPicturesInsideItsWindow) {
  spu_set_geometry(W, H, 1);
  spu_reset();
  ASSERT_NE(spu_state.planes[3], nullptr);
  for (int r = 12; r <= 14; ++r)
    for (int x = 0; x < W; ++x) {
      spu_state.planes[0][r * W + x] = 200;
      spu_state.planes[3][r * W + x] = 255;
    }
  spu_state.top_line = 12;
  spu_state.bottom_line = 14;
  spu_state.start_time = 1.5;
  spu_state.end_time = 2.0;
  ps_state.video_pts = 1000;
  m2v_state.temporal_reference = 2;
  ps_arm_av_sync(1);
  m2v_state.temporal_reference = 0;
  dec_sub_track = 0;
  Picture p(12);
  store_picture(p.planes, 28);  // t = 1 + 25 / 25 = 2.0: the window's last instant
  store_picture(p.planes, 29);  // t = 2.04: after it
  store_picture(p.planes, 15);  // t = 1.48: before it
  dec_sub_track = -1;
  store_picture(p.planes, 20);  // inside, but no track selected
  ASSERT_EQ(store_queue_count, 4);
  EXPECT_EQ(store_queue[0].Y[13 * W + 5], 200);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(store_queue[i].Y[13 * W + 5], p.y[13 * W + 5]) << i;
  // Rows outside the subpicture are untouched.
  EXPECT_EQ(std::memcmp(store_queue[0].Y, p.y.data(), 12 * W), 0);
  // Planes of another size than the picture are never blended.
  m2v_state.coded_height = H / 2;
  m2v_state.chroma_height = CH / 2;
  dec_sub_track = 0;
  store_picture(p.planes, 28);
  EXPECT_EQ(store_queue[4].Y[13 * W + 5], p.y[13 * W + 5]);
  // The store's clear forgets which of its pictures carry the unit (they
  // are gone); the subpicture block itself stays for the session's next
  // position, and goes with the session's close.
  store_clear();
  for (const SpuBurnt& b : spu_state.burnt) EXPECT_EQ(b.y, nullptr);
  EXPECT_NE(spu_state.planes[0], nullptr);
  spu_free();
  EXPECT_EQ(spu_state.planes[0], nullptr);
  ps_demux_reset();
}

TEST_F(StoreTest, ClearFreesEverythingAndEmptiesTheBlock) {
  dec_field_op = 1;
  Picture p(11);
  for (uint32_t n = 0; n < 5; ++n) store_picture(p.planes, n);
  const int16_t v[2] = {1, 2};
  store_push_pcm(4, v);
  store_pcm_taken = 9;
  ASSERT_NE(store_state.history[0], nullptr);
  store_clear();
  EXPECT_EQ(store_queue_count, 0);
  EXPECT_EQ(store_pcm_fill, 0);
  EXPECT_EQ(store_pcm_taken, 0);
  EXPECT_EQ(store_pcm[0], 0);
  EXPECT_EQ(store_state.history[0], nullptr);
  for (const _FRAME_INFO& f : store_queue) EXPECT_EQ(f.Y, nullptr);
}

TEST(StoreKernels, Sse2RowKernelsMatchPortable) {
  const StoreKernels* simd = store_kernels_sse2();
  if (!simd) GTEST_SKIP() << "no SSE2";
  const StoreKernels& portable = store_kernels_portable();
  sylvo_test::KernelRandom rnd(21);
  for (int trial = 0; trial < 400; ++trial) {
    const int count = trial < 300 ? 16 * rnd.Int(1, 40) : rnd.Int(1, 100);
    sylvo_test::GuardedBuffer src(count), above(count), below(count), out_a(count), out_b(count);
    rnd.Bytes(src.data(), count);
    rnd.Bytes(above.data(), count);
    rnd.Bytes(below.data(), count);
    const int16_t gain = static_cast<int16_t>(rnd.Int(0, 256));
    const int16_t offset = static_cast<int16_t>(rnd.Int(0, 3) == 0 ? rnd.Int(-32768, 32767) : rnd.Int(-300, 300));
    portable.luma(src.data(), out_a.data(), count, gain, offset);
    simd->luma(src.data(), out_b.data(), count, gain, offset);
    ASSERT_EQ(std::memcmp(out_a.data(), out_b.data(), count), 0) << trial;
    portable.average_rows(out_a.data(), above.data(), below.data(), count);
    simd->average_rows(out_b.data(), above.data(), below.data(), count);
    ASSERT_EQ(std::memcmp(out_a.data(), out_b.data(), count), 0) << trial;
    sylvo_test::GuardedBuffer even_a(count), even_b(count);
    portable.interpolate_rows(even_a.data(), out_a.data(), above.data(), below.data(), count);
    simd->interpolate_rows(even_b.data(), out_b.data(), above.data(), below.data(), count);
    ASSERT_EQ(std::memcmp(out_a.data(), out_b.data(), count), 0) << trial;
    ASSERT_EQ(std::memcmp(even_a.data(), even_b.data(), count), 0) << trial;
    ASSERT_EQ(std::memcmp(even_a.data(), above.data(), count), 0) << trial;
  }
  // Every pair of samples once: the averages' rounding in every case.
  constexpr int kPairs = 256 * 256;
  sylvo_test::GuardedBuffer above(kPairs), below(kPairs), even(kPairs), odd(kPairs), average(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    above.data()[i] = static_cast<uint8_t>(i & 255);
    below.data()[i] = static_cast<uint8_t>(i >> 8);
  }
  simd->interpolate_rows(even.data(), odd.data(), above.data(), below.data(), kPairs);
  simd->average_rows(average.data(), above.data(), below.data(), kPairs);
  for (int i = 0; i < kPairs; ++i) {
    ASSERT_EQ(odd.data()[i], ((i & 255) + (i >> 8)) >> 1) << i;
    ASSERT_EQ(average.data()[i], odd.data()[i]) << i;
    ASSERT_EQ(even.data()[i], i & 255) << i;
  }
}

}  // namespace

namespace {

std::vector<uint8_t> Plane(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

void SetGeometry(int w, int h) {
  m2v_state.coded_width = w;
  m2v_state.coded_height = h;
  m2v_state.chroma_width = w / 2;
  m2v_state.chroma_height = h / 2;
}

}  // namespace

// A popped picture's planes serve a later picture: a steady queue allocates
// no more pictures than it holds at once (plus the one handed out), and
// every picture still carries exactly its own samples.
TEST_F(StoreTest, PoolReusesThePlanesOfPicturesHandedOut) {
  dec_luma_filter = 1;  // the filter writes straight into the pooled plane
  dec_luma_gain = dec_lanes4(128);
  std::vector<Picture> pictures;
  for (uint32_t n = 0; n < 40; ++n) pictures.emplace_back(100 + n);
  for (uint32_t n = 0; n < 4; ++n) store_picture(pictures[n].planes, n);
  std::vector<const uint8_t*> seen;
  for (uint32_t n = 4; n < 40; ++n) {
    _FRAME_INFO out{};
    store_pop_frame(&out);
    ASSERT_EQ(out.PictureNumber, n - 4);
    const Picture& want = pictures[n - 4];
    EXPECT_EQ(Plane(out.Y, W * H), want.y) << n;
    EXPECT_EQ(Plane(out.Cb, CW * CH), want.cb) << n;
    EXPECT_EQ(Plane(out.Cr, CW * CH), want.cr) << n;
    // The 4 spare bytes after a luma plane stay zero.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out.Y[W * H + i], 0) << n;
    seen.push_back(out.Y);
    store_picture(pictures[n].planes, n);
  }
  EXPECT_EQ(store_pool_pictures(), 5);
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.size(), 5u);
  // Emptying the queue hands its four pictures back: the next four take
  // them, the fifth is new (the one handed out last is still the caller's).
  store_discard_queue();
  EXPECT_EQ(store_queue_count, 0);
  for (uint32_t n = 0; n < 5; ++n) store_picture(pictures[n].planes, n);
  EXPECT_EQ(store_pool_pictures(), 6);
  EXPECT_EQ(Plane(store_queue[4].Y, W * H), pictures[4].y);
}

// Pictures of an earlier geometry still queued or handed out when the
// geometry changes are freed when they come back, never reused for the
// larger pictures (the address sanitizer sees any write past them).
TEST_F(StoreTest, PoolFollowsAGeometryChangeWithoutReusingSmallPlanes) {
  Picture small(20);
  for (uint32_t n = 0; n < 3; ++n) store_picture(small.planes, n);
  _FRAME_INFO out{};
  store_pop_frame(&out);
  EXPECT_EQ(store_pool_pictures(), 3);

  const int W2 = 2 * W, H2 = 2 * H;
  SetGeometry(W2, H2);
  std::vector<uint8_t> y(W2 * H2, 0x5A), c(W2 * H2 / 4, 0xA5);
  uint8_t* big[3] = {y.data(), c.data(), c.data()};
  for (uint32_t n = 3; n < 20; ++n) {
    store_pop_frame(&out);
    store_picture(big, n);
  }
  // Every small picture has gone; the queue holds large pictures only and
  // each was written whole.
  ASSERT_EQ(store_queue_count, 2);
  for (int i = 0; i < store_queue_count; ++i) {
    EXPECT_EQ(Plane(store_queue[i].Y, W2 * H2), y);
    EXPECT_EQ(Plane(store_queue[i].Cr, W2 * H2 / 4), c);
  }
  EXPECT_EQ(Plane(out.Y, W2 * H2), y);
  EXPECT_EQ(store_pool_pictures(), 3);

  // Back to the small geometry: the large planes are freed as they return.
  SetGeometry(W, H);
  for (uint32_t n = 20; n < 30; ++n) {
    store_pop_frame(&out);
    store_picture(small.planes, n);
  }
  EXPECT_EQ(Plane(out.Y, W * H), small.y);
  EXPECT_EQ(store_pool_pictures(), 3);
}

// A seek or close (store_clear) frees the pool with everything else; the
// store works on from nothing afterwards.
TEST_F(StoreTest, ClearFreesThePoolAndTheHandedOutPicture) {
  Picture p(30);
  for (uint32_t n = 0; n < 6; ++n) store_picture(p.planes, n);
  _FRAME_INFO out{};
  store_pop_frame(&out);
  store_pop_frame(&out);
  ASSERT_NE(store_state.current.Y, nullptr);
  store_clear();
  EXPECT_EQ(store_pool_pictures(), 0);
  EXPECT_EQ(store_state.current.Y, nullptr);
  store_pop_frame(&out);
  EXPECT_EQ(out.Y, nullptr);
  store_picture(p.planes, 0);
  store_pop_frame(&out);
  EXPECT_EQ(Plane(out.Y, W * H), p.y);
  EXPECT_EQ(store_pool_pictures(), 1);
}

// A held picture's planes outlive its hand-out, the pictures after it and a
// clear: they are neither reused for later pictures nor freed until the
// hold ends (the address sanitizer sees a read of freed planes).
TEST_F(StoreTest, HeldPicturesAreNeitherReusedNorFreedUntilReleased) {
  std::vector<Picture> pictures;
  for (uint32_t n = 0; n < 10; ++n) pictures.emplace_back(200 + n);
  for (uint32_t n = 0; n < 3; ++n) store_picture(pictures[n].planes, n);
  _FRAME_INFO held{};
  store_pop_frame(&held);
  ASSERT_EQ(store_hold_picture(held.Y), 1);
  ASSERT_EQ(store_hold_picture(held.Y), 1);                // two holders
  EXPECT_EQ(store_hold_picture(pictures[0].y.data()), 0);  // not the store's planes
  EXPECT_EQ(store_hold_picture(nullptr), 0);
  for (uint32_t n = 3; n < 10; ++n) {
    _FRAME_INFO out{};
    store_pop_frame(&out);
    EXPECT_NE(out.Y, held.Y) << n;
    store_picture(pictures[n].planes, n);
    for (int32_t i = 0; i < store_queue_count; ++i) EXPECT_NE(store_queue[i].Y, held.Y) << n;
  }
  EXPECT_EQ(Plane(held.Y, W * H), pictures[0].y);
  store_clear();
  EXPECT_EQ(store_pool_pictures(), 1);
  EXPECT_EQ(Plane(held.Y, W * H), pictures[0].y);
  EXPECT_EQ(Plane(held.Cr, CW * CH), pictures[0].cr);
  store_release_picture(held.Y);
  EXPECT_EQ(store_pool_pictures(), 1);
  store_release_picture(held.Y);
  EXPECT_EQ(store_pool_pictures(), 0);
}

TEST_F(StoreTest, TakePcmHandsOutAFrameAndPadsAShortFifoWithSilence) {
  const int16_t v[6] = {1, 2, 3, 4, 5, 6};
  store_push_pcm(sizeof v, v);
  int16_t out[8];
  std::memset(out, 0x7F, sizeof out);
  EXPECT_EQ(store_take_pcm(out, 2), 4);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), std::vector<int16_t>({1, 2, 3, 4}));
  EXPECT_EQ(store_pcm_fill, 2);
  EXPECT_EQ(store_pcm[0], 5);
  EXPECT_EQ(store_take_pcm(out, 4), 2);
  EXPECT_EQ(std::vector<int16_t>(out, out + 8), std::vector<int16_t>({5, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(store_pcm_taken, 6);
  EXPECT_EQ(store_pcm_fill, 0);
}
