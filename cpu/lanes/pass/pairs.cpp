// Two lane groups in lock-step, and the key that pairs them.
//
// The pair variant runs two groups of a kernel whose threads do not
// cooperate, each group's instructions beside the other's: where both groups'
// loads fall on the same lines (the same columns of a matrix in two rows), the
// second load finds the line the first brought in, and a column walk reads
// memory once for two groups. It is the group variant twice over, block by
// block: each block holds group A's instructions, then group B's, and the two
// take each branch together while their conditions agree. Where they differ,
// group A goes on alone from there in a copy of the variant, then group B from
// where it stood in another. Every thread runs its own instructions in its own
// order; only how two threads' instructions interleave changes, which threads
// that do not cooperate cannot tell. So any two groups give their own results,
// whether or not their loads coincide.
//
// The key is lane 0's first address of the first column walk (a consecutive
// load in a loop whose check the versioning hoisted): a scalar function of the
// kernel's own code up to that check, for lane 0's thread, which writes and
// reads nothing but its own frame. Groups with the same key start their walks
// together; the launcher pairs them.
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/Local.h>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

namespace {

// Past this, four copies of a variant cost the build more than its pairs
// are likely to give.
constexpr unsigned kPairInstructions = 2000;

bool cross_block(const Instruction& i) {
  for (const User* u : i.users()) {
    if (cast<Instruction>(u)->getParent() != i.getParent() || isa<PHINode>(u)) return true;
  }
  return false;
}

// Clones bb's instructions but its terminator (and, for the entry, its
// allocas, which the pair's entry made) into `into`, through map.
void clone_body(BasicBlock& bb, BasicBlock* into, ValueToValueMapTy& map, bool skip_allocas) {
  for (Instruction& i : bb) {
    if (i.isTerminator()) break;
    if (skip_allocas && isa<AllocaInst>(i)) continue;
    if (isa<DbgInfoIntrinsic>(i)) continue;
    Instruction* copy = i.clone();
    copy->setDebugLoc(DebugLoc());
    copy->setName(i.getName());
    into->getInstList().push_back(copy);
    map[&i] = copy;
    RemapInstruction(copy, map, RF_IgnoreMissingLocals | RF_NoModuleLevelChanges);
  }
}

// A block's map: the arguments and the frame's slots of one group.
void frame(const DenseMap<const Value*, Value*>& of, ValueToValueMapTy& map) {
  for (const auto& entry : of) map[entry.first] = entry.second;
}

}  // namespace

Function* write_pairs(Function& variant, const std::string& name) {
  unsigned count = 0;
  for (const BasicBlock& bb : variant) count += bb.size();
  if (count > kPairInstructions) return nullptr;

  // A scratch copy whose values cross blocks only through its frame.
  ValueToValueMapTy scratch_map;
  Function* f = CloneFunction(&variant, scratch_map);
  BasicBlock& entry = f->getEntryBlock();
  bool plain = true;
  for (BasicBlock& bb : *f) {
    Instruction* t = bb.getTerminator();
    if (!isa<BranchInst>(t) && !isa<ReturnInst>(t) && !isa<UnreachableInst>(t)) plain = false;
    for (Instruction& i : bb) {
      if (isa<AllocaInst>(i) && &bb != &entry) plain = false;
    }
  }
  if (!plain) {
    f->eraseFromParent();
    return nullptr;
  }
  Instruction* alloca_point = &*entry.getFirstInsertionPt();
  SmallVector<PHINode*, 16> phis;
  for (BasicBlock& bb : *f) {
    for (PHINode& phi : bb.phis()) phis.push_back(&phi);
  }
  for (PHINode* phi : phis) DemotePHIToStack(phi, alloca_point);
  SmallVector<Instruction*, 32> crossing;
  for (BasicBlock& bb : *f) {
    for (Instruction& i : bb) {
      if (!isa<AllocaInst>(i) && cross_block(i)) crossing.push_back(&i);
    }
  }
  for (Instruction* i : crossing) DemoteRegToStack(*i, false, alloca_point);

  LLVMContext& context = variant.getContext();
  Function* pairs = Function::Create(variant.getFunctionType(), GlobalValue::ExternalLinkage, name,
                                     variant.getParent());
  pairs->copyAttributesFrom(&variant);
  pairs->setDSOLocal(true);
  const unsigned last = pairs->arg_size() - 1;
  pairs->removeParamAttr(last, Attribute::Dereferenceable);
  pairs->addDereferenceableParamAttr(last, 2 * kGroupBytes);

  // The pair's entry: group B's pointer, both groups' frames, and where group
  // B resumes once group A has gone on alone.
  BasicBlock* start = BasicBlock::Create(context, "pairs.entry", pairs);
  IRBuilder<> b(start);
  Value* group_a = pairs->getArg(last);
  Value* group_b = b.CreateBitCast(
      b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), b.CreateBitCast(group_a, b.getInt8PtrTy()), kGroupBytes),
      group_a->getType(), "group.b");
  AllocaInst* resume = b.CreateAlloca(b.getInt32Ty(), nullptr, "pairs.resume");
  DenseMap<const Value*, Value*> map_a, map_b;
  for (unsigned a = 0; a < pairs->arg_size(); ++a) {
    map_a[f->getArg(a)] = pairs->getArg(a);
    map_b[f->getArg(a)] = a == last ? group_b : static_cast<Value*>(pairs->getArg(a));
  }
  for (Instruction& i : entry) {
    auto* slot = dyn_cast<AllocaInst>(&i);
    if (slot == nullptr) continue;
    for (auto* map : {&map_a, &map_b}) {
      Instruction* copy = slot->clone();
      copy->setName(slot->getName());
      start->getInstList().push_back(copy);
      ValueToValueMapTy local;
      frame(*map, local);
      RemapInstruction(copy, local, RF_IgnoreMissingLocals | RF_NoModuleLevelChanges);
      (*map)[slot] = copy;
    }
  }

  // Each block three times: both groups together, A alone, B alone.
  DenseMap<BasicBlock*, BasicBlock*> both, alone_a, alone_b;
  DenseMap<BasicBlock*, unsigned> id;
  unsigned next_id = 0;
  for (BasicBlock& bb : *f) {
    id[&bb] = next_id++;
    both[&bb] = &bb == &entry ? start : BasicBlock::Create(context, bb.getName() + ".both", pairs);
    if (&bb == &entry) continue;
    alone_a[&bb] = BasicBlock::Create(context, bb.getName() + ".a", pairs);
    alone_b[&bb] = BasicBlock::Create(context, bb.getName() + ".b", pairs);
  }
  BasicBlock* dispatch = BasicBlock::Create(context, "pairs.b.resumes", pairs);

  for (BasicBlock& bb : *f) {
    const bool first = &bb == &entry;
    // Instructions local to one block: a fresh map over the frame's slots.
    ValueToValueMapTy in_a, in_b;
    frame(map_a, in_a);
    frame(map_b, in_b);
    clone_body(bb, both[&bb], in_a, first);
    clone_body(bb, both[&bb], in_b, first);
    Instruction* t = bb.getTerminator();
    b.SetInsertPoint(both[&bb]);
    if (isa<ReturnInst>(t)) {
      b.CreateRetVoid();
    } else if (isa<UnreachableInst>(t)) {
      b.CreateUnreachable();
    } else if (auto* br = cast<BranchInst>(t); br->isUnconditional()) {
      b.CreateBr(both[br->getSuccessor(0)]);
    } else {
      BasicBlock* yes = br->getSuccessor(0);
      BasicBlock* no = br->getSuccessor(1);
      Value* cond = br->getCondition();
      Value* a = in_a.count(cond) ? static_cast<Value*>(in_a[cond]) : cond;
      Value* c_b = in_b.count(cond) ? static_cast<Value*>(in_b[cond]) : cond;
      if (a == c_b) {
        b.CreateCondBr(a, both[yes], both[no]);
      } else {
        BasicBlock* together = BasicBlock::Create(context, bb.getName() + ".together", pairs);
        BasicBlock* apart = BasicBlock::Create(context, bb.getName() + ".apart", pairs);
        b.CreateCondBr(b.CreateICmpEQ(a, c_b), together, apart);
        IRBuilder<>(together).CreateCondBr(a, both[yes], both[no]);
        IRBuilder<> split(apart);
        split.CreateStore(split.CreateSelect(c_b, split.getInt32(id[yes]), split.getInt32(id[no])), resume);
        split.CreateCondBr(a, alone_a[yes], alone_a[no]);
      }
    }
    if (first) continue;
    for (int which = 0; which < 2; ++which) {
      ValueToValueMapTy local;
      frame(which == 0 ? map_a : map_b, local);
      auto& blocks = which == 0 ? alone_a : alone_b;
      BasicBlock* into = blocks[&bb];
      clone_body(bb, into, local, false);
      b.SetInsertPoint(into);
      if (isa<ReturnInst>(t)) {
        if (which == 0) {
          b.CreateBr(dispatch);
        } else {
          b.CreateRetVoid();
        }
      } else if (isa<UnreachableInst>(t)) {
        b.CreateUnreachable();
      } else if (auto* br = cast<BranchInst>(t); br->isUnconditional()) {
        b.CreateBr(blocks[br->getSuccessor(0)]);
      } else {
        Value* cond = br->getCondition();
        Value* c = local.count(cond) ? static_cast<Value*>(local[cond]) : cond;
        b.CreateCondBr(c, blocks[br->getSuccessor(0)], blocks[br->getSuccessor(1)]);
      }
    }
  }
  b.SetInsertPoint(dispatch);
  BasicBlock* nowhere = BasicBlock::Create(context, "pairs.nowhere", pairs);
  IRBuilder<>(nowhere).CreateUnreachable();
  SwitchInst* to_b = b.CreateSwitch(b.CreateLoad(b.getInt32Ty(), resume), nowhere);
  for (auto& [bb, block] : alone_b) to_b->addCase(b.getInt32(id[bb]), block);

  f->eraseFromParent();
  // Copies no branch reaches (the blocks no divergence leads into).
  removeUnreachableBlocks(*pairs);
  if (verifyFunction(*pairs, &errs())) {
    pairs->eraseFromParent();
    return nullptr;
  }
  return pairs;
}

namespace {

// What lane 0 must not do for the key to be a plain function of its
// indices and the arguments: reach memory other than its own frame and the
// launcher's group, which holds its fields.
bool beyond_frame(const Instruction& i, const Value* group) {
  auto outside = [&](const Value* pointer) {
    const Value* from = getUnderlyingObject(pointer);
    return !isa<AllocaInst>(from) && from != group;
  };
  if (auto* load = dyn_cast<LoadInst>(&i)) return load->isVolatile() || outside(load->getPointerOperand());
  if (auto* store = dyn_cast<StoreInst>(&i)) return store->isVolatile() || outside(store->getPointerOperand());
  if (auto* call = dyn_cast<CallInst>(&i)) {
    const Function* callee = call->getCalledFunction();
    if (callee == nullptr) return true;
    if (isa<DbgInfoIntrinsic>(call)) return false;
    if (auto* mem = dyn_cast<MemIntrinsic>(call)) {
      auto* transfer = dyn_cast<MemTransferInst>(call);
      return outside(mem->getDest()) || (transfer != nullptr && outside(transfer->getSource()));
    }
    if (callee->isIntrinsic() && vanishing(callee->getIntrinsicID()) != Vanishing::No) return false;
    if ((callee->isIntrinsic() || is_device_math(callee)) && !call->mayReadOrWriteMemory()) return false;
    return true;
  }
  return i.mayReadOrWriteMemory();
}

}  // namespace

Function* write_pair_key(Function& scalar, const std::string& name) {
  Module& module = *scalar.getParent();
  LLVMContext& context = scalar.getContext();
  // The first check of a column walk that lane 0 reaches, in the order the
  // blocks run.
  CallInst* walk = nullptr;
  ReversePostOrderTraversal<Function*> order(&scalar);
  for (BasicBlock* bb : order) {
    for (Instruction& i : *bb) {
      auto* call = dyn_cast<CallInst>(&i);
      if (call != nullptr && marker_kind(call->getCalledFunction()) == Marker::IsConsecutive &&
          call->getMetadata(kWalkOfLoads) != nullptr) {
        walk = call;
        break;
      }
    }
    if (walk != nullptr) break;
  }
  if (walk == nullptr) return nullptr;

  auto* type = FunctionType::get(Type::getInt64Ty(context), scalar.getFunctionType()->params(), false);
  Function* key = Function::Create(type, GlobalValue::ExternalLinkage, name, module);
  key->setDSOLocal(true);
  ValueToValueMapTy map;
  for (unsigned a = 0; a < scalar.arg_size(); ++a) map[scalar.getArg(a)] = key->getArg(a);
  SmallVector<ReturnInst*, 4> returns;
  CloneFunctionInto(key, &scalar, map, CloneFunctionChangeType::LocalChangesOnly, returns);
  for (ReturnInst* r : returns) {
    ReturnInst::Create(context, ConstantInt::get(Type::getInt64Ty(context), 0), r);
    r->eraseFromParent();
  }
  // Lane 0 is the thread, checks fail (another walk first: the key is 0),
  // the group's fields are read from the group.
  auto* cut = cast<CallInst>(map[walk]);
  Value* group = key->getArg(key->arg_size() - 1);
  SmallVector<CallInst*, 16> calls;
  for (BasicBlock& bb : *key) {
    for (Instruction& i : bb) {
      if (auto* call = dyn_cast<CallInst>(&i)) calls.push_back(call);
    }
  }
  {
    IRBuilder<> b(cut);
    Value* address = b.CreatePtrToInt(cut->getArgOperand(0), b.getInt64Ty());
    BasicBlock* rest = cut->getParent()->splitBasicBlock(cut);
    cut->getParent()->getTerminator()->eraseFromParent();
    ReturnInst::Create(context, address, cut->getParent());
    (void)rest;
  }
  for (CallInst* call : calls) {
    if (call->getParent() == nullptr) continue;
    IRBuilder<> b(call);
    if (auto field = group_field(call->getCalledFunction())) {
      Value* at = b.CreateConstInBoundsGEP1_32(b.getInt32Ty(), b.CreateBitCast(group, b.getInt32Ty()->getPointerTo()),
                                               static_cast<unsigned>(*field));
      call->replaceAllUsesWith(b.CreateAlignedLoad(b.getInt32Ty(), at, Align(4)));
      call->eraseFromParent();
    } else if (auto kind = marker_kind(call->getCalledFunction())) {
      call->replaceAllUsesWith(*kind == Marker::Lane0 ? call->getArgOperand(0)
                                                      : static_cast<Value*>(b.getFalse()));
      call->eraseFromParent();
    }
  }
  // Whatever would reach other memory ends the key there with none: the key
  // is lane 0's column walk only where lane 0 starts it before anything else.
  SmallVector<Instruction*, 8> stops;
  for (BasicBlock& bb : *key) {
    for (Instruction& i : bb) {
      if (beyond_frame(i, group)) stops.push_back(&i);
    }
  }
  for (Instruction* i : stops) {
    BasicBlock* before = i->getParent();
    before->splitBasicBlock(i);
    before->getTerminator()->eraseFromParent();
    ReturnInst::Create(context, ConstantInt::get(Type::getInt64Ty(context), 0), before);
  }
  removeUnreachableBlocks(*key);
  if (verifyFunction(*key, &errs())) {
    key->eraseFromParent();
    return nullptr;
  }
  return key;
}

}  // namespace cudacpu_lanes
