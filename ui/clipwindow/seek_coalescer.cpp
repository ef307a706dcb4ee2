#include "ui/clipwindow/seek_coalescer.h"

#include <utility>

bool SeekCoalescer::Schedule(double seconds) {
  pending_ = seconds;
  if (scheduled_ || seeking_) return false;
  scheduled_ = true;
  return true;
}

void SeekCoalescer::RunScheduled(const SeekFn& seek, const MayFn& may_seek) {
  scheduled_ = false;
  Run(seek, may_seek);
}

void SeekCoalescer::SeekNow(double seconds, const SeekFn& seek, const MayFn& may_seek) {
  pending_ = seconds;
  Run(seek, may_seek);
}

void SeekCoalescer::Run(const SeekFn& seek, const MayFn& may_seek) {
  if (seeking_) return;
  seeking_ = true;
  while (pending_ >= 0 && may_seek()) seek(std::exchange(pending_, -1.0));
  pending_ = -1;
  seeking_ = false;
}
