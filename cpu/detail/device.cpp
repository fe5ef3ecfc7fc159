#include "device.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block_run.h"
#include "cudacpu/thread_state.h"
#include "host_memory.h"
#include "device_limits.h"
#include "lane_registry.h"
#include "symbols.h"

// The lanes' W this build made its variants for (cmake/Lanes.cmake); 0
// without clang and LLVM.
#ifndef CUDACPU_LANE_WIDTH
#define CUDACPU_LANE_WIDTH 0
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace cudacpu {

namespace {

bool valid_configuration(dim3 grid, dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
  if (block.x == 0 || block.y == 0 || block.z == 0) return false;
  if (grid.x > kMaxGridX || grid.y > kMaxGridYZ || grid.z > kMaxGridYZ) return false;
  if (block.x > kMaxBlockXY || block.y > kMaxBlockXY || block.z > kMaxBlockZ) return false;
  return std::uint64_t{block.x} * block.y * block.z <= kMaxThreadsPerBlock;
}

// Dynamic bytes up to what the kernel's attribute allows (48 KiB less its
// static bytes, unless cudaFuncSetAttribute raised it).
bool valid_shared(std::uint64_t static_bytes, size_t dynamic_bytes, size_t max_dynamic) {
  if (max_dynamic == 0) max_dynamic = static_bytes < kMaxSharedPerBlock ? kMaxSharedPerBlock - static_bytes : 0;
  return static_bytes <= kMaxSharedPerBlock && dynamic_bytes <= max_dynamic &&
         static_bytes + dynamic_bytes <= kMaxSharedPerBlockOptin;
}

// Unpacks a linear index into x, y, z within extent e.
uint3 unpack(std::uint64_t linear, dim3 e) {
  uint3 v;
  v.x = static_cast<unsigned>(linear % e.x);
  linear /= e.x;
  v.y = static_cast<unsigned>(linear % e.y);
  v.z = static_cast<unsigned>(linear / e.y);
  return v;
}

// Of workers x the launch's own time, the share spent inside the task.
double busy_share(const JobTimes& t, double launch_ns, unsigned workers) {
  if (launch_ns <= 0 || workers == 0) return 0;
  return std::min(1.0, static_cast<double>(t.busy_ns) / (launch_ns * workers));
}

// Slices of 64 MB let all workers populate one large buffer together.
constexpr size_t kPopulateSlice = size_t{64} << 20;

bool populate(char* p, size_t size) {
  if (madvise(p, size, MADV_POPULATE_WRITE) == 0) return true;
  if (errno != EINVAL) return false;  // ENOMEM and the like: memory is short
  // Kernels before 5.14: touch one byte a page.
  const size_t page = page_size();
  for (size_t off = 0; off < size; off += page) reinterpret_cast<volatile char*>(p)[off] = 0;
  return true;
}

// "1.6 GB", "180 MB", "4.2 MB": two figures or more, in decimal units.
std::string human(std::uint64_t bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1000 && u < 4) {
    v /= 1000;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 || v >= 10 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return text;
}

// Before the runtime's own error, what was asked for against what is left.
void report_refusal(const char* call, std::uint64_t size, const MemoryBudget& b, std::uint64_t pending) {
  const std::string what = b.by_cgroup ? "the memory cgroup" : "the machine";
  const std::string of = (b.by_cgroup ? "limit " : "of ") + human(b.of);
  std::string taken;
  if (pending > 0) taken = ", of which earlier allocations of this process take " + human(pending);
  std::fprintf(stderr, "cudacpu: %s of %s refused: %s leaves %s (%s, margin %s)%s\n", call, human(size).c_str(),
               what.c_str(), human(b.headroom).c_str(), of.c_str(), human(b.margin).c_str(), taken.c_str());
}

}  // namespace

std::string Device::describe(const Path& path) {
  const std::string width = std::to_string(path.width);
  if (path.lanes) return "lanes " + width + (*path.text != '\0' ? std::string(", ") + path.text : "");
  if (path.width > 0) {
    return path.linear ? "scalar (blocks of fewer than " + width + " threads)"
                       : "scalar (blocks narrower than " + width + " lanes)";
  }
  return std::string("scalar (") + path.text + ")";
}

Device& Device::get() {
  static Device device;
  return device;
}

Device::Device() : settings_(read_settings([](const char* name) -> const char* { return std::getenv(name); })) {
  default_limits();
  if (!settings_.error.empty()) {
    std::fprintf(stderr, "cudacpu: %s\n", settings_.error.c_str());
    status_ = cudaErrorInitializationError;
    return;
  }
  pool_ = std::make_unique<WorkerPool>(settings_.workers);
  install_fault_handler(&guards_, &running_name_);
  created_ = true;
}

cudaError_t Device::load(const void* kernel) {
  if (status_ != cudaSuccess) return status_;
  // Named now, so that its launches only look the name up.
  std::lock_guard<std::mutex> lock(log_mutex_);
  name_of(kernel);
  return cudaSuccess;
}

Device::Path Device::path_of(const void* kernel, const std::string& name, dim3 block, bool have_lanes,
                             bool cooperates) const {
  Path path;
  path.blocks = cooperates;
  if (!settings_.lanes) {
    path.text = "lanes off";
    return path;
  }
  const LaneEntry* entry = LaneRegistry::get().find(kernel);
  if (entry == nullptr || (entry->variant != nullptr && !have_lanes)) {
    const char* why = entry == nullptr && CUDACPU_LANE_WIDTH > 0 ? LaneRegistry::get().find_named(name) : nullptr;
    path.text = why != nullptr ? why : CUDACPU_LANE_WIDTH > 0 ? "no lane variant" : "built without lanes";
    return path;
  }
  path.text = entry->text;
  if (entry->variant == nullptr) return path;
  path.width = entry->width;
  path.linear = entry->linear;
  // A block that cooperates runs every thread in the variant, its last
  // group partial; through one written by hand, whose groups keep to a
  // row, only where its rows are whole groups.
  const unsigned w = entry->width;
  if (entry->linear) {
    path.lanes = cooperates || std::uint64_t{block.x} * block.y * block.z >= w;
  } else {
    path.lanes = cooperates ? block.x % w == 0 : block.x >= w;
  }
  return path;
}

cudaError_t Device::launch(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                           KernelBody body, LaneBody lanes, LanePairs pairs) {
  if (const cudaError_t status = ready_for(stream, "a kernel launch")) return status;
  if (!valid_configuration(grid, block)) return cudaErrorInvalidConfiguration;
  LaneRegistry& registry = LaneRegistry::get();
  const BlockEntry* block_entry = registry.find_block(kernel);
  // A kernel the pass registered no block for cooperates, unless it has a
  // variant that runs (made by hand, or by a pass that registers no blocks),
  // whose shared memory no registration lays out. With the lanes off it runs
  // as a build without them runs it.
  const LaneEntry* lane_entry = registry.find(kernel);
  const bool unregistered_variant = lane_entry != nullptr && lane_entry->variant != nullptr && settings_.lanes;
  const bool cooperates = block_entry != nullptr ? block_entry->cooperates : !unregistered_variant;
  const std::uint64_t static_bytes = block_entry != nullptr ? block_entry->static_shared_bytes : 0;
  if (!valid_shared(static_bytes, shared_bytes, registry.max_dynamic_shared(kernel))) {
    return cudaErrorInvalidConfiguration;
  }
  if (!make_resident()) return cudaErrorMemoryAllocation;

  pool_->wait();  // the kernel before must be done before this one is named running
  Completed record{kernel, grid, block, 0, false, {}, {}, 0};
  const char* running_name = "";
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    record.loaded_kernel = names_.count(kernel) == 0;
    const std::string& name = name_of(kernel);
    record.path = path_of(kernel, name, block, static_cast<bool>(lanes), cooperates);
    running_name = name.c_str();
    running_name_.store(running_name, std::memory_order_release);
  }
  events_.kernel_started();
  const auto start = std::chrono::steady_clock::now();
  auto done = [this, record, start] { finished(record, start); };
  if (cooperates) {
    start_blocks(running_name, grid, block, record.path.lanes ? static_bytes : 0, shared_bytes,
                 record.path.lanes ? record.path.width : 0, std::move(body), std::move(lanes), std::move(done));
    return cudaSuccess;
  }
  if (record.path.lanes) {
    Pairing pairing =
        settings_.pairs ? pair_groups(grid, block, record.path.width, record.path.linear, pairs) : Pairing{};
    record.paired_groups = 2 * pairing.count;
    auto lanes_done = [this, record, start] { finished(record, start); };
    start_lanes(grid, block, record.path.width, record.path.linear, std::move(body), std::move(lanes),
                std::move(pairs.pairs), std::move(pairing), std::move(lanes_done));
    return cudaSuccess;
  }

  const std::uint64_t per_block = std::uint64_t{block.x} * block.y * block.z;
  const std::uint64_t total = per_block * grid.x * grid.y * grid.z;
  // Emulated threads are handed out in small runs of consecutive indices:
  // neighbouring threads read neighbouring columns, so workers started
  // together read the same cache lines at about the same time, and no worker
  // is left with a long run at the end of the grid.
  const std::uint64_t grain = std::max<std::uint64_t>(1, total / (std::uint64_t{pool_->size()} * 64));
  pool_->start(
      total, grain,
      [body = std::move(body), grid, block, per_block](size_t begin, size_t end) {
        ThreadState& state = this_thread;
        gridDim = grid;
        blockDim = block;
        state.in_kernel = true;
        for (std::uint64_t g = begin; g < end; ++g) {
          blockIdx = unpack(g / per_block, grid);
          threadIdx = unpack(g % per_block, block);
          body();
        }
        state.in_kernel = false;
      },
      std::move(done));
  return cudaSuccess;
}

namespace {

// Past this many groups, keying every group at the launch would cost more
// than pairs are likely to give to groups that short.
constexpr std::uint64_t kMostGroupsToPair = 1024;
constexpr std::uint64_t kAlone = ~std::uint64_t{0};
// Walks that start within a cache line of each other read mostly the same
// lines: at N = 2049, a group of columns c.. and one of c + 1.. in the next
// row, which no group boundary lets start at one address.
constexpr std::uint64_t kNearKeys = 64;

// How a launch's threads fall into items: runs of `run` threads (a row of x,
// or a whole block in its linear order), each its full groups, then its
// other threads one item each.
struct Items {
  Items(dim3 grid, dim3 block, unsigned width, bool linear)
      : run(linear ? std::uint64_t{block.x} * block.y * block.z : block.x),
        groups(run / width),
        per_run(groups + run % width),
        runs_per_block(linear ? 1 : std::uint64_t{block.y} * block.z),
        count(per_run * runs_per_block * grid.x * grid.y * grid.z) {}
  std::uint64_t run, groups, per_run, runs_per_block, count;
};

// The group of item `item` (a full group of its run), as the variant reads it.
void place_group(cudacpu_lane_group& g, std::uint64_t item, const Items& items, dim3 grid, dim3 block,
                 unsigned width) {
  const std::uint64_t at = item / items.per_run, column = item % items.per_run;
  const uint3 b = unpack(at / items.runs_per_block, grid);
  g.linear = static_cast<unsigned>(at % items.runs_per_block * items.run + column * width);
  const uint3 first = unpack(g.linear, block);
  g.thread_x = first.x;
  g.thread_y = first.y;
  g.thread_z = first.z;
  g.block_x = b.x;
  g.block_y = b.y;
  g.block_z = b.z;
  g.block_dim_x = block.x;
  g.block_dim_y = block.y;
  g.block_dim_z = block.z;
  g.grid_dim_x = grid.x;
  g.grid_dim_y = grid.y;
  g.grid_dim_z = grid.z;
}

}  // namespace

Device::Pairing Device::pair_groups(dim3 grid, dim3 block, unsigned width, bool linear, const LanePairs& pairs) {
  Pairing p;
  const Items items(grid, block, width, linear);
  const std::uint64_t full = items.groups * items.runs_per_block * grid.x * grid.y * grid.z;
  if (!pairs.pairs || !pairs.key || full < 2 || full > kMostGroupsToPair) return p;
  // Groups whose keys are near (their first column walks start within a
  // line of each other) run as a pair, handed out as its first group; the
  // second's item is left out. partner[i] is the second group's item of a
  // pair's first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;  // {key, item}
  keys.reserve(full);
  cudacpu_lane_group g{};
  for (std::uint64_t item = 0; item < items.count; ++item) {
    if (item % items.per_run >= items.groups) continue;
    place_group(g, item, items, grid, block, width);
    const std::uint64_t key = pairs.key(&g);
    if (key != 0) keys.emplace_back(key, item);
  }
  std::sort(keys.begin(), keys.end());
  auto partner = std::make_shared<std::vector<std::uint64_t>>(items.count, kAlone);
  std::vector<bool> second(items.count, false);
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    if (keys[k + 1].first - keys[k].first >= kNearKeys) continue;
    (*partner)[keys[k].second] = keys[k + 1].second;
    second[keys[k + 1].second] = true;
    ++p.count;
    ++k;
  }
  if (p.count == 0) return p;
  // Pairs first, then what runs alone: the lighter units last, where they
  // even out the tail.
  auto order = std::make_shared<std::vector<std::uint64_t>>();
  order->reserve(items.count - p.count);
  for (std::uint64_t item = 0; item < items.count; ++item) {
    if ((*partner)[item] != kAlone) order->push_back(item);
  }
  for (std::uint64_t item = 0; item < items.count; ++item) {
    if (!second[item] && (*partner)[item] == kAlone) order->push_back(item);
  }
  p.order = std::move(order);
  p.partner = std::move(partner);
  return p;
}

void Device::start_lanes(dim3 grid, dim3 block, unsigned width, bool linear, KernelBody body, LaneBody lanes,
                         LaneBody pairs, Pairing pairing, std::function<void()> done) {
  // The unit handed out is an item of a run of threads: one of its full
  // groups, or one of the threads after them. A run is a row of x, or, for
  // the lane pass's variants, the whole block in its linear order, whose
  // groups span rows where they are narrower than W. A run's items are
  // consecutive, so a run of items keeps neighbouring groups together, as
  // the scalar hand-out keeps neighbouring threads; pairs go first.
  const Items items(grid, block, width, linear);
  const std::uint64_t units = pairing.order ? pairing.order->size() : items.count;
  const std::uint64_t grain = std::max<std::uint64_t>(1, units / (std::uint64_t{pool_->size()} * 64));
  pool_->start(
      units, grain,
      [body = std::move(body), lanes = std::move(lanes), two_at_once = std::move(pairs), pairing, grid, block,
       width, items](size_t begin, size_t end) {
        ThreadState& state = this_thread;
        gridDim = grid;
        blockDim = block;
        state.in_kernel = true;
        LaneEscape escape;
        escape.width = width;
        cudacpu_lane_group& g = escape.group;
        // A pair's groups, one after the other as the pair variant reads them.
        cudacpu_lane_group two[2]{};
        volatile bool paired = false;
        if (sigsetjmp(escape.jump, 0) != 0) {
          // A fault in the group (or in either of a pair): its threads again,
          // alone, where the first to fault is reported as the exact thread
          // it is.
          resume_after_lane_fault();
          const int count = paired ? 2 : 1;
          for (int k = 0; k < count; ++k) {
            const cudacpu_lane_group& alone = paired ? two[k] : g;
            for (unsigned lane = 0; lane < width; ++lane) {
              blockIdx = uint3{alone.block_x, alone.block_y, alone.block_z};
              threadIdx = unpack(std::uint64_t{alone.linear} + lane, block);
              body();
            }
          }
          if (paired) g = two[0];
          report_lane_fault(escape);
        }
        for (std::uint64_t unit = begin; unit < end; ++unit) {
          const std::uint64_t item = pairing.order ? (*pairing.order)[unit] : unit;
          const std::uint64_t column = item % items.per_run;
          if (column < items.groups && pairing.partner && (*pairing.partner)[item] != kAlone) {
            place_group(two[0], item, items, grid, block, width);
            place_group(two[1], (*pairing.partner)[item], items, grid, block, width);
            blockIdx = uint3{two[0].block_x, two[0].block_y, two[0].block_z};
            threadIdx = uint3{two[0].thread_x, two[0].thread_y, two[0].thread_z};
            paired = true;
            arm_lane_escape(&escape);
            two_at_once(two);
            arm_lane_escape(nullptr);
            paired = false;
          } else if (column < items.groups) {
            place_group(g, item, items, grid, block, width);
            blockIdx = uint3{g.block_x, g.block_y, g.block_z};
            // Code outside the kernel's unit, which the variant calls lane by
            // lane, sees the group's first thread.
            threadIdx = uint3{g.thread_x, g.thread_y, g.thread_z};
            arm_lane_escape(&escape);
            lanes(&g);
            arm_lane_escape(nullptr);
          } else {
            const std::uint64_t at = item / items.per_run;
            blockIdx = unpack(at / items.runs_per_block, grid);
            const std::uint64_t start = at % items.runs_per_block * items.run;
            threadIdx = unpack(start + items.groups * width + (column - items.groups), block);
            body();
          }
        }
        state.in_kernel = false;
      },
      std::move(done));
}

void Device::start_blocks(const char* name, dim3 grid, dim3 block, std::uint64_t static_bytes, size_t dynamic_bytes,
                          unsigned width, KernelBody body, LaneBody lanes, std::function<void()> done) {
  struct Grid {
    KernelBody body;
    LaneBody lanes;
    blocks::Launch launch;
  };
  auto g = std::make_shared<Grid>(Grid{std::move(body), std::move(lanes), {}});
  blocks::Launch& l = g->launch;
  l.kernel = name;
  l.grid = grid;
  l.block = block;
  l.static_bytes = static_bytes;
  l.dynamic_bytes = dynamic_bytes;
  l.width = width;
  l.body = &g->body;
  l.lanes = &g->lanes;
  const std::uint64_t count = std::uint64_t{grid.x} * grid.y * grid.z;
  pool_->start(
      count, 1,
      [g, grid, block](size_t begin, size_t end) {
        ThreadState& state = this_thread;
        gridDim = grid;
        blockDim = block;
        state.in_kernel = true;
        for (std::uint64_t i = begin; i < end; ++i) blocks::run_block(g->launch, i);
        state.in_kernel = false;
      },
      std::move(done));
}

cudaError_t Device::synchronize() {
  if (const cudaError_t status = ready_for(nullptr, "cudaDeviceSynchronize")) return status;
  pool_->wait();
  return cudaSuccess;
}

cudaError_t Device::ready_for(cudaStream_t stream, const char* call) {
  if (status_ != cudaSuccess) return status_;
  // A worker that waited for the queue would wait for itself.
  if (this_thread.in_kernel) {
    std::fprintf(stderr, "cudacpu: %s from device code (dynamic parallelism) is not supported by the CPU backend\n",
                 call);
    return cudaErrorNotSupported;
  }
  return streams_.known(stream) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

void Device::finished(const Completed& done, std::chrono::steady_clock::time_point start) {
  const auto end = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(end - start).count();
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.push_back(done);
    log_.back().milliseconds = ms;
    log_.back().times = pool_->times();
    if (log_.size() > kLaunchHistory) log_.pop_front();
    if (settings_.trace) {
      const dim3 &grid = done.grid, &block = done.block;
      std::fprintf(stderr, "cudacpu: %s <<<(%u,%u,%u), (%u,%u,%u)>>> %.3f ms, %s%s%s\n", name_of(done.kernel).c_str(),
                   grid.x, grid.y, grid.z, block.x, block.y, block.z, ms, describe(done.path).c_str(),
                   done.path.blocks ? ", block by block" : "", done.loaded_kernel ? ", loading the kernel first" : "");
    }
    if (settings_.trace_workers) {
      const JobTimes& t = log_.back().times;
      const double ns = ms * 1e6;
      std::fprintf(stderr,
                   "cudacpu: %s on %u workers: busy %.1f%% of %.3f ms; first chunk %.3f ms in, %.3f ms on average; "
                   "the first worker done at %.3f ms, the last at %.3f ms; %llu groups in pairs\n",
                   name_of(done.kernel).c_str(), pool_->size(), 100 * busy_share(t, ns, pool_->size()), ms,
                   t.first_start_ns / 1e6, t.workers ? t.wake_ns / 1e6 / t.workers : 0.0, t.first_end_ns / 1e6,
                   t.last_end_ns / 1e6, static_cast<unsigned long long>(done.paired_groups));
    }
  }
  events_.kernel_finished(end);
}

const std::string& Device::name_of(const void* kernel) {
  auto it = names_.find(kernel);
  if (it == names_.end()) it = names_.emplace(kernel, function_name(kernel)).first;
  return it->second;
}

std::vector<LaunchRecord> Device::recent_launches() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::vector<LaunchRecord> records;
  records.reserve(log_.size());
  for (const Completed& c : log_) {
    records.push_back({name_of(c.kernel), c.grid, c.block, c.milliseconds, c.loaded_kernel,
                       c.path.lanes ? c.path.width : 0, describe(c.path), c.path.blocks,
                       busy_share(c.times, c.milliseconds * 1e6, pool_->size()), c.paired_groups});
  }
  return records;
}

cudaError_t Device::allocate(void** ptr, size_t size, const char* call, Memory kind) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  *ptr = nullptr;
  if (status_ != cudaSuccess) return status_;
  if (size == 0) return cudaSuccess;
  std::lock_guard<std::mutex> lock(memory_mutex_);
  // Refuse up front what the machine cannot hold, counting what earlier
  // allocations will take once resident: touching an overcommitted mapping
  // later would end the process in the OOM killer instead.
  const MemoryBudget budget = cudacpu::budget(read_headroom());
  const std::uint64_t available = budget.usable;
  if (size > available || size > available - std::min<std::uint64_t>(available, pending_bytes_)) {
    report_refusal(call, size, budget, pending_bytes_);
    return cudaErrorMemoryAllocation;
  }
  BufferMapping mapping;
  if (!map_buffer(size, settings_.guard_pages, &mapping)) return cudaErrorMemoryAllocation;
  allocations_.emplace(mapping.data, Allocation{mapping, false, kind});
  if (mapping.guard != nullptr) {
    guards_.add(mapping.data, size, mapping.guard_before, mapping.guard + page_size());
  } else {
    guards_.add(mapping.data, size, mapping.data, mapping.data + size);
  }
  pending_bytes_ += mapping.pages_size;
  *ptr = mapping.data;
  return cudaSuccess;
}

bool Device::make_resident() {
  struct Slice {
    char* begin;
    size_t size;
  };
  std::vector<Slice> slices;
  {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    if (pending_bytes_ == 0) return true;
    for (auto& [data, a] : allocations_) {
      if (a.resident) continue;
      const BufferMapping& m = a.mapping;
      for (size_t off = 0; off < m.pages_size; off += kPopulateSlice) {
        slices.push_back({m.pages + off, std::min(kPopulateSlice, m.pages_size - off)});
      }
      a.resident = true;
    }
    pending_bytes_ = 0;
  }
  std::atomic<bool> ok{true};
  pool_->start(slices.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (!populate(slices[i].begin, slices[i].size)) ok = false;
    }
  });
  pool_->wait();
  return ok;
}

cudaError_t Device::synchronize_event(cudaEvent_t event) {
  if (status_ != cudaSuccess) return status_;
  bool waiting = false;
  if (const cudaError_t status = events_.pending(event, &waiting)) return status;
  // The kernel in flight completes the event before the pool reports it idle.
  if (waiting) pool_->wait();
  return cudaSuccess;
}

cudaError_t Device::release(void* ptr) {
  if (ptr == nullptr) return cudaSuccess;
  if (status_ != cudaSuccess) return status_;
  pool_->wait();  // a kernel may still be using it
  Allocation a;
  {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    auto it = allocations_.find(static_cast<const char*>(ptr));
    if (it == allocations_.end()) return cudaErrorInvalidDevicePointer;
    a = it->second;
    if (!a.resident) pending_bytes_ -= a.mapping.pages_size;
    allocations_.erase(it);
    guards_.remove(a.mapping.data);
  }
  unmap_buffer(a.mapping);
  return cudaSuccess;
}

}  // namespace cudacpu
