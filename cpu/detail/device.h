// The emulated device: the worker pool that runs grids and the table of
// allocations. Like the runtime's primary context it is one per process,
// created at the first call that needs it, with the settings of that moment.
#pragma once

#include "private.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "buffer_mapping.h"
#include "cudacpu/device_prop.h"
#include "cudacpu/lane_group.h"
#include "cudacpu/launch_record.h"
#include "cudacpu/types.h"
#include "events.h"
#include "fault.h"
#include "settings.h"
#include "streams.h"
#include "worker_pool.h"

namespace cudacpu {

class Device {
 public:
  static Device& get();
  // Whether get() has made the device: the driver API's calls work after a
  // runtime call, as after cuInit.
  static bool created() { return created_.load(); }

  // cudaErrorInitializationError when a setting was refused: then every
  // call fails, as the runtime's do when it cannot initialise.
  cudaError_t status() const { return status_; }
  unsigned workers() const { return pool_ ? pool_->size() : 0; }

  cudaError_t load(const void* kernel);
  // Validates the configuration and queues the grid; returns at once, as a
  // launch does. Every stream's work goes into the one queue (streams.h). A
  // kernel with a lane variant runs its full groups of W threads through
  // lanes (empty when it has none), unless lanes are off.
  cudaError_t launch(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                     KernelBody body, LaneBody lanes, LanePairs pairs = {});
  cudaError_t synchronize();

  // The one device, as the runtime numbers devices (device_queries.cpp).
  cudaError_t device_count(int* count);
  cudaError_t set_device(int device);
  cudaError_t get_device(int* device);
  cudaError_t properties(cudaDeviceProp* prop, int device);
  cudaError_t attribute(int* value, cudaDeviceAttr attr, int device);
  cudaError_t memory_info(size_t* free, size_t* total);
  cudaError_t set_flags(unsigned flags);
  cudaError_t get_flags(unsigned* flags);
  cudaError_t set_cache_config(int config);
  cudaError_t set_function_cache_config(const void* kernel, int config);
  cudaError_t get_cache_config(int* config);
  // cudaDeviceSetLimit and cudaDeviceGetLimit (device_queries.cpp).
  cudaError_t set_limit(int limit, size_t value);
  cudaError_t get_limit(size_t* value, int limit);
  // Waits for the queue, then frees every buffer and destroys every stream
  // and event, as the runtime's reset destroys the primary context.
  cudaError_t reset();

  // Streams, whose work all goes into the one queue.
  cudaError_t create_stream(cudaStream_t* stream, unsigned flags, int priority);
  cudaError_t destroy_stream(cudaStream_t stream);
  cudaError_t synchronize_stream(cudaStream_t stream);
  cudaError_t query_stream(cudaStream_t stream);
  cudaError_t stream_wait_event(cudaStream_t stream, cudaEvent_t event, unsigned flags);
  cudaError_t stream_flags(cudaStream_t stream, unsigned* flags) { return ok() ? streams_.flags(stream, flags) : status_; }
  cudaError_t stream_priority(cudaStream_t stream, int* priority) {
    return ok() ? streams_.priority(stream, priority) : status_;
  }
  cudaError_t stream_priority_range(int* least, int* greatest);
  // Host work in the stream's order: the queue's work before it is done when
  // it runs, and what is issued after it comes after it, since it has
  // returned by then (on the calling thread).
  cudaError_t run_on_host(cudaStream_t stream, const std::function<void()>& work);
  // The runtime API's version that this backend follows, the driver's too.
  static cudaError_t api_version(int* version);

  // Copies and fills (copies.cpp), ordered after earlier work in the queue;
  // the *Async forms name their stream, which must be known. Each side that
  // a kind names device memory must lie inside a live buffer or a variable
  // of static storage (a __device__ variable), and no side may start in a
  // buffer and run past its end.
  cudaError_t copy(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream = nullptr);
  cudaError_t copy_2d(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                      cudaMemcpyKind kind, cudaStream_t stream = nullptr);
  cudaError_t fill(void* ptr, int value, size_t count, cudaStream_t stream = nullptr);
  cudaError_t fill_2d(void* ptr, size_t pitch, int value, size_t width, size_t height, cudaStream_t stream = nullptr);
  // A __device__ or __constant__ variable: size is the variable's (the C++
  // overloads know it) or 0, when only an exported variable's start tells it.
  cudaError_t copy_to_symbol(const void* symbol, size_t size, const void* src, size_t count, size_t offset,
                             cudaMemcpyKind kind, cudaStream_t stream = nullptr);
  cudaError_t copy_from_symbol(void* dst, const void* symbol, size_t size, size_t count, size_t offset,
                               cudaMemcpyKind kind, cudaStream_t stream = nullptr);
  cudaError_t symbol_address(void** address, const void* symbol, size_t size);
  cudaError_t symbol_size(size_t* out, const void* symbol, size_t size);

  // Allocations are mapped at once but made resident at the next launch,
  // in parallel on the workers: a refused allocation then costs nothing for
  // the ones before it, and no page fault of a buffer lands in a later,
  // timed kernel.
  // call names the API function, for the line that says why a size was
  // refused.
  // kind says what the buffer is to the program (device, pinned host or
  // managed memory); all three are made and counted alike.
  enum class Memory { kDevice, kHost, kManaged };
  cudaError_t allocate(void** ptr, size_t size, const char* call, Memory kind = Memory::kDevice);
  cudaError_t allocate_pitch(void** ptr, size_t* pitch, size_t width, size_t height);
  cudaError_t allocate_host(void** ptr, size_t size, unsigned flags);
  cudaError_t allocate_managed(void** ptr, size_t size, unsigned flags);
  // The device's address of pinned or registered host memory: the same
  // address here.
  cudaError_t host_device_pointer(void** device, void* host, unsigned flags);
  // The program's own memory as device memory: a copy's device side may lie
  // in a registered range, and must not run past its end.
  cudaError_t register_host(void* ptr, size_t size, unsigned flags);
  cudaError_t unregister_host(void* ptr);
  cudaError_t release(void* ptr);

  std::vector<LaunchRecord> recent_launches();

  // CUDACPU_LANES as if set now: for tests that run one kernel both ways.
  void use_lanes(bool on) { settings_.lanes = on; }
  void use_pairs(bool on) { settings_.pairs = on; }

  // Events on the default stream, kept by their own table (events.h); the
  // device adds its status, and the wait for the kernel in flight.
  cudaError_t create_event(cudaEvent_t* event, unsigned flags) {
    return event == nullptr || status_ == cudaSuccess ? events_.create(event, flags) : status_;
  }
  cudaError_t destroy_event(cudaEvent_t event) { return status_ != cudaSuccess ? status_ : events_.destroy(event); }
  cudaError_t record_event(cudaEvent_t event, cudaStream_t stream) {
    if (!ok()) return status_;
    return streams_.known(stream) ? events_.record(event) : cudaErrorInvalidResourceHandle;
  }
  cudaError_t query_event(cudaEvent_t event) { return status_ != cudaSuccess ? status_ : events_.query(event); }
  cudaError_t synchronize_event(cudaEvent_t event);
  cudaError_t elapsed_time(float* ms, cudaEvent_t start, cudaEvent_t end) {
    return ms == nullptr || status_ == cudaSuccess ? events_.elapsed(ms, start, end) : status_;
  }

 private:
  struct Allocation {
    BufferMapping mapping;
    bool resident;
    Memory kind = Memory::kDevice;
  };
  // Where [p, p + count) lies, for a copy's checks.
  enum class Place { kHost, kBuffer, kVariable, kOverrun };
  Place place_of(const void* p, size_t count, bool written);
  // The registered range that holds p, or registered_.end(); with
  // memory_mutex_ held.
  std::map<const char*, size_t>::iterator registered_range(const char* p);
  // What a copy's side may be: device memory, where the kind says so, and
  // never a buffer's overrun.
  cudaError_t check_side(const void* p, size_t extent, bool device, bool written);
  cudaError_t check_sides(void* dst, size_t dst_extent, const void* src, size_t src_extent, cudaMemcpyKind kind);
  // Resolves a symbol to its size; cudaErrorInvalidSymbol where it is not a
  // variable of static storage (writable, when written).
  cudaError_t resolve_symbol(const void* symbol, size_t* size, bool written);
  // The queue is known to the stream, and no kernel asks (dynamic
  // parallelism, or a wait for itself).
  cudaError_t ready_for(cudaStream_t stream, const char* call);
  bool ok() const { return status_ == cudaSuccess; }
  // The kept limits as the device starts, and after a reset.
  void default_limits();
  // The path a launch takes: its lanes, or why it runs scalar.
  struct Path {
    unsigned width = 0;     // the variant's, also when the blocks are too narrow for it
    bool linear = false;    // its groups may span rows (LaneEntry)
    bool lanes = false;     // groups ran through the variant
    bool blocks = false;    // block by block, the kernel cooperating (cpu/blocks/)
    const char* text = "";  // the variant's note, or why there are no lanes
  };
  struct Completed {
    const void* kernel;
    dim3 grid, block;
    double milliseconds;
    bool loaded_kernel;
    Path path;
    JobTimes times;
    std::uint64_t paired_groups;
  };
  // Which groups of a launch run two at a time: the items in the order they
  // are handed out (a pair's second left out) and each pair's second at its
  // first; both null where none pair.
  struct Pairing {
    std::shared_ptr<const std::vector<std::uint64_t>> order, partner;
    std::uint64_t count = 0;
  };
  Pairing pair_groups(dim3 grid, dim3 block, unsigned width, bool linear, const LanePairs& pairs);

  Device();
  // Makes every allocation resident that is not yet; false if memory ran out.
  bool make_resident();
  Path path_of(const void* kernel, const std::string& name, dim3 block, bool have_lanes, bool cooperates) const;
  // "lanes 16", or "scalar (why)": the trace's and the record's words.
  static std::string describe(const Path& path);
  // Runs the grid's full groups through lanes and the other threads alone;
  // groups whose keys agree run two at a time through the pair variant.
  void start_lanes(dim3 grid, dim3 block, unsigned width, bool linear, KernelBody body, LaneBody lanes,
                   LaneBody pairs, Pairing pairing, std::function<void()> done);
  // Hands out whole blocks, each run by cpu/blocks/ on one worker.
  void start_blocks(const char* name, dim3 grid, dim3 block, std::uint64_t static_bytes, size_t dynamic_bytes,
                    unsigned width, KernelBody body, LaneBody lanes, std::function<void()> done);
  void finished(const Completed& done, std::chrono::steady_clock::time_point start);
  const std::string& name_of(const void* kernel);  // with log_mutex_ held

  static inline std::atomic<bool> created_{false};
  Settings settings_;
  cudaError_t status_ = cudaSuccess;
  std::unique_ptr<WorkerPool> pool_;
  // What the fault handler reads, without locks: the name of the kernel
  // running now (into names_, whose entries stay put) and the buffers.
  std::atomic<const char*> running_name_{""};
  GuardRegistry guards_;

  std::mutex memory_mutex_;
  std::map<const char*, Allocation> allocations_;  // by data address
  std::map<const char*, size_t> registered_;       // the ranges of cudaHostRegister, by start
  size_t pending_bytes_ = 0;                        // allocated but not yet resident

  Events events_{settings_.trace};
  Streams streams_;
  unsigned device_flags_ = 0;
  int cache_config_ = 0;
  // The limits that are kept as set (cudaDeviceSetLimit).
  size_t printf_fifo_bytes_ = 0;
  size_t malloc_heap_bytes_ = 0;
  size_t l2_fetch_granularity_ = 0;

  std::mutex log_mutex_;
  std::deque<Completed> log_;
  std::unordered_map<const void*, std::string> names_;
};

}  // namespace cudacpu
