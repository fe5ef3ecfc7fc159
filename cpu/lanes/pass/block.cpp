// What a kernel shares with the rest of its block: its shared variables and
// the primitives it calls (cudacpu/block.h), found before the scalar copy is
// made, so that every kernel, lanes or not, is registered with them.
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/StringSwitch.h>
#include <llvm/ADT/Triple.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

std::optional<Primitive> primitive(const Function* callee) {
  if (callee == nullptr || !callee->isDeclaration()) return std::nullopt;
  auto kind = StringSwitch<int>(callee->getName())
                  .Case("cudacpu_barrier", 0).Case("cudacpu_syncwarp", 1).Case("cudacpu_vote", 2)
                  .Case("cudacpu_shfl", 3).Case("cudacpu_match", 4).Case("cudacpu_dynamic_shared", 5)
                  .Default(-1);
  if (kind < 0) return std::nullopt;
  return static_cast<Primitive>(kind);
}

unsigned primitive_operands(Primitive p) {
  switch (p) {
    case Primitive::Barrier: return 2;        // op, predicate
    case Primitive::Syncwarp: return 1;       // mask
    case Primitive::Vote: return 3;           // op, mask, predicate
    case Primitive::Shfl: return 6;           // op, mask, value, lane or delta, width, bytes
    case Primitive::Match: return 5;          // op, mask, value, bytes, all_equal
    case Primitive::DynamicShared: return 0;
  }
  return 0;
}

namespace {

// The variables the lane compile's __shared__ annotates.
SmallPtrSet<const GlobalVariable*, 8> shared_variables(const Module& module) {
  SmallPtrSet<const GlobalVariable*, 8> shared;
  const GlobalVariable* list = module.getGlobalVariable("llvm.global.annotations");
  auto* entries = list != nullptr ? dyn_cast_or_null<ConstantArray>(list->getInitializer()) : nullptr;
  if (entries == nullptr) return shared;
  for (const Use& entry : entries->operands()) {
    auto* fields = dyn_cast<ConstantStruct>(entry.get());
    if (fields == nullptr || fields->getNumOperands() < 2) continue;
    auto* g = dyn_cast<GlobalVariable>(fields->getOperand(0)->stripPointerCasts());
    auto* text = dyn_cast<GlobalVariable>(fields->getOperand(1)->stripPointerCasts());
    if (g == nullptr || text == nullptr || !text->hasInitializer()) continue;
    auto* data = dyn_cast<ConstantDataSequential>(text->getInitializer());
    if (data != nullptr && data->isCString() && data->getAsCString() == "cudacpu.shared") shared.insert(g);
  }
  return shared;
}

void globals_in(const Value* v, SmallSetVector<GlobalVariable*, 8>& out, SmallPtrSetImpl<const Constant*>& seen) {
  if (auto* g = dyn_cast<GlobalVariable>(v)) {
    out.insert(const_cast<GlobalVariable*>(g));
    return;
  }
  auto* c = dyn_cast<Constant>(v);
  if (c == nullptr || isa<GlobalValue>(c) || !seen.insert(c).second) return;
  for (const Use& op : c->operands()) globals_in(op.get(), out, seen);
}

}  // namespace

BlockUsage block_usage(Function& kernel) {
  Module& module = *kernel.getParent();
  const SmallPtrSet<const GlobalVariable*, 8> shared = shared_variables(module);
  const TargetLibraryInfoImpl library_impl{Triple(module.getTargetTriple())};
  const TargetLibraryInfo library(library_impl);
  BlockUsage usage;
  // The functions the kernel reaches through calls, and the globals they
  // name, in the order met: the layout is the same from one build to the next.
  SmallSetVector<Function*, 8> reached;
  SmallSetVector<GlobalVariable*, 8> named;
  SmallPtrSet<const Constant*, 16> seen;
  reached.insert(&kernel);
  for (std::size_t k = 0; k < reached.size(); ++k) {
    for (BasicBlock& bb : *reached[k]) {
      for (Instruction& i : bb) {
        for (const Use& op : i.operands()) globals_in(op.get(), named, seen);
        auto* call = dyn_cast<CallBase>(&i);
        if (call == nullptr) continue;
        Function* callee = call->getCalledFunction();
        if (callee == nullptr) {
          usage.cooperates |= !call->isInlineAsm();  // it may reach a barrier
          continue;
        }
        if (!callee->isDeclaration()) {
          reached.insert(callee);
          continue;
        }
        LibFunc func;
        if (primitive(callee)) {
          usage.cooperates = true;
        } else if (!callee->isIntrinsic() && !group_field(callee) && !is_device_math(callee) &&
                   !library.getLibFunc(*callee, func)) {
          usage.cooperates = true;  // another unit's function, which may meet the block
        }
      }
    }
  }
  const DataLayout& layout = module.getDataLayout();
  for (GlobalVariable* g : named) {
    if (shared.count(g) == 0) continue;
    const Align align = layout.getPreferredAlign(g);
    // The block's memory starts at 16 bytes' alignment.
    if (align.value() > 16 && usage.unplaced.empty()) {
      usage.unplaced = "the shared variable " + short_name(g) + ", aligned to more than 16 bytes";
    }
    usage.bytes = alignTo(usage.bytes, align);
    usage.offsets.push_back({g, usage.bytes});
    usage.bytes += layout.getTypeAllocSize(g->getValueType()).getFixedSize();
    usage.cooperates = true;
  }
  return usage;
}

namespace {

// c as instructions before `at`, with each shared variable in it replaced by
// its place; c itself where it names none.
Value* expand(Constant* c, Instruction* at, const DenseMap<const GlobalVariable*, Value*>& places) {
  if (auto* g = dyn_cast<GlobalVariable>(c)) {
    auto it = places.find(g);
    return it == places.end() ? c : it->second;
  }
  auto* e = dyn_cast<ConstantExpr>(c);
  if (e == nullptr) return c;
  SmallVector<Value*, 4> operands;
  bool changed = false;
  for (const Use& op : e->operands()) {
    Value* v = expand(cast<Constant>(op.get()), at, places);
    changed |= v != op.get();
    operands.push_back(v);
  }
  if (!changed) return c;
  Instruction* i = e->getAsInstruction(at);
  for (unsigned k = 0; k < operands.size(); ++k) i->setOperand(k, operands[k]);
  return i;
}

}  // namespace

void place_shared(Function& copy, Value* group, const BlockUsage& usage) {
  if (usage.offsets.empty()) return;
  LLVMContext& c = copy.getContext();
  Instruction* top = &*copy.getEntryBlock().getFirstInsertionPt();
  IRBuilder<> b(top);
  Value* field = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), b.CreateBitCast(group, b.getInt8PtrTy()), kSharedOffset);
  LoadInst* base = b.CreateAlignedLoad(b.getInt8PtrTy(), b.CreateBitCast(field, b.getInt8PtrTy()->getPointerTo()),
                                       Align(8), "shared");
  base->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(c, {}));
  DenseMap<const GlobalVariable*, Value*> places;
  for (const auto& [g, offset] : usage.offsets) {
    places[g] = b.CreateBitCast(b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), base, offset), g->getType(),
                                g->getName() + ".shared");
  }
  SmallVector<std::pair<Use*, Instruction*>, 16> uses;
  for (BasicBlock& bb : copy) {
    for (Instruction& i : bb) {
      for (Use& op : i.operands()) {
        if (isa<Constant>(op.get())) uses.push_back({&op, &i});
      }
    }
  }
  for (auto [use, user] : uses) {
    Instruction* at = user;
    if (auto* phi = dyn_cast<PHINode>(user)) at = phi->getIncomingBlock(*use)->getTerminator();
    Value* v = expand(cast<Constant>(use->get()), at, places);
    if (v != use->get()) use->set(v);
  }
}

}  // namespace cudacpu_lanes
