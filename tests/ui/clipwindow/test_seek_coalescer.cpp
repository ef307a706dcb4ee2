// The clip window's preview seeks, coalesced: requests that arrive while a
// seek runs (the engine lets the event loop run during a seek) replace the
// time still to go, a run never nests, and a burst of slider requests is
// scheduled once.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ui/clipwindow/seek_coalescer.h"

namespace {

// A seek that records its time and, like the event loop during a real
// seek, may deliver further requests while it runs.
struct FakeEngine {
  std::vector<double> seeks;
  std::function<void(double)> during_seek;  // runs inside each seek
  bool free = true;
  int depth = 0, deepest = 0;
  SeekCoalescer::SeekFn Seek() {
    return [this](double t) {
      ++depth;
      deepest = std::max(deepest, depth);
      seeks.push_back(t);
      if (during_seek) during_seek(t);
      --depth;
    };
  }
  SeekCoalescer::MayFn May() {
    return [this] { return free; };
  }
};

TEST(SeekCoalescer, RequestsDuringASeekReplaceTheRestAndTheRunGoesOnToTheLatest) {
  SeekCoalescer c;
  FakeEngine e;
  // While the seek to 1 runs, three slider requests and a jump arrive; the
  // jump is the latest, and a nested SeekNow does not seek inside the seek.
  e.during_seek = [&](double t) {
    if (t != 1) return;
    EXPECT_FALSE(c.Schedule(2)) << "a run is under way: it takes the request";
    EXPECT_FALSE(c.Schedule(3));
    c.SeekNow(4, e.Seek(), e.May());
    EXPECT_TRUE(c.Seeking());
  };
  c.SeekNow(1, e.Seek(), e.May());
  EXPECT_EQ(e.seeks, (std::vector<double>{1, 4}));
  EXPECT_EQ(e.deepest, 1);
  EXPECT_FALSE(c.Seeking());
  EXPECT_LT(c.Pending(), 0);
}

TEST(SeekCoalescer, ABurstOfSliderRequestsIsScheduledOnceAndSeeksTheLast) {
  SeekCoalescer c;
  FakeEngine e;
  int scheduled = 0;
  for (double t : {0.5, 1.0, 1.5, 2.0}) scheduled += c.Schedule(t);
  EXPECT_EQ(scheduled, 1);
  EXPECT_DOUBLE_EQ(c.Pending(), 2.0);
  c.RunScheduled(e.Seek(), e.May());
  EXPECT_EQ(e.seeks, (std::vector<double>{2.0}));
  // After the run a new burst is scheduled again.
  EXPECT_TRUE(c.Schedule(3.0));
  // A jump made before the scheduled run wins; the run then has nothing to do.
  c.SeekNow(1.0, e.Seek(), e.May());
  c.RunScheduled(e.Seek(), e.May());
  EXPECT_EQ(e.seeks, (std::vector<double>{2.0, 1.0}));
  EXPECT_TRUE(c.Schedule(0.0)) << "time 0 is a request like any other";
  c.RunScheduled(e.Seek(), e.May());
  EXPECT_EQ(e.seeks.back(), 0.0);
}

TEST(SeekCoalescer, NoSeekWhileTheEngineIsTakenAndDroppedRequestsStayDropped) {
  SeekCoalescer c;
  FakeEngine e;
  // A conversion takes the engine during a seek: the request that arrived
  // meanwhile is dropped, not made later.
  e.during_seek = [&](double t) {
    if (t != 1) return;
    c.Schedule(5);
    e.free = false;
  };
  c.SeekNow(1, e.Seek(), e.May());
  EXPECT_EQ(e.seeks, (std::vector<double>{1}));
  EXPECT_LT(c.Pending(), 0);
  e.free = true;
  c.RunScheduled(e.Seek(), e.May());
  EXPECT_EQ(e.seeks, (std::vector<double>{1}));
  // Drop: a request waiting for its scheduled run is not made.
  ASSERT_TRUE(c.Schedule(7));
  c.Drop();
  c.RunScheduled(e.Seek(), e.May());
  EXPECT_EQ(e.seeks, (std::vector<double>{1}));
}

}  // namespace
