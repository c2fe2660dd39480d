// A ring of slots passed along in order between threads: a filler, on a thread of its own, fills
// slot after slot; any thread works on the filled slots, oldest first (helpers, on threads of
// their own, do nothing else, and are woken when the work lags behind the taker); the taker, on
// the run's thread, takes the worked slots in order and gives each back when it is done with it.
//
// A slot's stage says who owns it, and only its owner touches its contents:
//   kFree     the filler, which fills the free slots in order;
//   kFilled   nobody: any thread may claim it, the oldest first;
//   kWorking  the thread that claimed it;
//   kDone     the taker, until it releases the slot (kFree again).
// The lock guards the stages and the counts, never a slot's contents. Slots in use are those from
// the oldest not yet released to the last filled; every other slot is free.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace run {

template <class Slot>
class SlotRing {
 public:
  // What filling a slot came to.
  struct Filling {
    bool filled;  // the slot holds the next item
    bool worked;  // and is worked on already (by the filler, while filling it)
    bool more;    // further slots are to be filled
  };

  explicit SlotRing(std::vector<Slot> slots)
      : slots_(std::move(slots)), stages_(slots_.size(), Stage::kFree) {}

  SlotRing(const SlotRing&) = delete;
  SlotRing& operator=(const SlotRing&) = delete;

  std::int64_t size() const { return static_cast<std::int64_t>(slots_.size()); }

  /// The slot of item `n` (counted from 0 in order); only its owner may touch it.
  Slot& slot(std::int64_t n) { return slots_[static_cast<std::size_t>(n % size())]; }

  /// Items filled so far. Only the taker may rely on it, once `take` returned false.
  std::int64_t filled() {
    std::lock_guard lock(mutex_);
    return filled_;
  }

  /// The filler's loop: fills the free slots in order with `fill(slot, n)`, and works on filled
  /// ones with `work(slot)` while no slot is free, until no further slot is to be filled and none
  /// is left to work on, or until `stop`.
  template <class Fill, class Work>
  void fill_all(Fill fill, Work work) {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!closed_ && filled_ < released_ + size()) {
        std::int64_t n = filled_;
        lock.unlock();
        Filling filling = fill(slot(n), n);
        lock.lock();
        if (filling.filled) {
          stage(n) = filling.worked ? Stage::kDone : Stage::kFilled;
          if (filling.worked) ++unclaimed_;  // filled in order: no older slot waits for work
          ++filled_;
        }
        closed_ = !filling.more;
        if (taker_waits_) ready_.notify_one();
        if (closed_) work_.notify_all();  // helpers that wait for work wait for nothing now
        continue;
      }
      if (work_one(lock, work)) continue;
      if (closed_) return;
      filler_waits_ = true;
      room_.wait(lock);
      filler_waits_ = false;
    }
  }

  /// A helper's loop: once woken by the taker, works on filled slots with `work(slot)`, oldest
  /// first, while there are any; until no further slot is to be filled and none is left to work
  /// on, or until `stop`.
  template <class Work>
  void help(Work work) {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (work_one(lock, work)) continue;
      if (closed_) return;
      ++helpers_waiting_;
      work_.wait(lock);
      --helpers_waiting_;
    }
  }

  /// The taker: waits until item `n` is worked on, working on filled slots meanwhile; true then,
  /// false when the filler stopped filling before item `n`. A helper is woken when the item is
  /// not ready and filled items wait for work: the work lags behind the taker, and only then are
  /// hand-overs to helpers worth their cost.
  template <class Work>
  bool take(std::int64_t n, Work work) {
    std::unique_lock lock(mutex_);
    if (!done(n) && unclaimed_ < filled_ && helpers_waiting_ > 0) work_.notify_one();
    while (!done(n)) {
      if (work_one(lock, work)) continue;
      if (n >= filled_ && closed_) return false;
      taker_waits_ = true;
      ready_.wait(lock);
      taker_waits_ = false;
    }
    return true;
  }

  /// The taker is done with the oldest item it took: its slot is free again. The filler, when it
  /// waits for room, is woken once half the ring is free, so that it fills a run of slots for
  /// each time it is woken.
  void release() {
    std::lock_guard lock(mutex_);
    stage(released_++) = Stage::kFree;
    if (filler_waits_ && 2 * (filled_ - released_) <= size()) room_.notify_one();
  }

  /// Ends the filler's and the helpers' loops after the fill or work under way.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_one();
    work_.notify_all();
  }

 private:
  enum class Stage { kFree, kFilled, kWorking, kDone };

  Stage& stage(std::int64_t n) { return stages_[static_cast<std::size_t>(n % size())]; }
  // Item `n` is filled and worked on; under the lock.
  bool done(std::int64_t n) { return n < filled_ && stage(n) == Stage::kDone; }

  // Claims the oldest filled slot, works on it without the lock and marks it done; false when
  // there is none.
  template <class Work>
  bool work_one(std::unique_lock<std::mutex>& lock, Work& work) {
    if (unclaimed_ == filled_) return false;
    std::int64_t n = unclaimed_++;
    stage(n) = Stage::kWorking;
    lock.unlock();
    work(slot(n));
    lock.lock();
    stage(n) = Stage::kDone;
    if (taker_waits_) ready_.notify_one();
    return true;
  }

  std::vector<Slot> slots_;
  std::vector<Stage> stages_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the taker waits here for its item, or for work
  std::condition_variable room_;   // the filler waits here for free slots
  std::condition_variable work_;   // helpers wait here for filled slots
  std::int64_t filled_ = 0;        // items filled
  std::int64_t unclaimed_ = 0;     // the oldest filled item that no thread claimed
  std::int64_t released_ = 0;      // items given back by the taker
  bool closed_ = false;            // no further item will be filled
  bool stopping_ = false;
  bool taker_waits_ = false;
  bool filler_waits_ = false;
  int helpers_waiting_ = 0;
};

}  // namespace run
