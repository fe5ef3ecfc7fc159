// A lane pass that makes no variants: it writes a registration include with
// nothing to register and leaves an empty module, so that the lane pipeline
// builds and every kernel runs scalar. Same options as the real pass.
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/raw_ostream.h>

#include <string>

namespace {

// Registered even though the output doesn't depend on it, because LLVM's option parser rejects a
// command line with an option it doesn't know.
llvm::cl::opt<std::string> unit("cudacpu-lanes-unit", llvm::cl::desc("the unit's tag in the variants' names"));
llvm::cl::opt<unsigned> width("cudacpu-lanes-width", llvm::cl::desc("lanes per variant"), llvm::cl::init(4));
llvm::cl::opt<std::string> include_path("cudacpu-lanes-include",
                                        llvm::cl::desc("the registration include to write"));

struct NoVariants : llvm::PassInfoMixin<NoVariants> {
  llvm::PreservedAnalyses run(llvm::Module& module, llvm::ModuleAnalysisManager&) {
    std::error_code error;
    // Opening truncates what an earlier build left at this path; a failure is reported through
    // error, not thrown.
    llvm::raw_fd_ostream out(include_path, error, llvm::sys::fs::OF_Text);
    // Ends the process, so a build can't carry on with a missing or stale include.
    if (error) llvm::report_fatal_error(llvm::Twine("cannot write ") + include_path + ": " + error.message());
    out << "// " << module.getSourceFileName() << ": no lane variants (the lane pass is a stub).\n";
    // Globals can refer to one another in cycles, such as two functions that call each other, and
    // a value must have no uses left when it is erased. Dropping every reference first lets the
    // loops below erase in any order.
    for (llvm::GlobalVariable& g : module.globals()) g.dropAllReferences();
    for (llvm::GlobalAlias& a : module.aliases()) a.dropAllReferences();
    for (llvm::Function& f : module) f.dropAllReferences();
    while (!module.alias_empty()) module.alias_begin()->eraseFromParent();
    while (!module.global_empty()) module.global_begin()->eraseFromParent();
    while (!module.empty()) module.begin()->eraseFromParent();
    // Cached analyses describe functions that no longer exist, so none may be kept.
    return llvm::PreservedAnalyses::none();
  }
};

}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK llvm::PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "cudacpu-lanes", "0", [](llvm::PassBuilder& builder) {
            builder.registerPipelineParsingCallback(
                [](llvm::StringRef name, llvm::ModulePassManager& passes,
                   llvm::ArrayRef<llvm::PassBuilder::PipelineElement>) {
                  // False leaves the name to other callbacks; true claims it, as for
                  // -passes=cudacpu-lanes.
                  if (name != "cudacpu-lanes") return false;
                  passes.addPass(NoVariants());
                  return true;
                });
          }};
}
