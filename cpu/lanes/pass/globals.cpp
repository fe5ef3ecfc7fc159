// The unit's globals as the variant sees them. The variants' object holds
// copies of the unit's constants and declarations of everything else, so a
// variant may read a constant's values from its copy, but where a constant's
// address leaves the kernel it must be the scalar unit's own, and whatever
// the scalar unit alone can name (its mutable variables, its functions) the
// variant cannot reach at all, directly or through a constant's initialiser.
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "lanes.h"

using namespace llvm;

namespace cudacpu_lanes {

namespace {

bool copied(const GlobalValue* g) {
  auto* v = dyn_cast<GlobalVariable>(g);
  return v != nullptr && v->isConstant() && v->hasInitializer();
}

// The copied constant that an address is derived from by offsets and casts
// alone, or null.
const GlobalVariable* base_of(const Value* v) {
  v = v->stripPointerCasts();
  while (auto* e = dyn_cast<ConstantExpr>(v)) {
    if (e->getOpcode() != Instruction::GetElementPtr) break;
    v = e->getOperand(0)->stripPointerCasts();
  }
  auto* g = dyn_cast<GlobalVariable>(v);
  return g != nullptr && copied(g) ? g : nullptr;
}

// Whether an address derived from a copy leaves the kernel: anything but
// loads through it, and offsets, casts and choices of it that are themselves
// only loaded through. A pointer loaded from a copy points into copies.
bool escapes(const Value* address) {
  SmallVector<const Value*, 8> work{address};
  SmallPtrSet<const Value*, 16> seen;
  while (!work.empty()) {
    const Value* v = work.pop_back_val();
    if (!seen.insert(v).second) continue;
    for (const Use& use : v->uses()) {
      const User* user = use.getUser();
      if (auto* load = dyn_cast<LoadInst>(user)) {
        if (load->getType()->isPointerTy()) work.push_back(load);
        continue;
      }
      if (auto* memcpy = dyn_cast<MemTransferInst>(user); memcpy && use.getOperandNo() == 1) continue;
      if (isa<GetElementPtrInst>(user) && use.getOperandNo() == 0) {
        work.push_back(user);
        continue;
      }
      if (isa<BitCastInst>(user) || isa<AddrSpaceCastInst>(user) || isa<PHINode>(user) ||
          (isa<SelectInst>(user) && use.getOperandNo() != 0)) {
        work.push_back(user);
        continue;
      }
      return true;
    }
  }
  return false;
}

// Globals reached from v through constant expressions and, past a copied
// constant, through its initialiser.
void reach(const Value* v, SmallSetVector<const GlobalValue*, 8>& out, SmallPtrSetImpl<const Value*>& seen) {
  if (!seen.insert(v).second) return;
  if (auto* g = dyn_cast<GlobalValue>(v)) {
    out.insert(g);
    if (copied(g)) reach(cast<GlobalVariable>(g)->getInitializer(), out, seen);
    return;
  }
  if (auto* c = dyn_cast<Constant>(v)) {
    for (const Use& op : c->operands()) reach(op.get(), out, seen);
  }
}

// A variable of the unit's own at namespace scope (static, or in an unnamed
// namespace), as a static __device__ or __constant__ variable is: neither a
// kernel's static local (_ZZ), nor thread-local (the block's __shared__).
bool unit_variable(const GlobalVariable* v) {
  return !v->isConstant() && v->hasLocalLinkage() && v->hasInitializer() && !v->isThreadLocal() && v->hasName() &&
         v->getName().startswith("_Z") && !v->getName().startswith("_ZZ");
}

// The variant reaches such a variable, which the host may write at run time
// (cudaMemcpyToSymbol), as the scalar unit's own: by a name of external
// linkage that the include defines there as an alias of its symbol
// (kAliases), which the variants' object then declares. f is a scalar copy,
// "cudacpu_lanes_<unit>_<i>.scalar": the name takes its unit.
void share_with_unit(GlobalVariable* v, const Function& f) {
  Module& m = *v->getParent();
  NamedMDNode* aliases = m.getOrInsertNamedMetadata(kAliases);
  StringRef unit = f.getName().rsplit('_').first;
  const std::string alias = (unit + "_variable_" + Twine(aliases->getNumOperands())).str();
  LLVMContext& c = m.getContext();
  aliases->addOperand(MDNode::get(c, {MDString::get(c, alias), MDString::get(c, v->getName())}));
  v->setName(alias);
  v->setLinkage(GlobalValue::ExternalLinkage);
}

std::string address_reason(const GlobalVariable* g) {
  if (!g->hasName() || g->getName().startswith(".str")) return "the address of a string literal";
  return "the address of " + short_name(g) + ", a constant of internal linkage";
}

}  // namespace

std::string reach_globals(Function& f) {
  // In the order the kernel names them, so that its reason is the same from
  // one build to the next.
  SmallSetVector<const GlobalValue*, 8> globals;
  SmallPtrSet<const Value*, 16> seen;
  SmallSetVector<const GlobalVariable*, 8> addressed;
  for (const BasicBlock& bb : f) {
    for (const Instruction& i : bb) {
      const auto* call = dyn_cast<CallBase>(&i);
      for (const Use& op : i.operands()) {
        if (call != nullptr && call->isCallee(&op)) continue;
        if (!isa<Constant>(op.get())) continue;
        reach(op.get(), globals, seen);
        // A primitive's site is text the block execution only reads: a copy
        // reads alike.
        const auto p = call != nullptr ? primitive(call->getCalledFunction()) : std::nullopt;
        const bool site = p && call->isArgOperand(&op) && call->getArgOperandNo(&op) >= primitive_operands(*p);
        if (site) continue;
        if (const GlobalVariable* g = base_of(op.get())) {
          // The use itself, by the instruction's operand.
          const bool read = (isa<LoadInst>(i)) || (isa<MemTransferInst>(i) && op.getOperandNo() == 1);
          const bool derived = isa<GetElementPtrInst>(i) || isa<BitCastInst>(i) || isa<PHINode>(i) ||
                               (isa<SelectInst>(i) && op.getOperandNo() != 0);
          if (isa<LoadInst>(i) && i.getType()->isPointerTy() && escapes(&i)) addressed.insert(g);
          if (!read && !(derived && !escapes(&i))) addressed.insert(g);
        } else {
          // The address within another constant (a comparison, an integer):
          // any copy it names has left the kernel.
          SmallSetVector<const GlobalValue*, 8> inner;
          SmallPtrSet<const Value*, 8> inner_seen;
          if (!isa<GlobalValue>(op.get())) reach(op.get(), inner, inner_seen);
          for (const GlobalValue* g : inner) {
            if (copied(g)) addressed.insert(cast<GlobalVariable>(g));
          }
        }
      }
    }
  }
  for (const GlobalValue* g : globals) {
    if (auto* v = dyn_cast<GlobalVariable>(g); v && !v->isConstant() && v->hasLocalLinkage() && !unit_variable(v)) {
      return "shared memory (" + short_name(v) + ")";
    }
    if (isa<Function>(g) && g->hasLocalLinkage()) return "the address of a function of its unit";
  }
  for (const GlobalVariable* g : addressed) {
    if (g->hasLocalLinkage()) return address_reason(g);
  }
  // The scalar unit defines the others: the variant takes its address.
  for (const GlobalVariable* g : addressed) {
    const_cast<GlobalVariable*>(g)->setMetadata(kOriginal, MDNode::get(f.getContext(), {}));
  }
  for (const GlobalValue* g : globals) {
    if (auto* v = dyn_cast<GlobalVariable>(g); v && unit_variable(v)) share_with_unit(const_cast<GlobalVariable*>(v), f);
  }
  return "";
}

}  // namespace cudacpu_lanes
