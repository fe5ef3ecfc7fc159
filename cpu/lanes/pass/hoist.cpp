// The run-time check of an access, hoisted out of its loop.
//
// Where an access's address is the add-recurrence {start,+,step} of its loop,
// with a uniform step and a start that does not change in the loop, the lanes'
// addresses keep their distances from one another for the whole loop: if they
// are consecutive (or all equal) at the first iteration, they are at every
// iteration. So one check before the loop decides it. The loop is copied: the
// copy, taken when every check passes, reads and writes through a uniform
// pointer that starts at lane 0's address and advances by the step, as a
// vector access (consecutive) or a scalar one (all lanes at one address);
// the original, taken otherwise, keeps its per-access checks and gathers.
//
// For multiply, b[k*n + col] is {&b[col], +, 4n} and a[row_start + k] is
// {&a[row_start], +, 4} in the k-loop: one check of each per element of c,
// and the k-loop itself is a scalar load, a vector load and vector arithmetic.
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ScalarEvolution.h>
#include <llvm/Analysis/ScalarEvolutionExpressions.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ScalarEvolutionExpander.h>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

namespace {

enum class Fast { Uniform, Consecutive };

struct Candidate {
  Instruction* access;
  const SCEV* start;
  const SCEV* step;
  Fast kind;
  Value* base = nullptr;  // lane 0's start, in the preheader
  Value* stride = nullptr;
};

Value* pointer_of(Instruction* access) {
  if (auto* load = dyn_cast<LoadInst>(access)) return load->getPointerOperand();
  return cast<StoreInst>(access)->getPointerOperand();
}

Type* accessed_type(Instruction* access) {
  if (auto* load = dyn_cast<LoadInst>(access)) return load->getType();
  return cast<StoreInst>(access)->getValueOperand()->getType();
}

// The hopeful shape of a SCEV expression, from the shapes of its values.
Shape shape_of(const SCEV* s, const Classes& classes) {
  switch (s->getSCEVType()) {
    case scConstant:
      return Shape::uniform();
    case scUnknown:
      return classes.shape(cast<SCEVUnknown>(s)->getValue());
    case scTruncate:
    case scZeroExtend:
    case scSignExtend:
    case scPtrToInt:
      return shape_of(cast<SCEVCastExpr>(s)->getOperand(), classes);
    case scAddExpr: {
      std::int64_t stride = 0;
      for (const SCEV* op : cast<SCEVAddExpr>(s)->operands()) {
        const Shape o = shape_of(op, classes);
        if (o.kind != Shape::Strided) return Shape::varying();
        stride += o.stride;
      }
      return Shape::strided(stride);
    }
    case scMulExpr: {
      std::int64_t factor = 1;
      std::optional<Shape> lane_part;
      for (const SCEV* op : cast<SCEVMulExpr>(s)->operands()) {
        if (auto* c = dyn_cast<SCEVConstant>(op)) {
          factor *= c->getAPInt().getSExtValue();
          continue;
        }
        const Shape o = shape_of(op, classes);
        if (o.kind != Shape::Strided) return Shape::varying();
        if (o.is_uniform()) continue;
        if (lane_part) return Shape::varying();  // a product of two lane-dependent values
        lane_part = o;
      }
      if (!lane_part) return Shape::uniform();
      // A uniform non-constant factor of a consecutive value gives an unknown
      // stride.
      for (const SCEV* op : cast<SCEVMulExpr>(s)->operands()) {
        if (!isa<SCEVConstant>(op) && shape_of(op, classes).is_uniform()) return Shape::varying();
      }
      return Shape::strided(lane_part->stride * factor);
    }
    case scUDivExpr: {
      const Shape a = shape_of(cast<SCEVUDivExpr>(s)->getLHS(), classes);
      const Shape b = shape_of(cast<SCEVUDivExpr>(s)->getRHS(), classes);
      return a.kind == Shape::Strided && b.is_uniform() ? Shape::uniform() : Shape::varying();
    }
    case scAddRecExpr: {
      auto* rec = cast<SCEVAddRecExpr>(s);
      for (const SCEV* op : rec->operands()) {
        if (op != rec->getStart() && !shape_of(op, classes).is_uniform()) return Shape::varying();
      }
      return shape_of(rec->getStart(), classes);
    }
    default:
      return Shape::varying();
  }
}

// Every value the expression reads is uniform and defined outside the loop.
bool uniform_invariant(const SCEV* s, const Loop* loop, ScalarEvolution& se, const Classes& classes) {
  return se.isLoopInvariant(s, loop) && !SCEVExprContains(s, [&](const SCEV* e) {
    auto* unknown = dyn_cast<SCEVUnknown>(e);
    return unknown != nullptr && classes.is_varying(unknown->getValue());
  });
}

bool plain_element(Type* t) {
  return t->isIntegerTy(8) || t->isIntegerTy(16) || t->isIntegerTy(32) || t->isIntegerTy(64) || t->isFloatTy() ||
         t->isDoubleTy() || t->isPointerTy();
}

SmallVector<Candidate, 4> candidates(Loop* loop, ScalarEvolution& se, const Classes& classes,
                                     const DataLayout& layout) {
  SmallVector<Candidate, 4> found;
  Instruction* at = loop->getLoopPreheader()->getTerminator();
  for (BasicBlock* bb : loop->blocks()) {
    for (Instruction& i : *bb) {
      if (!isa<LoadInst>(i) && !isa<StoreInst>(i)) continue;
      Value* pointer = pointer_of(&i);
      Type* type = accessed_type(&i);
      if (!classes.is_varying(pointer) || !plain_element(type)) continue;
      auto* rec = dyn_cast<SCEVAddRecExpr>(se.getSCEV(pointer));
      if (rec == nullptr || rec->getLoop() != loop || !rec->isAffine()) continue;
      const SCEV* start = rec->getStart();
      const SCEV* step = rec->getStepRecurrence(se);
      if (!uniform_invariant(step, loop, se, classes) || !se.isLoopInvariant(start, loop)) continue;
      if (!isSafeToExpandAt(start, at, se) || !isSafeToExpandAt(step, at, se)) continue;
      const Shape shape = shape_of(start, classes);
      const auto size = static_cast<std::int64_t>(layout.getTypeStoreSize(type).getFixedSize());
      if (shape.is_uniform()) {
        found.push_back({&i, start, step, Fast::Uniform});
      } else if (shape.kind == Shape::Strided && shape.stride == size) {
        found.push_back({&i, start, step, Fast::Consecutive});
      }
    }
  }
  return found;
}

// Returns the copy's header.
BasicBlock* version(Function& f, Loop* loop, SmallVectorImpl<Candidate>& accesses, FunctionAnalysisManager& fam) {
  Module& module = *f.getParent();
  LLVMContext& context = f.getContext();
  const DataLayout& layout = module.getDataLayout();
  auto& se = fam.getResult<ScalarEvolutionAnalysis>(f);
  auto& dt = fam.getResult<DominatorTreeAnalysis>(f);
  auto& li = fam.getResult<LoopAnalysis>(f);

  BasicBlock* preheader = loop->getLoopPreheader();
  Instruction* at = preheader->getTerminator();
  IRBuilder<> b(at);
  Value* all_pass = b.getTrue();
  {
    SCEVExpander expander(se, layout, "lanes");
    for (Candidate& c : accesses) {
      Value* start = expander.expandCodeFor(c.start, b.getInt8PtrTy(), at);
      c.stride = expander.expandCodeFor(c.step, b.getInt64Ty(), at);
      b.SetInsertPoint(at);
      const auto size = layout.getTypeStoreSize(accessed_type(c.access)).getFixedSize();
      CallInst* check = c.kind == Fast::Uniform
                            ? b.CreateCall(marker(module, Marker::IsUniform), {start})
                            : b.CreateCall(marker(module, Marker::IsConsecutive), {start, b.getInt64(size)});
      if (c.kind == Fast::Consecutive && isa<LoadInst>(c.access)) {
        check->setMetadata(kWalkOfLoads, MDNode::get(context, {}));
      }
      all_pass = b.CreateAnd(all_pass, check, "lanes.fast");
      c.base = b.CreateCall(marker(module, Marker::Lane0), {start}, "lanes.base");
    }
  }

  BasicBlock* slow = SplitBlock(preheader, at, &dt, &li, nullptr, preheader->getName() + ".lanes.slow");
  ValueToValueMapTy map;
  SmallVector<BasicBlock*, 8> blocks;
  Loop* copy = cloneLoopWithPreheader(slow, preheader, loop, map, ".lanes.fast", &li, &dt, blocks);
  remapInstructionsInBlocks(blocks, map);
  auto* fast = cast<BasicBlock>(map[slow]);
  preheader->getTerminator()->eraseFromParent();
  BranchInst::Create(fast, slow, all_pass, preheader);

  // The exits now also come from the copy.
  SmallVector<BasicBlock*, 4> exits;
  loop->getUniqueExitBlocks(exits);
  for (BasicBlock* exit : exits) {
    for (PHINode& phi : exit->phis()) {
      for (unsigned k = 0, n = phi.getNumIncomingValues(); k < n; ++k) {
        BasicBlock* from = phi.getIncomingBlock(k);
        if (!loop->contains(from)) continue;
        Value* v = phi.getIncomingValue(k);
        Value* mapped = map.lookup(v);
        phi.addIncoming(mapped != nullptr ? mapped : v, cast<BasicBlock>(map[from]));
      }
    }
  }

  BasicBlock* header = copy->getHeader();
  BasicBlock* latch = copy->getLoopLatch();
  for (Candidate& c : accesses) {
    auto* access = cast<Instruction>(map[c.access]);
    PHINode* address = PHINode::Create(Type::getInt8PtrTy(context), 2, "lanes.address", &header->front());
    address->addIncoming(c.base, fast);
    Value* next = GetElementPtrInst::Create(Type::getInt8Ty(context), address, {c.stride}, "lanes.address.next",
                                            latch->getTerminator());
    address->addIncoming(next, latch);
    Value* typed = CastInst::CreatePointerCast(address, pointer_of(access)->getType(), "", access);
    access->setOperand(isa<LoadInst>(access) ? 0 : 1, typed);
    access->setMetadata(kFastAccess, MDNode::get(context, MDString::get(context, c.kind == Fast::Uniform
                                                                                     ? "uniform"
                                                                                     : "consecutive")));
  }
  return header;
}

}  // namespace

unsigned version_loops(Function& f, FunctionAnalysisManager& fam, Lanes lanes) {
  unsigned versioned = 0;
  SmallPtrSet<BasicBlock*, 8> seen;  // headers of loops already considered, both copies
  for (;;) {
    const Classes classes = classify(f, fam, lanes);
    auto& li = fam.getResult<LoopAnalysis>(f);
    auto& se = fam.getResult<ScalarEvolutionAnalysis>(f);
    Loop* chosen = nullptr;
    SmallVector<Candidate, 4> accesses;
    for (Loop* loop : li.getLoopsInPreorder()) {
      if (!loop->isInnermost() || !seen.insert(loop->getHeader()).second) continue;
      if (loop->getLoopPreheader() == nullptr || loop->getLoopLatch() == nullptr) continue;
      accesses = candidates(loop, se, classes, f.getParent()->getDataLayout());
      if (!accesses.empty()) {
        chosen = loop;
        break;
      }
    }
    if (chosen == nullptr) return versioned;
    seen.insert(version(f, chosen, accesses, fam));
    ++versioned;
    fam.invalidate(f, PreservedAnalyses::none());
    canonicalize(f, fam);
  }
}

}  // namespace cudacpu_lanes
