/*
 * Finds out about addresses in the loaded program: the name of a function, the segment a variable
 * lies in and the size of an exported variable. The dynamic linker is asked first, as it knows the
 * exported symbols of each loaded object. For a function it cannot name, the object's ELF file is
 * opened and its full symbol table searched. Each call looks everything up afresh and keeps
 * nothing.
 */
#include "symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace cudacpu {

std::string demangle(const char* symbol) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  // A text that is no mangled C++ name, such as that of an extern "C" function, is returned
  // unchanged.
  std::string name = status == 0 && demangled != nullptr ? demangled : symbol;
  std::free(demangled);
  return name;
}

namespace {

template <typename T>
bool read_at(std::ifstream& in, std::uint64_t offset, T* out, std::size_t count = 1) {
  // A failed seek leaves the stream failed, so the read fails as well and one result covers both.
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count)));
}

// A function that is not exported (static, or in an anonymous namespace) is
// still in the file's full symbol table unless the file was stripped.
std::string from_symbol_table(const char* file, std::uint64_t offset) {
  std::ifstream in(file, std::ios::binary);
  Elf64_Ehdr header;
  if (!in || !read_at(in, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return "";
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (sections.empty() || !read_at(in, header.e_shoff, sections.data(), sections.size())) return "";
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= sections.size() || s.sh_entsize != sizeof(Elf64_Sym)) continue;
    std::vector<Elf64_Sym> symbols(s.sh_size / sizeof(Elf64_Sym));
    const Elf64_Shdr& strings = sections[s.sh_link];
    // The extra zero byte ends the last name even if the string table itself does not.
    std::vector<char> names(strings.sh_size + 1, '\0');
    if (!read_at(in, s.sh_offset, symbols.data(), symbols.size()) ||
        !read_at(in, strings.sh_offset, names.data(), strings.sh_size)) {
      return "";
    }
    for (const Elf64_Sym& sym : symbols) {
      if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_value == offset && sym.st_name < strings.sh_size) {
        return demangle(&names[sym.st_name]);
      }
    }
  }
  return "";
}

}  // namespace

std::string function_name(const void* address) {
  Dl_info info{};
  link_map* object = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) != 0) {
    // dladdr1 gives the nearest symbol at or below the address, which may belong to another
    // function. Only an exact start counts.
    if (info.dli_sname != nullptr && info.dli_saddr == address) return demangle(info.dli_sname);
    // The main program's link map has an empty name.
    const char* file = object != nullptr && object->l_name[0] != '\0' ? object->l_name : "/proc/self/exe";
    // Symbol values in the file are relative to the load base: a function at 0x7f0000001139 in an
    // object loaded at 0x7f0000000000 is looked up as 0x1139.
    const std::uint64_t offset = reinterpret_cast<std::uintptr_t>(address) - (object ? object->l_addr : 0);
    std::string name = from_symbol_table(file, offset);
    if (!name.empty()) return name;
  }
  char text[48];
  std::snprintf(text, sizeof text, "kernel at %p", address);
  return text;
}

namespace {

struct StorageQuery {
  std::uintptr_t begin, end;
  bool found = false;
  bool writable = false;
};

// Called by dl_iterate_phdr for each loaded object; returning 1 ends the walk, 0 moves on to the
// next.
int find_segment(dl_phdr_info* info, size_t, void* data) {
  auto* q = static_cast<StorageQuery*>(data);
  bool inside = false, writable = false, relro = false;
  for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    const std::uintptr_t lo = info->dlpi_addr + h.p_vaddr, hi = lo + h.p_memsz;
    // The whole range must lie within one segment; one that runs past its end does not count.
    if (q->begin < lo || q->end > hi) continue;
    if (h.p_type == PT_LOAD) {
      inside = true;
      writable = (h.p_flags & PF_W) != 0;
    } else if (h.p_type == PT_GNU_RELRO) {
      relro = true;
    }
  }
  if (!inside) return 0;
  q->found = true;
  // A relro range overlaps a writable segment but is made read-only after relocation, so it
  // overrides that segment's flag, whichever header comes first.
  q->writable = writable && !relro;
  return 1;
}

}  // namespace

bool static_storage(const void* address, std::size_t size, bool* writable) {
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  // Refuses a range whose end would wrap around the address space, which would defeat the
  // comparisons in find_segment().
  if (address == nullptr || size > UINTPTR_MAX - begin) return false;
  StorageQuery q{begin, begin + size};
  dl_iterate_phdr(find_segment, &q);
  if (writable != nullptr) *writable = q.writable;
  return q.found;
}

std::size_t exported_variable_size(const void* address) {
  Dl_info info{};
  const ElfW(Sym)* symbol = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(const_cast<ElfW(Sym)**>(&symbol)), RTLD_DL_SYMENT) == 0 || symbol == nullptr) return 0;
  // An address inside a variable, or one of a function, gives 0.
  if (info.dli_saddr != address || ELF64_ST_TYPE(symbol->st_info) != STT_OBJECT) return 0;
  return symbol->st_size;
}

}  // namespace cudacpu
