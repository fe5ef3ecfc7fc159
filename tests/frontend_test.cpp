// The source front end's rewrite, on the cases that a launch's text makes
// awkward. What each rewrite means at run time is tested by building and
// running tests/frontend/launches.cu; here, what must and must not change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headers.h"
#include "rewrite.h"

namespace {

using cudacpu::frontend::Rewrite;

// Counts line breaks, not rows: text after the last newline adds nothing, so "a\nb" gives 1.
// Comparing two texts by this count shows that no break was added or lost, but not that the breaks
// are still in the same places.
int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// A row of kCases. The strings are literal text to search for, not patterns, so their spacing
// counts: the table expects a kernel's template arguments spaced out as "k < float , 4 >", but a
// launch's own arguments as they were written, as in "static_cast<int*>(v)".
struct Case {
  // Shown with a failure. The rows share one test, so this is what tells them apart in its output.
  const char* name;
  const char* source;
  const char* contains;      // in the rewrite
  // An empty string switches this check off in the test loop, for rows where the old text may
  // rightly remain.
  const char* not_contains;  // nor this
};

// Each source goes through Rewrite in a call of its own, so a row has to define whatever it relies
// on. With no definition of k, "k<<<g, b>>>(x, y)" is expected to pass k itself, as chevron(g,
// b)(k, x, y). Where the source defines k as a kernel, the launch is expected to go through
// __cudacpu_kernel_k instead. In the row on null pointer constants, 00, 0x0ul, 0'0, NULL and (0\n)
// become null_literal, while 0.0, 0x10, g(0) and 0e0 stay; the newline inside the last one is
// kept, or the line count would drop.
const Case kCases[] = {
    {"plain launch", "void h() { k<<<g, b>>>(x, y); }", "::cudacpu::chevron(g, b)(k, x, y)", "<<<"},
    {"no arguments", "void h() { k<<<1, 1>>>(); }", "::cudacpu::chevron(1, 1)(k)", "<<<"},
    {"shared bytes and stream", "void h() { k<<<g, b, n * 4, s>>>(x); }", "::cudacpu::chevron(g, b, n * 4, s)(k, x)",
     "<<<"},
    {"explicit template arguments of a kernel elsewhere", "void h() { k<float, 4><<<g, b>>>(x); }",
     "::cudacpu::chevron(g, b)(k < float , 4 >, x)", "<<<"},
    {"kernel of this file resolved through its companion",
     "template <typename T> __global__ void k(T* p) {}\nvoid h(float* x) { k<<<1, 2>>>(x); }",
     "decltype( __cudacpu_kernel_k (::cudacpu::kernel_tag{}", "<<<"},
    {"companion names the specialisation",
     "template <typename T, int N = 4, typename... R> __global__ void k(T* p, R... r) {}",
     "-> ::cudacpu::kernel_ref<static_cast<void (*)(T * p, R ... r)>(&k<T, N, R...>)>", ""},
    {"companion keeps a default argument out of the pointer type", "__global__ void k(int* p, int n = 3) {}",
     "(::cudacpu::kernel_tag, int * p, int n = 3) -> ::cudacpu::kernel_ref<static_cast<void (*)(int * p, int n)>", ""},
    {"companion of a kernel with default arguments is defined, to give them",
     "__global__ void k(int* p, int n = 3) {}",
     "inline auto __cudacpu_kernel_k(::cudacpu::kernel_tag, int * p, int n = 3) -> "
     "::cudacpu::kernel_ref<static_cast<void (*)(int * p, int n)>(&k), true> { return {{p, n}}; }",
     ""},
    {"companion of a kernel template with default arguments passes its pack on",
     "template <typename... R> __global__ void k(int n = 1, R... r) {}", "(&k<R...>), true> { return {{n, r...}}; }",
     ""},
    {"companion of a kernel with a default names an unnamed parameter to give it",
     "__global__ void k(int* p, int = 3) {}",
     "inline auto __cudacpu_kernel_k(::cudacpu::kernel_tag, int * p, int cudacpu_p1 = 3) -> "
     "::cudacpu::kernel_ref<static_cast<void (*)(int * p, int)>(&k), true> { return {{p, cudacpu_p1}}; }",
     ""},
    {"companion of a kernel template with a default names an unnamed pack",
     "template <typename... R> __global__ void k(int = 1, R...) {}",
     "(::cudacpu::kernel_tag, int cudacpu_p0 = 1, R ... cudacpu_p1) -> ::cudacpu::kernel_ref<static_cast<void "
     "(*)(int, R ...)>(&k<R...>), true> { return {{cudacpu_p0, cudacpu_p1...}}; }",
     ""},
    {"companion of a kernel with a default but an unnamed declarator it cannot name is only declared",
     "__global__ void k(int (*)[4], int n = 3) {}",
     "-> ::cudacpu::kernel_ref<static_cast<void (*)(int ( * ) [ 4 ], int n)>(&k)>; }", ""},
    {"null pointer constants among the arguments, and what only looks like one",
     "void h() { k<<<1, 1>>>(0.0, 0x10, g(0), 0e0, 00, 0x0ul, 0'0, NULL, (0\n)); }",
     "(k, 0.0, 0x10, g(0), 0e0, ::cudacpu::null_literal{}, ::cudacpu::null_literal{}, "
     "::cudacpu::null_literal{}, ::cudacpu::null_literal{}, ::cudacpu::null_literal{}\n)",
     "<<<"},
    {"a null pointer constant resolves the kernel as written",
     "__global__ void k(int* p, int n) {}\nvoid h(int n) { k<<<1, 1>>>(NULL, n); }",
     "[](auto&&, auto&& cudacpu_a1) { return decltype( __cudacpu_kernel_k (::cudacpu::kernel_tag{}, NULL, "
     "static_cast<decltype(cudacpu_a1)&&>(cudacpu_a1)))",
     "<<<"},
    {"a kernel declared, then defined, has one companion",
     "__global__ void k(int* p);\n__global__ void k(int* q) {}", "__cudacpu_kernel_k(::cudacpu::kernel_tag, int * p)",
     "__cudacpu_kernel_k(::cudacpu::kernel_tag, int * q)"},
    {"qualified kernel", "namespace n { __global__ void k(int*) {} }\nvoid h(int* x) { n::k<<<1, 1>>>(x); }",
     "decltype(n :: __cudacpu_kernel_k (", "<<<"},
    {"pointer to a kernel", "void h(void (*p)(int)) { (*p)<<<1, 1>>>(3); }", "::cudacpu::chevron(1, 1)(( * p ), 3)",
     "<<<"},
    {"arguments with commas, casts and a lambda",
     "void h() { k<<<1, 1>>>(P{1, 2}, static_cast<int*>(v), [](int a, int b) { return a < b; }); }",
     "(k, P{1, 2}, static_cast<int*>(v), [](int a, int b) { return a < b; })", "<<<"},
    {"configuration with a comparison and template arguments",
     "void h() { k<<<n > 0 ? 1 : 2, std::min<int>(a, b)>>>(x); }",
     "::cudacpu::chevron(n > 0 ? 1 : 2, std::min<int>(a, b))(k, x)", "<<<"},
    {"launch within a launch's arguments", "void h() { k<<<1, 1>>>(f<<<2, 2>>>(y)); }",
     "::cudacpu::chevron(1, 1)(k, ::cudacpu::chevron(2, 2)(f, y))", "<<<"},
    {"launch within a macro's body", "#define L(k, x) k<<<1, 1>>>(x)\n",
     "#define L(k, x) ::cudacpu::chevron(1, 1)([](auto&&... cudacpu_a) { return decltype( __cudacpu_kernel_ ## k (", "<<<"},
    {"comment left alone", "// k<<<1, 1>>>(x);\n/* k<<<2, 2>>>(y); */", "// k<<<1, 1>>>(x);\n/* k<<<2, 2>>>(y); */",
     "chevron"},
    {"strings left alone", "const char* s = \"k<<<1, 1>>>(x)\"; const char* r = R\"d(\" k<<<2, 2>>>() \")d\"; char c = '<';",
     "\"k<<<1, 1>>>(x)\"; const char* r = R\"d(\" k<<<2, 2>>>() \")d\"", "chevron"},
    {"operator<< with a template argument list", "auto p = &operator<<<char>;", "&operator<<<char>", "chevron"},
    {"extern __shared__ in a kernel", "__global__ void k() {\n  extern __shared__ __align__(16) float s[];\n}",
     "float* const s = static_cast<float*>(cudacpu_dynamic_shared());", "extern __shared__"},
    {"extern __shared__ of a qualified type", "__global__ void k() { extern __shared__ volatile unsigned int w[]; }",
     "volatile unsigned int* const w = static_cast<volatile unsigned int*>(cudacpu_dynamic_shared());",
     "extern __shared__"},
    {"extern __shared__ at namespace scope", "extern __shared__ float tile[];\n__global__ void k() { tile[0] = 1; }",
     "[[maybe_unused]] static constexpr ::cudacpu::dynamic_shared_array<float> tile{};", "extern __shared__"},
    {"__noinline__ as nvcc's keyword", "__device__ __noinline__ int f();\nint g() __attribute__((__noinline__));",
     "__device__ __attribute__((noinline)) int f();\nint g() __attribute__((__noinline__));", ""},
    {"__CUDA_ARCH__ in a kernel is the device's",
     "__global__ void k(int* p) {\n#if __CUDA_ARCH__ >= 700\n  *p = __CUDA_ARCH__;\n#endif\n}",
     "#if CUDACPU_CUDA_ARCH >= 700\n  *p = CUDACPU_CUDA_ARCH;", "__CUDA_ARCH__"},
    {"__CUDA_ARCH__ in a device function is the device's",
     "template <int N> __device__ __forceinline__ int f() {\n#ifdef __CUDA_ARCH__\n  return 1;\n#endif\n}",
     "#ifdef CUDACPU_CUDA_ARCH", "__CUDA_ARCH__"},
    {"__CUDA_ARCH__ in a host and device function is left undefined",
     "__host__ __device__ int f() {\n#ifdef __CUDA_ARCH__\n  return 1;\n#endif\n  return 0;\n}",
     "#ifdef __CUDA_ARCH__", "CUDACPU_CUDA_ARCH"},
    {"kernel defined by a macro has its companion in the macro's body",
     "#define KERNEL(name) __global__ void name(int* p) { *p = 1; }\n",
     "{ *p = 1; } _Pragma(\"GCC diagnostic push\") _Pragma(\"GCC diagnostic ignored \\\"-Wunused-function\\\"\") extern "
     "\"C++\" {  auto __cudacpu_kernel_## name(::cudacpu::kernel_tag, int * p) -> "
     "::cudacpu::kernel_ref<static_cast<void (*)(int * p)>(&name)>; }",
     ""},
    {"launch of a kernel that a macro's invocation defines",
     "#define KERNEL(name) template <int V = 7> __global__ void name(int* p) { *p = V; }\nKERNEL(fill)\n"
     "void h(int* x) { fill<<<1, 1>>>(x); }",
     "decltype( __cudacpu_kernel_fill (::cudacpu::kernel_tag{}", "<<<"},
    {"macro's kernel template with a pasted name",
     "#define SCALE(name, F) template <typename T> __global__ void name##_by_##F(T* p) { *p *= F; }\n"
     "SCALE(scale, 3)\nvoid h(int* x) { scale_by_3<<<1, 1>>>(x); }",
     "(&name ## _by_ ## F<T>)>; }", "<<<"},
    {"macro's kernel named through another macro",
     "#define K(n) __global__ void n(int*) {}\n#define TWO(a, b) K(a) K(b)\nTWO(one, two)\n"
     "void h(int* p) { two<<<1, 1>>>(p); }",
     "decltype( __cudacpu_kernel_two (", "<<<"},
    {"macro that stands for the kernel's keyword",
     "#define GLOBAL __global__\ntemplate <typename T> GLOBAL void k(T* p) {}\nvoid h(int* p) { k<<<1, 1>>>(p); }",
     "decltype( __cudacpu_kernel_k (", "<<<"},
    {"macro that stands for device-only and for host and device keywords",
     "#define DEVICE static __device__ __forceinline__\n#define HD __host__ __device__\n"
     "DEVICE int f() { return __CUDA_ARCH__; }\nHD int g() { return __CUDA_ARCH__; }",
     "DEVICE int f() { return CUDACPU_CUDA_ARCH; }\nHD int g() { return __CUDA_ARCH__; }", ""},
    {"macro with more than keywords is no kernel's",
     "#define GLOBAL __global__ void\nGLOBAL k(int* p) {}\nvoid h(int* p) { k<<<1, 1>>>(p); }",
     "::cudacpu::chevron(1, 1)(k, p)", "__cudacpu_kernel_"},
    {"__CUDA_ARCH__ in a device member function is the device's",
     "struct __align__(16) S {\n  __device__ int f() const {\n#ifdef __CUDA_ARCH__\n    return 1;\n#endif\n  }\n};",
     "#ifdef CUDACPU_CUDA_ARCH", "__CUDA_ARCH__"},
    {"__CUDA_ARCH__ in a device member template, constructor and operator is the device's",
     "template <typename T> struct S : B<T> {\n  template <int N> __device__ T g() { return __CUDA_ARCH__; }\n"
     "  __device__ S(int v) : B<T>(v), w{v} { w = __CUDA_ARCH__; }\n"
     "  __device__ int operator()(int) { return __CUDA_ARCH__; }\n  int w;\n};",
     "return CUDACPU_CUDA_ARCH; }\n  __device__ S(int v) : B<T>(v), w{v} { w = CUDACPU_CUDA_ARCH; }\n"
     "  __device__ int operator()(int) { return CUDACPU_CUDA_ARCH; }",
     "__CUDA_ARCH__"},
    {"__CUDA_ARCH__ in a device member defined out of its class is the device's",
     "struct S { __device__ int f(); };\n__device__ int S::f() {\n#if __CUDA_ARCH__ >= 700\n  return 1;\n#endif\n}",
     "#if CUDACPU_CUDA_ARCH >= 700", "__CUDA_ARCH__"},
    {"__CUDA_ARCH__ in a host or host and device member function is left undefined",
     "struct S {\n  int f() { return __CUDA_ARCH__; }\n  __host__ __device__ int g() { return __CUDA_ARCH__; }\n};",
     "int f() { return __CUDA_ARCH__; }\n  __host__ __device__ int g() { return __CUDA_ARCH__; }",
     "CUDACPU_CUDA_ARCH"},
    {"__CUDA_ARCH__ outside device code is left undefined",
     "#ifdef __CUDA_ARCH__\n__device__ int g;\n#endif\nint h() { return __CUDA_ARCH__; }", "return __CUDA_ARCH__",
     "CUDACPU_CUDA_ARCH"},
};

// Runs the table through Rewrite and makes up to four checks on a row: no errors, the wanted text
// present, the unwanted text absent, and the same number of line breaks as the source. A new
// awkward case needs only a new row, provided that its rewrite adds no lines; rewrites that do add
// some belong in kArchCases, which is checked by line number.
TEST(FrontendRewrite, AwkwardCases) {
  for (const Case& c : kCases) {
    const auto result = Rewrite(c.source);
    // The message after an assertion is evaluated only when the assertion fails, so errors[0] is
    // read only when there is an error. ASSERT leaves the whole test, so the rows after a failing
    // one are not run, whereas the EXPECT checks below let the loop go on.
    ASSERT_TRUE(result.errors.empty()) << c.name << ": " << result.errors[0].message;
    EXPECT_NE(result.text.find(c.contains), std::string::npos) << c.name << ":\n" << result.text;
    // Searching for an empty string succeeds at position 0 in whatever text, so without this
    // condition a row that leaves the field empty would fail.
    if (*c.not_contains != '\0') {
      EXPECT_EQ(result.text.find(c.not_contains), std::string::npos) << c.name << ":\n" << result.text;
    }
    // Every line stays where it was, for the compiler's messages.
    EXPECT_EQ(Lines(result.text), Lines(c.source)) << c.name << ":\n" << result.text;
  }
}

TEST(FrontendRewrite, LinesStayWhereTheyWereInALaunchOverSeveralLines) {
  const std::string source = "void h() {\n  k<<<1,\n    2>>>(\n    x,\n    y);\n  after();\n}\n";
  const auto result = Rewrite(source);
  ASSERT_TRUE(result.errors.empty());
  const std::size_t at = result.text.find("after();");
  // Has to hold before the substr below: with npos as its length, substr would take the whole
  // text, and the count would be 7 rather than that of the part before after().
  ASSERT_NE(at, std::string::npos);
  // Five breaks come before after(): behind the opening brace, "1,", "(", "x," and "y);". The
  // total checked next would not notice a break that had slipped from before after() to behind it;
  // this count does.
  EXPECT_EQ(Lines(result.text.substr(0, at)), 5) << result.text;
  EXPECT_EQ(Lines(result.text), Lines(source));
}

// Passes Rewrite a lookup that turns an include's name into a path, and compares the complete
// result, so that a change to something other than the two resolved includes fails as well.
TEST(FrontendRewrite, AnIncludeOfTheUsersIsNamedByItsPath) {
  // The rewrite is compiled from another folder, where "k.cuh" is not.
  const auto beside = [](const std::string& name, bool angled) {
    // An empty result means that the lookup has no path for the name, and the include is then
    // expected to stay as written, as "elsewhere.h" and <vector> do. "k.cuh" resolves in either
    // form, "lib/l.cuh" only between angle brackets, so the second name also shows that the form
    // of the include reaches the lookup.
    return name == "k.cuh" || (angled && name == "lib/l.cuh") ? "/src/" + name : std::string();
  };
  const auto result =
      Rewrite("#include \"k.cuh\"\n#include \"elsewhere.h\"\n#include <vector>\n#include <lib/l.cuh>\n"
              "const char* s = \"k.cuh\";\n",
              nullptr, beside);
  ASSERT_TRUE(result.errors.empty());
  // The resolved angled include comes out in quotes, <lib/l.cuh> as "/src/lib/l.cuh". The string
  // literal on the last line has the same spelling as the first include but is no directive, so it
  // must not be given a path.
  EXPECT_EQ(result.text,
            "#include \"/src/k.cuh\"\n#include \"elsewhere.h\"\n#include <vector>\n#include \"/src/lib/l.cuh\"\n"
            "const char* s = \"k.cuh\";\n");
}

// The line a compiler gives the first line that holds `needle`, after
// the #line directives that the rewrite puts in.
int LineOf(const std::string& text, const std::string& needle) {
  // The number that the row about to be read has for the compiler, counted from 1. It parts from
  // the row's real position once a #line directive has been passed.
  int line = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    // A last row without a newline makes find return npos, the largest size_t, and min cuts that
    // to the end of the text. The next start is then past the end, and the loop stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string row = text.substr(at, end - at);
    // Tested before the number moves on, since a directive sets the number of the row after it and
    // not its own. The first row that holds the needle wins, so a needle must not occur earlier in
    // the text than the line that is meant.
    if (row.find(needle) != std::string::npos) return line;
    line = row.rfind("#line ", 0) == 0 ? std::stoi(row.substr(6)) : line + 1;
    at = end + 1;
  }
  // Real lines start at 1, so -1 cannot be taken for one.
  return -1;
}

// Like Case, but for rewrites that insert twin macros and #line directives. These add rows, so
// comparing the number of line breaks would fail; a line after the insertion is compared by its
// compiler number instead.
struct ArchCase {
  const char* name;
  const char* source;
  const char* contains;
  const char* not_contains;
  // LineOf looks for its first occurrence, in the source and in the rewrite alike, so it must not
  // also match an inserted twin. "__device__" is fit for this, because "__cudacpu_device_HALF" has
  // only one underscore on either side of the word.
  const char* later;  // a line after the twins, which must keep its number
};

// Macros that file-scope code defines with the device's view in mind: device
// code expands their twins, host code the macros themselves.
const ArchCase kArchCases[] = {
    {"a macro that reads __CUDA_ARCH__, in a kernel's directive",
     "#define AT_LEAST(v) (__CUDA_ARCH__ >= (v))\n__global__ void k(int* p) {\n#if AT_LEAST(700)\n  *p = 1;\n#endif\n}",
     "#define AT_LEAST(v) (__CUDA_ARCH__ >= (v))\n#define __cudacpu_device_AT_LEAST(v) (CUDACPU_CUDA_ARCH >= (v))\n"
     "#line 2\n__global__ void k(int* p) {\n#if __cudacpu_device_AT_LEAST(700)",
     "", "__global__"},
    {"a macro defined in a group that __CUDA_ARCH__ decides",
     "#ifdef __CUDA_ARCH__\n#define SYNC() __syncwarp()\n#else\n#define SYNC()\n#endif\n"
     "__device__ void f() { SYNC(); }\nvoid h() { SYNC(); }",
     "#endif\n#ifdef CUDACPU_CUDA_ARCH\n#define __cudacpu_device_SYNC() __syncwarp()\n#else\n"
     "#define __cudacpu_device_SYNC()\n#endif\n#line 6\n__device__ void f() { __cudacpu_device_SYNC(); }\n"
     "void h() { SYNC(); }",
     "", "void h()"},
    {"a macro that names such a macro, in a device member function and a host and device function",
     "#if __CUDA_ARCH__ >= 700\n#define LANES 32\n#endif\n#define HALF (LANES / 2)\n"
     "struct S { __device__ int f() { return HALF; } };\n__host__ __device__ int g() { return HALF; }",
     "#define HALF (LANES / 2)\n#define __cudacpu_device_HALF (__cudacpu_device_LANES / 2)\n#line 5\n"
     "struct S { __device__ int f() { return __cudacpu_device_HALF; } };\n"
     "__host__ __device__ int g() { return HALF; }",
     "", "struct S"},
    {"a macro that names such a macro defined after it",
     "#define HALF (LANES / 2)\n#if __CUDA_ARCH__ >= 700\n#define LANES 32\n#endif\n__device__ int f() { return HALF; }",
     "#define __cudacpu_device_HALF (__cudacpu_device_LANES / 2)\n#line 2\n", "", "__device__"},
    {"a group that __CUDA_ARCH__ decides with no macro in it",
     "#ifdef __CUDA_ARCH__\n__device__ int g;\n#endif\n__global__ void k() {}\n#define AT(v) (__CUDA_ARCH__ >= (v))",
     "#endif\n__global__", "#ifdef CUDACPU_CUDA_ARCH", "k()"},
};

// The wanted texts cover the twin, the #line after it and the code that follows, so they fix the
// order as well as the wording. Several also run on into a host function, or a host and device
// one, where the macro must keep its plain name: h() still calls SYNC() while f() calls
// __cudacpu_device_SYNC().
TEST(FrontendRewrite, MacrosOfTheDevicesViewHaveTwinsThatDeviceCodeNames) {
  for (const ArchCase& c : kArchCases) {
    const auto result = Rewrite(c.source);
    ASSERT_TRUE(result.errors.empty()) << c.name << ": " << result.errors[0].message;
    EXPECT_NE(result.text.find(c.contains), std::string::npos) << c.name << ":\n" << result.text;
    if (*c.not_contains != '\0') {
      EXPECT_EQ(result.text.find(c.not_contains), std::string::npos) << c.name << ":\n" << result.text;
    }
    EXPECT_EQ(LineOf(result.text, c.later), LineOf(c.source, c.later)) << c.name << ":\n" << result.text;
  }
}

// A source that must give exactly one error. There is no name field, so a failed check on the
// number of errors or on the line prints the source itself.
struct Broken {
  const char* source;
  int line;
  // Part of the message, found by substring, so the wording around it is free to change.
  const char* message;
};

// A launch the front end cannot read is the user's error, at the user's line.
const Broken kBroken[] = {
    {"void h() {\n  k<<<1, 1(x);\n}", 2, "without its >>>"},
    {"void h() {\n\n  k<<<1, 1>>>;\n}", 3, "followed by the kernel's arguments"},
    {"void h() {\n  <<<1, 1>>>(x);\n}", 2, "follows no kernel"},
    {"void h() { k<<<>>>(x); }", 1, "needs a grid and a block"},
    {"__global__ void k() {\n  extern __shared__ float s[4];\n}", 2, "unknown size"},
    {"const char* s = \"open;\nvoid h();", 1, "missing terminating"},
};

// The rewritten text is not looked at here, only the error list.
TEST(FrontendRewrite, ErrorsNameTheUsersLine) {
  for (const Broken& b : kBroken) {
    const auto result = Rewrite(b.source);
    // Exactly one error: a broken launch must not set off further errors about what follows it.
    // This also has to hold before errors[0] is read below, hence ASSERT, which ends the test at
    // the first row that breaks it.
    ASSERT_EQ(result.errors.size(), 1u) << b.source;
    EXPECT_EQ(result.errors[0].line, b.line) << b.source;
    EXPECT_NE(result.errors[0].message.find(b.message), std::string::npos) << result.errors[0].message;
  }
}

}  // namespace

// Which headers the front end takes as the program's, in a small tree of
// folders as a machine has them.
class FrontendHeaders : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the tests share one tree
  // and must not change files that another one reads.
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's trees.
    root_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("frontend_headers_" + std::to_string(::getpid())));
    // The texts matter as much as the places. Under lib, kern.cuh and beside.cuh hold CUDA syntax
    // and plain.h does not, which is the only difference behind their different results. Files in
    // the toolchain's, the toolkit's and the backend's folders hold __global__ or extern
    // __shared__ too, so a header left alone there cannot be explained by a lack of CUDA code. The
    // two files named both.h, and the two named cuda_runtime.h, show which folder wins.
    const std::pair<const char*, const char*> files[] = {
        {"src/local.cuh", "int local;"},
        {"inc/prog.cuh", "int prog;"},
        {"inc/both.h", "int program_s;"},
        {"lib/both.h", "__global__ void library_s();"},
        {"lib/kern.cuh", "template <typename T> __global__ void k(T*);"},
        {"lib/plain.h", "int plain;"},
        {"lib/beside.cuh", "inline void f() { k<<<1, 1>>>(nullptr); }"},
        {"lib/cuda_runtime.h", "__global__ void not_this_one();"},
        {"usr/include/lib2/k.cuh", "#ifdef __CUDA_ARCH__\n#endif"},
        {"usr/include/c++/12/algo", "__global__ void toolchain_s();"},
        {"usr/lib/gcc/x86_64-linux-gnu/12/include/builtin.h", "extern __shared__ int s[];"},
        {"cuda/include/crt/host_config.h", ""},
        {"cuda/include/coop.cuh", "__global__ void toolkit_s();"},
        {"backend/cudacpu/api.h", ""},
        {"backend/cuda_runtime.h", "__global__ void backend_s();"},
    };
    for (const auto& [name, text] : files) {
      // An ofstream does not create missing folders, so they come first; for a folder that an
      // earlier file has already made, the call does nothing.
      std::filesystem::create_directories((*root_ / name).parent_path());
      // The temporary stream is closed at the end of the statement, so the text is in the file
      // before a test looks for it.
      std::ofstream(*root_ / name) << text;
    }
    // The toolkit's headers linked into a system folder, as installers do.
    std::filesystem::create_symlink(*root_ / "cuda/include/coop.cuh", *root_ / "usr/include/coop.cuh");
  }
  // Runs once, after the suite's last test. remove_all deletes the symbolic link itself rather
  // than following it, and it needs the path, so the delete comes second.
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*root_);
    delete root_;
  }
  // Gives the full path of a name in the tree. It dereferences root_, so it works only between
  // SetUpTestSuite and TearDownTestSuite.
  static std::string At(const char* name) { return (*root_ / name).string(); }
  // Owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite. It is static
  // because those two functions are, and have no test object to keep it in.
  static std::filesystem::path* root_;
};
// A static data member that is not inline needs this one definition outside the class. It stays
// null until SetUpTestSuite runs.
std::filesystem::path* FrontendHeaders::root_ = nullptr;

// Looks names up with Locate and checks three results: the path found, whether the header is to be
// rewritten, and whether it was found beside the including file. The order of the folders matters:
// both.h lies in inc and in lib, and inc is listed first, so the program's copy is the one
// expected.
TEST_F(FrontendHeaders, TheProgramsAndTheLibrariesCudaHeadersAreRewrittenTheToolchainsNever) {
  using cudacpu::frontend::FolderOf;
  using cudacpu::frontend::Origin;
  // As the compiler searches: -I, -isystem, then its own list.
  const std::vector<cudacpu::frontend::Folder> folders = {
      FolderOf(At("backend"), Origin::kProgram),
      FolderOf(At("inc"), Origin::kProgram),
      FolderOf(At("lib"), Origin::kLibrary),
      FolderOf(At("usr/include/c++/12"), Origin::kToolchain),
      FolderOf(At("usr/lib/gcc/x86_64-linux-gnu/12/include"), Origin::kToolchain),
      FolderOf(At("usr/include"), Origin::kToolchain),
  };
  // The folder of the including file. It is not in the list above, so local.cuh can be found from
  // here in quotes but not between angle brackets, as the first two rows check.
  const cudacpu::frontend::Folder source{At("src"), Origin::kProgram};
  // The same folder as in the list, here as the place of a library header that includes its
  // neighbours in quotes.
  const cudacpu::frontend::Folder library{At("lib"), Origin::kLibrary};
  // Hides the Case of the rewrite tests within this test.
  struct Case {
    const char* name;
    bool angled;
    // Refers to source or library above, which are declared before the table and so outlive it.
    const cudacpu::frontend::Folder& beside;
    const char* found;  // under the tree, "" for none
    bool rewrite;
  };
  // The origin of a folder does not settle the answer alone. lib2/k.cuh is under usr/include,
  // listed as the toolchain's, and is still rewritten, while algo and builtin.h in the compiler's
  // own folders are not. The backend's cuda_runtime.h is left alone although its folder is listed
  // as the program's and its text holds a kernel. coop.cuh is in the same usr/include as lib2, but
  // there it is a link to the toolkit's file, and it is left alone.
  const Case cases[] = {
      {"local.cuh", false, source, "src/local.cuh", true},
      {"local.cuh", true, source, "", false},
      {"prog.cuh", true, source, "inc/prog.cuh", true},
      {"both.h", true, source, "inc/both.h", true},
      {"kern.cuh", true, source, "lib/kern.cuh", true},
      {"plain.h", true, source, "lib/plain.h", false},
      {"beside.cuh", false, library, "lib/beside.cuh", true},
      {"plain.h", false, library, "lib/plain.h", false},
      {"lib2/k.cuh", true, source, "usr/include/lib2/k.cuh", true},
      {"algo", true, source, "usr/include/c++/12/algo", false},
      {"builtin.h", true, source, "usr/lib/gcc/x86_64-linux-gnu/12/include/builtin.h", false},
      {"coop.cuh", true, source, "usr/include/coop.cuh", false},
      {"cuda_runtime.h", true, source, "backend/cuda_runtime.h", false},
  };
  for (const Case& c : cases) {
    const auto found = cudacpu::frontend::Locate(c.name, c.angled, c.beside, folders);
    // At("") would name the root of the tree rather than nothing, so a row that expects no header
    // is compared with an empty path instead.
    const std::string where = *c.found ? At(c.found) : "";
    // Compared as text, so for coop.cuh the path has to be that of the link under usr/include,
    // where the search met it, and not that of the toolkit's file behind it.
    EXPECT_EQ(found.path, where) << c.name;
    EXPECT_EQ(found.rewrite, c.rewrite) << c.name << " in " << found.path;
    // Expected only for a quoted name whose header lies under the including file's folder. For
    // local.cuh in quotes, the path starts with the tree's "src/", so it is true; for the angled
    // names it is false wherever they are found. The added slash stops a folder from matching
    // another whose name merely begins the same way, as lib does with lib2.
    EXPECT_EQ(found.beside, !c.angled && *c.found && where.rfind(c.beside.path + "/", 0) == 0) << c.name;
  }
}
