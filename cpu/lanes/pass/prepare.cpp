// The scalar copy of a kernel that the variant is written from, and the
// constructs the variant's writer accepts.
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/ADT/StringSwitch.h>
#include <llvm/Analysis/CFG.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/InstSimplifyPass.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Transforms/Scalar/LoopUnrollPass.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/Scalarizer.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/LCSSA.h>
#include <llvm/Transforms/Utils/Local.h>
#include <llvm/Transforms/Utils/LoopSimplify.h>
#include <llvm/Transforms/Utils/LowerSwitch.h>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

std::optional<GroupField> group_field(const Function* callee) {
  if (callee == nullptr) return std::nullopt;
  auto field = StringSwitch<int>(callee->getName())
                   .Case("cudacpu_thread_idx_x", 0).Case("cudacpu_thread_idx_y", 1).Case("cudacpu_thread_idx_z", 2)
                   .Case("cudacpu_block_idx_x", 3).Case("cudacpu_block_idx_y", 4).Case("cudacpu_block_idx_z", 5)
                   .Case("cudacpu_block_dim_x", 6).Case("cudacpu_block_dim_y", 7).Case("cudacpu_block_dim_z", 8)
                   .Case("cudacpu_grid_dim_x", 9).Case("cudacpu_grid_dim_y", 10).Case("cudacpu_grid_dim_z", 11)
                   .Default(-1);
  if (field < 0 || !callee->isDeclaration()) return std::nullopt;
  return static_cast<GroupField>(field);
}

Vanishing vanishing(unsigned intrinsic_id) {
  switch (intrinsic_id) {
    case Intrinsic::lifetime_start:
    case Intrinsic::lifetime_end:
    case Intrinsic::assume:
    case Intrinsic::dbg_declare:
    case Intrinsic::dbg_value:
    case Intrinsic::dbg_label:
    case Intrinsic::experimental_noalias_scope_decl:
      return Vanishing::Dropped;
    case Intrinsic::expect:
    case Intrinsic::var_annotation:
    case Intrinsic::ptr_annotation:
      return Vanishing::PassesOperand;
    default:
      return Vanishing::No;
  }
}

bool is_with_overflow(unsigned intrinsic_id) {
  switch (intrinsic_id) {
    case Intrinsic::sadd_with_overflow:
    case Intrinsic::uadd_with_overflow:
    case Intrinsic::ssub_with_overflow:
    case Intrinsic::usub_with_overflow:
    case Intrinsic::smul_with_overflow:
    case Intrinsic::umul_with_overflow:
      return true;
    default:
      return false;
  }
}

std::uint64_t lane_stride(const AllocaInst& a) {
  const DataLayout& layout = a.getModule()->getDataLayout();
  const std::uint64_t bytes = a.getAllocationSizeInBits(layout)->getFixedSize() / 8;
  return alignTo(std::max<std::uint64_t>(bytes, 1), a.getAlign());
}

namespace {

// The C library's math functions that kernel_math.h renames cudacpu_<name>.
bool is_renamed_libm(StringRef name) {
  return StringSwitch<bool>(name)
#define CUDACPU_LIBM(shape, n) .Case(#n, true)
#include "cudacpu_math/libm.def"
#undef CUDACPU_LIBM
      .Default(false);
}

}  // namespace

bool is_device_math(const Function* callee) {
  if (callee == nullptr || !callee->isDeclaration()) return false;
  StringRef name = callee->getName();
  // cudacpu_expf and its kin, which dispatch to the device's math in a kernel.
  if (name.consume_front("cudacpu_") && is_renamed_libm(name)) return true;
  // _ZN7cudacpu<len>device_...: a function of namespace cudacpu named device_*.
  return callee->getName().startswith("_ZN7cudacpu") &&
         StringRef(demangle(callee->getName().str())).startswith("cudacpu::device_");
}

Function* marker(Module& module, Marker kind) {
  LLVMContext& c = module.getContext();
  Type* bytes = Type::getInt8PtrTy(c);
  Type* flag = Type::getInt1Ty(c);
  FunctionCallee f;
  switch (kind) {
    case Marker::Lane0: f = module.getOrInsertFunction("cudacpu.lanes.lane0", bytes, bytes); break;
    case Marker::IsUniform: f = module.getOrInsertFunction("cudacpu.lanes.is_uniform", flag, bytes); break;
    case Marker::IsConsecutive:
      f = module.getOrInsertFunction("cudacpu.lanes.is_consecutive", flag, bytes, Type::getInt64Ty(c));
      break;
  }
  auto* fn = cast<Function>(f.getCallee());
  fn->setDoesNotThrow();
  fn->setOnlyReadsMemory();  // not readnone: nothing may move it across the guard that gives its mask
  return fn;
}

std::optional<Marker> marker_kind(const Function* callee) {
  if (callee == nullptr) return std::nullopt;
  StringRef n = callee->getName();
  if (n == "cudacpu.lanes.lane0") return Marker::Lane0;
  if (n == "cudacpu.lanes.is_uniform") return Marker::IsUniform;
  if (n == "cudacpu.lanes.is_consecutive") return Marker::IsConsecutive;
  return std::nullopt;
}

std::string short_name(const GlobalValue* g) {
  std::string name = demangle(g->getName().str());
  for (std::size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;) name.erase(at, 23);
  if (const std::size_t call = name.rfind(")::"); call != std::string::npos) name = name.substr(call + 3);
  return name;
}

namespace {

std::string describe(const Function* f) { return demangle(f->getName().str()); }

// Intrinsics the variant's writer knows: those that vanish, the memory
// operations it runs one lane at a time, and any that touches no memory
// (abs, smax, fabs, sqrt, ctpop, the libm ones...), vector or per lane.
bool accepted_intrinsic(const IntrinsicInst& call) {
  if (vanishing(call.getIntrinsicID()) != Vanishing::No) return true;
  switch (call.getIntrinsicID()) {
    case Intrinsic::trap:
      return true;
    case Intrinsic::memset:
    case Intrinsic::memcpy:
    case Intrinsic::memmove:
      return !cast<MemIntrinsic>(call).isVolatile();
    default:
      return call.doesNotAccessMemory() && call.willReturn();
  }
}

bool first_class_scalar(Type* t) {
  return t->isVoidTy() || t->isIntegerTy() || t->isFloatingPointTy() || t->isPointerTy() || t->isLabelTy() ||
         t->isMetadataTy();
}

// Small structs passed by value come as short vectors (a pair of floats is
// <2 x float> on x86-64); the variant's writer takes them where all lanes
// share them.
bool accepted_type(Type* t) {
  if (auto* v = dyn_cast<FixedVectorType>(t)) return first_class_scalar(v->getElementType());
  return first_class_scalar(t);
}

// {result, overflowed} of __builtin_add_overflow and its kin, read field by
// field: the one aggregate the variant's writer takes.
bool overflow_pair(const Value& v) {
  auto* call = dyn_cast<IntrinsicInst>(&v);
  if (call == nullptr || !is_with_overflow(call->getIntrinsicID())) return false;
  return all_of(call->users(), [](const User* u) { return isa<ExtractValueInst>(u); });
}

// {old, exchanged} of a compare-and-swap, read field by field.
bool exchange_pair(const Value& v) {
  return isa<AtomicCmpXchgInst>(v) && all_of(v.users(), [](const User* u) { return isa<ExtractValueInst>(u); });
}

// Globals reached from a value, through constant expressions.
void globals_of(const Value* v, SmallPtrSetImpl<const GlobalValue*>& out, SmallPtrSetImpl<const Constant*>& seen) {
  if (auto* g = dyn_cast<GlobalValue>(v)) {
    out.insert(g);
    return;
  }
  auto* c = dyn_cast<Constant>(v);
  if (c == nullptr || !seen.insert(c).second) return;
  for (const Use& op : c->operands()) globals_of(op.get(), out, seen);
}

// Why the copy's writer cannot take f, or "".
std::string unsupported(const Function& f) {
  SmallPtrSet<const GlobalValue*, 8> globals;
  SmallPtrSet<const Constant*, 16> seen;
  for (const BasicBlock& bb : f) {
    for (const Instruction& i : bb) {
      for (const Use& op : i.operands()) globals_of(op.get(), globals, seen);
    }
  }
  // Before the calls it brings (__cxa_thread_atexit, for one).
  for (const GlobalValue* g : globals) {
    if (g->isThreadLocal()) return "thread-local state";
  }
  for (const BasicBlock& bb : f) {
    for (const Instruction& i : bb) {
      if (i.isEHPad() || isa<InvokeInst>(i) || isa<ResumeInst>(i)) return "exception handling";
      if (isa<IndirectBrInst>(i) || isa<CallBrInst>(i)) return "a computed goto";
      if (isa<SwitchInst>(i)) return "a switch";  // lowered before; a guard
      if (auto* a = dyn_cast<AllocaInst>(&i); a && !a->isStaticAlloca()) {
        return "private memory of a size set at run time";
      }
      if (auto* load = dyn_cast<LoadInst>(&i); load && load->isVolatile()) return "volatile accesses";
      if (auto* store = dyn_cast<StoreInst>(&i); store && store->isVolatile()) return "volatile accesses";
      if (auto* rmw = dyn_cast<AtomicRMWInst>(&i); rmw && rmw->isVolatile()) return "volatile accesses";
      if (auto* cas = dyn_cast<AtomicCmpXchgInst>(&i); cas && cas->isVolatile()) return "volatile accesses";
      if (!accepted_type(i.getType()) && !overflow_pair(i) && !exchange_pair(i)) return "aggregate values";
      for (const Use& op : i.operands()) {
        if (!accepted_type(op->getType()) &&
            !(isa<ExtractValueInst>(i) && (overflow_pair(*op) || exchange_pair(*op)))) {
          return "aggregate values";
        }
      }
      if (auto* call = dyn_cast<CallBase>(&i)) {
        if (call->isInlineAsm()) return "inline assembly";
        const Function* callee = call->getCalledFunction();
        if (callee == nullptr) return "an indirect call";
        if (auto* intrinsic = dyn_cast<IntrinsicInst>(call)) {
          if (!accepted_intrinsic(*intrinsic)) return "the intrinsic " + callee->getName().str();
          continue;
        }
        if (group_field(callee) || is_device_math(callee) || primitive(callee)) continue;
        return "calls " + describe(callee) + ", which has no lane form";
      }
    }
  }
  return "";  // the globals it reaches: reach_globals()
}

// The C library's square roots are correctly rounded, so the intrinsic,
// whose vector form is lane-wise, has their bits; the errno that they set
// for a negative argument is no result of a kernel's.
void square_roots_as_intrinsics(Function& f, const TargetLibraryInfo& library) {
  SmallVector<CallInst*, 4> calls;
  for (BasicBlock& bb : f) {
    for (Instruction& i : bb) {
      LibFunc func;
      auto* call = dyn_cast<CallInst>(&i);
      if (call != nullptr && library.getLibFunc(*call, func) && (func == LibFunc_sqrt || func == LibFunc_sqrtf)) {
        calls.push_back(call);
      }
    }
  }
  for (CallInst* call : calls) {
    IRBuilder<> b(call);
    Value* root = b.CreateUnaryIntrinsic(Intrinsic::sqrt, call->getArgOperand(0));
    call->replaceAllUsesWith(root);
    root->takeName(call);
    call->eraseFromParent();
  }
}

// Hints that a variant needs no fallback for: a prefetch, and inline
// assembly with no instructions and no operands, a compiler's barrier,
// which orders nothing between the lanes of one instance. Any other inline
// assembly keeps the kernel scalar.
void drop_hints(Function& f) {
  SmallVector<CallInst*, 4> hints;
  for (BasicBlock& bb : f) {
    for (Instruction& i : bb) {
      auto* call = dyn_cast<CallInst>(&i);
      if (call == nullptr) continue;
      if (auto* intrinsic = dyn_cast<IntrinsicInst>(call); intrinsic && intrinsic->getIntrinsicID() == Intrinsic::prefetch) {
        hints.push_back(call);
      } else if (auto* assembly = dyn_cast<InlineAsm>(call->getCalledOperand());
                 assembly && StringRef(assembly->getAsmString()).trim().empty() && call->arg_size() == 0 &&
                 call->getType()->isVoidTy()) {
        hints.push_back(call);
      }
    }
  }
  for (CallInst* call : hints) call->eraseFromParent();
}

// A builtin that a std:: overload calls (std::exp(float) is
// __builtin_expf) reaches clang's code under the C library's own name, past
// kernel_math.h's renaming: the name the device's form is called by.
void libm_calls_renamed(Function& f) {
  for (BasicBlock& bb : f) {
    for (Instruction& i : bb) {
      auto* call = dyn_cast<CallInst>(&i);
      Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
      if (callee == nullptr || !callee->isDeclaration() || !is_renamed_libm(callee->getName())) continue;
      FunctionCallee renamed =
          f.getParent()->getOrInsertFunction(("cudacpu_" + callee->getName()).str(), callee->getFunctionType());
      call->setCalledFunction(renamed);
    }
  }
}

bool has_private_memory(const Function& f) {
  for (const BasicBlock& bb : f) {
    for (const Instruction& i : bb) {
      if (isa<AllocaInst>(i)) return true;
    }
  }
  return false;
}

bool has_vectors(const Function& f) {
  for (const BasicBlock& bb : f) {
    for (const Instruction& i : bb) {
      if (i.getType()->isVectorTy()) return true;
      for (const Use& op : i.operands()) {
        if (op->getType()->isVectorTy()) return true;
      }
    }
  }
  return false;
}

// A short vector's load or store as one per element, which the scalarizer
// leaves whole.
void split_vector_memory(Function& f) {
  const DataLayout& layout = f.getParent()->getDataLayout();
  auto element_of = [&](Type* t) -> Type* {
    auto* v = dyn_cast<FixedVectorType>(t);
    if (v == nullptr) return nullptr;
    Type* e = v->getElementType();
    const bool packed = layout.getTypeSizeInBits(e) == layout.getTypeAllocSizeInBits(e);
    return packed && !e->isIntegerTy(1) ? e : nullptr;
  };
  SmallVector<Instruction*, 8> accesses;
  for (BasicBlock& bb : f) {
    for (Instruction& i : bb) {
      if (auto* l = dyn_cast<LoadInst>(&i); l && l->isSimple() && element_of(l->getType())) accesses.push_back(l);
      if (auto* st = dyn_cast<StoreInst>(&i); st && st->isSimple() && element_of(st->getValueOperand()->getType())) {
        accesses.push_back(st);
      }
    }
  }
  for (Instruction* access : accesses) {
    IRBuilder<> b(access);
    auto* l = dyn_cast<LoadInst>(access);
    auto* st = dyn_cast<StoreInst>(access);
    Type* whole = l != nullptr ? l->getType() : st->getValueOperand()->getType();
    Type* e = element_of(whole);
    const std::uint64_t size = layout.getTypeAllocSize(e).getFixedSize();
    const Align align = l != nullptr ? l->getAlign() : st->getAlign();
    Value* pointer = l != nullptr ? l->getPointerOperand() : st->getPointerOperand();
    Value* base = b.CreateBitCast(pointer, e->getPointerTo(pointer->getType()->getPointerAddressSpace()));
    Value* assembled = PoisonValue::get(whole);
    for (unsigned k = 0; k < cast<FixedVectorType>(whole)->getNumElements(); ++k) {
      Value* at = b.CreateConstInBoundsGEP1_64(e, base, k);
      const Align here = commonAlignment(align, k * size);
      if (l != nullptr) {
        assembled = b.CreateInsertElement(assembled, b.CreateAlignedLoad(e, at, here), k);
      } else {
        b.CreateAlignedStore(b.CreateExtractElement(st->getValueOperand(), k), at, here);
      }
    }
    if (l != nullptr) l->replaceAllUsesWith(assembled);
    access->eraseFromParent();
  }
}

// The lane compile asks that no loop be unrolled (the pass works on the
// loops as written); in the copy, the unroller may take them again.
void allow_unrolling(Function& f) {
  for (BasicBlock& bb : f) {
    Instruction* term = bb.getTerminator();
    MDNode* loop = term != nullptr ? term->getMetadata(LLVMContext::MD_loop) : nullptr;
    if (loop == nullptr) continue;
    SmallVector<Metadata*, 4> kept{nullptr};
    for (unsigned k = 1; k < loop->getNumOperands(); ++k) {
      auto* entry = dyn_cast<MDNode>(loop->getOperand(k));
      auto* name = entry != nullptr && entry->getNumOperands() > 0 ? dyn_cast<MDString>(entry->getOperand(0)) : nullptr;
      if (name == nullptr || !name->getString().startswith("llvm.loop.unroll.")) kept.push_back(loop->getOperand(k));
    }
    MDNode* replaced = MDNode::getDistinct(f.getContext(), kept);
    replaced->replaceOperandWith(0, replaced);
    term->setMetadata(LLVMContext::MD_loop, replaced);
  }
}

// SROA and what tidies up after it: the inlined copy takes them, and again
// after its loops are unrolled. A small struct returned in registers ({i64,
// i32} for three ints) is built and taken apart again once inlined, which
// the simplifier folds.
void add_cleanup(FunctionPassManager& passes) {
  passes.addPass(SROAPass());
  passes.addPass(InstSimplifyPass());
  passes.addPass(EarlyCSEPass());
  passes.addPass(SimplifyCFGPass());
}

// Whether f reaches itself through calls of functions with a body; inlining
// such a call would not end (or end only after copying the body many times).
bool recursive(const Function& f, SmallPtrSetImpl<const Function*>& open, SmallPtrSetImpl<const Function*>& done) {
  if (done.count(&f) != 0) return false;
  if (!open.insert(&f).second) return true;
  for (const BasicBlock& bb : f) {
    for (const Instruction& i : bb) {
      auto* call = dyn_cast<CallBase>(&i);
      const Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
      if (callee != nullptr && !callee->isDeclaration() && recursive(*callee, open, done)) return true;
    }
  }
  open.erase(&f);
  done.insert(&f);
  return false;
}

}  // namespace

void canonicalize(Function& f, FunctionAnalysisManager& fam) {
  FunctionPassManager passes;
  passes.addPass(LoopSimplifyPass());
  passes.addPass(LCSSAPass());
  passes.run(f, fam);
}

Prepared prepare(Function& kernel, const std::string& name, const BlockUsage& usage, FunctionAnalysisManager& fam) {
  Module& module = *kernel.getParent();
  LLVMContext& context = module.getContext();
  FunctionType* type = kernel.getFunctionType();
  if (!type->getReturnType()->isVoidTy()) return {nullptr, "returns a value"};
  if (type->isVarArg()) return {nullptr, "variadic parameters"};
  SmallPtrSet<const Function*, 8> open, done;
  if (recursive(kernel, open, done)) return {nullptr, "recursion"};

  SmallVector<Type*, 8> parameters(type->param_begin(), type->param_end());
  parameters.push_back(Type::getInt32PtrTy(context));  // the group: twelve unsigned, then the block's
  Function* copy = Function::Create(FunctionType::get(type->getReturnType(), parameters, false),
                                    GlobalValue::ExternalLinkage, name, module);
  ValueToValueMapTy map;
  for (unsigned a = 0; a < kernel.arg_size(); ++a) {
    copy->getArg(a)->setName(kernel.getArg(a)->getName());
    map[kernel.getArg(a)] = copy->getArg(a);
  }
  SmallVector<ReturnInst*, 4> returns;
  CloneFunctionInto(copy, &kernel, map, CloneFunctionChangeType::LocalChangesOnly, returns);
  copy->setLinkage(GlobalValue::ExternalLinkage);
  copy->setVisibility(GlobalValue::DefaultVisibility);
  copy->setDSOLocal(true);
  copy->setComdat(nullptr);
  copy->removeFnAttr(Attribute::OptimizeNone);
  copy->removeFnAttr(Attribute::NoInline);
  Argument* group = copy->getArg(kernel.arg_size());
  group->setName("group");
  for (Attribute::AttrKind kind : {Attribute::NoAlias, Attribute::NoCapture, Attribute::ReadOnly,
                                   Attribute::NonNull, Attribute::NoUndef}) {
    group->addAttr(kind);
  }
  group->addAttr(Attribute::getWithDereferenceableBytes(context, kGroupBytes));
  group->addAttr(Attribute::getWithAlignment(context, Align(8)));

  auto fail = [&](std::string reason) {
    fam.clear(*copy, copy->getName());
    copy->eraseFromParent();
    return Prepared{nullptr, std::move(reason)};
  };

  // Everything the kernel calls that has a body is inlined: the variant calls
  // only what is lane-wise by nature.
  for (int round = 0;; ++round) {
    SmallVector<CallBase*, 8> calls;
    for (BasicBlock& bb : *copy) {
      for (Instruction& i : bb) {
        auto* call = dyn_cast<CallBase>(&i);
        if (call != nullptr && call->getCalledFunction() != nullptr && !call->getCalledFunction()->isDeclaration()) {
          calls.push_back(call);
        }
      }
    }
    if (calls.empty()) break;
    if (round == 16) return fail("calls nested too deep to inline");
    for (CallBase* call : calls) {
      const std::string callee = describe(call->getCalledFunction());
      InlineFunctionInfo info;
      if (!InlineFunction(*call, info).isSuccess()) return fail("calls " + callee + ", which cannot be inlined");
    }
  }
  if (!usage.unplaced.empty()) return fail(usage.unplaced);
  place_shared(*copy, group, usage);
  fam.invalidate(*copy, PreservedAnalyses::none());
  square_roots_as_intrinsics(*copy, fam.getResult<TargetLibraryAnalysis>(*copy));
  drop_hints(*copy);
  libm_calls_renamed(*copy);

  FunctionPassManager passes;
  add_cleanup(passes);
  passes.run(*copy, fam);
  // A private array indexed by the counter of a loop with a constant trip
  // count becomes values of its own once the loop is unrolled, as it would
  // be registers on a GPU; what private memory is left gets one copy per
  // lane in the variant.
  if (has_private_memory(*copy)) {
    allow_unrolling(*copy);
    FunctionPassManager unroll;
    unroll.addPass(createFunctionToLoopPassAdaptor(LoopFullUnrollPass(2)));
    add_cleanup(unroll);
    unroll.run(*copy, fam);
  }
  // Small structs passed or returned by value are short vectors, which the
  // variant takes only where all lanes share them: as scalars, each field
  // becomes a value of its own.
  if (has_vectors(*copy)) {
    split_vector_memory(*copy);
    FunctionPassManager scalars;
    scalars.addPass(ScalarizerPass());
    scalars.addPass(InstSimplifyPass());
    scalars.addPass(EarlyCSEPass());
    scalars.run(*copy, fam);
  }
  FunctionPassManager lower;
  lower.addPass(LowerSwitchPass());
  lower.run(*copy, fam);
  canonicalize(*copy, fam);

  // Before any analysis: the divergence analysis does not end on such a CFG.
  ReversePostOrderTraversal<Function*> order(copy);
  if (containsIrreducibleCFG<const BasicBlock*>(order, fam.getResult<LoopAnalysis>(*copy))) {
    return fail("irreducible control flow");
  }
  if (std::string reason = unsupported(*copy); !reason.empty()) return fail(reason);
  return {copy, ""};
}

}  // namespace cudacpu_lanes
