// Which source picture each output frame shows: title sets whose every
// picture carries its number in a bar code (made at test time), opened as a
// conversion opens them (film detected, the odd rows interpolated from the
// even ones) at 30000/1001 or 25 frames a second, every frame taken from the
// session and its number read from the handed-out luma plane. At the title's
// own rate every picture comes once, in order; a film or a title of the
// other rate starts at its first picture and repeats or skips at even
// spacing. (The clip window's conversions write these frames as they come:
// tests/ui/clipwindow/test_convert_motion.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/source/ifo.h"
#include "support/damage_material.h"
#include "support/session_helpers.h"

using namespace sylvo_test;

namespace {

constexpr int32_t kFps25 = 2, kFps2997 = 3;  // output rate indices

std::vector<int> FrameNumbers(const NumberedTitleFacts& title, int32_t fps_index) {
  return SessionPictureNumbers(title, ConversionSessionSettings(fps_index));
}

std::string Joined(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += std::to_string(n) + " ";
  return text;
}

// Output frames at which the picture shown repeats the one before (repeat)
// or skips one or more (!repeat).
std::vector<size_t> FramesWhere(const std::vector<int>& numbers, bool repeat) {
  std::vector<size_t> at;
  for (size_t i = 1; i < numbers.size(); ++i)
    if (repeat ? numbers[i] == numbers[i - 1] : numbers[i] > numbers[i - 1] + 1) at.push_back(i);
  return at;
}

// The distances between successive frames of `at`.
std::vector<size_t> Spacing(const std::vector<size_t>& at) {
  std::vector<size_t> gaps;
  for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  return gaps;
}

class SessionCadence : public ::testing::Test {
 protected:
  void TearDown() override {
    dec_close();
    src_clear_titles();
  }
};

TEST_F(SessionCadence, AtTheTitlesOwnRateEveryPictureComesOnceInOrder) {
  struct Case {
    NumberedTitleFacts (*title)();
    int32_t fps_index;
  };
  const Case cases[] = {{NumberedNtsc, kFps2997}, {NumberedPal, kFps25}};
  for (const Case& c : cases) {
    const NumberedTitleFacts title = c.title();
    ASSERT_FALSE(title.folder.empty());
    SCOPED_TRACE(title.what);
    const std::vector<int> numbers = FrameNumbers(title, c.fps_index);
    std::vector<int> every(size_t(title.pictures));
    for (int i = 0; i < title.pictures; ++i) every[size_t(i)] = i;
    EXPECT_EQ(numbers, every) << Joined(numbers);
  }
}

TEST_F(SessionCadence, FilmRepeatsOnePictureInFiveAt2997AndEvenlyAt25) {
  const NumberedTitleFacts film = NumberedFilm();
  ASSERT_FALSE(film.folder.empty());
  struct Case {
    int32_t fps_index;
    size_t frames;  // the film's 4.004 s at the output rate, its last picture's frame included
  };
  for (const Case& c : {Case{kFps2997, 120}, Case{kFps25, 101}}) {
    SCOPED_TRACE("rate index " + std::to_string(c.fps_index));
    const std::vector<int> numbers = FrameNumbers(film, c.fps_index);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_EQ(numbers.back(), film.pictures - 1);
    EXPECT_EQ(numbers.size(), c.frames);
    // Every picture, in order, none skipped.
    for (size_t i = 1; i < numbers.size(); ++i)
      ASSERT_TRUE(numbers[i] == numbers[i - 1] || numbers[i] == numbers[i - 1] + 1) << Joined(numbers);
    EXPECT_TRUE(FramesWhere(numbers, false).empty());
    const std::vector<size_t> gaps = Spacing(FramesWhere(numbers, true));
    ASSERT_FALSE(gaps.empty()) << Joined(numbers);
    const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
    if (c.fps_index == kFps2997) {
      // As 3:2 pulldown's fields show it: one picture in every five twice.
      EXPECT_EQ(*least, 5u) << Joined(numbers);
      EXPECT_EQ(*most, 5u) << Joined(numbers);
    } else {
      // 24000/1001 to 25: a repeat every 24 or 25 frames.
      EXPECT_GE(*least, 24u) << Joined(numbers);
      EXPECT_LE(*most, 25u) << Joined(numbers);
    }
  }
}

TEST_F(SessionCadence, AtTheOtherRateTheFirstPictureLeadsAndSkipsOrRepeatsAreEven) {
  struct Case {
    NumberedTitleFacts (*title)();
    int32_t fps_index;
    bool repeats;        // a faster output repeats, a slower one skips
    size_t least, most;  // the spacing of the repeats or skips
  };
  const Case cases[] = {
      // 30000/1001 to 25: 1001 pictures to 1200 frames, a skip every 5 or 6.
      {NumberedNtsc, kFps25, false, 5, 6},
      {NumberedInterlaced, kFps25, false, 5, 6},
      // 25 to 30000/1001: 1000 pictures to 1200 frames less one in 1001,
      // a repeat every 6 or 7 frames.
      {NumberedPal, kFps2997, true, 6, 7},
  };
  for (const Case& c : cases) {
    const NumberedTitleFacts title = c.title();
    ASSERT_FALSE(title.folder.empty());
    SCOPED_TRACE(std::string(title.what) + " at rate index " + std::to_string(c.fps_index));
    const std::vector<int> numbers = FrameNumbers(title, c.fps_index);
    ASSERT_GT(numbers.size(), 60u);
    EXPECT_EQ(numbers.front(), 0) << Joined(numbers);
    for (size_t i = 1; i < numbers.size(); ++i) {
      const int step = numbers[i] - numbers[i - 1];
      ASSERT_TRUE(c.repeats ? step == 0 || step == 1 : step == 1 || step == 2) << Joined(numbers);
    }
    const std::vector<size_t> gaps = Spacing(FramesWhere(numbers, c.repeats));
    ASSERT_FALSE(gaps.empty()) << Joined(numbers);
    const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
    EXPECT_GE(*least, c.least) << Joined(numbers);
    EXPECT_LE(*most, c.most) << Joined(numbers);
  }
}

}  // namespace
