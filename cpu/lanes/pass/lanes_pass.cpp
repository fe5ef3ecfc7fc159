// The lane pass: an LLVM 14 plugin for opt-14 that turns each kernel of a lane
// compile (functions annotated "cudacpu.kernel") into a W-lane variant
//
//   void cudacpu_lanes_<unit>_<i>(<the kernel's parameters>, const cudacpu_lane_group*)
//
// which runs W consecutive threads of a block in lock-step, with the same
// results as the scalar kernel bit for bit, and writes the include that
// registers each variant from within the kernel's own unit. The module keeps
// only the variants. See lanes.h for the steps, and docs/cpu-backend.md.
//
//   opt-14 -load=P -load-pass-plugin=P -passes=cudacpu-lanes -cudacpu-lanes-unit=U
//          -cudacpu-lanes-width=W -cudacpu-lanes-include=unit.inc unit.bc -o lanes.bc
#include <llvm/ADT/SmallString.h>
#include <llvm/ADT/Triple.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ModuleUtils.h>

#include <memory>
#include <string>
#include <vector>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

namespace {

// Each option registers itself with LLVM's command line when the plugin is loaded, which is why
// the usage line has -load beside -load-pass-plugin: the options must exist before opt parses its
// arguments. run() checks all three before it touches the module. The unit's tag is read again
// when the include and the constructor are written, so their names match the variants'.
cl::opt<std::string> unit_option("cudacpu-lanes-unit", cl::desc("the unit's tag in the variants' names"));
cl::opt<unsigned> width_option("cudacpu-lanes-width", cl::desc("lanes per variant"), cl::init(4));
cl::opt<std::string> include_option("cudacpu-lanes-include", cl::desc("the registration include to write"));

// The functions that carry __global__'s annotation, in module order.
std::vector<Function*> kernels_of(Module& module) {
  // An entry of llvm.global.annotations is a struct whose first field is the annotated value and
  // whose second is the text's global, both possibly behind casts. Collecting into a set first
  // means that a function annotated twice is listed once, and the walk over the module below sets
  // the order. That order counts: a kernel's index becomes part of its variant's name.
  SmallPtrSet<Function*, 8> annotated;
  if (GlobalVariable* list = module.getGlobalVariable("llvm.global.annotations")) {
    if (auto* entries = dyn_cast_or_null<ConstantArray>(list->getInitializer())) {
      for (const Use& entry : entries->operands()) {
        auto* fields = dyn_cast<ConstantStruct>(entry.get());
        if (fields == nullptr || fields->getNumOperands() < 2) continue;
        auto* f = dyn_cast<Function>(fields->getOperand(0)->stripPointerCasts());
        auto* text = dyn_cast<GlobalVariable>(fields->getOperand(1)->stripPointerCasts());
        if (f == nullptr || text == nullptr || !text->hasInitializer()) continue;
        auto* data = dyn_cast<ConstantDataSequential>(text->getInitializer());
        if (data != nullptr && data->isCString() && data->getAsCString() == "cudacpu.kernel") annotated.insert(f);
      }
    }
  }
  std::vector<Function*> kernels;
  for (Function& f : module) {
    if (annotated.count(&f) != 0 && !f.isDeclaration()) kernels.push_back(&f);
  }
  return kernels;
}

std::string quoted(StringRef text) {
  std::string out = "\"";
  for (char ch : text) {
    // Quotes and backslashes are escaped, so a"b comes out as "a\"b"; control characters and DEL
    // are dropped rather than escaped. The cast matters where char is signed: a UTF-8 byte such as
    // 0xC3 would compare as negative, hence below 0x20, and be lost.
    if (ch == '"' || ch == '\\') out += '\\';
    if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) out += ch;
  }
  return out + "\"";
}

struct Outcome {
  Function* kernel;
  std::optional<Spelling> spelt;
  std::string variant;  // its name, or "" with a reason
  std::string reason;
  // A kernel that other objects can reach is registered by the lane object
  // itself, by its symbol: nothing to spell, so nothing that g++ might not
  // parse. Only its unit, through the include, reaches one of internal
  // linkage.
  bool by_object = false;
  std::string symbol;
  BlockUsage usage;
  std::string pairs, key;  // the pair variant and its key, or ""
};

// The registration of one kernel by the lane object, keyed by its address.
void register_by_address(IRBuilder<>& b, Module& module, unsigned width, const Outcome& o, Value* address) {
  LLVMContext& c = module.getContext();
  Type* bytes = Type::getInt8PtrTy(c);
  if (o.variant.empty()) {
    FunctionCallee scalar = module.getOrInsertFunction(
        "cudacpu_register_kernel_scalar", FunctionType::get(Type::getInt1Ty(c), {bytes, bytes}, false));
    b.CreateCall(scalar, {address, b.CreateGlobalStringPtr(o.reason)});
  } else {
    FunctionCallee lanes = module.getOrInsertFunction(
        "cudacpu_register_kernel_lanes",
        FunctionType::get(Type::getInt1Ty(c), {bytes, bytes, Type::getInt32Ty(c)}, false));
    Constant* variant = ConstantExpr::getBitCast(module.getFunction(o.variant), bytes);
    b.CreateCall(lanes, {address, variant, b.getInt32(width)});
    if (!o.pairs.empty()) {
      FunctionCallee pairs = module.getOrInsertFunction(
          "cudacpu_register_kernel_pairs", FunctionType::get(Type::getInt1Ty(c), {bytes, bytes, bytes}, false));
      b.CreateCall(pairs, {address, ConstantExpr::getBitCast(module.getFunction(o.pairs), bytes),
                           ConstantExpr::getBitCast(module.getFunction(o.key), bytes)});
    }
  }
  FunctionCallee block = module.getOrInsertFunction(
      "cudacpu_register_kernel_block",
      FunctionType::get(Type::getInt1Ty(c), {bytes, Type::getInt1Ty(c), Type::getInt64Ty(c)}, false));
  b.CreateCall(block, {address, b.getInt1(o.usage.cooperates), b.getInt64(o.usage.bytes)});
}

// The symbols the scalar compiler may have given a kernel that clang named
// `symbol`: clang's own, and where g++ 12 mangles otherwise in a way known
// and followed, g++'s. A lambda in a variable template's initialiser is
// kv<int>::{lambda} to both, but g++ leaves out the M that ends a data
// member's prefix (N2kvIiEMUliE_ against N2kvIiEUliE_).
std::vector<std::string> symbols_of(const std::string& symbol) {
  std::vector<std::string> symbols{symbol};
  std::string gxx = symbol;
  for (std::size_t at = gxx.find("EMUl"); at != std::string::npos; at = gxx.find("EMUl", at + 1)) {
    gxx.erase(at + 1, 1);
  }
  if (gxx != symbol) symbols.push_back(gxx);
  return symbols;
}

// A weak reference to a symbol of the scalar unit's, null where it has none.
Constant* weak_address(Module& module, const std::string& symbol) {
  LLVMContext& c = module.getContext();
  Function* kernel = module.getFunction(symbol);
  if (kernel == nullptr) {
    kernel = Function::Create(FunctionType::get(Type::getVoidTy(c), false), GlobalValue::ExternalWeakLinkage, symbol,
                              module);
  }
  kernel->setLinkage(GlobalValue::ExternalWeakLinkage);
  kernel->setDSOLocal(false);
  return ConstantExpr::getBitCast(kernel, Type::getInt8PtrTy(c));
}

// The lane object's constructor, which registers the kernels by_object
// against their symbols' addresses; called once the module holds no more
// than the variants. Each symbol is a weak reference: where the scalar
// compiler mangles a kernel otherwise than clang (a pointer to an array's
// element as a template argument, for one), or did not emit it, its address
// is null and it goes unregistered rather than break the link, and its
// reason is registered by clang's symbol, which the registry takes as the
// scalar compiler's name where the two differ in closures alone.
void register_from_object(Module& module, unsigned width, const std::vector<Outcome>& outcomes) {
  LLVMContext& c = module.getContext();
  Type* bytes = Type::getInt8PtrTy(c);
  Function* ctor = nullptr;
  IRBuilder<> b(c);
  for (const Outcome& o : outcomes) {
    if (!o.by_object) continue;
    if (ctor == nullptr) {
      ctor = Function::Create(FunctionType::get(Type::getVoidTy(c), false), GlobalValue::InternalLinkage,
                              "cudacpu_lanes_" + unit_option.getValue() + "_register", module);
      b.SetInsertPoint(BasicBlock::Create(c, "", ctor));
    }
    BasicBlock* next = BasicBlock::Create(c, "", ctor);
    for (const std::string& symbol : symbols_of(o.symbol)) {
      Constant* address = weak_address(module, symbol);
      BasicBlock* known = BasicBlock::Create(c, "", ctor, next);
      BasicBlock* other = BasicBlock::Create(c, "", ctor, next);
      b.CreateCondBr(b.CreateICmpNE(address, ConstantPointerNull::get(cast<PointerType>(bytes))), known, other);
      b.SetInsertPoint(known);
      register_by_address(b, module, width, o, address);
      b.CreateBr(next);
      b.SetInsertPoint(other);
    }
    FunctionCallee by_symbol = module.getOrInsertFunction(
        "cudacpu_register_kernel_scalar_by_symbol", FunctionType::get(Type::getVoidTy(c), {bytes, bytes}, false));
    Constant* symbol = b.CreateGlobalStringPtr(o.symbol);
    b.CreateCall(by_symbol, {symbol, b.CreateGlobalStringPtr(kUnfound)});
    FunctionCallee block_by_symbol = module.getOrInsertFunction(
        "cudacpu_register_kernel_block_by_symbol",
        FunctionType::get(Type::getVoidTy(c), {bytes, Type::getInt1Ty(c), Type::getInt64Ty(c)}, false));
    b.CreateCall(block_by_symbol, {symbol, b.getInt1(o.usage.cooperates), b.getInt64(o.usage.bytes)});
    b.CreateBr(next);
    b.SetInsertPoint(next);
  }
  if (ctor == nullptr) return;
  b.CreateRetVoid();
  appendToGlobalCtors(module, ctor, 65535);
}

// The variant of a kernel with two bodies: the group's lanes in one row or
// not, as the group's first thread and the block's width say.
Function* dispatch(Module& module, const std::string& name, unsigned width, Function* in_row, Function* spanning) {
  LLVMContext& c = module.getContext();
  Function* d = Function::Create(in_row->getFunctionType(), GlobalValue::ExternalLinkage, name, module);
  d->copyAttributesFrom(in_row);
  d->setDSOLocal(true);
  for (Function* body : {in_row, spanning}) {
    body->setLinkage(GlobalValue::InternalLinkage);
    body->setDSOLocal(true);
  }
  IRBuilder<> b(BasicBlock::Create(c, "", d));
  Value* group = d->getArg(d->arg_size() - 1);
  auto field = [&](GroupField f) {
    return b.CreateAlignedLoad(b.getInt32Ty(), b.CreateConstInBoundsGEP1_32(b.getInt32Ty(), group, static_cast<unsigned>(f)),
                               Align(4));
  };
  Value* row = b.CreateICmpULE(b.CreateAdd(field(GroupField::ThreadX), b.getInt32(width)), field(GroupField::BlockDimX));
  BasicBlock* one = BasicBlock::Create(c, "row", d);
  BasicBlock* across = BasicBlock::Create(c, "rows", d);
  b.CreateCondBr(row, one, across);
  SmallVector<Value*, 16> arguments;
  for (Argument& a : d->args()) arguments.push_back(&a);
  for (auto [block, body] : {std::pair{one, in_row}, std::pair{across, spanning}}) {
    b.SetInsertPoint(block);
    b.CreateCall(body, arguments);
    b.CreateRetVoid();
  }
  return d;
}

// The module keeps the variants, the declarations they call and the constants
// they read; the rest (host code, the scalar kernels, static constructors)
// is the scalar unit's.
void keep_only(Module& module, const SmallPtrSetImpl<Function*>& variants) {
  // These lists refer to kernels, constructors and variables of the host side. While they stand,
  // what they name has a use and the sweep below could not erase it.
  for (const char* name : {"llvm.global.annotations", "llvm.used", "llvm.compiler.used", "llvm.global_ctors",
                           "llvm.global_dtors"}) {
    if (GlobalVariable* g = module.getGlobalVariable(name)) g->eraseFromParent();
  }
  for (Function& f : module) {
    if (variants.count(&f) != 0) continue;
    // Dropping a body turns the function into an external declaration and removes its uses of
    // other functions and globals, which the sweep then finds unused. A declaration may not belong
    // to a comdat, so that goes too.
    if (!f.isDeclaration()) f.deleteBody();
    f.setComdat(nullptr);
  }
  for (GlobalAlias& a : module.aliases()) a.setLinkage(GlobalValue::ExternalLinkage);
  // Repeats until a round erases nothing, because each erasure can free something already passed
  // over. If global B's initializer points to an earlier global A, the first round keeps A and
  // erases B, and the second erases A. Constant casts that nothing uses still count as uses until
  // removeDeadConstantUsers() drops them.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = module.global_begin(); it != module.global_end();) {
      GlobalVariable& g = *it++;
      g.removeDeadConstantUsers();
      if (g.use_empty()) {
        g.eraseFromParent();
        changed = true;
      }
    }
    for (auto it = module.begin(); it != module.end();) {
      Function& f = *it++;
      f.removeDeadConstantUsers();
      // A variant has no caller in this module, so it has to be exempt from the test for uses.
      if (variants.count(&f) == 0 && f.use_empty()) {
        f.eraseFromParent();
        changed = true;
      }
    }
    for (auto it = module.alias_begin(); it != module.alias_end();) {
      GlobalAlias& a = *it++;
      if (a.use_empty()) {
        a.eraseFromParent();
        changed = true;
      }
    }
  }
  for (GlobalVariable& g : module.globals()) {
    g.setComdat(nullptr);
    // Tested before the constant case: a marked constant is constant as well, and a private copy
    // of it would have an address of its own.
    if (g.getMetadata(kOriginal) != nullptr) {
      g.setMetadata(kOriginal, nullptr);
      g.setInitializer(nullptr);  // its address is the scalar unit's
      g.setLinkage(GlobalValue::ExternalLinkage);
    } else if (g.isConstant() && g.hasInitializer()) {
      g.setLinkage(GlobalValue::PrivateLinkage);  // a copy of a constant is the constant
    } else if (g.hasInitializer()) {
      g.setInitializer(nullptr);  // the scalar unit's variable
      g.setLinkage(GlobalValue::ExternalLinkage);
    }
  }
}

// Null if no target is registered for the module's triple; the PassBuilder then works without a
// machine. CPU and features are left empty here, so they come from the functions' own target
// attributes.
std::unique_ptr<TargetMachine> target_machine(const Module& module) {
  std::string error;
  const Target* target = TargetRegistry::lookupTarget(module.getTargetTriple(), error);
  if (target == nullptr) return nullptr;
  return std::unique_ptr<TargetMachine>(
      target->createTargetMachine(module.getTargetTriple(), "", "", TargetOptions(), Reloc::PIC_));
}

struct Managers {
  explicit Managers(PassBuilder& pb) {
    pb.registerModuleAnalyses(mam);
    pb.registerCGSCCAnalyses(cgam);
    pb.registerFunctionAnalyses(fam);
    pb.registerLoopAnalyses(lam);
    pb.crossRegisterProxies(lam, fam, cgam, mam);
  }
  // The order of declaration matters: members are destroyed in reverse, so the module manager goes
  // first. Its cached proxies refer to the managers of the inner levels, which must still exist
  // then.
  LoopAnalysisManager lam;
  FunctionAnalysisManager fam;
  CGSCCAnalysisManager cgam;
  ModuleAnalysisManager mam;
};

// One 32-bit element per lane, capped at 512 bits: width 4 gives 128, 8 gives 256, and 16, 32 and
// 64 all give 512.
std::string vector_width_bits(unsigned width) { return std::to_string(std::min(512u, width * 32)); }

class LanesPass : public PassInfoMixin<LanesPass> {
 public:
  PreservedAnalyses run(Module& module, ModuleAnalysisManager&) {
    const std::string unit = unit_option;
    const unsigned width = width_option;
    if (unit.empty() || unit.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
                            std::string::npos) {
      report_fatal_error("cudacpu-lanes: -cudacpu-lanes-unit must be letters, digits and _", false);
    }
    if (width < 2 || width > 64 || (width & (width - 1)) != 0) {
      report_fatal_error("cudacpu-lanes: -cudacpu-lanes-width must be a power of two from 2 to 64", false);
    }
    if (include_option.empty()) report_fatal_error("cudacpu-lanes: -cudacpu-lanes-include is missing", false);

    // The debug info, where the unit was compiled with it to name the
    // lambdas at namespace scope, serves that alone.
    const bool debug_info = module.getNamedMetadata("llvm.dbg.cu") != nullptr;
    const Closures closures = closure_variables(module);
    if (debug_info) StripDebugInfo(module);
    bool wants_debug_info = false;

    std::unique_ptr<TargetMachine> machine = target_machine(module);
    std::vector<Outcome> outcomes;
    SmallPtrSet<Function*, 8> variants;
    {
      PassBuilder pb(machine.get());
      Managers m(pb);
      const std::vector<Function*> kernels = kernels_of(module);
      for (unsigned i = 0; i < kernels.size(); ++i) {
        Function* kernel = kernels[i];
        const std::string name = "cudacpu_lanes_" + unit + "_" + std::to_string(i);
        Outcome outcome{kernel, std::nullopt, "", ""};
        // g++ mangles an array as a pointer template argument as the array's
        // address, clang as its first element's (ad so): by that symbol the
        // object would not find the kernel, and the include names it.
        outcome.by_object = !kernel->hasLocalLinkage() && kernel->getName().find("adso") == StringRef::npos;
        outcome.symbol = kernel->getName().str();
        outcome.usage = block_usage(*kernel);
        if (!outcome.by_object) {
          outcome.spelt = spell(kernel->getName(), &outcome.reason, closures);
          wants_debug_info |= !outcome.spelt && !debug_info && outcome.reason == kUnnamed &&
                              names_a_namespace_closure(kernel->getName());
        }
        if (!outcome.by_object && !outcome.spelt) {  // nothing could register its variant
          outcomes.push_back(outcome);
          continue;
        }
        outcome.reason.clear();
        Prepared prepared = prepare(*kernel, name + ".scalar", outcome.usage, m.fam);
        if (prepared.copy == nullptr) {
          outcome.reason = prepared.reason;
          outcomes.push_back(outcome);
          continue;
        }
        Function* scalar = prepared.copy;
        if (outcome.reason = reach_globals(*scalar); !outcome.reason.empty()) {
          m.fam.clear(*scalar, scalar->getName());
          scalar->eraseFromParent();
          outcomes.push_back(outcome);
          continue;
        }
        // Each copy is versioned and classified for where its lanes lie.
        // The one body of a kernel that reads no rows, of one that does not
        // cooperate, also gets the key that pairs its groups (pairs.cpp).
        Function* key = nullptr;
        auto make = [&](Function* copy, Lanes lanes, Lanes indices, const std::string& as) -> Function* {
          version_loops(*copy, m.fam, lanes);
          const Classes classes = classify(*copy, m.fam, lanes);
          Function* v = Function::Create(copy->getFunctionType(), GlobalValue::ExternalLinkage, as, module);
          v->copyAttributesFrom(copy);
          v->setDSOLocal(true);
          for (unsigned a = 0; a < copy->arg_size(); ++a) v->getArg(a)->setName(copy->getArg(a)->getName());
          v->addFnAttr("min-legal-vector-width", vector_width_bits(width));
          v->addFnAttr("prefer-vector-width", vector_width_bits(width));
          std::string why = vectorize(*copy, *v, width, classes, outcome.usage, m.fam, indices);
          if (why.empty() && as == name && !outcome.usage.cooperates) key = write_pair_key(*copy, name + "_key");
          m.fam.clear(*copy, copy->getName());
          copy->eraseFromParent();
          if (why.empty()) return v;
          v->eraseFromParent();
          if (outcome.reason.empty()) outcome.reason = why;
          return nullptr;
        };
        // A group of a block whose rows are narrower than W spans rows. A
        // kernel that reads threadIdx.y or .z gets a body for each: the one of
        // a row, where they are uniform, and one where they are per lane.
        Function* variant = nullptr;
        if (!reads_rows(*scalar)) {
          variant = make(scalar, Lanes::InRow, Lanes::Linear, name);
        } else {
          ValueToValueMapTy map;
          Function* across = CloneFunction(scalar, map);
          across->setName(name + ".rows.scalar");
          Function* in_row = make(scalar, Lanes::InRow, Lanes::InRow, name + ".row");
          Function* spanning = make(across, Lanes::Linear, Lanes::Linear, name + ".rows");
          if (in_row != nullptr && spanning != nullptr) {
            variant = dispatch(module, name, width, in_row, spanning);
          } else {
            if (in_row != nullptr) in_row->eraseFromParent();
            if (spanning != nullptr) spanning->eraseFromParent();
          }
        }
        // Groups whose column walks start together run in pairs.
        Function* pairs = key != nullptr && variant != nullptr ? write_pairs(*variant, name + "_pairs") : nullptr;
        if (pairs != nullptr) {
          pairs->addFnAttr("min-legal-vector-width", vector_width_bits(width));
          pairs->addFnAttr("prefer-vector-width", vector_width_bits(width));
          outcome.pairs = pairs->getName().str();
          outcome.key = key->getName().str();
          variants.insert(pairs);
          variants.insert(key);
        } else if (key != nullptr) {
          key->eraseFromParent();
        }
        if (variant != nullptr) {
          outcome.variant = name;
          variants.insert(variant);
          for (Function* body : {module.getFunction(name + ".row"), module.getFunction(name + ".rows")}) {
            if (body != nullptr) variants.insert(body);
          }
        } else {
          if (StringRef(outcome.reason).startswith("a fault of the lane pass")) {
            errs() << "cudacpu-lanes: " << demangle(kernel->getName().str()) << ": " << outcome.reason << "\n";
            outcome.reason = "a fault of the lane pass";
          }
        }
        outcomes.push_back(outcome);
      }
    }
    write_include(module, width, outcomes, wants_debug_info);
    keep_only(module, variants);
    register_from_object(module, width, outcomes);

    PipelineTuningOptions tuning;
    tuning.LoopVectorization = false;
    tuning.SLPVectorization = false;
    tuning.LoopUnrolling = false;
    PassBuilder pb(machine.get(), tuning);
    Managers m(pb);
    pb.buildPerModuleDefaultPipeline(OptimizationLevel::O2).run(module, m.mam);
    return PreservedAnalyses::none();
  }

 private:
  static void write_include(const Module& module, unsigned width, const std::vector<Outcome>& outcomes,
                            bool wants_debug_info) {
    std::string text;
    raw_string_ostream out(text);
    // Which cmake/LaneCompile.cmake reads: compile the unit again with debug
    // info, which names the lambdas that its kernels' names hold.
    if (wants_debug_info) out << kWantsDebugInfo << "\n";
    if (outcomes.empty()) {
      out << "// No kernels in this unit: no lane variants (the lane pass, cpu/lanes/pass).\n";
    } else {
      out << "// Lane variants of " << module.getSourceFileName() << ", " << width
          << " lanes, from the lane pass (cpu/lanes/pass). Included at the end of that unit.\n";
    }
    for (unsigned i = 0; i < outcomes.size(); ++i) {
      const Outcome& o = outcomes[i];
      // Which kernel, and what became of it.
      out << "// kernel " << i << ", " << quoted(demangle(o.symbol)) << ": "
          << (o.variant.empty() ? "scalar, " + quoted(o.reason) : "variant " + o.variant)
          << (o.by_object ? ", registered by the lane object" : "") << "\n";
      if (o.by_object) continue;
      // By its symbol, which the scalar compiler mangles alike for local
      // types, not always for lambdas and unnamed types (the registry takes
      // those as one).
      const std::string by_symbol = "static const bool cudacpu_lanes_registered_" + std::to_string(i) +
                                    " = (::cudacpu::register_kernel_scalar_by_symbol(" + quoted(o.kernel->getName()) +
                                    ", ";
      // And its block, which nothing else registers.
      const std::string block_by_symbol = "), ::cudacpu::register_kernel_block_by_symbol(" +
                                          quoted(o.kernel->getName()) + ", " +
                                          (o.usage.cooperates ? "true" : "false") + ", " +
                                          std::to_string(o.usage.bytes) + "ull), true);\n";
      if (!o.spelt) {
        out << by_symbol << quoted(o.reason) << block_by_symbol;
        continue;
      }
      // The kernel is named in an explicit instantiation, whose template
      // arguments C++ does not check for access: a kernel template on a
      // class's private type is named from outside the class. The key K is
      // the kernel's address.
      const Spelling& s = *o.spelt;
      const std::string tag = "cudacpu_lanes_" + unit_option.getValue() + "_kernel_" + std::to_string(i);
      std::string registration;
      if (o.variant.empty()) {
        registration = "::cudacpu_register_kernel_scalar(reinterpret_cast<const void*>(K), " + quoted(o.reason) + ")";
      } else {
        out << "extern \"C\" void " << o.variant << "();\n";
        registration = "::cudacpu_register_kernel_lanes(reinterpret_cast<const void*>(K), &::" + o.variant + ", " +
                       std::to_string(width) + "u)";
        if (!o.pairs.empty()) {
          out << "extern \"C\" void " << o.pairs << "();\n"
              << "extern \"C\" void " << o.key << "();\n";
          registration += ", ::cudacpu_register_kernel_pairs(reinterpret_cast<const void*>(K), &::" + o.pairs +
                          ", &::" + o.key + ")";
        }
      }
      // And what the block execution must know of every kernel it launches.
      registration += ", ::cudacpu_register_kernel_block(reinterpret_cast<const void*>(K), " +
                      std::string(o.usage.cooperates ? "true" : "false") + ", " + std::to_string(o.usage.bytes) +
                      "u)";
      // A spelling can parse and still name nothing from here (a type hidden
      // by a variable of its name, a name two inline namespaces make
      // ambiguous): where the scalar compiler refuses it, the unit's compile
      // defines the macro and takes the reason instead, by the symbol.
      out << "#ifndef " << kFallbackMacro << i << "\n";
      out << s.opening << "template <auto K> struct " << tag << " { static const bool registered; }; ";
      out << "template <auto K> const bool " << tag << "<K>::registered = (" << registration << ", true); ";
      out << "template struct " << tag << "<";
      if (s.c_linkage) {
        out << "&" << s.name;
      } else {
        out << "static_cast<void (*)(" << s.parameters << ")>(&" << s.name << ")";
      }
      out << ">; " << s.closing << "\n";
      out << "#else\n" << by_symbol << quoted(kUntaken) << block_by_symbol << "#endif\n";
    }
    if (const NamedMDNode* aliases = module.getNamedMetadata(kAliases)) {
      for (const MDNode* pair : aliases->operands()) {
        out << "extern \"C\" char " << cast<MDString>(pair->getOperand(0))->getString() << "[] __attribute__((alias("
            << quoted(cast<MDString>(pair->getOperand(1))->getString()) << ")));\n";
      }
    }
    out.flush();
    std::error_code error;
    raw_fd_ostream file(include_option, error, sys::fs::OF_Text);
    if (!error) {
      file << text;
      file.close();
      error = file.error();
      file.clear_error();
    }
    if (error) {
      report_fatal_error(Twine("cudacpu-lanes: cannot write ") + include_option + ": " + error.message(), false);
    }
  }
};

}  // namespace

}  // namespace cudacpu_lanes

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "cudacpu-lanes", "1", [](PassBuilder& builder) {
            builder.registerPipelineParsingCallback(
                [](StringRef name, ModulePassManager& passes, ArrayRef<PassBuilder::PipelineElement>) {
                  // Returning false leaves any other name to the remaining parsers of the pipeline
                  // text.
                  if (name != "cudacpu-lanes") return false;
                  passes.addPass(cudacpu_lanes::LanesPass());
                  return true;
                });
          }};
}
