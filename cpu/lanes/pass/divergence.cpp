// Uniform, consecutive or varying.
//
// LLVM's divergence analysis does the part that needs care: seeded with
// threadIdx.x, it follows data dependence, the joins of divergent branches
// (sync dependence) and the values that leave a loop whose lanes exit at
// different iterations (temporal divergence). LLVM 14 misses the join of a
// branch whose one side reaches it only through the exit of a loop, so the
// joins and divergent loops are also found here, from reachability, and the
// two fed to each other until neither finds more. Everything else the kernel
// reads (arguments, blockIdx, blockDim, gridDim, threadIdx.y and .z, which a
// group of one row shares, and loads from uniform addresses) is uniform, but
// for private memory, of which each lane has a copy.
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
      // Linear lanes: hopeful again, most lanes of a group share their row.
      if (field && (*field == GroupField::ThreadY || *field == GroupField::ThreadZ)) return Shape::uniform();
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

// Where the lanes of a divergent branch meet again, and the loops they leave
// at different iterations.
struct Joins {
  SmallVector<const PHINode*, 8> phis;
  SmallVector<const Loop*, 2> loops;
};

// Each block is labelled with where its lanes last came apart: the
// successor of bb it is reached from, or itself where edges of two labels
// come in (a join). Labels stop where the lanes are together again: at bb's
// immediate post-dominator, or at the header of a loop around bb (the next
// iteration). A loop around bb is left at different iterations where its
// exits and its header are reached under two labels.
Joins joins_of(BasicBlock& bb, const PostDominatorTree& pdt, const LoopInfo& li) {
  const Instruction* term = bb.getTerminator();
  const DomTreeNode* node = pdt.getNode(&bb);
  const BasicBlock* meet = node != nullptr && node->getIDom() != nullptr ? node->getIDom()->getBlock() : nullptr;
  auto stops = [&](const BasicBlock* b) {
    if (b == &bb || b == meet) return true;
    const Loop* l = li.getLoopFor(b);
    return l != nullptr && l->getHeader() == b && l->contains(&bb);
  };
  DenseMap<const BasicBlock*, const BasicBlock*> label;
  auto edge = [&](const BasicBlock* from, const BasicBlock* to) -> const BasicBlock* {
    if (from == &bb) return to;
    if (stops(from)) return nullptr;
    auto it = label.find(from);
    return it == label.end() ? nullptr : it->second;
  };
  auto incoming = [&](const BasicBlock* b) {
    SmallPtrSet<const BasicBlock*, 4> labels;
    for (const BasicBlock* pred : predecessors(b)) {
      if (const BasicBlock* l = edge(pred, b)) labels.insert(l);
    }
    return labels;
  };
  // In reverse post-order a block's label is final before most of its
  // successors read it; the rounds settle the rest (loops inside the region).
  // The bound only guards against a round that never settles: a block left
  // with two labels coming in still counts as a join.
  ReversePostOrderTraversal<Function*> order(bb.getParent());
  for (std::size_t round = 0, rounds = bb.getParent()->size() + 2, changed = 1; changed != 0 && round < rounds;
       ++round) {
    changed = 0;
    for (const BasicBlock* b : order) {
      if (b == &bb) continue;
      const auto labels = incoming(b);
      const BasicBlock* now = labels.empty() ? nullptr : labels.size() == 1 ? *labels.begin() : b;
      const BasicBlock*& old = label[b];
      if (now != old) {
        old = now;
        changed = 1;
      }
    }
  }

  Joins joins;
  for (const auto& [block, l] : label) {
    if (l == nullptr || incoming(block).size() < 2) continue;
    for (const PHINode& phi : block->phis()) {
      if (!phi.hasConstantOrUndefValue()) joins.phis.push_back(&phi);
    }
  }
  for (const Loop* l = li.getLoopFor(&bb); l != nullptr; l = l->getParentLoop()) {
    SmallPtrSet<const BasicBlock*, 4> ways;
    for (const BasicBlock* inside : l->blocks()) {
      for (const BasicBlock* next : successors(inside)) {
        if (next != l->getHeader() && l->contains(next)) continue;
        if (const BasicBlock* from = edge(inside, next)) ways.insert(from);
      }
    }
    if (ways.size() >= 2) joins.loops.push_back(l);
  }
  return joins;
}

}  // namespace

bool reads_rows(const Function& f) {
  for (const BasicBlock& bb : f) {
    for (const Instruction& i : bb) {
      auto* call = dyn_cast<CallInst>(&i);
      auto field = call != nullptr ? group_field(call->getCalledFunction()) : std::nullopt;
      if (field && (*field == GroupField::ThreadY || *field == GroupField::ThreadZ)) return true;
    }
  }
  return false;
}

Classes classify(Function& f, FunctionAnalysisManager& fam, Lanes lanes) {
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
        if (field && (*field == GroupField::ThreadX ||
                      (lanes == Lanes::Linear && (*field == GroupField::ThreadY || *field == GroupField::ThreadZ)))) {
          analysis.markDivergent(i);
        }
      }
      // Each lane gets its own old value, and its own share of a warp's
      // vote, shuffle or match (a group may straddle two warps).
      if (isa<AtomicRMWInst>(i) || isa<AtomicCmpXchgInst>(i) || (isa<LoadInst>(i) && cast<LoadInst>(i).isAtomic())) {
        analysis.markDivergent(i);
      }
      if (auto* call = dyn_cast<CallInst>(&i)) {
        auto p = primitive(call->getCalledFunction());
        if (p && (*p == Primitive::Vote || *p == Primitive::Shfl || *p == Primitive::Match)) analysis.markDivergent(i);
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
  DenseSet<const Loop*> divergent_loops;
  for (;;) {
    bool more = false;
    for (BasicBlock& bb : f) {
      const Instruction* term = bb.getTerminator();
      if (term->getNumSuccessors() < 2 || !analysis.isDivergent(*term)) continue;
      const Joins joins = joins_of(bb, pdt, li);
      for (const PHINode* phi : joins.phis) more |= analysis.markDivergent(*phi);
      for (const Loop* l : joins.loops) {
        divergent_loops.insert(l);
        // What leaves the loop is each lane's value at its own last iteration.
        for (const BasicBlock* inside : l->blocks()) {
          for (const Instruction& i : *inside) {
            for (const User* u : i.users()) {
              auto* user = dyn_cast<Instruction>(u);
              if (user != nullptr && !l->contains(user)) more |= analysis.markDivergent(*user);
            }
          }
        }
      }
    }
    if (!more) break;
    analysis.compute();
  }

  Classes classes;
  for (const Loop* l : divergent_loops) classes.divergent_loops.insert(l);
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
