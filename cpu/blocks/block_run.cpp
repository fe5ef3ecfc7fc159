#include "block_run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cudacpu/block.h"
#include "cudacpu/thread_state.h"
#include "device_limits.h"
#include "fault.h"
#include "fiber.h"

// The ABI's opaque block is the runner's.
struct cudacpu_block {
  const cudacpu::blocks::Launch* launch = nullptr;
  uint3 index{0, 0, 0};
  unsigned threads = 0;  // of the block
  unsigned units = 0;  // threads alone, or lane groups
  unsigned next_fresh = 0;
  unsigned ended = 0;
  unsigned running = 0;  // the unit on the worker now
  char* shared = nullptr;
  char* dynamic = nullptr;
};

namespace cudacpu::blocks {

namespace {

constexpr std::size_t kStackBytes = kFiberStackBytes;
constexpr unsigned kWarp = 32;

// A thread's whereabouts; one at a barrier is kRunning here and known by its
// unit's barrier_site (see where_is), so that a barrier writes nothing per
// thread.
enum Where : std::uint8_t { kRunning = 0, kAtBarrier, kAtWarp, kReturned };
enum Call : std::uint8_t { kSyncwarp = 0, kShfl, kVote, kMatch };

// One emulated thread at a warp meeting. Not cleared from block to block:
// arrive() writes what a meeting reads, and `where` (the worker's own array)
// says which slots hold a call.
struct Slot {
  Call call = kSyncwarp;
  int op = 0;
  const char* file = "";
  unsigned line = 0;
  unsigned mask = 0;
  int predicate = 0;
  int lane_or_delta = 0;
  int width = 0;
  unsigned bytes = 0;
  std::uint64_t value = 0;
  std::uint64_t result = 0;
  unsigned all_equal = 0;
};

// A thread alone, or a lane group: what a fiber runs.
struct Unit {
  Fiber* fiber = nullptr;
  bool waiting = false;
  int barrier_op = 0;
  int barrier_result = 0;
  unsigned barrier_lanes = 0;  // the group's lanes that wait at the barrier
  const char* barrier_site = nullptr;  // the file of the barrier it waits at, or null
  unsigned barrier_line = 0;
  unsigned next_waiter = 0;    // the unit that arrived after it at its barrier, or kNone
  unsigned pending = 0;        // its threads still waiting at a warp meeting
  cudacpu_lane_group group{};
};

constexpr unsigned kNone = ~0u;

// The threads that wait at one barrier site, and the units they belong to
// in the order they arrived.
struct BarrierSite {
  const char* file;
  unsigned line;
  unsigned arrived;
  unsigned true_count;
  unsigned first, last;
};

// The calling worker's: its spare fibers, its shared-memory arena and the
// state of the block it runs. Kept from block to block, so that a block
// allocates nothing once the worker has run one as large.
struct Worker {
  FiberPool pool{kStackBytes};
  std::vector<std::unique_ptr<Fiber>> fibers;  // the running block's
  Fiber* current = nullptr;                     // the fiber on the worker, null: the worker itself
  cudacpu_block block;
  std::vector<Unit> units;
  std::vector<Slot> slots;
  std::vector<Where> where;  // of each thread of the block
  std::vector<unsigned> at_warp;  // of each warp, its threads that wait at a warp function
  std::vector<unsigned> ready;
  std::size_t ready_head = 0;
  std::vector<BarrierSite> sites;  // where threads wait now
  char* arena = nullptr;  // guard page, kMaxSharedBytes, guard page
  std::size_t page = 0;

  ~Worker() {
    if (arena != nullptr) munmap(arena, kMaxSharedBytes + 2 * page);
  }
};

Worker& worker() {
  thread_local Worker w;
  return w;
}

char* arena_end(Worker& w) {
  if (w.arena == nullptr) {
    w.page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, kMaxSharedBytes + 2 * w.page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) report_and_exit("cudacpu: no memory for a block's shared memory\n");
    w.arena = static_cast<char*>(m);
    mprotect(w.arena, w.page, PROT_NONE);
    mprotect(w.arena + w.page + kMaxSharedBytes, w.page, PROT_NONE);
  }
  return w.arena + w.page + kMaxSharedBytes;
}

std::size_t round16(std::size_t n) { return (n + 15) / 16 * 16; }

unsigned linear_of(const uint3& t, const dim3& b) { return t.x + b.x * (t.y + b.y * t.z); }

// The unit a thread belongs to: lane groups are W consecutive threads in
// the block's linear order, which a group of a narrow block spans rows in.
unsigned unit_of(const cudacpu_block& b, unsigned thread) {
  const unsigned width = b.launch->width;
  return width == 0 ? thread : thread / width;
}

Where where_is(const Worker& w, unsigned thread);

void set_indices(const cudacpu_block& b, unsigned u) {
  const Unit& unit = worker().units[u];
  if (b.launch->width == 0) {
    const dim3& d = b.launch->block;
    cudacpu::threadIdx = uint3{u % d.x, u / d.x % d.y, u / d.x / d.y};
  } else {
    // Code outside the kernel's unit sees the group's first thread.
    cudacpu::threadIdx = uint3{unit.group.thread_x, unit.group.thread_y, unit.group.thread_z};
  }
}

void on_fiber(Worker& w, Fiber* fiber) {
  w.current = fiber;
  set_fiber_stack(fiber->guard(), fiber->stack_low(), fiber->stack_size());
}

void release(Worker& w, unsigned u) {
  w.units[u].waiting = false;
  w.ready.push_back(u);
}

void run_units(void* argument);

// The fiber that runs next, set up to run: a released unit's, one for the
// next unit not yet started (unless `fresh` is false), or null when
// neither is left.
Fiber* next_fiber(Worker& w, bool fresh) {
  cudacpu_block& b = w.block;
  if (w.ready_head < w.ready.size()) {
    const unsigned u = w.ready[w.ready_head++];
    if (w.ready_head == w.ready.size()) {
      w.ready.clear();
      w.ready_head = 0;
    }
    b.running = u;
    set_indices(b, u);
    if (b.launch->width != 0) set_running_group(&w.units[u].group, b.launch->width);
    return w.units[u].fiber;
  }
  if (!fresh || b.next_fresh == b.units) return nullptr;
  std::unique_ptr<Fiber> f = w.pool.take();
  if (f == nullptr) report_and_exit("cudacpu: no memory for the stacks of a block's threads\n");
  f->reset(&run_units, &w);
  w.fibers.push_back(std::move(f));
  return w.fibers.back().get();
}

// Hands the worker from the running fiber straight to the next one, or back
// to run_block when none can run (the block has ended, or it stalls). A
// round trip through run_block would cost a second switch at every wait.
void switch_away(Worker& w, bool ends) {
  Fiber* self = w.current;
  Fiber* next = next_fiber(w, !ends);
  if (next == nullptr) {
    next = Fiber::worker();
    w.current = nullptr;
    set_fiber_stack(nullptr, nullptr, 0);
    set_running_group(nullptr, 0);
  } else {
    on_fiber(w, next);
  }
  next->switch_from(self, ends);
}

[[noreturn]] void report_stall(Worker& w);

// Suspends the running unit until a meeting releases it; whoever resumes it
// has set the indices back. A unit on the worker's own stack is its block's
// only one: none can release it.
void wait_here(Worker& w) {
  w.units[w.block.running].waiting = true;
  if (w.current == nullptr) report_stall(w);
  switch_away(w, false);
}

// Runs the block's next unit not yet started, to its end.
void run_fresh_unit(Worker& w) {
  cudacpu_block& b = w.block;
  const unsigned u = b.next_fresh++;
  Unit& unit = w.units[u];
  unit.fiber = w.current;
  b.running = u;
  set_indices(b, u);
  if (b.launch->width == 0) {
    (*b.launch->body)();
    w.where[u] = kReturned;
  } else {
    set_running_group(&unit.group, b.launch->width);
    (*b.launch->lanes)(&unit.group);
    std::memset(&w.where[unit.group.linear], kReturned, unit.group.active);
  }
  ++b.ended;
}

void run_units(void* argument) {
  Worker& w = *static_cast<Worker*>(argument);
  cudacpu_block& b = w.block;
  while (b.next_fresh < b.units) run_fresh_unit(w);
  switch_away(w, true);
}

// --- the reports ----------------------------------------------------------

Where where_is(const Worker& w, unsigned thread) {
  const Where where = w.where[thread];
  if (where != kRunning) return where;
  const Unit& unit = w.units[unit_of(w.block, thread)];
  const unsigned lane = w.block.launch->width == 0 ? 0 : thread - unit.group.linear;
  return unit.barrier_site != nullptr && (unit.barrier_lanes >> lane & 1) != 0 ? kAtBarrier : kRunning;
}

std::string barrier_name(int op) {
  switch (op) {
    case CUDACPU_BARRIER_COUNT: return "__syncthreads_count()";
    case CUDACPU_BARRIER_AND: return "__syncthreads_and()";
    case CUDACPU_BARRIER_OR: return "__syncthreads_or()";
    default: return "__syncthreads()";
  }
}

std::string warp_name(const Slot& s) {
  switch (s.call) {
    case kShfl: {
      const char* names[] = {"__shfl_sync", "__shfl_up_sync", "__shfl_down_sync", "__shfl_xor_sync"};
      return names[s.op & 3];
    }
    case kVote: {
      const char* names[] = {"__ballot_sync", "__any_sync", "__all_sync", "__activemask"};
      return names[s.op & 3];
    }
    case kMatch: return s.op == CUDACPU_MATCH_ALL ? "__match_all_sync" : "__match_any_sync";
    default: return "__syncwarp";
  }
}

std::string at(const char* file, unsigned line) { return std::string(file) + ":" + std::to_string(line); }

std::string uint3_text(const uint3& v) {
  return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + ")";
}

// Where the threads of `set` (linear indices) are: "3 returned, 2 wait at
// __syncthreads() at k.cu:9".
std::string whereabouts(const Worker& w, const std::vector<unsigned>& set) {
  std::vector<std::pair<std::string, unsigned>> counts;
  auto add = [&](const std::string& what) {
    for (auto& c : counts) {
      if (c.first == what) {
        ++c.second;
        return;
      }
    }
    counts.emplace_back(what, 1);
  };
  for (unsigned t : set) {
    const Slot& s = w.slots[t];
    const Unit& unit = w.units[unit_of(w.block, t)];
    switch (where_is(w, t)) {
      case kReturned: add("returned"); break;
      case kAtBarrier:
        add("wait at " + barrier_name(unit.barrier_op) + " at " + at(unit.barrier_site, unit.barrier_line));
        break;
      case kAtWarp: add("wait at " + warp_name(s) + " at " + at(s.file, s.line)); break;
      default: {
        // A lane whose group goes on has returned where its variant says so.
        const cudacpu_lane_group& g = w.units[unit_of(w.block, t)].group;
        const bool gone = w.block.launch->width != 0 && (g.returned >> (t - g.linear) & 1) != 0;
        add(gone ? "returned" : "took another branch within their lane group");
        break;
      }
    }
  }
  std::string text;
  for (const auto& c : counts) {
    if (!text.empty()) text += ", ";
    std::string what = c.first;
    if (c.second == 1 && what.compare(0, 5, "wait ") == 0) what = "waits " + what.substr(5);
    if (c.second == 1 && what.compare(0, 5, "took ") == 0) what = "took another branch within its lane group";
    text += std::to_string(c.second) + " " + what;
  }
  return text;
}

[[noreturn]] void report_stall(Worker& w) {
  const cudacpu_block& b = w.block;
  // The first thread that waits names the meeting.
  unsigned first = 0;
  while (first < b.threads && where_is(w, first) != kAtBarrier && w.where[first] != kAtWarp) ++first;
  const Slot& s = w.slots[first];
  std::string text;
  std::vector<unsigned> others;
  if (where_is(w, first) == kAtBarrier) {
    const Unit& unit = w.units[unit_of(b, first)];
    unsigned arrived = 0;
    for (unsigned t = 0; t < b.threads; ++t) {
      const Unit& o = w.units[unit_of(b, t)];
      if (where_is(w, t) == kAtBarrier && o.barrier_line == unit.barrier_line &&
          std::strcmp(o.barrier_site, unit.barrier_site) == 0) {
        ++arrived;
      } else {
        others.push_back(t);
      }
    }
    text = "cudacpu: barrier error in kernel " + std::string(b.launch->kernel) + ", block " + uint3_text(b.index) +
           ": " + std::to_string(arrived) + " of " + std::to_string(b.threads) + " threads arrived at " +
           barrier_name(unit.barrier_op) + " at " + at(unit.barrier_site, unit.barrier_line) + "; " +
           whereabouts(w, others) + "\n";
  } else {
    const unsigned base = first / kWarp * kWarp;
    unsigned named = 0, arrived = 0;
    for (unsigned l = 0; l < kWarp && base + l < b.threads; ++l) {
      if ((s.mask >> l & 1) == 0 && base + l != first) continue;
      ++named;
      if (w.where[base + l] == kAtWarp) {
        ++arrived;
      } else {
        others.push_back(base + l);
      }
    }
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08x", s.mask);
    text = "cudacpu: warp error in kernel " + std::string(b.launch->kernel) + ", block " + uint3_text(b.index) +
           ", warp " + std::to_string(first / kWarp) + ": " + warp_name(s) + " with mask " + mask + " at " +
           at(s.file, s.line) + ": " + std::to_string(arrived) + " of the " + std::to_string(named) +
           " threads it names arrived; " + whereabouts(w, others) + "\n";
  }
  report_and_exit(text.c_str());
}

// --- meetings -----------------------------------------------------------

// A barrier reached by `count` threads of the running unit, `true_count` of
// them with a true predicate. Returns the barrier's result once every
// thread of the block has arrived at the same site.
int barrier(Worker& w, unsigned lanes, unsigned count, unsigned true_count, int op, const char* file,
            unsigned line) {
  cudacpu_block& b = w.block;
  const unsigned u = b.running;
  Unit& unit = w.units[u];
  unit.barrier_op = op;
  unit.barrier_lanes = lanes;
  // Sites are told apart by file and line: another site's last arrival may
  // move this one in w.sites.
  std::size_t at = w.sites.size();
  for (std::size_t i = 0; i < w.sites.size(); ++i) {
    const BarrierSite& x = w.sites[i];
    if (x.line == line && (x.file == file || std::strcmp(x.file, file) == 0)) at = i;
  }
  if (at == w.sites.size()) w.sites.push_back(BarrierSite{file, line, 0, 0, kNone, kNone});
  BarrierSite* site = &w.sites[at];
  site->arrived += count;
  site->true_count += true_count;
  if (site->arrived < b.threads) {
    unit.barrier_site = file;
    unit.barrier_line = line;
    unit.next_waiter = kNone;
    if (site->last == kNone) {
      site->first = u;
    } else {
      w.units[site->last].next_waiter = u;
    }
    site->last = u;
    wait_here(w);
    return unit.barrier_result;
  }
  auto result_of = [&](int o) {
    switch (o) {
      case CUDACPU_BARRIER_COUNT: return static_cast<int>(site->true_count);
      case CUDACPU_BARRIER_AND: return site->true_count == b.threads ? 1 : 0;
      case CUDACPU_BARRIER_OR: return site->true_count > 0 ? 1 : 0;
      default: return 0;
    }
  };
  // The waiters run next in the order they arrived.
  for (unsigned v = site->first; v != kNone; v = w.units[v].next_waiter) {
    Unit& x = w.units[v];
    x.barrier_result = result_of(x.barrier_op);
    x.barrier_site = nullptr;
    release(w, v);
  }
  const int result = result_of(op);
  w.sites[at] = w.sites.back();
  w.sites.pop_back();
  return result;
}

bool same_value(const Slot& a, const Slot& b) {
  const std::uint64_t m = a.bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * a.bytes)) - 1;
  return (a.value & m) == (b.value & m);
}

// The lane that lane l of the warp reads in a shuffle, by the rules of the
// PTX shfl.sync instruction; l itself when the source lies outside its
// segment of `width` lanes.
unsigned shuffle_source(const Slot& s, unsigned l) {
  const unsigned seg = static_cast<unsigned>(kWarp - s.width) & 31u;  // the segment's lane bits
  const unsigned base = l & seg;
  const unsigned b = static_cast<unsigned>(s.lane_or_delta);
  const unsigned top = base | (31u & ~seg);
  const long lane = l;
  long j = lane;
  switch (s.op) {
    case CUDACPU_SHFL_UP:
      j = lane - static_cast<long>(b);
      return j >= static_cast<long>(base) ? static_cast<unsigned>(j) : l;
    case CUDACPU_SHFL_DOWN:
      j = lane + b;
      return j <= static_cast<long>(top) ? static_cast<unsigned>(j) : l;
    case CUDACPU_SHFL_XOR:
      j = static_cast<long>(l ^ b);
      return j <= static_cast<long>(top) ? static_cast<unsigned>(j) : l;
    default:
      return base | (b & ~seg & 31u);
  }
}

// Releases the threads that wait with lane l of warp `base` if all of them
// have arrived: those its mask names, and those theirs name in turn.
void try_meet(Worker& w, unsigned base, unsigned l, unsigned existing) {
  unsigned members = (w.slots[base + l].mask | 1u << l) & existing;
  for (;;) {
    unsigned grown = members;
    for (unsigned m = members; m != 0; m &= m - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
      if (w.where[base + k] != kAtWarp) return;
      grown |= w.slots[base + k].mask & existing;
    }
    if (grown == members) break;
    members = grown;
  }
  for (unsigned m = members; m != 0; m &= m - 1) {
    const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
    Slot& s = w.slots[base + k];
    const unsigned named = (s.mask | 1u << k) & members;
    switch (s.call) {
      case kShfl: {
        const unsigned j = shuffle_source(s, k);
        s.result = (members >> j & 1) != 0 ? w.slots[base + j].value : s.value;
        break;
      }
      case kVote: {
        unsigned ballot = 0;
        for (unsigned n = named; n != 0; n &= n - 1) {
          const unsigned i = static_cast<unsigned>(__builtin_ctz(n));
          if (w.slots[base + i].predicate != 0) ballot |= 1u << i;
        }
        s.result = s.op == CUDACPU_VOTE_BALLOT ? ballot
                   : s.op == CUDACPU_VOTE_ANY  ? (ballot != 0)
                                               : (ballot == named);
        break;
      }
      case kMatch: {
        unsigned equal = 0;
        for (unsigned n = named; n != 0; n &= n - 1) {
          const unsigned i = static_cast<unsigned>(__builtin_ctz(n));
          if (same_value(s, w.slots[base + i])) equal |= 1u << i;
        }
        if (s.op == CUDACPU_MATCH_ALL) {
          s.all_equal = equal == named;
          s.result = s.all_equal ? named : 0;
        } else {
          s.result = equal;
        }
        break;
      }
      default: break;
    }
  }
  const unsigned running = w.block.running;
  for (unsigned m = members; m != 0; m &= m - 1) {
    const unsigned t = base + static_cast<unsigned>(__builtin_ctz(m));
    w.where[t] = kRunning;
    --w.at_warp[base / kWarp];
    const unsigned u = unit_of(w.block, t);
    if (--w.units[u].pending == 0 && u != running) release(w, u);
  }
}

unsigned existing_in_warp(const cudacpu_block& b, unsigned base) {
  const unsigned n = std::min(kWarp, b.threads - base);
  return n == kWarp ? ~0u : (1u << n) - 1;
}

// Threads of the running unit arrive at a warp call, their slots filled;
// returns once all of them have met those they name.
void warp_meet(Worker& w, unsigned first, unsigned lanes) {
  cudacpu_block& b = w.block;
  Unit& unit = w.units[b.running];
  unit.pending += static_cast<unsigned>(__builtin_popcount(lanes));
  for (unsigned m = lanes; m != 0; m &= m - 1) {
    const unsigned t = first + static_cast<unsigned>(__builtin_ctz(m));
    if (w.where[t] != kAtWarp) continue;  // met already, with one of its group before it
    const unsigned base = t / kWarp * kWarp;
    const unsigned existing = existing_in_warp(b, base);
    // Fewer of the warp wait than the call names: the first lanes of a
    // group whose warp goes on in the next group meet nobody yet.
    const unsigned named = (w.slots[t].mask | 1u << (t - base)) & existing;
    if (w.at_warp[base / kWarp] < static_cast<unsigned>(__builtin_popcount(named))) continue;
    try_meet(w, base, t - base, existing);
  }
  if (unit.pending > 0) wait_here(w);
}

// Threads of the warp that have not returned; of the calling lane group,
// only the lanes that make the call.
unsigned active_in_warp(const Worker& w, unsigned thread, unsigned group_first, unsigned group_lanes) {
  const cudacpu_block& b = w.block;
  const unsigned base = thread / kWarp * kWarp;
  const unsigned existing = existing_in_warp(b, base);
  unsigned live = 0;
  for (unsigned l = 0; l < kWarp; ++l) {
    if ((existing >> l & 1) == 0) continue;
    const unsigned t = base + l;
    if (t >= group_first && t < group_first + 32 && unit_of(b, t) == unit_of(b, group_first)) {
      if (group_lanes >> (t - group_first) & 1) live |= 1u << l;
    } else if (w.where[t] != kReturned) {
      live |= 1u << l;
    }
  }
  return live;
}

Worker& in_block(const char* what) {
  Worker& w = worker();
  if (w.block.launch == nullptr) {
    std::string text = std::string("cudacpu: ") + what +
                       " called by a kernel that runs thread by thread, which its lane pass registered as not "
                       "cooperating\n";
    report_and_exit(text.c_str());
  }
  return w;
}

Slot& arrive(Worker& w, unsigned t, Call call, int op, unsigned mask, const char* file, unsigned line) {
  w.where[t] = kAtWarp;
  ++w.at_warp[t / kWarp];
  Slot& s = w.slots[t];
  s.call = call;
  s.predicate = 0;
  s.value = 0;
  s.op = op;
  s.mask = mask;
  s.file = file;
  s.line = line;
  return s;
}

unsigned running_thread(const Worker& w) {
  return linear_of(cudacpu::threadIdx, w.block.launch->block);
}

}  // namespace

void run_block(const Launch& launch, std::uint64_t index) {
  Worker& w = worker();
  cudacpu_block& b = w.block;
  b = cudacpu_block{};
  b.launch = &launch;
  const dim3& d = launch.block;
  b.index = uint3{static_cast<unsigned>(index % launch.grid.x),
                  static_cast<unsigned>(index / launch.grid.x % launch.grid.y),
                  static_cast<unsigned>(index / launch.grid.x / launch.grid.y)};
  b.threads = d.x * d.y * d.z;
  const unsigned width = launch.width;
  b.units = width == 0 ? b.threads : (b.threads + width - 1) / width;
  // The block's shared memory ends at the arena's guard page (within the
  // 16 bytes that keep the dynamic part aligned).
  const std::size_t static_part = round16(launch.static_bytes);
  const std::size_t total = static_part + launch.dynamic_bytes;
  char* end = arena_end(w);
  b.shared = end - round16(total);
  b.dynamic = b.shared + static_part;
  set_shared_memory(b.shared, total, w.arena, end + w.page);

  if (w.slots.size() < b.threads) w.slots.resize(b.threads);
  w.where.assign(b.threads, kRunning);
  w.at_warp.assign((b.threads + kWarp - 1) / kWarp, 0);
  w.units.assign(b.units, Unit{});
  if (width != 0) {
    for (unsigned g = 0; g < b.units; ++g) {
      cudacpu_lane_group& x = w.units[g].group;
      x.linear = g * width;
      x.thread_x = x.linear % d.x;
      x.thread_y = x.linear / d.x % d.y;
      x.thread_z = x.linear / d.x / d.y;
      x.block_x = b.index.x;
      x.block_y = b.index.y;
      x.block_z = b.index.z;
      x.block_dim_x = d.x;
      x.block_dim_y = d.y;
      x.block_dim_z = d.z;
      x.grid_dim_x = launch.grid.x;
      x.grid_dim_y = launch.grid.y;
      x.grid_dim_z = launch.grid.z;
      x.active = std::min(width, b.threads - x.linear);
      x.shared = b.shared;
      x.block = &b;
    }
  }
  w.ready.clear();
  w.ready_head = 0;
  w.sites.clear();
  cudacpu::blockIdx = b.index;

  // The fibers hand the worker to one another; it comes back here when none
  // can run. A block's fibers go back to the pool when it ends: a fiber
  // whose unit ends takes the next unit not yet started, so only units that
  // start while all others wait take one.
  // A block of one thread, or of one lane group, meets only itself: it runs
  // on the worker's own stack, without the cost of a fiber.
  if (b.units == 1) {
    w.current = nullptr;
    run_fresh_unit(w);
    set_running_group(nullptr, 0);
  }
  for (;;) {
    Fiber* fiber = next_fiber(w, true);
    if (fiber == nullptr) {
      if (b.ended == b.units) break;
      report_stall(w);
    }
    on_fiber(w, fiber);
    fiber->switch_from(Fiber::worker());
  }
  for (auto& f : w.fibers) w.pool.give(std::move(f));
  w.fibers.clear();
  set_shared_memory(nullptr, 0, nullptr, nullptr);
  b.launch = nullptr;
}

}  // namespace cudacpu::blocks

using cudacpu::blocks::Worker;
using namespace cudacpu::blocks;

extern "C" {

int cudacpu_barrier(int op, int predicate, const char* file, unsigned line) {
  Worker& w = in_block("__syncthreads");
  return barrier(w, 1, 1, predicate != 0 ? 1 : 0, op, file, line);
}

unsigned cudacpu_lanes_barrier(const cudacpu_lane_group* group, unsigned arrived, int op, unsigned predicates,
                               const char* file, unsigned line) {
  Worker& w = in_block("__syncthreads");
  const unsigned active = group->active >= 32 ? ~0u : (1u << group->active) - 1;
  arrived &= active;
  return static_cast<unsigned>(barrier(w, arrived, static_cast<unsigned>(__builtin_popcount(arrived)),
                                       static_cast<unsigned>(__builtin_popcount(arrived & predicates)), op, file,
                                       line));
}

void cudacpu_syncwarp(unsigned mask, const char* file, unsigned line) {
  Worker& w = in_block("__syncwarp");
  const unsigned t = running_thread(w);
  arrive(w, t, kSyncwarp, 0, mask, file, line);
  warp_meet(w, t, 1);
}

unsigned cudacpu_vote(int op, unsigned mask, int predicate, const char* file, unsigned line) {
  Worker& w = in_block("a warp vote");
  const unsigned t = running_thread(w);
  if (op == CUDACPU_VOTE_ACTIVE) return active_in_warp(w, t, t, 1);
  arrive(w, t, kVote, op, mask, file, line).predicate = predicate;
  warp_meet(w, t, 1);
  return static_cast<unsigned>(w.slots[t].result);
}

uint64_t cudacpu_shfl(int op, unsigned mask, uint64_t value, int lane_or_delta, int width, unsigned bytes,
                      const char* file, unsigned line) {
  Worker& w = in_block("a warp shuffle");
  const unsigned t = running_thread(w);
  Slot& s = arrive(w, t, kShfl, op, mask, file, line);
  s.value = value;
  s.lane_or_delta = lane_or_delta;
  s.width = width;
  s.bytes = bytes;
  warp_meet(w, t, 1);
  return w.slots[t].result;
}

unsigned cudacpu_match(int op, unsigned mask, uint64_t value, unsigned bytes, int* all_equal, const char* file,
                       unsigned line) {
  Worker& w = in_block("a warp match");
  const unsigned t = running_thread(w);
  Slot& s = arrive(w, t, kMatch, op, mask, file, line);
  s.value = value;
  s.bytes = bytes;
  warp_meet(w, t, 1);
  if (all_equal != nullptr) *all_equal = static_cast<int>(w.slots[t].all_equal);
  return static_cast<unsigned>(w.slots[t].result);
}

void* cudacpu_dynamic_shared(void) {
  Worker& w = in_block("dynamic shared memory");
  return w.block.dynamic;
}

void cudacpu_lanes_syncwarp(const cudacpu_lane_group* group, unsigned arrived, const unsigned* masks,
                            const char* file, unsigned line) {
  Worker& w = in_block("__syncwarp");
  arrived &= group->active >= 32 ? ~0u : (1u << group->active) - 1;
  for (unsigned m = arrived; m != 0; m &= m - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
    arrive(w, group->linear + j, kSyncwarp, 0, masks[j], file, line);
  }
  warp_meet(w, group->linear, arrived);
}

void cudacpu_lanes_vote(const cudacpu_lane_group* group, unsigned arrived, int op, const unsigned* masks,
                        unsigned predicates, unsigned* out, const char* file, unsigned line) {
  Worker& w = in_block("a warp vote");
  arrived &= group->active >= 32 ? ~0u : (1u << group->active) - 1;
  if (op == CUDACPU_VOTE_ACTIVE) {
    for (unsigned m = arrived; m != 0; m &= m - 1) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
      out[j] = active_in_warp(w, group->linear + j, group->linear, arrived);
    }
    return;
  }
  for (unsigned m = arrived; m != 0; m &= m - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
    arrive(w, group->linear + j, kVote, op, masks[j], file, line).predicate = (predicates >> j) & 1;
  }
  warp_meet(w, group->linear, arrived);
  for (unsigned m = arrived; m != 0; m &= m - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
    out[j] = static_cast<unsigned>(w.slots[group->linear + j].result);
  }
}

void cudacpu_lanes_shfl(const cudacpu_lane_group* group, unsigned arrived, int op, const unsigned* masks,
                        const void* values, const int* lane_or_delta, int width, unsigned bytes, void* out,
                        const char* file, unsigned line) {
  Worker& w = in_block("a warp shuffle");
  arrived &= group->active >= 32 ? ~0u : (1u << group->active) - 1;
  for (unsigned m = arrived; m != 0; m &= m - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
    Slot& s = arrive(w, group->linear + j, kShfl, op, masks[j], file, line);
    s.value = 0;
    std::memcpy(&s.value, static_cast<const char*>(values) + j * bytes, bytes);
    s.lane_or_delta = lane_or_delta[j];
    s.width = width;
    s.bytes = bytes;
  }
  warp_meet(w, group->linear, arrived);
  for (unsigned m = arrived; m != 0; m &= m - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
    std::memcpy(static_cast<char*>(out) + j * bytes, &w.slots[group->linear + j].result, bytes);
  }
}

void cudacpu_lanes_match(const cudacpu_lane_group* group, unsigned arrived, int op, const unsigned* masks,
                         const void* values, unsigned bytes, unsigned* out, unsigned* all_equal, const char* file,
                         unsigned line) {
  Worker& w = in_block("a warp match");
  arrived &= group->active >= 32 ? ~0u : (1u << group->active) - 1;
  for (unsigned m = arrived; m != 0; m &= m - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
    Slot& s = arrive(w, group->linear + j, kMatch, op, masks[j], file, line);
    s.value = 0;
    std::memcpy(&s.value, static_cast<const char*>(values) + j * bytes, bytes);
    s.bytes = bytes;
  }
  warp_meet(w, group->linear, arrived);
  for (unsigned m = arrived; m != 0; m &= m - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
    out[j] = static_cast<unsigned>(w.slots[group->linear + j].result);
    if (all_equal != nullptr) all_equal[j] = w.slots[group->linear + j].all_equal;
  }
}

}  // extern "C"
