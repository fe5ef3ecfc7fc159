// Uniform, consecutive or varying.
//
// LLVM's divergence analysis does the part that needs care: seeded with
// threadIdx.x, it follows data dependence, the joins of divergent branches
// (sync dependence) and the values that leave a loop whose lanes exit at
// different iterations (temporal divergence). Everything else the kernel
// reads (arguments, blockIdx, blockDim, gridDim, threadIdx.y and .z, which a
// group shares, and loads from uniform addresses) is uniform, but for private
// memory, of which each lane has a copy.
//
// On top of it, each varying value gets a shape: lane j equal to lane 0 plus
// j * stride, or no relation. The rules are hopeful where the truth depends on
// values (a sign extension or a remainder of a consecutive value is taken as
// consecutive, a quotient as uniform): the shapes decide only which run-time
// check guards a faster path, never a result.
#include <llvm/Analysis/DivergenceAnalysis.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/Analysis/SyncDependenceAnalysis.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>
#include <llvm/IR/PatternMatch.h>
#include <llvm/ADT/PostOrderIterator.h>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

Shape Classes::shape(const Value* v) const {
  if (!is_varying(v)) return Shape::uniform();
  auto it = shapes.find(v);
  return it == shapes.end() ? Shape::varying() : it->second;
}

namespace {

Shape meet(Shape a, Shape b) {
  if (a.kind == Shape::Unknown) return b;
  if (b.kind == Shape::Unknown) return a;
  return a == b ? a : Shape::varying();
}

Shape add(Shape a, Shape b, bool subtract = false) {
  if (a.kind == Shape::Varying || b.kind == Shape::Varying) return Shape::varying();
  if (a.kind == Shape::Unknown || b.kind == Shape::Unknown) return {};
  return Shape::strided(static_cast<std::int64_t>(static_cast<std::uint64_t>(a.stride) +
                                                  (subtract ? -static_cast<std::uint64_t>(b.stride)
                                                            : static_cast<std::uint64_t>(b.stride))));
}

Shape scale(Shape a, std::int64_t factor) {
  if (a.kind != Shape::Strided) return a;
  return Shape::strided(static_cast<std::int64_t>(static_cast<std::uint64_t>(a.stride) *
                                                  static_cast<std::uint64_t>(factor)));
}

std::optional<std::int64_t> constant_of(const Value* v) {
  if (auto* c = dyn_cast<ConstantInt>(v); c && c->getBitWidth() <= 64) return c->getSExtValue();
  return std::nullopt;
}

class ShapeSolver {
 public:
  ShapeSolver(Function& f, Classes& classes) : f_(f), c_(classes) {}

  void run() {
    ReversePostOrderTraversal<Function*> order(&f_);
    for (bool changed = true; changed;) {
      changed = false;
      for (BasicBlock* bb : order) {
        for (Instruction& i : *bb) {
          if (!c_.is_varying(&i) || i.getType()->isVoidTy()) continue;
          const Shape s = evaluate(i);
          Shape& old = c_.shapes[&i];
          // Monotone: Unknown, then one stride, then Varying.
          const Shape next = old.kind == Shape::Unknown ? s : (s == old ? old : Shape::varying());
          if (next != old) {
            old = next;
            changed = true;
          }
        }
      }
    }
    for (auto& [value, shape] : c_.shapes) {
      if (shape.kind == Shape::Unknown) shape = Shape::varying();
    }
  }

 private:
  Shape of(const Value* v) const {
    if (!c_.is_varying(v)) return Shape::uniform();
    auto it = c_.shapes.find(v);
    return it == c_.shapes.end() ? Shape{} : it->second;
  }

  Shape evaluate(Instruction& i) const {
    if (auto* call = dyn_cast<CallInst>(&i)) {
      auto field = group_field(call->getCalledFunction());
      if (field && *field == GroupField::ThreadX) return Shape::strided(1);
      return Shape::varying();
    }
    if (auto* a = dyn_cast<AllocaInst>(&i)) return Shape::strided(static_cast<std::int64_t>(lane_stride(*a)));
    if (auto* phi = dyn_cast<PHINode>(&i)) {
      Shape s;
      for (const Value* in : phi->incoming_values()) s = meet(s, of(in));
      return s;
    }
    switch (i.getOpcode()) {
      case Instruction::Add:
        return add(of(i.getOperand(0)), of(i.getOperand(1)));
      case Instruction::Sub:
        return add(of(i.getOperand(0)), of(i.getOperand(1)), true);
      case Instruction::Mul:
        for (int k = 0; k < 2; ++k) {
          if (auto c = constant_of(i.getOperand(k))) return scale(of(i.getOperand(1 - k)), *c);
        }
        return Shape::varying();
      case Instruction::Shl:
        if (auto c = constant_of(i.getOperand(1)); c && *c >= 0 && *c < 63) {
          return scale(of(i.getOperand(0)), std::int64_t{1} << *c);
        }
        return Shape::varying();
      // Hopeful: within one row of a matrix, e % n is consecutive and e / n
      // uniform.
      case Instruction::SRem:
      case Instruction::URem:
        return of(i.getOperand(1)).is_uniform() ? of(i.getOperand(0)) : Shape::varying();
      case Instruction::SDiv:
      case Instruction::UDiv: {
        const Shape s = of(i.getOperand(0));
        if (!of(i.getOperand(1)).is_uniform() || s.kind == Shape::Varying) return Shape::varying();
        return s.kind == Shape::Unknown ? s : Shape::uniform();
      }
      case Instruction::SExt:
      case Instruction::ZExt:
      case Instruction::Trunc:
      case Instruction::BitCast:
      case Instruction::PtrToInt:
      case Instruction::IntToPtr:
      case Instruction::AddrSpaceCast:
      case Instruction::Freeze:
        return of(i.getOperand(0));
      case Instruction::Select:
        if (c_.is_varying(i.getOperand(0))) return Shape::varying();
        return meet(of(i.getOperand(1)), of(i.getOperand(2)));
      case Instruction::GetElementPtr: {
        auto* gep = cast<GetElementPtrInst>(&i);
        const DataLayout& layout = f_.getParent()->getDataLayout();
        Shape s = of(gep->getPointerOperand());
        for (gep_type_iterator t = gep_type_begin(gep), e = gep_type_end(gep); t != e; ++t) {
          if (t.isStruct()) continue;  // a constant field offset
          const auto size = static_cast<std::int64_t>(layout.getTypeAllocSize(t.getIndexedType()).getFixedSize());
          s = add(s, scale(of(t.getOperand()), size));
        }
        return s;
      }
      default:
        return Shape::varying();
    }
  }

  Function& f_;
  Classes& c_;
};

}  // namespace

Classes classify(Function& f, FunctionAnalysisManager& fam) {
  auto& dt = fam.getResult<DominatorTreeAnalysis>(f);
  auto& pdt = fam.getResult<PostDominatorTreeAnalysis>(f);
  auto& li = fam.getResult<LoopAnalysis>(f);
  SyncDependenceAnalysis sync(dt, pdt, li);
  DivergenceAnalysisImpl analysis(f, nullptr, dt, li, sync, /*IsLCSSAForm=*/true);
  for (BasicBlock& bb : f) {
    for (Instruction& i : bb) {
      auto* call = dyn_cast<CallInst>(&i);
      if (call == nullptr) continue;
      if (marker_kind(call->getCalledFunction())) analysis.addUniformOverride(i);
    }
  }
  for (BasicBlock& bb : f) {
    for (Instruction& i : bb) {
      if (auto* call = dyn_cast<CallInst>(&i)) {
        auto field = group_field(call->getCalledFunction());
        if (field && *field == GroupField::ThreadX) analysis.markDivergent(i);
      }
      // Each lane has its own copy of private memory.
      if (isa<AllocaInst>(i)) analysis.markDivergent(i);
      // Versioning made the address uniform; the value is still one per lane.
      if (isa<LoadInst>(i) && i.getMetadata(kFastAccess) != nullptr &&
          cast<MDString>(i.getMetadata(kFastAccess)->getOperand(0))->getString() == "consecutive") {
        analysis.markDivergent(i);
      }
    }
  }
  analysis.compute();

  Classes classes;
  for (BasicBlock& bb : f) {
    for (Instruction& i : bb) {
      if (analysis.isDivergent(i)) classes.varying.insert(&i);
    }
  }
  // A loop is divergent when some divergent branch inside it lets lanes reach
  // an exit at different iterations: every loop between the branch and that
  // exit.
  for (BasicBlock& bb : f) {
    const Instruction* term = bb.getTerminator();
    if (!analysis.isDivergent(*term)) continue;
    for (const BasicBlock* exit : sync.getJoinBlocks(*term).LoopDivBlocks) {
      for (Loop* l = li.getLoopFor(&bb); l != nullptr && !l->contains(exit); l = l->getParentLoop()) {
        classes.divergent_loops.insert(l);
      }
    }
  }
  ShapeSolver(f, classes).run();
  return classes;
}

}  // namespace cudacpu_lanes
