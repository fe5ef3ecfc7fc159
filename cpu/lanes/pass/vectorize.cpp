// The W-lane variant, written from the scalar copy.
//
// Control flow is linearised region by region: the function body, and the
// body of each loop, are DAGs once inner loops count as single nodes and back
// edges are left out. Their nodes run in topological order, each block under
// its mask (the lanes that reach it): the OR of its incoming edges' masks, an
// edge's mask being its source's mask and the branch condition. A block whose
// mask is empty is skipped; so a uniform branch costs a test, and only a
// divergent one runs both sides. A loop runs while any lane is active: its
// back edge's mask is the next iteration's, its exits' masks accumulate in
// the blocks after it. A loop whose lanes all leave at the same iteration
// (the divergence analysis's uniform loops, such as multiply's k-loop) keeps
// its entry mask throughout and needs no accumulation.
//
// Values that cross blocks go through stack slots, one per scalar value
// (a vector for a varying one), which SROA turns back into SSA form with the
// selects the masks imply. A phi's incoming value is stored by its
// predecessor, blended under the edge's mask where other lanes may have
// stored theirs by another edge; that blend is what makes a lane that left a
// loop early keep its own value.
//
// Memory: every access and every call runs under the block's mask, so
// inactive lanes touch nothing. A uniform address is a scalar access; a
// varying one is a masked vector access where the lanes' addresses are
// consecutive at run time (checked, or known from a versioned loop), a scalar
// one where they are all equal, and a masked gather or scatter otherwise.
// Calls without a vector form (the device math) run lane by lane under the
// mask. Integer division gets a divisor of 1 in inactive lanes, unless it is
// a constant that traps in none.
//
// Private memory has a copy per lane, reached by gathers and scatters.
//
// A block's primitives (barriers, warp functions) are one call for the
// group, of their cudacpu_lanes_* forms (cudacpu/block.h), with the block's
// mask as the lanes that arrive and per-lane operands and results in arrays
// of W on the stack. The group is a fiber of the block execution's: what
// lives across a barrier stays in the variant's frame. Atomic operations run
// lane by lane under the mask, lowest lane first, those on the block's
// shared memory as plain loads and stores; a fence once. A kernel
// that cooperates starts with the lanes below group->active.
//
// Limits: no calls of functions without a body but the device math and the
// primitives, reducible control flow only; such a kernel runs scalar, and
// the include says why.
//
// Lanes in one row share threadIdx.y and .z. Linear lanes (consecutive
// threads of the block, which may span rows) compute all three at the entry.
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/Analysis/VectorUtils.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>

#include <functional>
#include <map>
#include <vector>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

namespace {

// At most this many bytes of private memory for all of a variant's lanes,
// an eighth of a worker's usual 8 MiB stack.
constexpr std::uint64_t kLaneCopies = 1 << 20;

struct Node {
  BasicBlock* block = nullptr;
  Loop* loop = nullptr;
  const void* key() const { return block != nullptr ? static_cast<const void*>(block) : loop; }
};

class Writer {
 public:
  Writer(Function& scalar, Function& variant, unsigned width, const Classes& classes, const BlockUsage& usage,
         LoopInfo& loops, const TargetTransformInfo& target, Lanes lanes)
      : s_(scalar), v_(variant), w_(width), c_(classes), usage_(usage), li_(loops), tti_(target), lanes_(lanes),
        b_(variant.getContext()) {}

  std::string run() {
    // The copies of private memory are on the worker's stack, W times what
    // one thread's frame holds.
    std::uint64_t private_bytes = 0;
    for (const Instruction& i : s_.getEntryBlock()) {
      if (auto* a = dyn_cast<AllocaInst>(&i)) private_bytes += lane_stride(*a);
    }
    if (private_bytes * w_ > kLaneCopies) {
      return "private memory too large for a copy in each lane: " + std::to_string(private_bytes) +
             " bytes a thread";
    }
    LLVMContext& context = v_.getContext();
    slots_ = BasicBlock::Create(context, "slots", &v_);
    BasicBlock* start = BasicBlock::Create(context, "entry", &v_);
    group_ = v_.getArg(v_.arg_size() - 1);
    b_.SetInsertPoint(start);
    if (lanes_ == Lanes::Linear) emit_indices();
    if (!emit_region(nullptr, entry_mask())) return error_;
    b_.CreateRetVoid();
    BranchInst::Create(start, slots_);
    return error_;
  }

 private:
  // The lanes that are threads of the block: those below group->active
  // where that is set, which only a kernel that cooperates gets.
  Value* entry_mask() {
    if (!usage_.cooperates) return all_lanes();
    Value* active = b_.CreateAlignedLoad(b_.getInt32Ty(), group_field_at(kActiveOffset, b_.getInt32Ty()), Align(4),
                                         "active");
    cast<LoadInst>(active)->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(v_.getContext(), {}));
    Value* below = b_.CreateICmpULT(lane_offsets(b_.getInt32Ty(), 1), b_.CreateVectorSplat(w_, active));
    return b_.CreateSelect(b_.CreateICmpEQ(active, b_.getInt32(0)), all_lanes(), below);
  }
  // Linear lanes: lane j is the block's thread first + j, first being the
  // group's (thread_x, thread_y, thread_z). Where the group lies within one
  // row that is thread_x + j; elsewhere each lane carries into the rows and
  // layers after, by a float division, exact here: quotients of integers
  // below 2^12 by divisors up to 1024 lie at least 1/1024 from the next
  // integer unless they are one, and a float rounds them by 2^-12 at most.
  void emit_indices() {
    auto field = [&](GroupField f) {
      LoadInst* v = b_.CreateAlignedLoad(
          b_.getInt32Ty(), b_.CreateConstInBoundsGEP1_32(b_.getInt32Ty(), group_, static_cast<unsigned>(f)), Align(4));
      v->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(v_.getContext(), {}));
      return v;
    };
    Value* tx = field(GroupField::ThreadX);
    Value* ty = field(GroupField::ThreadY);
    Value* tz = field(GroupField::ThreadZ);
    Value* dx = field(GroupField::BlockDimX);
    Value* dy = field(GroupField::BlockDimY);
    Value* x = b_.CreateAdd(b_.CreateVectorSplat(w_, tx), lane_offsets(b_.getInt32Ty(), 1));
    Value* y = b_.CreateVectorSplat(w_, ty);
    Value* z = b_.CreateVectorSplat(w_, tz);
    LLVMContext& context = v_.getContext();
    BasicBlock* in_row = b_.GetInsertBlock();
    BasicBlock* across = BasicBlock::Create(context, "across.rows", &v_);
    BasicBlock* joined = BasicBlock::Create(context, "indices", &v_);
    b_.CreateCondBr(b_.CreateICmpULE(b_.CreateAdd(tx, b_.getInt32(w_)), dx), joined, across);
    b_.SetInsertPoint(across);
    auto quotient = [&](Value* n, Value* d) {
      Type* f = vec(b_.getFloatTy());
      return b_.CreateFPToUI(b_.CreateFDiv(b_.CreateUIToFP(n, f), b_.CreateUIToFP(b_.CreateVectorSplat(w_, d), f)),
                             n->getType());
    };
    Value* rows = quotient(x, dx);
    Value* ax = b_.CreateSub(x, b_.CreateMul(rows, b_.CreateVectorSplat(w_, dx)));
    Value* row = b_.CreateAdd(y, rows);
    Value* layers = quotient(row, dy);
    Value* ay = b_.CreateSub(row, b_.CreateMul(layers, b_.CreateVectorSplat(w_, dy)));
    Value* az = b_.CreateAdd(z, layers);
    b_.CreateBr(joined);
    b_.SetInsertPoint(joined);
    auto join = [&](Value* here, Value* there) {
      PHINode* phi = b_.CreatePHI(here->getType(), 2);
      phi->addIncoming(here, in_row);
      phi->addIncoming(there, across);
      return phi;
    };
    index_[0] = join(x, ax);
    index_[1] = join(y, ay);
    index_[2] = join(z, az);
  }
  // Lanes of a group that cooperates that go to the return: the block
  // execution names them as returned where a meeting cannot complete. A
  // store where lanes leave, none at a barrier.
  void note_returned(Value* mask) {
    if (returned_ == nullptr) {
      returned_ = new_slot(b_.getInt32Ty(), "returned");
      v_.getArg(v_.arg_size() - 1)->removeAttr(Attribute::ReadOnly);
    }
    Value* now = b_.CreateOr(load(returned_), b_.CreateTrunc(mask_bits(mask), b_.getInt32Ty()));
    store(now, returned_);
    b_.CreateAlignedStore(now, group_field_at(kReturnedOffset, b_.getInt32Ty()), Align(4));
  }
  Value* group_field_at(unsigned offset, Type* t) {
    Value* bytes = b_.CreateConstInBoundsGEP1_64(b_.getInt8Ty(), b_.CreateBitCast(group_, b_.getInt8PtrTy()), offset);
    return b_.CreateBitCast(bytes, t->getPointerTo());
  }

  // ---- types and constants

  // A struct ({result, overflowed}) is a struct of vectors, as the vector
  // forms of the overflow intrinsics return it.
  Type* vec(Type* t) const {
    if (auto* fields = dyn_cast<StructType>(t)) {
      SmallVector<Type*, 2> lanes;
      for (Type* field : fields->elements()) lanes.push_back(vec(field));
      return StructType::get(t->getContext(), lanes);
    }
    return FixedVectorType::get(t, w_);
  }
  Type* mask_type() const { return vec(Type::getInt1Ty(v_.getContext())); }
  Constant* no_lanes() const { return Constant::getNullValue(mask_type()); }
  Constant* all_lanes() const { return Constant::getAllOnesValue(mask_type()); }
  IntegerType* bits_type() const { return IntegerType::get(v_.getContext(), w_); }

  // <0, step, 2*step, ...> of integer type t.
  Constant* lane_offsets(Type* t, std::uint64_t step) const {
    std::vector<Constant*> lanes;
    for (unsigned j = 0; j < w_; ++j) lanes.push_back(ConstantInt::get(t, j * step));
    return ConstantVector::get(lanes);
  }

  Value* any(Value* mask) {
    return b_.CreateICmpNE(b_.CreateBitCast(mask, bits_type()), ConstantInt::get(bits_type(), 0));
  }
  Value* all(Value* mask) {
    return b_.CreateICmpEQ(b_.CreateBitCast(mask, bits_type()), Constant::getAllOnesValue(bits_type()));
  }
  Value* mask_bits(Value* mask) { return b_.CreateZExt(b_.CreateBitCast(mask, bits_type()), b_.getInt64Ty()); }

  // ---- values

  bool varying(const Value* v) const { return c_.is_varying(v); }

  Value* get(const Value* v) {
    if (auto* a = dyn_cast<Argument>(v)) return v_.getArg(a->getArgNo());
    if (isa<Constant>(v)) return const_cast<Value*>(v);
    if (auto it = local_.find(v); it != local_.end()) return it->second;
    AllocaInst* slot = slot_of(v);
    Value* loaded = b_.CreateLoad(slot->getAllocatedType(), slot, v->getName());
    local_[v] = loaded;
    return loaded;
  }
  Value* vector(const Value* v) {
    Value* x = get(v);
    return x->getType()->isVectorTy() ? x : b_.CreateVectorSplat(w_, x);
  }
  Value* frozen(const Value* v) {
    if (auto it = frozen_.find(v); it != frozen_.end()) return it->second;
    Value* f = b_.CreateFreeze(vector(v));
    frozen_[v] = f;
    return f;
  }

  Type* slot_type(const Value* v) const { return varying(v) ? vec(v->getType()) : v->getType(); }

  AllocaInst* new_slot(Type* t, const Twine& name) {
    auto* slot = new AllocaInst(t, 0, name, slots_);
    new StoreInst(Constant::getNullValue(t), slot, slots_);
    return slot;
  }
  AllocaInst* slot_of(const Value* v) {
    AllocaInst*& slot = slots_of_[v];
    if (slot == nullptr) slot = new_slot(slot_type(v), v->getName() + ".slot");
    return slot;
  }
  // Where lanes arrive: their mask, and whether there is any (kept apart so
  // that a uniform branch stays a scalar test).
  struct Reach {
    AllocaInst* mask;
    AllocaInst* any;
  };
  Reach new_reach(const Twine& name) {
    return {new_slot(mask_type(), name + ".mask"), new_slot(b_.getInt1Ty(), name + ".any")};
  }
  Reach reach_of(const BasicBlock* bb) {
    auto it = reach_.find(bb);
    if (it == reach_.end()) it = reach_.insert({bb, new_reach(bb->getName())}).first;
    return it->second;
  }
  Reach continue_of(const Loop* loop) {
    auto it = continues_.find(loop);
    if (it == continues_.end()) it = continues_.insert({loop, new_reach(loop->getHeader()->getName() + ".next")}).first;
    return it->second;
  }
  Value* load(AllocaInst* slot) { return b_.CreateLoad(slot->getAllocatedType(), slot); }
  void store(Value* v, AllocaInst* slot) { b_.CreateStore(v, slot); }
  void clear(Reach r) {
    store(no_lanes(), r.mask);
    store(b_.getFalse(), r.any);
  }
  void add_to(Reach r, Value* mask, Value* any) {
    store(b_.CreateOr(load(r.mask), mask), r.mask);
    store(b_.CreateOr(load(r.any), any), r.any);
  }
  void set(Reach r, Value* mask, Value* any) {
    store(mask, r.mask);
    store(any, r.any);
  }

  static bool needs_slot(const Instruction& i) {
    for (const User* u : i.users()) {
      auto* user = cast<Instruction>(u);
      if (isa<PHINode>(user) || user->getParent() != i.getParent()) return true;
    }
    return false;
  }

  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  // ---- regions

  Node node_of(BasicBlock* bb, Loop* region) const {
    if (region != nullptr && !region->contains(bb)) return {};
    Loop* l = li_.getLoopFor(bb);
    if (l == region) return {bb, nullptr};
    while (l->getParentLoop() != region) l = l->getParentLoop();
    return {nullptr, l};
  }

  // The region's nodes in topological order, header first.
  const std::vector<Node>* order(Loop* region) {
    auto found = orders_.find(region);
    if (found != orders_.end()) return &found->second;
    BasicBlock* header = region != nullptr ? region->getHeader() : &s_.getEntryBlock();
    std::vector<Node> post;
    std::map<const void*, int> state;  // 1 open, 2 done
    std::function<bool(Node)> visit = [&](Node n) {
      state[n.key()] = 1;
      SmallVector<BasicBlock*, 4> next;
      if (n.block != nullptr) {
        for (BasicBlock* succ : successors(n.block)) next.push_back(succ);
      } else {
        n.loop->getUniqueExitBlocks(next);
      }
      for (BasicBlock* succ : next) {
        if (succ == header) continue;  // the back edge
        Node m = node_of(succ, region);
        if (m.key() == nullptr) continue;  // leaves the region
        const int s = state[m.key()];
        if (s == 1) return fail("irreducible control flow");
        if (s == 0 && !visit(m)) return false;
      }
      state[n.key()] = 2;
      post.push_back(n);
      return true;
    };
    if (!visit({header, nullptr})) return nullptr;
    std::vector<Node>& ordered = orders_[region];
    ordered.assign(post.rbegin(), post.rend());
    return &ordered;
  }

  bool emit_region(Loop* region, Value* header_mask) {
    const std::vector<Node>* nodes = order(region);
    if (nodes == nullptr) return false;
    for (const Node& n : *nodes) {
      bool ok;
      if (n.loop != nullptr) {
        ok = emit_loop(n.loop);
      } else if (n.block == nodes->front().block) {
        ok = emit_block(n.block, header_mask);
      } else {
        const Reach r = reach_of(n.block);
        Value* mask = load(r.mask);
        BasicBlock* body = BasicBlock::Create(v_.getContext(), n.block->getName(), &v_);
        BasicBlock* after = BasicBlock::Create(v_.getContext(), n.block->getName() + ".after", &v_);
        b_.CreateCondBr(load(r.any), body, after);
        b_.SetInsertPoint(body);
        ok = emit_block(n.block, mask);
        b_.CreateBr(after);
        b_.SetInsertPoint(after);
      }
      if (!ok) return false;
    }
    return true;
  }

  bool emit_loop(Loop* loop) {
    BasicBlock* header = loop->getHeader();
    const bool divergent = c_.divergent_loops.count(loop) != 0;
    const std::vector<Node>* nodes = order(loop);
    if (nodes == nullptr) return false;
    if (!loop->hasDedicatedExits() || loop->getLoopLatch() == nullptr) return fail("a loop not in simplified form");
    const Reach here = reach_of(header);
    const Reach next = continue_of(loop);
    Value* entry = load(here.mask);
    BasicBlock* top = BasicBlock::Create(v_.getContext(), header->getName() + ".loop", &v_);
    BasicBlock* after = BasicBlock::Create(v_.getContext(), header->getName() + ".done", &v_);
    b_.CreateCondBr(load(here.any), top, after);
    b_.SetInsertPoint(top);
    Value* active = divergent ? load(here.mask) : entry;
    clear(next);
    for (const Node& n : *nodes) {
      if (n.block != header) clear(reach_of(n.block != nullptr ? n.block : n.loop->getHeader()));
    }
    if (!emit_region(loop, active)) return false;
    if (divergent) store(load(next.mask), here.mask);
    b_.CreateCondBr(load(next.any), top, after);
    b_.SetInsertPoint(after);
    return true;
  }

  // ---- blocks

  bool emit_block(BasicBlock* bb, Value* mask) {
    local_.clear();
    frozen_.clear();
    mask_ = mask;
    for (Instruction& i : *bb) {
      if (isa<PHINode>(i)) {
        local_[&i] = load(slot_of(&i));
        continue;
      }
      if (i.isTerminator()) return emit_terminator(bb);
      Value* result = emit(i);
      if (!error_.empty()) return false;
      if (result == nullptr) continue;
      result->setName(i.getName());
      local_[&i] = result;
      if (needs_slot(i)) store(result, slot_of(&i));
    }
    return fail("a block without terminator");
  }

  bool emit_terminator(BasicBlock* bb) {
    Instruction* term = bb->getTerminator();
    if (isa<ReturnInst>(term) || isa<UnreachableInst>(term)) return true;
    auto* br = dyn_cast<BranchInst>(term);
    if (br == nullptr) return fail(std::string("the terminator ") + term->getOpcodeName());
    // The block's mask is not empty here: an edge's "any" is the branch
    // condition itself where that is uniform.
    struct Edge {
      BasicBlock* to;
      Value* mask;
      Value* any;
    };
    SmallVector<Edge, 2> edges;
    if (br->isUnconditional() || br->getSuccessor(0) == br->getSuccessor(1)) {
      edges.push_back({br->getSuccessor(0), mask_, b_.getTrue()});
    } else if (!varying(br->getCondition())) {
      Value* c = get(br->getCondition());
      edges.push_back({br->getSuccessor(0), b_.CreateSelect(c, mask_, no_lanes()), c});
      edges.push_back({br->getSuccessor(1), b_.CreateSelect(c, no_lanes(), mask_), b_.CreateNot(c)});
    } else {
      Value* c = vector(br->getCondition());
      Value* taken = b_.CreateSelect(mask_, c, no_lanes());
      Value* other = b_.CreateSelect(mask_, b_.CreateNot(c), no_lanes());
      edges.push_back({br->getSuccessor(0), taken, any(taken)});
      edges.push_back({br->getSuccessor(1), other, any(other)});
    }

    // Every incoming value is read before any phi's slot is written: a phi
    // may be another's incoming value.
    struct Incoming {
      PHINode* phi;
      Value* value;
      const Edge* edge;
      bool header_edge, exit_edge, divergent_exit;
    };
    SmallVector<Incoming, 8> incoming;
    for (const Edge& e : edges) {
      if (usage_.cooperates && isa<ReturnInst>(e.to->getTerminator())) note_returned(e.mask);
    }
    for (const Edge& e : edges) {
      bool exit_edge = false, divergent_exit = false;
      for (Loop* l = li_.getLoopFor(bb); l != nullptr && !l->contains(e.to); l = l->getParentLoop()) {
        exit_edge = true;
        divergent_exit |= c_.divergent_loops.count(l) != 0;
      }
      const bool header_edge = li_.isLoopHeader(e.to);
      for (PHINode& phi : e.to->phis()) {
        const Value* in = phi.getIncomingValueForBlock(bb);
        incoming.push_back({&phi, varying(&phi) ? vector(in) : get(in), &e, header_edge, exit_edge, divergent_exit});
      }
    }
    for (const Incoming& in : incoming) {
      AllocaInst* slot = slot_of(in.phi);
      Value* value = in.value;
      // A plain store is enough on a loop's entry and back edge (lanes not on
      // the edge read the phi no more before the next entry writes it), for a
      // uniform phi (lanes reach its block from one predecessor at a time, or
      // the analysis would call the phi varying; and an empty block does not
      // run), and where the block has no other predecessor, but at the exit
      // of a loop whose lanes leave at different iterations.
      const bool blend = !in.header_edge && varying(in.phi) &&
                         (in.exit_edge ? in.divergent_exit : in.phi->getParent()->getSinglePredecessor() != bb);
      if (blend) value = b_.CreateSelect(in.edge->mask, value, load(slot));
      store(value, slot);
    }
    for (const Edge& e : edges) {
      bool exit_edge = false, divergent_exit = false;
      for (Loop* l = li_.getLoopFor(bb); l != nullptr && !l->contains(e.to); l = l->getParentLoop()) {
        exit_edge = true;
        divergent_exit |= c_.divergent_loops.count(l) != 0;
      }
      if (li_.isLoopHeader(e.to) && li_.getLoopFor(e.to)->contains(bb)) {
        add_to(continue_of(li_.getLoopFor(e.to)), e.mask, e.any);
      } else if (exit_edge && !divergent_exit) {
        // All lanes leave such a loop at one iteration: the last write holds.
        set(reach_of(e.to), e.mask, e.any);
      } else {
        add_to(reach_of(e.to), e.mask, e.any);
      }
    }
    return true;
  }

  // ---- instructions

  // A short vector (a small struct passed by value) is taken where all lanes
  // share it; one that differs between lanes would need a vector of vectors.
  bool vector_of_lanes(const Instruction& i) const {
    bool vectors = i.getType()->isVectorTy(), lanes = varying(&i);
    for (const Use& op : i.operands()) {
      vectors |= op->getType()->isVectorTy();
      lanes |= varying(op.get());
    }
    return vectors && lanes;
  }

  Value* emit(Instruction& i) {
    if (vector_of_lanes(i)) {
      fail("vector values that differ from thread to thread");
      return nullptr;
    }
    if (i.isAtomic() && !isa<FenceInst>(i)) return each_lane(i);
    if (auto* call = dyn_cast<CallInst>(&i)) return emit_call(*call);
    if (auto* l = dyn_cast<LoadInst>(&i)) return emit_load(*l);
    if (auto* st = dyn_cast<StoreInst>(&i)) return emit_store(*st);
    if (!varying(&i)) return emit_uniform(i);
    if (auto* bin = dyn_cast<BinaryOperator>(&i)) {
      switch (bin->getOpcode()) {
        case Instruction::SDiv:
        case Instruction::UDiv:
        case Instruction::SRem:
        case Instruction::URem:
          return emit_division(*bin);
        default: {
          Value* a = vector(bin->getOperand(0));
          Value* c = vector(bin->getOperand(1));
          Value* r = b_.CreateBinOp(bin->getOpcode(), a, c);
          if (auto* ri = dyn_cast<Instruction>(r)) ri->copyIRFlags(bin);
          return r;
        }
      }
    }
    if (auto* un = dyn_cast<UnaryOperator>(&i)) {
      Value* r = b_.CreateUnOp(un->getOpcode(), vector(un->getOperand(0)));
      if (auto* ri = dyn_cast<Instruction>(r)) ri->copyIRFlags(un);
      return r;
    }
    if (auto* cmp = dyn_cast<CmpInst>(&i)) {
      Value* a = vector(cmp->getOperand(0));
      Value* c = vector(cmp->getOperand(1));
      Value* r = b_.CreateCmp(cmp->getPredicate(), a, c);
      if (auto* ri = dyn_cast<Instruction>(r); ri && isa<FPMathOperator>(ri)) ri->copyFastMathFlags(cmp);
      return r;
    }
    if (auto* sel = dyn_cast<SelectInst>(&i)) {
      Value* cond = varying(sel->getCondition()) ? vector(sel->getCondition()) : get(sel->getCondition());
      Value* a = vector(sel->getTrueValue());
      Value* c = vector(sel->getFalseValue());
      return b_.CreateSelect(cond, a, c);
    }
    if (auto* cast = dyn_cast<CastInst>(&i)) {
      return b_.CreateCast(cast->getOpcode(), vector(cast->getOperand(0)), vec(cast->getType()));
    }
    if (auto* gep = dyn_cast<GetElementPtrInst>(&i)) {
      Value* base = get(gep->getPointerOperand());
      SmallVector<Value*, 4> indices;
      for (Use& idx : gep->indices()) indices.push_back(get(idx.get()));
      Value* r = gep->isInBounds() ? b_.CreateInBoundsGEP(gep->getSourceElementType(), base, indices)
                                    : b_.CreateGEP(gep->getSourceElementType(), base, indices);
      return r->getType()->isVectorTy() ? r : b_.CreateVectorSplat(w_, r);
    }
    if (auto* fr = dyn_cast<FreezeInst>(&i)) return b_.CreateFreeze(vector(fr->getOperand(0)));
    if (auto* field = dyn_cast<ExtractValueInst>(&i)) {
      return b_.CreateExtractValue(get(field->getAggregateOperand()), field->getIndices());
    }
    if (auto* a = dyn_cast<AllocaInst>(&i)) return emit_alloca(*a);
    fail(std::string("the instruction ") + i.getOpcodeName());
    return nullptr;
  }

  // A value all lanes share: the scalar instruction once. Its block's mask is
  // not empty, so whatever it does, some lane would have done it.
  Value* emit_uniform(Instruction& i) {
    Instruction* copy = i.clone();
    for (unsigned k = 0; k < i.getNumOperands(); ++k) {
      Value* op = get(i.getOperand(k));
      if (op->getType() != i.getOperand(k)->getType()) {
        fail("a uniform value of varying operands");
        copy->deleteValue();
        return nullptr;
      }
      copy->setOperand(k, op);
    }
    copy->setDebugLoc(DebugLoc());
    return b_.Insert(copy);
  }

  // Private memory, one copy per lane, lane j's lane_stride(a) * j bytes past
  // lane 0's, so that each keeps the variable's alignment.
  Value* emit_alloca(AllocaInst& a) {
    const std::uint64_t stride = lane_stride(a);
    const unsigned space = a.getType()->getAddressSpace();
    auto* copies = new AllocaInst(ArrayType::get(b_.getInt8Ty(), stride * w_), space, nullptr, a.getAlign(),
                                  a.getName() + ".lanes", slots_);
    Value* bytes = b_.CreateInBoundsGEP(b_.getInt8Ty(), b_.CreateBitCast(copies, b_.getInt8PtrTy(space)),
                                        lane_offsets(b_.getInt64Ty(), stride));
    return b_.CreateBitCast(bytes, vec(a.getType()));
  }

  Value* emit_division(BinaryOperator& div) {
    const Instruction::BinaryOps op = div.getOpcode();
    const bool is_signed = op == Instruction::SDiv || op == Instruction::SRem;
    const bool remainder = op == Instruction::SRem || op == Instruction::URem;
    Value* dividend = vector(div.getOperand(0));
    Value* divisor = vector(div.getOperand(1));
    auto divide_each = [&]() -> Value* {
      // Inactive lanes divide by one: neither zero nor INT_MIN / -1 traps.
      Value* safe = b_.CreateSelect(mask_, divisor, ConstantInt::get(divisor->getType(), 1));
      return b_.CreateBinOp(op, dividend, safe);
    };
    // A constant divisor other than 0 and (signed) -1 traps in no lane, and
    // stays a constant, which the code generator divides by with a multiply
    // and shifts: a tile's `i / 18` and `i % 18` would otherwise be a
    // division instruction for each lane.
    if (auto* c = dyn_cast<ConstantInt>(div.getOperand(1)); c != nullptr && !c->isZero() && !(is_signed && c->isMinusOne())) {
      return b_.CreateBinOp(op, dividend, divisor);
    }
    auto* type = cast<IntegerType>(div.getType());
    const Shape shape = c_.shape(div.getOperand(0));
    if (varying(div.getOperand(1)) || shape != Shape::strided(1) || type->getBitWidth() > 64 ||
        type->getBitWidth() < 8) {
      return divide_each();
    }
    // A consecutive dividend over a uniform divisor: while the lanes stay
    // within one multiple of the divisor, one scalar division gives them all
    // (e % n and e / n for the lanes of one row).
    Value* d = get(div.getOperand(1));
    Value* lanes = frozen(div.getOperand(0));
    Value* x0 = b_.CreateExtractElement(lanes, std::uint64_t{0});
    Value* in_step = all(b_.CreateOr(
        b_.CreateNot(mask_),
        b_.CreateICmpEQ(lanes, b_.CreateAdd(b_.CreateVectorSplat(w_, x0), lane_offsets(type, 1)))));
    const APInt top = is_signed ? APInt::getSignedMaxValue(type->getBitWidth())
                                : APInt::getMaxValue(type->getBitWidth());
    Value* last_fits = b_.CreateICmpULE(x0, ConstantInt::get(type, top - (w_ - 1)));
    Value* wide_divisor = is_signed ? b_.CreateICmpSGE(d, ConstantInt::get(type, w_))
                                    : b_.CreateICmpUGE(d, ConstantInt::get(type, w_));
    // Unsigned x0 <= top also says x0 >= 0 for the signed case. The one
    // division takes a divisor of 1 where that fails, so it never traps.
    Value* first = b_.CreateAnd(in_step, b_.CreateAnd(last_fits, wide_divisor));
    Value* one_divisor = b_.CreateSelect(first, d, ConstantInt::get(type, 1));
    Value* q0 = b_.CreateBinOp(is_signed ? Instruction::SDiv : Instruction::UDiv, x0, one_divisor);
    Value* r0 = b_.CreateBinOp(is_signed ? Instruction::SRem : Instruction::URem, x0, one_divisor);
    Value* room = b_.CreateICmpULE(r0, b_.CreateSub(d, ConstantInt::get(type, w_)));
    return choose(
        b_.CreateAnd(first, room),
        [&]() -> Value* {
          return remainder ? b_.CreateAdd(b_.CreateVectorSplat(w_, r0), lane_offsets(type, 1))
                           : b_.CreateVectorSplat(w_, q0);
        },
        divide_each);
  }

  // ---- memory

  // all active lanes at p[0] + j * size (size 0: all at p[0]).
  Value* lanes_at(Value* pointers, std::uint64_t size) {
    Value* ints = b_.CreatePtrToInt(pointers, vec(b_.getInt64Ty()));
    Value* first = b_.CreateExtractElement(ints, std::uint64_t{0});
    Value* expected = b_.CreateVectorSplat(w_, first);
    if (size != 0) expected = b_.CreateAdd(expected, lane_offsets(b_.getInt64Ty(), size));
    return all(b_.CreateOr(b_.CreateNot(mask_), b_.CreateICmpEQ(ints, expected)));
  }

  Value* choose(Value* cond, const std::function<Value*()>& yes, const std::function<Value*()>& no) {
    BasicBlock* y = BasicBlock::Create(v_.getContext(), "lanes.fast", &v_);
    BasicBlock* n = BasicBlock::Create(v_.getContext(), "lanes.each", &v_);
    BasicBlock* join = BasicBlock::Create(v_.getContext(), "lanes.join", &v_);
    b_.CreateCondBr(cond, y, n);
    b_.SetInsertPoint(y);
    Value* vy = yes();
    BasicBlock* y_end = b_.GetInsertBlock();
    b_.CreateBr(join);
    b_.SetInsertPoint(n);
    Value* vn = no();
    BasicBlock* n_end = b_.GetInsertBlock();
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
    if (vy == nullptr) return nullptr;
    PHINode* phi = b_.CreatePHI(vy->getType(), 2);
    phi->addIncoming(vy, y_end);
    phi->addIncoming(vn, n_end);
    return phi;
  }

  static StringRef fast_kind(const Instruction& i) {
    MDNode* md = i.getMetadata(kFastAccess);
    return md == nullptr ? "" : cast<MDString>(md->getOperand(0))->getString();
  }

  std::uint64_t size_of(Type* t) const { return s_.getParent()->getDataLayout().getTypeStoreSize(t).getFixedSize(); }

  Value* vector_pointer(Value* scalar_pointer, Type* element) {
    const unsigned space = scalar_pointer->getType()->getPointerAddressSpace();
    return b_.CreateBitCast(scalar_pointer, vec(element)->getPointerTo(space));
  }

  // A consecutive access under the mask. Where the target has no masked
  // access of its own (SSE2 has none) it would be one tested access per lane:
  // a plain one then, whenever all lanes are active.
  Value* masked_load(Type* t, Value* p, Align align, const Instruction& from) {
    Value* zero = Constant::getNullValue(t);
    auto masked = [&]() -> Value* { return with_metadata(b_.CreateMaskedLoad(t, p, align, mask_, zero), from); };
    if (tti_.isLegalMaskedLoad(t, align)) return masked();
    return choose(
        all(mask_), [&]() -> Value* { return with_metadata(b_.CreateAlignedLoad(t, p, align), from); }, masked);
  }
  void masked_store(Value* values, Value* p, Align align, const Instruction& from) {
    auto masked = [&]() -> Value* {
      with_metadata(b_.CreateMaskedStore(values, p, align, mask_), from);
      return nullptr;
    };
    if (tti_.isLegalMaskedStore(values->getType(), align)) {
      masked();
      return;
    }
    choose(
        all(mask_),
        [&]() -> Value* {
          with_metadata(b_.CreateAlignedStore(values, p, align), from);
          return nullptr;
        },
        masked);
  }

  // The value of the last active lane, which a scalar run would have stored
  // last.
  Value* last_lane(Value* values) {
    Value* bits = mask_bits(mask_);
    Value* lead = b_.CreateBinaryIntrinsic(Intrinsic::ctlz, bits, b_.getTrue());
    return b_.CreateExtractElement(values, b_.CreateSub(b_.getInt64(63), lead));
  }

  template <typename T>
  static T* with_metadata(T* made, const Instruction& from) {
    SmallVector<std::pair<unsigned, MDNode*>, 4> md;
    from.getAllMetadataOtherThanDebugLoc(md);
    for (auto& [kind, node] : md) {
      if (kind != LLVMContext::MD_tbaa && kind != LLVMContext::MD_alias_scope && kind != LLVMContext::MD_noalias &&
          kind != LLVMContext::MD_nontemporal) {
        continue;
      }
      made->setMetadata(kind, node);
    }
    return made;
  }

  Value* emit_load(LoadInst& l) {
    Type* t = l.getType();
    const Align align = l.getAlign();
    Value* zero = Constant::getNullValue(vec(t));
    if (fast_kind(l) == "consecutive") {
      return masked_load(vec(t), vector_pointer(get(l.getPointerOperand()), t), align, l);
    }
    if (!varying(l.getPointerOperand())) {
      Value* r = with_metadata(b_.CreateAlignedLoad(t, get(l.getPointerOperand()), align), l);
      return varying(&l) ? b_.CreateVectorSplat(w_, r) : r;
    }
    Value* pointers = frozen(l.getPointerOperand());
    const Shape shape = c_.shape(l.getPointerOperand());
    const std::uint64_t size = size_of(t);
    auto gather = [&]() -> Value* {
      return with_metadata(b_.CreateMaskedGather(vec(t), pointers, align, mask_, zero), l);
    };
    if (shape == Shape::strided(static_cast<std::int64_t>(size))) {
      return choose(
          lanes_at(pointers, size),
          [&]() -> Value* {
            return masked_load(vec(t), vector_pointer(b_.CreateExtractElement(pointers, std::uint64_t{0}), t),
                               align, l);
          },
          gather);
    }
    if (shape.is_uniform()) {
      return choose(
          lanes_at(pointers, 0),
          [&]() -> Value* {
            Value* one = b_.CreateAlignedLoad(t, b_.CreateExtractElement(pointers, std::uint64_t{0}), align);
            return b_.CreateVectorSplat(w_, with_metadata(cast<LoadInst>(one), l));
          },
          gather);
    }
    return gather();
  }

  Value* emit_store(StoreInst& st) {
    Value* value = st.getValueOperand();
    Type* t = value->getType();
    const Align align = st.getAlign();
    if (fast_kind(st) == "consecutive") {
      masked_store(vector(value), vector_pointer(get(st.getPointerOperand()), t), align, st);
      return nullptr;
    }
    if (!varying(st.getPointerOperand())) {
      Value* p = get(st.getPointerOperand());
      Value* v = varying(value) ? last_lane(vector(value)) : get(value);
      with_metadata(b_.CreateAlignedStore(v, p, align), st);
      return nullptr;
    }
    Value* pointers = frozen(st.getPointerOperand());
    Value* values = vector(value);
    const Shape shape = c_.shape(st.getPointerOperand());
    const std::uint64_t size = size_of(t);
    auto scatter = [&]() -> Value* {
      with_metadata(b_.CreateMaskedScatter(values, pointers, align, mask_), st);
      return nullptr;
    };
    if (shape == Shape::strided(static_cast<std::int64_t>(size))) {
      choose(
          lanes_at(pointers, size),
          [&]() -> Value* {
            masked_store(values, vector_pointer(b_.CreateExtractElement(pointers, std::uint64_t{0}), t), align, st);
            return nullptr;
          },
          scatter);
    } else if (shape.is_uniform()) {
      choose(
          lanes_at(pointers, 0),
          [&]() -> Value* {
            with_metadata(b_.CreateAlignedStore(last_lane(values),
                                                b_.CreateExtractElement(pointers, std::uint64_t{0}), align),
                          st);
            return nullptr;
          },
          scatter);
    } else {
      scatter();
    }
    return nullptr;
  }

  // ---- calls

  Value* emit_call(CallInst& call) {
    Function* callee = call.getCalledFunction();
    if (auto field = group_field(callee)) {
      if (lanes_ == Lanes::Linear && static_cast<unsigned>(*field) <= static_cast<unsigned>(GroupField::ThreadZ)) {
        return index_[static_cast<unsigned>(*field)];
      }
      Value* at = b_.CreateConstInBoundsGEP1_32(b_.getInt32Ty(), group_, static_cast<unsigned>(*field));
      LoadInst* value = b_.CreateAlignedLoad(b_.getInt32Ty(), at, Align(4));
      value->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(v_.getContext(), {}));
      if (*field != GroupField::ThreadX) return value;
      return b_.CreateAdd(b_.CreateVectorSplat(w_, value), lane_offsets(b_.getInt32Ty(), 1));
    }
    if (auto kind = marker_kind(callee)) {
      const Value* start = call.getArgOperand(0);
      switch (*kind) {
        case Marker::Lane0:
          return varying(start) ? b_.CreateExtractElement(frozen(start), std::uint64_t{0}) : get(start);
        case Marker::IsUniform:
          return varying(start) ? lanes_at(frozen(start), 0) : b_.getTrue();
        case Marker::IsConsecutive:
          return varying(start)
                     ? lanes_at(frozen(start), cast<ConstantInt>(call.getArgOperand(1))->getZExtValue())
                     : b_.getFalse();
      }
    }
    if (auto* intrinsic = dyn_cast<IntrinsicInst>(&call)) {
      switch (vanishing(intrinsic->getIntrinsicID())) {
        case Vanishing::Dropped:
          return nullptr;
        case Vanishing::PassesOperand:
          return call.getType()->isVoidTy() ? nullptr : get(call.getArgOperand(0));
        case Vanishing::No:
          break;
      }
    }
    if (auto p = primitive(callee)) return emit_primitive(call, *p);
    if (!varying(&call)) return emit_uniform(call);
    if (Value* v = vector_intrinsic(call)) return v;
    return each_lane(call);
  }

  // ---- the block's primitives

  // An array of W on the stack holding the lanes of v (of type t each).
  Value* lanes_array(Value* v, Type* t, const Twine& name) {
    auto* array = new AllocaInst(ArrayType::get(t, w_), 0, name, slots_);
    array->setAlignment(Align(64));
    if (v != nullptr) b_.CreateAlignedStore(v, b_.CreateBitCast(array, vec(t)->getPointerTo()), Align(64));
    return b_.CreateBitCast(array, b_.getInt8PtrTy());
  }
  Value* read_array(Value* array, Type* t) {
    return b_.CreateAlignedLoad(vec(t), b_.CreateBitCast(array, vec(t)->getPointerTo()), Align(64));
  }
  // The lanes' operand as a vector of i32 or i64 t.
  Value* lanes_of(const Value* v, Type* t) { return b_.CreateZExtOrTrunc(vector(v), vec(t)); }
  Value* arrived() { return b_.CreateZExt(b_.CreateBitCast(mask_, bits_type()), b_.getInt32Ty()); }
  // Bit j for each arriving lane j whose predicate holds.
  Value* predicate_bits(const Value* p) {
    Value* holds = b_.CreateICmpNE(vector(p), Constant::getNullValue(vec(p->getType())));
    return b_.CreateZExt(b_.CreateBitCast(b_.CreateAnd(holds, mask_), bits_type()), b_.getInt32Ty());
  }
  Value* uniform_operand(const CallInst& call, unsigned k, const char* what) {
    if (varying(call.getArgOperand(k))) {
      fail(std::string(what) + " that differs from thread to thread");
      return nullptr;
    }
    return get(call.getArgOperand(k));
  }
  Value* shared_base() {
    auto* base = b_.CreateAlignedLoad(b_.getInt8PtrTy(), group_field_at(kSharedOffset, b_.getInt8PtrTy()), Align(8));
    base->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(v_.getContext(), {}));
    return base;
  }
  Value* result_of(const CallInst& call, Value* lanes) {
    if (varying(&call)) return lanes->getType()->isVectorTy() ? lanes : b_.CreateVectorSplat(w_, lanes);
    return lanes;
  }

  Value* emit_primitive(CallInst& call, Primitive p) {
    Module& m = *v_.getParent();
    Type* i8p = b_.getInt8PtrTy();
    Type* i32 = b_.getInt32Ty();
    Type* none = b_.getVoidTy();
    if (p == Primitive::DynamicShared) {
      Value* at = b_.CreateConstInBoundsGEP1_64(b_.getInt8Ty(), shared_base(), usage_.dynamic_offset());
      return result_of(call, b_.CreateBitCast(at, call.getType()));
    }
    if (w_ > 32) {
      fail("a block's primitive in more than 32 lanes");
      return nullptr;
    }
    Value* group = b_.CreateBitCast(group_, i8p);
    // What names the call for a report (file and line), after the operands:
    // the group form takes it alike.
    SmallVector<Value*, 2> site;
    SmallVector<Type*, 2> site_types;
    for (unsigned k = primitive_operands(p); k < call.arg_size(); ++k) {
      site.push_back(uniform_operand(call, k, "a call's site"));
      if (site.back() == nullptr) return nullptr;
      site_types.push_back(call.getArgOperand(k)->getType());
    }
    auto declare = [&](const char* name, Type* result, std::initializer_list<Type*> operands) {
      SmallVector<Type*, 12> types(operands);
      types.append(site_types.begin(), site_types.end());
      return m.getOrInsertFunction(name, FunctionType::get(result, types, false));
    };
    auto with_site = [&](std::initializer_list<Value*> operands) {
      SmallVector<Value*, 12> all(operands);
      all.append(site.begin(), site.end());
      return all;
    };
    // The operand's bytes (4 or 8), which the header's functions give as a
    // constant.
    auto bytes_of = [&](unsigned k) -> Type* {
      auto* c = dyn_cast<ConstantInt>(call.getArgOperand(k));
      if (c == nullptr || (c->getZExtValue() != 4 && c->getZExtValue() != 8)) {
        fail("a warp function's operand of a size set at run time");
        return nullptr;
      }
      return b_.getIntNTy(static_cast<unsigned>(c->getZExtValue()) * 8);
    };
    switch (p) {
      case Primitive::Barrier: {
        Value* op = uniform_operand(call, 0, "a barrier's kind");
        if (op == nullptr) return nullptr;
        FunctionCallee f = declare("cudacpu_lanes_barrier", i32, {i8p, i32, i32, i32});
        Value* r = b_.CreateCall(f, with_site({group, arrived(), op, predicate_bits(call.getArgOperand(1))}));
        return result_of(call, r);
      }
      case Primitive::Syncwarp: {
        FunctionCallee f = declare("cudacpu_lanes_syncwarp", none, {i8p, i32, i8p});
        b_.CreateCall(f,
                      with_site({group, arrived(), lanes_array(lanes_of(call.getArgOperand(0), i32), i32, "masks")}));
        return nullptr;
      }
      case Primitive::Vote: {
        Value* op = uniform_operand(call, 0, "a vote's kind");
        if (op == nullptr) return nullptr;
        FunctionCallee f = declare("cudacpu_lanes_vote", none, {i8p, i32, i32, i8p, i32, i8p});
        Value* out = lanes_array(nullptr, i32, "votes");
        b_.CreateCall(f, with_site({group, arrived(), op,
                                    lanes_array(lanes_of(call.getArgOperand(1), i32), i32, "masks"),
                                    predicate_bits(call.getArgOperand(2)), out}));
        return result_of(call, read_array(out, i32));
      }
      case Primitive::Shfl: {
        Value* op = uniform_operand(call, 0, "a shuffle's kind");
        Value* width = op != nullptr ? uniform_operand(call, 4, "a shuffle's width") : nullptr;
        Type* t = width != nullptr ? bytes_of(5) : nullptr;
        if (t == nullptr) return nullptr;
        FunctionCallee f = declare("cudacpu_lanes_shfl", none, {i8p, i32, i32, i8p, i8p, i8p, i32, i32, i8p});
        Value* out = lanes_array(nullptr, t, "shuffled");
        b_.CreateCall(f, with_site({group, arrived(), op,
                                    lanes_array(lanes_of(call.getArgOperand(1), i32), i32, "masks"),
                                    lanes_array(lanes_of(call.getArgOperand(2), t), t, "values"),
                                    lanes_array(lanes_of(call.getArgOperand(3), i32), i32, "sources"), width,
                                    get(call.getArgOperand(5)), out}));
        return result_of(call, b_.CreateZExt(read_array(out, t), vec(call.getType())));
      }
      case Primitive::Match: {
        Value* op = uniform_operand(call, 0, "a match's kind");
        Type* t = op != nullptr ? bytes_of(3) : nullptr;
        if (t == nullptr) return nullptr;
        FunctionCallee f = declare("cudacpu_lanes_match", none, {i8p, i32, i32, i8p, i8p, i32, i8p, i8p});
        Value* out = lanes_array(nullptr, i32, "matched");
        Value* equal = lanes_array(nullptr, i32, "all_equal");
        b_.CreateCall(f, with_site({group, arrived(), op,
                                    lanes_array(lanes_of(call.getArgOperand(1), i32), i32, "masks"),
                                    lanes_array(lanes_of(call.getArgOperand(2), t), t, "values"),
                                    get(call.getArgOperand(3)), out, equal}));
        // Each lane's flag where it asked for one.
        const Value* flags = call.getArgOperand(4);
        if (!isa<ConstantPointerNull>(flags)) {
          Value* to = vector(flags);
          Value* ask = b_.CreateAnd(mask_, b_.CreateICmpNE(to, Constant::getNullValue(to->getType())));
          Type* flag = flags->getType()->getPointerElementType();
          Value* values = b_.CreateZExtOrTrunc(read_array(equal, i32), vec(flag));
          b_.CreateMaskedScatter(values, b_.CreateBitCast(to, vec(flag->getPointerTo())), Align(4), ask);
        }
        return result_of(call, read_array(out, i32));
      }
      case Primitive::DynamicShared:
        break;
    }
    return nullptr;
  }

  // Lane-wise intrinsics (smax, fabs, sqrt, ...) as their vector forms.
  Value* vector_intrinsic(CallInst& call) {
    auto* intrinsic = dyn_cast<IntrinsicInst>(&call);
    if (intrinsic == nullptr || call.getType()->isVoidTy()) return nullptr;
    const Intrinsic::ID id = intrinsic->getIntrinsicID();
    if (is_with_overflow(id)) {
      Function* form = Intrinsic::getDeclaration(v_.getParent(), id, {vec(call.getArgOperand(0)->getType())});
      return b_.CreateCall(form, {vector(call.getArgOperand(0)), vector(call.getArgOperand(1))});
    }
    if (!isTriviallyVectorizable(id)) return nullptr;
    SmallVector<Type*, 2> overloads{vec(call.getType())};
    SmallVector<Value*, 4> args;
    for (unsigned k = 0; k < call.arg_size(); ++k) {
      const Value* a = call.getArgOperand(k);
      if (hasVectorInstrinsicScalarOpd(id, k)) {
        if (varying(a)) return nullptr;
        args.push_back(get(a));
      } else {
        args.push_back(vector(a));
      }
      if (hasVectorInstrinsicOverloadedScalarOpd(id, k)) overloads.push_back(a->getType());
    }
    Function* form = Intrinsic::getDeclaration(v_.getParent(), id, overloads);
    if (form->getFunctionType()->getNumParams() != args.size()) return nullptr;
    for (unsigned k = 0; k < args.size(); ++k) {
      if (form->getFunctionType()->getParamType(k) != args[k]->getType()) return nullptr;
    }
    CallInst* r = b_.CreateCall(form, args);
    if (isa<FPMathOperator>(r)) r->copyFastMathFlags(&call);
    return r;
  }

  // An atomic access of the block's shared memory. A block's threads run on
  // one worker at a time, and the lanes of each_lane one after another, so
  // such an access needs no locked instruction: a plain load and store in
  // lane order give the result the scalar path's order gives.
  bool in_shared_memory(const Instruction& i) const {
    const Value* pointer = getLoadStorePointerOperand(&i);
    if (auto* rmw = dyn_cast<AtomicRMWInst>(&i)) pointer = rmw->getPointerOperand();
    if (auto* cas = dyn_cast<AtomicCmpXchgInst>(&i)) pointer = cas->getPointerOperand();
    if (pointer == nullptr) return false;
    const Value* object = getUnderlyingObject(pointer, 0);
    if (auto* call = dyn_cast<CallInst>(object)) return primitive(call->getCalledFunction()) == Primitive::DynamicShared;
    auto* load = dyn_cast<LoadInst>(object);
    if (load == nullptr) return false;
    // place_shared's base: the group's `shared` field.
    std::int64_t offset = 0;
    const Value* base = GetPointerBaseWithConstantOffset(load->getPointerOperand(), offset, s_.getParent()->getDataLayout());
    return base == s_.getArg(s_.arg_size() - 1) && offset == kSharedOffset;
  }

  // `atomic`, one lane's copy not yet inserted, as plain loads and stores at
  // the builder: the value it would return.
  Value* plain_access(Instruction& atomic) {
    if (auto* l = dyn_cast<LoadInst>(&atomic)) {
      return b_.CreateAlignedLoad(l->getType(), l->getPointerOperand(), l->getAlign());
    }
    if (auto* st = dyn_cast<StoreInst>(&atomic)) {
      return b_.CreateAlignedStore(st->getValueOperand(), st->getPointerOperand(), st->getAlign());
    }
    if (auto* cas = dyn_cast<AtomicCmpXchgInst>(&atomic)) {
      Value* at = cas->getPointerOperand();
      Type* t = cas->getNewValOperand()->getType();
      Value* old = b_.CreateAlignedLoad(t, at, cas->getAlign());
      Value* equal = b_.CreateICmpEQ(old, cas->getCompareOperand());
      b_.CreateAlignedStore(b_.CreateSelect(equal, cas->getNewValOperand(), old), at, cas->getAlign());
      Value* pair = b_.CreateInsertValue(UndefValue::get(cas->getType()), old, 0);
      return b_.CreateInsertValue(pair, equal, 1);
    }
    auto& rmw = cast<AtomicRMWInst>(atomic);
    Value* at = rmw.getPointerOperand();
    Value* v = rmw.getValOperand();
    Value* old = b_.CreateAlignedLoad(v->getType(), at, rmw.getAlign());
    Value* updated = nullptr;
    switch (rmw.getOperation()) {
      case AtomicRMWInst::Xchg: updated = v; break;
      case AtomicRMWInst::Add: updated = b_.CreateAdd(old, v); break;
      case AtomicRMWInst::Sub: updated = b_.CreateSub(old, v); break;
      case AtomicRMWInst::And: updated = b_.CreateAnd(old, v); break;
      case AtomicRMWInst::Or: updated = b_.CreateOr(old, v); break;
      case AtomicRMWInst::Xor: updated = b_.CreateXor(old, v); break;
      default: {
        // The others (nand, min and max, which the header's functions make
        // compare-and-swap loops, and the floating-point ones) stay atomic.
        Instruction* kept = atomic.clone();
        b_.Insert(kept);
        cast<Instruction>(old)->eraseFromParent();
        return kept;
      }
    }
    b_.CreateAlignedStore(updated, at, rmw.getAlign());
    return old;
  }

  // The instruction once per active lane, lowest lane first: calls without
  // a vector form, atomic operations.
  Value* each_lane(Instruction& i) {
    SmallVector<Value*, 4> operands;
    for (const Use& op : i.operands()) operands.push_back(get(op.get()));
    Value* bits = mask_bits(mask_);
    BasicBlock* before = b_.GetInsertBlock();
    BasicBlock* body = BasicBlock::Create(v_.getContext(), "lanes.each", &v_);
    BasicBlock* done = BasicBlock::Create(v_.getContext(), "lanes.done", &v_);
    b_.CreateCondBr(b_.CreateICmpNE(bits, b_.getInt64(0)), body, done);
    b_.SetInsertPoint(body);
    PHINode* rest = b_.CreatePHI(b_.getInt64Ty(), 2);
    rest->addIncoming(bits, before);
    const bool has_value = !i.getType()->isVoidTy();
    Value* none = has_value ? Constant::getNullValue(vec(i.getType())) : nullptr;
    PHINode* results = nullptr;
    if (has_value) {
      results = b_.CreatePHI(vec(i.getType()), 2);
      results->addIncoming(none, before);
    }
    Value* lane = b_.CreateBinaryIntrinsic(Intrinsic::cttz, rest, b_.getTrue());
    Instruction* one = i.clone();
    for (unsigned k = 0; k < operands.size(); ++k) {
      Value* op = operands[k];
      one->setOperand(k, op->getType()->isVectorTy() && !i.getOperand(k)->getType()->isVectorTy()
                             ? b_.CreateExtractElement(op, lane)
                             : op);
    }
    one->setDebugLoc(DebugLoc());
    if (in_shared_memory(i)) {
      Value* plain = plain_access(*one);
      one->deleteValue();
      one = cast<Instruction>(plain);
    } else {
      b_.Insert(one);
    }
    Value* next_results = nullptr;
    if (has_value) {
      if (auto* fields = dyn_cast<StructType>(i.getType())) {  // {old, exchanged}
        next_results = results;
        for (unsigned k = 0; k < fields->getNumElements(); ++k) {
          Value* field = b_.CreateInsertElement(b_.CreateExtractValue(results, k), b_.CreateExtractValue(one, k), lane);
          next_results = b_.CreateInsertValue(next_results, field, k);
        }
      } else {
        next_results = b_.CreateInsertElement(results, one, lane);
      }
    }
    Value* next = b_.CreateAnd(rest, b_.CreateSub(rest, b_.getInt64(1)));
    rest->addIncoming(next, body);
    if (has_value) results->addIncoming(next_results, body);
    b_.CreateCondBr(b_.CreateICmpNE(next, b_.getInt64(0)), body, done);
    b_.SetInsertPoint(done);
    if (!has_value) return nullptr;
    PHINode* r = b_.CreatePHI(vec(i.getType()), 2);
    r->addIncoming(none, before);
    r->addIncoming(next_results, body);
    return r;
  }

  Function& s_;
  Function& v_;
  const unsigned w_;
  const Classes& c_;
  const BlockUsage& usage_;
  LoopInfo& li_;
  const TargetTransformInfo& tti_;
  const Lanes lanes_;
  IRBuilder<> b_;
  Value* index_[3] = {nullptr, nullptr, nullptr};  // Linear lanes: threadIdx.x, .y, .z
  AllocaInst* returned_ = nullptr;                 // the lanes gone to the return so far
  BasicBlock* slots_ = nullptr;
  Value* group_ = nullptr;
  Value* mask_ = nullptr;
  std::string error_;
  DenseMap<const Value*, Value*> local_;
  DenseMap<const Value*, Value*> frozen_;
  DenseMap<const Value*, AllocaInst*> slots_of_;
  DenseMap<const BasicBlock*, Reach> reach_;
  DenseMap<const Loop*, Reach> continues_;
  std::map<const Loop*, std::vector<Node>> orders_;
};

}  // namespace

std::string vectorize(Function& scalar, Function& variant, unsigned width, const Classes& classes,
                      const BlockUsage& usage, FunctionAnalysisManager& fam, Lanes lanes) {
  auto& li = fam.getResult<LoopAnalysis>(scalar);
  const auto& target = fam.getResult<TargetIRAnalysis>(scalar);
  std::string error = Writer(scalar, variant, width, classes, usage, li, target, lanes).run();
  if (!error.empty()) return error;
  std::string problems;
  raw_string_ostream out(problems);
  if (verifyFunction(variant, &out)) return "a fault of the lane pass: " + out.str();
  return "";
}

}  // namespace cudacpu_lanes
