// matrix_check: its comparison, its .npy writer and the tool as a process.
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <utility>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "check_result.h"
#include "exact_product.h"
#include "files.h"
#include "fill_reference.h"
#include "kernel_run.h"
#include "needs_device.h"
#include "npy.h"
#include "parallel_for.h"
#include "print_check.h"
#include "process.h"
#include "product_check.h"

namespace {

std::string Printed(const CheckResult<long long>& r, int n) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  PrintCheck(out, "c", r, n);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

// The host's split: each range has an index of its own below RangeCount,
// which per-range results rely on, and every element is in one range.
TEST(ParallelFor, EachRangeItsOwnIndexAndEveryElementOnce) {
  for (std::int64_t count : {0, 1, 64, 65, 1000, 7919}) {
    const std::size_t ranges = RangeCount(count);
    std::vector<std::atomic<int>> range_seen(ranges), element_seen(static_cast<std::size_t>(count));
    std::atomic<bool> in_bounds{true};
    ParallelFor(count, [&](std::size_t range, std::int64_t begin, std::int64_t end) {
      if (range >= ranges) {
        in_bounds = false;
        return;
      }
      range_seen[range].fetch_add(1);
      for (std::int64_t i = begin; i < end; ++i) element_seen[static_cast<std::size_t>(i)].fetch_add(1);
    });
    ASSERT_TRUE(in_bounds) << "a range index at or beyond RangeCount, count " << count;
    for (std::size_t r = 0; r < ranges; ++r) EXPECT_EQ(range_seen[r].load(), 1) << "range " << r << ", count " << count;
    for (std::int64_t i = 0; i < count; ++i) {
      ASSERT_EQ(element_seen[static_cast<std::size_t>(i)].load(), 1) << "element " << i << " of " << count;
    }
  }
}

TEST(Comparison, AcceptsTheKernelsResults) {
  const int n = 45;
  const KernelRun r = RunKernels(n);
  EXPECT_EQ(CheckProduct(r.a.data(), r.b.data(), r.c.data(), n).mismatches, 0);
  const auto fill = CheckElements<int>(r.b.data(), n * n, [](std::int64_t i) {
    return ReferenceFill(i, false, kSetBlocks, kSetThreads);
  });
  EXPECT_EQ(fill.mismatches, 0);
}

TEST(Comparison, ReportsCorruptedProductWithItsFirstMismatches) {
  const int n = 45;
  KernelRun r = RunKernels(n);
  const long long original = r.c[2 * n + 7];
  r.c[2 * n + 7] += 1;
  r.c[40 * n + 0] = -123456;
  const auto result = CheckProduct(r.a.data(), r.b.data(), r.c.data(), n);
  EXPECT_EQ(result.checked, n * n);
  EXPECT_EQ(result.mismatches, 2);
  ASSERT_EQ(result.first.size(), 2u);
  EXPECT_EQ(result.first[0].index, 2 * n + 7);
  EXPECT_EQ(result.first[0].expected, original);
  EXPECT_EQ(result.first[0].actual, original + 1);
  const std::string text = Printed(result, n);
  EXPECT_NE(text.find("c: 2025 elements checked, 2 mismatches\n"), std::string::npos) << text;
  EXPECT_NE(text.find("c[row 2][column 7]: expected " + std::to_string(original) + ", got " +
                      std::to_string(original + 1)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("c[row 40][column 0]:"), std::string::npos) << text;
}

TEST(Comparison, KeepsOnlyTheLowestMismatches) {
  std::vector<int> actual(10000, 0);  // every element wrong
  const auto result = CheckElements<int>(actual.data(), 10000, [](std::int64_t) { return 1; }, 3);
  EXPECT_EQ(result.mismatches, 10000);
  ASSERT_EQ(result.first.size(), 3u);
  EXPECT_EQ(result.first[0].index, 0);
  EXPECT_EQ(result.first[2].index, 2);
}

// The fast check against the exact one, in process, over many seeds: the
// same count and the same first mismatches for every kind of wrong c,
// errors that a careless sum would cancel or lose modulo 2^64 included.
TEST(Comparison, FastCheckFindsWhatTheExactOneDoes) {
  const int n = 45;
  const KernelRun clean = RunKernels(n);
  struct Spoil {
    const char* what;
    std::vector<std::pair<int, long long>> deltas;  // flat index, delta
  };
  const long long two63 = std::numeric_limits<long long>::min();  // -2^63, which is +2^63 modulo 2^64
  const Spoil spoils[] = {
      {"nothing", {}},
      {"the first element", {{0, 1}}},
      {"the last element", {{n * n - 1, -1}}},
      {"+x and -x in one row", {{3 * n + 4, 77}, {3 * n + 40, -77}}},
      {"+x and -x in one column", {{2 * n + 9, 5}, {30 * n + 9, -5}}},
      {"a square that cancels in every row and column",
       {{4 * n + 6, 3}, {4 * n + 20, -3}, {11 * n + 6, -3}, {11 * n + 20, 3}}},
      {"an error of 2^32", {{17 * n + 17, 1LL << 32}}},
      {"an error of 2^63", {{17 * n + 18, two63}}},
      {"errors of 2^63 in one row", {{5 * n + 1, two63}, {5 * n + 2, two63}}},
  };
  for (const Spoil& spoil : spoils) {
    KernelRun r = clean;
    for (const auto& [index, delta] : spoil.deltas) {
      r.c[index] = static_cast<long long>(static_cast<unsigned long long>(r.c[index]) +
                                          static_cast<unsigned long long>(delta));
    }
    const CheckResult<long long> exact = CheckProduct(r.a.data(), r.b.data(), r.c.data(), n);
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
      const product_check::Result fast = product_check::Check(r.a.data(), r.b.data(), r.c.data(), n, seed);
      ASSERT_TRUE(fast.complete) << spoil.what;
      ASSERT_EQ(fast.elements.mismatches, exact.mismatches) << spoil.what << ", seed " << seed;
      ASSERT_EQ(Printed(fast.elements, n), Printed(exact, n)) << spoil.what << ", seed " << seed;
    }
  }
}

TEST(Comparison, FastCheckDrawsFromTheSeedAlone) {
  product_check::Draws one(12345), again(12345), other(12346);
  const std::vector<std::uint32_t> v = one.Vector(1000);
  EXPECT_EQ(v, again.Vector(1000));
  EXPECT_NE(v, other.Vector(1000));
  EXPECT_GT(*std::max_element(v.begin(), v.end()), std::uint32_t{1} << 31) << "not drawn from the whole range";
}

TEST(Npy, HeaderIsAlignedAndDescribesTheMatrix) {
  const std::string h = NpyHeader("<i8", 3, 1000);
  EXPECT_EQ(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  EXPECT_EQ(h.size() % 64, 0u);
  EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(h[8]) | static_cast<unsigned char>(h[9]) << 8),
            h.size() - 10);
  EXPECT_EQ(h.back(), '\n');
  EXPECT_NE(h.find("{'descr': '<i8', 'fortran_order': False, 'shape': (3, 1000), }"), std::string::npos);
}

TEST(Npy, FailedWriteLeavesNoFileBehind) {
  TempDir dir;
  // The final name is taken by a directory, so the rename must fail after
  // the data were written.
  const std::string target = dir.path() + "/a.npy";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  const int data[4] = {1, 2, 3, 4};
  const std::string error = SaveNpyFiles({{target, "<i4", data, sizeof(int), 2, 2}});
  EXPECT_NE(error, "");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.npy"}) << "temporary file left behind";
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  EXPECT_NE(SaveNpyFiles({{"/proc/matrix_check_test.npy", "<i4", data, sizeof(int), 2, 2}}), "");
}

// A rename that fails after an earlier one succeeded puts the earlier run's
// file back: the folder is as it was.
TEST(Npy, RenameFailingMidwayKeepsTheEarlierFiles) {
  TempDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/a.npy") << "an earlier a.npy";
  ASSERT_EQ(mkdir((d + "/b.npy").c_str(), 0755), 0);  // b's rename fails
  std::ofstream(d + "/c.npy") << "an earlier c.npy";
  const auto before = DirectoryContents(d);
  const int data[4] = {1, 2, 3, 4};
  const std::string error = SaveNpyFiles({{d + "/a.npy", "<i4", data, sizeof(int), 2, 2},
                                          {d + "/b.npy", "<i4", data, sizeof(int), 2, 2},
                                          {d + "/c.npy", "<i4", data, sizeof(int), 2, 2}});
  EXPECT_EQ(error.rfind("cannot write " + d + "/b.npy: ", 0), 0u) << error;
  EXPECT_EQ(DirectoryContents(d), before);
}

TEST(Npy, WritesHeaderThenData) {
  TempDir dir;
  const long long data[6] = {1, -2, 3, -4, 5, -6};
  const std::string path = dir.path() + "/c.npy";
  ASSERT_EQ(SaveNpyFiles({{path, "<i8", data, sizeof(long long), 2, 3}}), "");
  const std::string bytes = ReadWhole(path);
  const std::string header = NpyHeader("<i8", 2, 3);
  ASSERT_EQ(bytes.size(), header.size() + sizeof data);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  EXPECT_EQ(bytes.substr(header.size()), std::string(reinterpret_cast<const char*>(data), sizeof data));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"c.npy"});
}

struct ToolCase {
  std::vector<std::string> args;
  int status;
  std::string out_contains, err_contains;
};

TEST(MatrixCheckTool, ArgumentsAndOutcomes) {
  TempDir dir;
  const TempDir blocked;
  ASSERT_EQ(mkdir((blocked.path() + "/c.npy").c_str(), 0755), 0);  // where the save's last file goes
  const ToolCase cases[] = {
      {{"1"}, 0, "a: 1 elements checked, 0 mismatches\nb: 1 elements checked, 0 mismatches\nc: 1 elements "
                 "checked, 0 mismatches\ntime : device ", ""},
      {{"7"}, 0, "PASS\n", ""},
      {{"193"}, 0, "c: 37249 elements checked, 0 mismatches\ntime : device ", ""},
      {{"7", "--exact"}, 0, "c: 49 elements checked, 0 mismatches\ntime : device ", ""},
      {{"--seed", "18446744073709551615", "7"}, 0, "PASS\n", ""},
      {{"7", "--seed=0"}, 0, "PASS\n", ""},
      {{"7", "--seed"}, 1, "", "--seed needs a number"},
      {{"7", "--seed", "-1"}, 1, "", "--seed -1: not a number from 0 to 2^64 - 1"},
      {{"7", "--seed", "18446744073709551616"}, 1, "", "not a number from 0 to 2^64 - 1"},
      {{"7", "--seed", "12x"}, 1, "", "not a number from 0 to 2^64 - 1"},
      {{"7", "--seed", "1", "--seed", "2"}, 1, "", "--seed given twice"},
      {{"7", "--exact", "--seed", "1"}, 1, "", "--seed is for the fast check, not --exact"},
      {{"--save", dir.path(), "385"}, 0, "PASS\nsaved a.npy, b.npy and c.npy in " + dir.path(), ""},
      {{"--help"}, 0, "usage: ", ""},
      {{"4", "-h"}, 0, "--save DIR", ""},
      {{"-3"}, 1, "", "The number of matrix dimension must be positive\n: "},
      {{"4", "5"}, 1, "", "unexpected argument 5"},
      {{"5 "}, 1, "", " Invalid array size format\n: "},
      {{"0"}, 1, "", "The number of matrix dimension must be positive\n: "},
      {{"46341"}, 1, "", "The matrix dimension 46341 is too large"},
      {{}, 1, "", "usage: "},
      {{"4", "--save"}, 1, "", "--save needs a directory"},
      {{"4", "--save="}, 1, "", "--save needs a directory"},
      {{"4", "--frobnicate"}, 1, "", "unknown option --frobnicate"},
      {{"4", "extra"}, 1, "", "unexpected argument extra"},
      {{"4", "--save", dir.path(), "--save", dir.path()}, 1, "", "--save given twice"},
      {{"4", "--save", dir.path() + "/missing"}, 1, "", "not an existing directory"},
      {{"4", "--save", "/proc"}, 1, "", "--save /proc: cannot write /proc/a.npy: "},
      {{"4", "--save", blocked.path()}, 1, "", "cannot write " + blocked.path() + "/c.npy: Is a directory"},
  };
  for (const ToolCase& c : cases) {
    const bool needs_device = c.out_contains.find("PASS") != std::string::npos ||
                              c.out_contains.find("elements checked") != std::string::npos;
    if (needs_device && !NoDeviceReason().empty()) continue;
    std::vector<std::string> argv{CHECK_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProcess(argv);
    const std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.out_contains), std::string::npos) << label << " printed: " << r.out;
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << label << " wrote: " << r.err;
    if (c.err_contains.empty()) EXPECT_EQ(r.err, "") << label;
    if (c.status != 0) EXPECT_EQ(r.out, "") << label << ": refused after it ran";
  }
  EXPECT_EQ(blocked.Entries(), std::vector<std::string>{"c.npy"}) << "the folder's check left a file behind";
  if (!NoDeviceReason().empty()) GTEST_SKIP() << "ran only the cases that need no device; the rest " << NoDeviceReason();
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.npy", "b.npy", "c.npy"}));
}

// The checker's failure path, end to end: a copy of the tool whose copies
// from the device are spoiled at chosen elements.
TEST(MatrixCheckTool, FailingCheckListsTheSpoiledElementAndExitsOne) {
  const int n = 7;
  struct Spot {
    const char* where;
    int row, column;
  };
  const Spot spots[] = {{"first element", 0, 0},
                        {"last element", n - 1, n - 1},
                        {"last row", n - 1, 2},
                        {"last column", 3, n - 1}};
  for (const char* matrix : {"a", "b", "c"}) {
    for (const Spot& s : spots) {
      const std::string label = std::string(matrix) + ", " + s.where;
      ProcessOptions options;
      options.extra_environment = {"CORRUPT=" + std::string(matrix) + ":" + std::to_string(s.row * n + s.column)};
      const ProcessResult r = RunProcess({CHECK_CORRUPT_BIN, std::to_string(n)}, options);
      EXPECT_EQ(r.status, 1) << label << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find(std::string(matrix) + ": 49 elements checked, 1 mismatch\n"), std::string::npos)
          << label << " printed: " << r.out;
      std::smatch m;
      const std::regex listing(std::string("\n  ") + matrix + "\\[row " + std::to_string(s.row) +
                               "\\]\\[column " + std::to_string(s.column) +
                               "\\]: expected (-?[0-9]+), got (-?[0-9]+)\n");
      ASSERT_TRUE(std::regex_search(r.out, m, listing)) << label << " printed: " << r.out;
      EXPECT_EQ(std::stoll(m[2]) - std::stoll(m[1]), 1000) << label;
      EXPECT_EQ(r.out.substr(r.out.size() - 5), "FAIL\n") << label;
      if (std::string(matrix) == "c") {
        EXPECT_NE(r.out.find("a: 49 elements checked, 0 mismatches\n"), std::string::npos) << label;
        EXPECT_NE(r.out.find("b: 49 elements checked, 0 mismatches\n"), std::string::npos) << label;
      }
    }
  }
  const ProcessResult clean = RunProcess({CHECK_CORRUPT_BIN, std::to_string(n)});
  EXPECT_EQ(clean.status, 0) << "the fixture spoils nothing unless asked: " << clean.out;
}

// The lines of a checker's output but its seed and time, which differ from
// run to run.
std::string Listing(const std::string& out) {
  std::string kept;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("seed : ", 0) == 0 || line.rfind("time : ", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

// Every kind of wrong result, through the whole tool: the fast check gives
// the verdict, count and listing that --exact gives.
TEST(MatrixCheckTool, FastCheckListsWhatTheExactOneDoes) {
  struct Spoiled {
    int n;
    const char* spoil;
  };
  const Spoiled spoils[] = {
      {7, "c:0"}, {7, "c:48"}, {7, "c:44"}, {7, "c:27"}, {7, "c:17-3"},  // first, last, last row, last column, inside
      {7, "c:row=3"}, {7, "c:col=5"}, {7, "c:all"},                      // a whole row, a whole column, all of c
      {7, "c:15+77 c:19-77"},                                            // +x and -x in one row
      {7, "c:24+4294967296"}, {7, "c:24+9223372036854775808"},           // 2^32 and 2^63
      {7, "a:3"}, {7, "b:40-1"},  // a wrong fill: its row or column of the product too
      // A whole row of more than 64 elements: one row's worth of recomputation,
      // well within the budget of 64 rows' worth.
      {96, "c:row=5"}, {96, "c:col=95"},
  };
  for (const auto& [n, spoil] : spoils) {
    ProcessOptions options;
    options.extra_environment = {std::string("CORRUPT=") + spoil};
    const ProcessResult fast = RunProcess({CHECK_CORRUPT_BIN, std::to_string(n)}, options);
    const ProcessResult exact = RunProcess({CHECK_CORRUPT_BIN, std::to_string(n), "--exact"}, options);
    EXPECT_EQ(fast.status, 1) << spoil << "\n" << fast.out << fast.err;
    EXPECT_EQ(exact.status, 1) << spoil << "\n" << exact.out << exact.err;
    EXPECT_EQ(Listing(fast.out), Listing(exact.out)) << spoil;
    EXPECT_EQ(fast.out.substr(fast.out.size() - 5), "FAIL\n") << spoil;
    EXPECT_NE(fast.out.find("\nseed : "), std::string::npos) << spoil << ": no seed on FAIL";
    EXPECT_EQ(exact.out.find("seed : "), std::string::npos) << spoil << ": --exact draws nothing";
  }
}

// Wrong beyond the recomputation's budget: how many rows and columns failed,
// and the first mismatches found, which are --exact's first ones.
TEST(MatrixCheckTool, AProductWrongBeyondTheBudgetIsListedInPart) {
  const int n = 96;
  ProcessOptions options;
  options.extra_environment = {"CORRUPT=c:all"};
  const ProcessResult fast = RunProcess({CHECK_CORRUPT_BIN, std::to_string(n)}, options);
  const ProcessResult exact = RunProcess({CHECK_CORRUPT_BIN, std::to_string(n), "--exact"}, options);
  EXPECT_EQ(fast.status, 1) << fast.out << fast.err;
  const std::string head = "c: 96 of 96 rows and 96 of 96 columns fail; recomputing them all exceeds the budget of "
                           "64 rows' worth, so these are the first 5 mismatches found\n";
  const size_t at = fast.out.find(head);
  ASSERT_NE(at, std::string::npos) << fast.out;
  const size_t listed = exact.out.find("c: 9216 elements checked, 9216 mismatches\n");
  ASSERT_NE(listed, std::string::npos) << exact.out;
  const auto five = [](const std::string& text, size_t from) {
    size_t end = from;
    for (int k = 0; k < 6; ++k) end = text.find('\n', end) + 1;
    return text.substr(text.find('\n', from) + 1, end - text.find('\n', from) - 1);
  };
  EXPECT_EQ(five(fast.out, at), five(exact.out, listed));
  EXPECT_EQ(fast.out.substr(fast.out.size() - 5), "FAIL\n");
}

TEST(MatrixCheckTool, TheSeedOfAFailReplaysTheCheck) {
  ProcessOptions options;
  options.extra_environment = {"CORRUPT=c:24+9223372036854775808 c:30"};
  const ProcessResult first = RunProcess({CHECK_CORRUPT_BIN, "7"}, options);
  std::smatch seed;
  ASSERT_TRUE(std::regex_search(first.out, seed, std::regex("\nseed : ([0-9]+) \\(matrix_check 7 --seed \\1 "
                                                           "checks the same way\\)\n")))
      << first.out;
  const ProcessResult again = RunProcess({CHECK_CORRUPT_BIN, "7", "--seed", seed[1]}, options);
  EXPECT_EQ(again.out.substr(0, again.out.find("time : ")), first.out.substr(0, first.out.find("time : ")));
  // The time, on a line of its own, just before the verdict.
  EXPECT_TRUE(std::regex_search(again.out, std::regex("\ntime : device [0-9]+ ms, check [0-9]+ ms\nFAIL\n$")))
      << again.out;
  const ProcessResult clean = RunProcess({CHECK_CORRUPT_BIN, "7"});
  EXPECT_EQ(clean.out.find("seed"), std::string::npos) << "a seed printed on PASS: " << clean.out;
}

// Errors E = u w^T on the first rows and columns of c, built for the vectors
// that one seed draws at N = 8 (rows r0, r1, then columns q0, q1): w . r = 0
// hides E from a row vector r, u . q = 0 from a column vector q. Lattice
// reduction found u and w short enough that every u_i w_j fits in int64
// (tests/fixtures/find_blind_errors.py 1 8 prints them).
struct PlantedError {
  const char* what;
  std::vector<long long> u, w;                 // over rows 0.. and columns 0..
  std::vector<int> row_blind, column_blind;    // the vectors it misses: 0 for r0 or q0, 1 for r1 or q1
};

constexpr int kPlantedN = 8;
constexpr std::uint64_t kPlantedSeed = 1;

const PlantedError kSecondVectorsOnly = {
    "seen by the second vectors only",
    {2045633537, 942303429, -1558966460, -1159835072},
    {-20299, 46312, -23726},
    {0},
    {0}};  // and by r1 on the column side, which a check of one vector a side draws second
const PlantedError kBlindToTheSeed = {"blind to every vector of the seed",
                                      {796022, -337309, 501548, -673646, 229509},
                                      {548709, 54478, -91595, 704695, -1295860},
                                      {0, 1},
                                      {0, 1}};

std::string Corrupting(const PlantedError& e) {
  std::string items = "CORRUPT=";
  for (size_t i = 0; i < e.u.size(); ++i) {
    for (size_t j = 0; j < e.w.size(); ++j) {
      const long long d = e.u[i] * e.w[j];
      items += "c:" + std::to_string(i * kPlantedN + j) + (d < 0 ? "-" : "+") + std::to_string(d < 0 ? -d : d) + " ";
    }
  }
  return items;
}

// u . v over the first elements of v, exactly.
product_check::Wide Dot(const std::vector<long long>& u, const std::vector<std::uint32_t>& v) {
  product_check::Wide sum = 0;
  for (size_t i = 0; i < u.size(); ++i) sum += static_cast<product_check::Wide>(u[i]) * v[i];
  return sum;
}

// The fixtures hold for the seed's draws: each is orthogonal to what it
// should miss and to nothing else.
TEST(MatrixCheckTool, PlantedErrorsMissExactlyTheVectorsTheyWereBuiltFor) {
  product_check::Draws draws(kPlantedSeed);
  std::vector<std::vector<std::uint32_t>> r, q;
  for (int t = 0; t < 2; ++t) r.push_back(draws.Vector(kPlantedN));
  for (int t = 0; t < 2; ++t) q.push_back(draws.Vector(kPlantedN));
  for (const PlantedError& e : {kSecondVectorsOnly, kBlindToTheSeed}) {
    for (int t = 0; t < 2; ++t) {
      const bool row_blind = std::count(e.row_blind.begin(), e.row_blind.end(), t) != 0;
      const bool column_blind = std::count(e.column_blind.begin(), e.column_blind.end(), t) != 0;
      EXPECT_EQ(Dot(e.w, r[t]) == 0, row_blind) << e.what << ", row vector " << t;
      EXPECT_EQ(Dot(e.u, q[t]) == 0, column_blind) << e.what << ", column vector " << t;
    }
  }
  EXPECT_EQ(Dot(kSecondVectorsOnly.u, r[1]), 0) << "not hidden from a check of one vector a side";
}

// The check uses both vectors of each side, and the ones its seed draws: an
// error that only the second vectors see is listed as --exact lists it, and
// one that no vector of the seed sees passes under that seed, a 2^-64 chance
// made certain, and is listed under the next.
TEST(MatrixCheckTool, FastCheckUsesEveryVectorItsSeedDraws) {
  struct Run {
    const PlantedError* error;
    std::uint64_t seed;
    bool caught;
  };
  const Run runs[] = {{&kSecondVectorsOnly, kPlantedSeed, true},
                      {&kBlindToTheSeed, kPlantedSeed, false},
                      {&kBlindToTheSeed, kPlantedSeed + 1, true}};
  ProcessOptions options;
  for (const Run& run : runs) {
    options.extra_environment = {Corrupting(*run.error)};
    const std::string label = std::string(run.error->what) + ", seed " + std::to_string(run.seed);
    const ProcessResult fast =
        RunProcess({CHECK_CORRUPT_BIN, std::to_string(kPlantedN), "--seed", std::to_string(run.seed)}, options);
    const ProcessResult exact = RunProcess({CHECK_CORRUPT_BIN, std::to_string(kPlantedN), "--exact"}, options);
    ASSERT_EQ(exact.status, 1) << label << ": the planted error is no error\n" << exact.out;
    if (run.caught) {
      EXPECT_EQ(fast.status, 1) << label << "\n" << fast.out;
      EXPECT_EQ(Listing(fast.out), Listing(exact.out)) << label;
    } else {
      EXPECT_EQ(fast.status, 0) << label << ": the check did not draw the seed's vectors\n" << fast.out;
      EXPECT_NE(fast.out.find("c: 64 elements checked, 0 mismatches\n"), std::string::npos) << label << fast.out;
    }
  }
}

// A tmpfs of size bytes mounted over a folder, while it lives; none when size
// is null, or where mounting needs the root this is not.
struct SmallTmpfs {
  SmallTmpfs(const std::string& at, const char* size)
      : at(at), done(size != nullptr && mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0) {}
  ~SmallTmpfs() {
    if (done) umount(at.c_str());
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  std::string at;
  bool done;
};

// A save over an earlier successful one replaces its three files and leaves
// nothing else: not the second names the earlier files were kept under.
TEST(MatrixCheckTool, ASaveOverAnEarlierSaveLeavesOnlyTheThreeFiles) {
  SKIP_WITHOUT_DEVICE();
  TempDir dir;
  for (int n : {20, 30}) {
    const ProcessResult r = RunProcess({CHECK_BIN, std::to_string(n), "--save", dir.path()});
    ASSERT_EQ(r.status, 0) << "N = " << n << "\n" << r.out << r.err;
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.npy", "b.npy", "c.npy"}));
  const auto files = DirectoryContents(dir.path());
  const std::pair<const char*, std::string> saved[] = {{"a.npy", NpyHeader("<i4", 30, 30)},
                                                       {"b.npy", NpyHeader("<i4", 30, 30)},
                                                       {"c.npy", NpyHeader("<i8", 30, 30)}};
  for (const auto& [name, header] : saved) {
    ASSERT_EQ(files.count(name), 1u) << name;
    const std::string& bytes = files.at(name);
    EXPECT_EQ(bytes.substr(0, header.size()), header) << name << ": not the later save's";
    EXPECT_EQ(bytes.size(), header.size() + 900 * (name[0] == 'c' ? 8 : 4)) << name;
  }
}

// A save that fails part way, at each of the three files, leaves the folder
// as it was, byte for byte: empty, or with an earlier run's files. The tool
// names the real cause and exits 1, though the check itself passed.
struct SaveFailure {
  const char* failing;  // the file whose write fails
  rlim_t file_size_limit;
  const char* tmpfs_size;  // instead: the whole folder is this small
  const char* cause;
  bool earlier_files;  // an earlier run's a.npy, b.npy and c.npy are there
};

class FailedSave : public ::testing::TestWithParam<SaveFailure> {};

TEST_P(FailedSave, LeavesTheFolderAsItWas) {
  SKIP_WITHOUT_DEVICE();
  const SaveFailure& c = GetParam();
  const TempDir dir;
  const SmallTmpfs tmpfs(dir.path(), c.tmpfs_size);
  if (c.tmpfs_size != nullptr && !tmpfs.done) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  if (c.earlier_files) {
    for (const char* name : {"a.npy", "b.npy", "c.npy"}) {
      std::ofstream(dir.path() + "/" + name) << "an earlier run's " << name;
    }
  }
  const auto before = DirectoryContents(dir.path());
  ProcessOptions options;
  options.file_size_limit = c.file_size_limit;
  const ProcessResult r = RunProcess({CHECK_BIN, "128", "--save", dir.path()}, options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("PASS\n"), std::string::npos) << "the check itself passed: " << r.out;
  EXPECT_EQ(r.out.find("saved"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("cannot write " + dir.path() + "/" + c.failing + ": " + c.cause + ";"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("none of a.npy, b.npy and c.npy was saved"), std::string::npos) << r.err;
  EXPECT_EQ(DirectoryContents(dir.path()), before);
}

// N = 128: a.npy and b.npy take 65,664 bytes each, c.npy 131,200. Only a full
// file system makes b.npy, the same size as a.npy, fail alone.
std::vector<SaveFailure> SaveFailures() {
  const SaveFailure kinds[] = {{"a.npy", 1000, nullptr, "File too large", false},
                              {"c.npy", 100000, nullptr, "File too large", false},
                              {"a.npy", 0, "32k", "No space left on device", false},
                              {"b.npy", 0, "100k", "No space left on device", false},
                              {"c.npy", 0, "180k", "No space left on device", false}};
  std::vector<SaveFailure> cases;
  for (bool earlier : {false, true}) {
    for (SaveFailure c : kinds) {
      c.earlier_files = earlier;
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(MatrixCheckTool, FailedSave, ::testing::ValuesIn(SaveFailures()),
                         [](const ::testing::TestParamInfo<SaveFailure>& info) {
                           const SaveFailure& c = info.param;
                           return std::string(c.failing).substr(0, 1) + "_npy_" +
                                  (c.tmpfs_size ? "on_a_full_tmpfs" : "over_the_file_size_limit") +
                                  (c.earlier_files ? "_over_earlier_files" : "_into_an_empty_folder");
                         });

}  // namespace
