#include "worker_pool.h"

#include <sched.h>

#include <algorithm>

namespace cudacpu {

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned workers) {
  workers = std::max(1u, workers);
  threads_.reserve(workers);
  stacks_.resize(workers);
  // Held until every worker's stack is known, which each reads first.
  std::unique_lock<std::mutex> lock(mutex_);
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this, i] { work(i); });
    stacks_[i] = stack_of(threads_[i].native_handle());
  }
  // Back only once every worker has mapped its fault stack: a mapping made
  // later could land where a buffer freed meanwhile was.
  idle_.wait(lock, [&] { return prepared_ == workers; });
}

std::size_t WorkerPool::smallest_stack() const {
  std::size_t least = 0;
  for (const ThreadStack& s : stacks_) {
    if (s.size != 0 && (least == 0 || s.size < least)) least = s.size;
  }
  return least;
}

WorkerPool::~WorkerPool() {
  wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::start(std::size_t count, std::size_t grain, Task task, std::function<void()> done) {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
  task_ = std::move(task);
  done_ = std::move(done);
  unfinished_.store(size(), std::memory_order_relaxed);
  count_ = count;
  grain_ = std::max<std::size_t>(1, grain);
  next_.store(0, std::memory_order_relaxed);
  busy_ns_.store(0, std::memory_order_relaxed);
  wake_ns_.store(0, std::memory_order_relaxed);
  first_start_ns_.store(UINT64_MAX, std::memory_order_relaxed);
  first_end_ns_.store(UINT64_MAX, std::memory_order_relaxed);
  last_end_ns_.store(0, std::memory_order_relaxed);
  ran_.store(0, std::memory_order_relaxed);
  started_ = std::chrono::steady_clock::now();
  // Every worker takes part in every job, so the last one out knows the job
  // is complete and no worker can still be on the previous task.
  running_ = size();
  ++generation_;
  lock.unlock();
  wake_.notify_all();
}

void WorkerPool::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

namespace {

void lower(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t seen = a.load(std::memory_order_relaxed);
  while (v < seen && !a.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}

void raise(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t seen = a.load(std::memory_order_relaxed);
  while (v > seen && !a.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}

}  // namespace

JobTimes WorkerPool::times() const {
  JobTimes t;
  t.workers = ran_.load(std::memory_order_acquire);
  if (t.workers == 0) return t;
  t.busy_ns = busy_ns_.load(std::memory_order_relaxed);
  t.wake_ns = wake_ns_.load(std::memory_order_relaxed);
  t.first_start_ns = first_start_ns_.load(std::memory_order_relaxed);
  t.first_end_ns = first_end_ns_.load(std::memory_order_relaxed);
  t.last_end_ns = last_end_ns_.load(std::memory_order_relaxed);
  return t;
}

bool WorkerPool::idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ == 0;
}

void WorkerPool::work(unsigned index) {
  std::unique_lock<std::mutex> first(mutex_);
  const FaultStack fault_stack(stacks_[index]);  // kernels run on this thread
  ++prepared_;
  first.unlock();
  idle_.notify_all();
  std::uint64_t seen = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const Task& task = task_;  // not replaced until running_ drops to 0
    const std::function<void()>& done = done_;
    const std::size_t count = count_;
    const std::size_t grain = grain_;
    const auto started = started_;
    lock.unlock();

    // The clock read twice a job, at a worker's first chunk and after its
    // last: it takes its chunks one after another without a pause, so what
    // lies between is the task's (and the hand-out's few atomic adds).
    using Clock = std::chrono::steady_clock;
    auto since = [&](Clock::time_point t) {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - started).count());
    };
    std::uint64_t first = 0, last = 0;
    bool ran = false;
    for (;;) {
      std::size_t begin = next_.fetch_add(grain, std::memory_order_relaxed);
      if (begin >= count) break;
      if (!ran) first = since(Clock::now());
      ran = true;
      task(begin, std::min(count, begin + grain));
    }
    if (ran) last = since(Clock::now());
    const std::uint64_t busy = last - first;
    if (ran) {
      busy_ns_.fetch_add(busy, std::memory_order_relaxed);
      wake_ns_.fetch_add(first, std::memory_order_relaxed);
      lower(first_start_ns_, first);
      lower(first_end_ns_, last);
      raise(last_end_ns_, last);
      ran_.fetch_add(1, std::memory_order_release);
    }
    // Before running_ drops, so that wait() returns only after done.
    if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1 && done) done();

    lock.lock();
    if (--running_ == 0) {
      lock.unlock();
      idle_.notify_all();
    }
  }
}

}  // namespace cudacpu
