// The lane pass's parts, as the driver (lanes_pass.cpp) chains them for each
// kernel: prepare a scalar copy with the variant's signature, classify its
// values, version the loops whose accesses can be checked once before the
// loop, then write the W-lane variant from the scalar copy.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/PassManager.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace llvm {
class AllocaInst;
class GlobalVariable;
class Loop;
class LoopInfo;
}  // namespace llvm

namespace cudacpu_lanes {

// The fields of cudacpu_lane_group, in its order: twelve unsigned.
enum class GroupField : unsigned {
  ThreadX, ThreadY, ThreadZ, BlockX, BlockY, BlockZ, BlockDimX, BlockDimY, BlockDimZ, GridDimX, GridDimY, GridDimZ
};
std::optional<GroupField> group_field(const llvm::Function* callee);
// Bytes into cudacpu_lane_group of what a block that cooperates adds: the
// lanes that are threads, and the block's shared memory.
constexpr unsigned kActiveOffset = 48;
constexpr unsigned kSharedOffset = 56;
constexpr unsigned kReturnedOffset = 72;  // the one field a variant writes
constexpr unsigned kGroupBytes = 80;

// Where a variant's W lanes lie: adjacent threads of one row, which share
// threadIdx.y and .z; or consecutive threads in the block's linear order,
// from the group's first thread, whose rows may differ lane by lane (a block
// whose rows are narrower than W).
enum class Lanes { InRow, Linear };
// Whether the scalar copy reads threadIdx.y or .z: only then do the two
// differ in more than threadIdx.x.
bool reads_rows(const llvm::Function& f);

// The scalar primitives of a block (cudacpu/block.h) that a variant calls
// once for the whole group, as their cudacpu_lanes_* forms.
enum class Primitive { Barrier, Syncwarp, Vote, Shfl, Match, DynamicShared };
std::optional<Primitive> primitive(const llvm::Function* callee);
// Its operands before those that name the call for a report (file, line),
// which the group form takes alike.
unsigned primitive_operands(Primitive p);

// What a kernel shares with its block, from everything it reaches: its
// __shared__ variables (annotated "cudacpu.shared" in the lane compile),
// laid out one after another at their alignments, and whether it cooperates
// (reaches shared memory, a primitive, or a function of no known body that
// might). Dynamic shared memory starts at bytes rounded up to 16.
struct BlockUsage {
  llvm::SmallVector<std::pair<llvm::GlobalVariable*, std::uint64_t>, 4> offsets;
  std::uint64_t bytes = 0;
  bool cooperates = false;
  std::string unplaced;  // why the variables cannot be laid out, or ""
  std::uint64_t dynamic_offset() const { return (bytes + 15) / 16 * 16; }
};
BlockUsage block_usage(llvm::Function& kernel);
// The copy's shared variables as group->shared plus their offsets.
void place_shared(llvm::Function& copy, llvm::Value* group, const BlockUsage& usage);

// cudacpu::device_* of the math library: pure, one lane at a time.
bool is_device_math(const llvm::Function* callee);

// llvm.{s,u}{add,sub,mul}.with.overflow: {result, overflowed}, lane-wise.
bool is_with_overflow(unsigned intrinsic_id);

// Where lane j keeps its copy of a private variable: the variable's own
// bytes, padded to its alignment, j times past lane 0's.
std::uint64_t lane_stride(const llvm::AllocaInst& a);

// Intrinsics with no work in a variant: those that vanish (lifetime, assume,
// debug info) and those that pass their first operand through (expect,
// annotations).
enum class Vanishing { No, Dropped, PassesOperand };
Vanishing vanishing(unsigned intrinsic_id);

// Placeholders that versioning leaves in the scalar copy for the variant's
// writer; none survives into the variant.
enum class Marker { Lane0, IsUniform, IsConsecutive };
llvm::Function* marker(llvm::Module& module, Marker kind);
std::optional<Marker> marker_kind(const llvm::Function* callee);

// Metadata on a load or store whose address versioning made uniform: the
// access is "uniform" (all lanes at the address) or "consecutive" (lane j at
// the address plus j elements).
constexpr const char* kFastAccess = "cudacpu.lanes.fast";

// How a value differs across the lanes: the same in all (stride 0), lane j
// at lane 0's value plus j * stride, or unrelated. Strides here are guesses
// (a remainder by a uniform divisor is taken as consecutive, for one): they
// only choose which run-time check guards a faster path.
struct Shape {
  enum Kind { Unknown, Strided, Varying } kind = Unknown;
  std::int64_t stride = 0;  // Strided only; 0 is uniform
  static Shape uniform() { return {Strided, 0}; }
  static Shape strided(std::int64_t s) { return {Strided, s}; }
  static Shape varying() { return {Varying, 0}; }
  bool is_uniform() const { return kind == Strided && stride == 0; }
  bool operator==(const Shape& o) const { return kind == o.kind && stride == o.stride; }
  bool operator!=(const Shape& o) const { return !(*this == o); }
};

struct Classes {
  llvm::DenseSet<const llvm::Value*> varying;          // differs across lanes (incl. divergent branches)
  llvm::DenseSet<const llvm::Loop*> divergent_loops;   // lanes may leave at different iterations
  llvm::DenseMap<const llvm::Value*, Shape> shapes;    // varying values only
  bool is_varying(const llvm::Value* v) const { return varying.count(v) != 0; }
  Shape shape(const llvm::Value* v) const;
};

// Uniform, consecutive or varying, from LLVM's divergence analysis seeded with
// threadIdx.x (with .y and .z too where the lanes are Linear, and with the
// loads that versioning made consecutive).
Classes classify(llvm::Function& f, llvm::FunctionAnalysisManager& fam, Lanes lanes = Lanes::InRow);

// The scalar copy: `kernel`'s body in a new function `name` with the group
// pointer appended, calls inlined, switches lowered, loops in simplified and
// LCSSA form. Returns the copy, or the reason the kernel has no variant.
struct Prepared {
  llvm::Function* copy = nullptr;
  std::string reason;
};
// The kernel's shared variables become group->shared plus their offsets.
Prepared prepare(llvm::Function& kernel, const std::string& name, const BlockUsage& usage,
                 llvm::FunctionAnalysisManager& fam);

// Loop simplified and LCSSA form again, after a change to the CFG.
void canonicalize(llvm::Function& f, llvm::FunctionAnalysisManager& fam);

// Innermost loops whose varying accesses advance by a uniform step get a
// check before the loop and a copy of the loop whose accesses are uniform
// addresses marked kFastAccess. Returns the number of loops versioned.
unsigned version_loops(llvm::Function& f, llvm::FunctionAnalysisManager& fam, Lanes lanes = Lanes::InRow);

// Writes the W-lane variant of the scalar copy `scalar` into `variant` (an
// empty function of the same type). Returns "" or why it cannot.
// A kernel that cooperates starts with the lanes below group->active (all
// where it is 0); one that does not with all W. Linear lanes get their
// indices from the group's first thread, at the variant's entry.
std::string vectorize(llvm::Function& scalar, llvm::Function& variant, unsigned width, const Classes& classes,
                      const BlockUsage& usage, llvm::FunctionAnalysisManager& fam, Lanes lanes = Lanes::InRow);

// The pair variant of a kernel whose threads do not cooperate (pairs.cpp):
// the W-lane variant `variant` run for two groups in lock-step, group A at
// its group pointer and group B right after it; null where it cannot be
// written. And the key of a group, lane 0's first address of its first
// column walk (0 for none), from the versioned scalar copy; null where lane
// 0 would touch memory before it. Groups of one key are paired.
llvm::Function* write_pairs(llvm::Function& variant, const std::string& name);
llvm::Function* write_pair_key(llvm::Function& scalar, const std::string& name);
// On the check of a consecutive walk that loads: what write_pair_key keys on.
constexpr const char* kWalkOfLoads = "cudacpu.lanes.walk";

// Why the variant cannot reach the unit's globals as the scalar copy f
// does, or "". Marks kOriginal the constants whose own address the variant
// must take, which the variants' object then declares instead of copying.
std::string reach_globals(llvm::Function& f);
constexpr const char* kOriginal = "cudacpu.lanes.original";
// The unit's own variables that a variant reaches, each a pair {the name of
// external linkage it is reached by, its symbol in the unit}: the include
// defines the one as an alias of the other.
constexpr const char* kAliases = "cudacpu.lanes.aliases";

// A variable's name as its source has it: "seen" for a static local of a
// kernel, "ns::table" for a namespace's.
std::string short_name(const llvm::GlobalValue* g);

// Why a kernel that only its unit can reach, and that the include cannot
// name, runs scalar.
constexpr const char* kUnnamed =
    "a template argument that only its own scope can name (a lambda, a local or unnamed type)";
constexpr const char* kUnspellable = "a kernel of internal linkage whose name the registration cannot spell";
// And for one whose registration, spelt, the scalar compiler does not take
// (a name that another one hides there, or that two make ambiguous): the
// unit's compile takes the fallback instead (cmake/LaneUnitCompile.sh).
constexpr const char* kUntaken = "a kernel of internal linkage whose registration the scalar compiler does not take";
// Why a kernel that other objects can reach runs scalar where the scalar
// compiler names it otherwise than clang, in a way the lane object cannot
// follow (lanes_pass.cpp).
constexpr const char* kUnfound =
    "a kernel that the scalar compiler names otherwise than clang (a lambda in a class template's static member, for "
    "one)";
// The macro that makes the include's registration i that fallback.
constexpr const char* kFallbackMacro = "CUDACPU_LANES_UNTAKEN_";

// The C++ spelling of a kernel from its mangled name (spelling.cpp): the
// name to take its address with, as written inside `opening` ... `closing`
// (the namespaces up to its innermost unnamed one, or nothing), and its
// parameter types; nothing if it cannot be spelt (lambdas, local and unnamed
// types), with why in *why. A kernel of C linkage is its name alone. Only
// kernels of internal linkage are spelt: the others are registered by their
// symbols.
struct Spelling {
  std::string opening, closing;
  std::string name;
  std::string parameters;
  bool c_linkage = false;
};
// Closures by name: a lambda's closure type as clang demangles it ("$_7",
// "ns::$_2") and the variable at namespace scope it initialises ("kQuadruple",
// "ns::kSix"), which spell() writes as decltype(that variable). From the
// module's debug info (none without it), for closures whose call operator it
// holds.
using Closures = std::map<std::string, std::string>;
// The include's first line where a kernel's closure might be named so.
constexpr const char* kWantsDebugInfo = "// lambdas at namespace scope: compile with debug info to name them";
Closures closure_variables(const llvm::Module& module);
// Whether a kernel's name holds a closure or unnamed type outside any
// function, which the debug info may name.
bool names_a_namespace_closure(llvm::StringRef mangled);
std::optional<Spelling> spell(llvm::StringRef mangled, std::string* why = nullptr, const Closures& closures = {});

}  // namespace cudacpu_lanes
