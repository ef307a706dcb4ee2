// The clip window's preview seeks, coalesced. A seek decodes pictures and
// lets the event loop run meanwhile, so requests arrive while one runs: a
// new request only replaces the time still to go, and the running seek goes
// on to the latest when it is done. A slider drag schedules one run for the
// requests of a whole burst of events, so that a fast drag seeks once, to
// where the handle is rather than to every place it passed.
#pragma once
#include <functional>

class SeekCoalescer {
 public:
  // Seeks the preview to a title time.
  using SeekFn = std::function<void(double seconds)>;
  // Whether a seek may be made now (the engine is free).
  using MayFn = std::function<bool()>;

  // Asks for a seek to `seconds`, replacing a request not yet made. True
  // when the caller is to schedule one call of RunScheduled (none is
  // scheduled and no run is under way).
  bool Schedule(double seconds);
  // The scheduled run: makes the pending seek (see Run).
  void RunScheduled(const SeekFn& seek, const MayFn& may_seek);
  // Asks for a seek to `seconds` and makes it now.
  void SeekNow(double seconds, const SeekFn& seek, const MayFn& may_seek);
  // Makes the pending seek, then the one asked for meanwhile, until none is
  // left or may_seek says no (the rest is dropped). A call from inside a
  // seek returns at once: the outer run takes the new time.
  void Run(const SeekFn& seek, const MayFn& may_seek);
  // Drops the pending request (a conversion takes the engine).
  void Drop() { pending_ = -1; }
  // A run is making a seek.
  bool Seeking() const { return seeking_; }
  // A request waits (negative: none).
  double Pending() const { return pending_; }

 private:
  double pending_ = -1;     // the latest time asked for and not yet sought (negative: none)
  bool scheduled_ = false;  // a call of RunScheduled is due
  bool seeking_ = false;    // Run is seeking
};
