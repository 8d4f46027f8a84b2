// The device code inside a CUDA build of library Vandrel: its fat binary holds machine code
// for every architecture of the build and PTX, and the machine code of each architecture
// defines each of the twenty kernels, those that read the image once for every pixel type
// the kernels read. The listing is read from the ELF file
// itself: the fat binary section, its entries and, in each machine-code entry, the kernel
// sections.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "pixeltype.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

template <class T>
T At(const Bytes& b, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= b.size()) std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// The contents of every section of a 64-bit ELF image, by name.
std::vector<std::pair<std::string, Bytes>> Sections(const Bytes& elf) {
    std::vector<std::pair<std::string, Bytes>> out;
    const auto h = At<Elf64_Ehdr>(elf, 0);
    if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64) return out;
    const auto names = At<Elf64_Shdr>(elf, h.e_shoff + std::size_t(h.e_shstrndx) * h.e_shentsize);
    for (int i = 0; i < h.e_shnum; ++i) {
        const auto s = At<Elf64_Shdr>(elf, h.e_shoff + std::size_t(i) * h.e_shentsize);
        const std::size_t name = names.sh_offset + s.sh_name;
        if (name >= elf.size() || s.sh_offset + s.sh_size > elf.size()) continue;
        const char* begin = reinterpret_cast<const char*>(elf.data() + name);
        Bytes contents;
        if (s.sh_type != SHT_NOBITS)
            contents.assign(elf.begin() + s.sh_offset, elf.begin() + s.sh_offset + s.sh_size);
        out.emplace_back(std::string(begin, strnlen(begin, elf.size() - name)), contents);
    }
    return out;
}

struct FatEntry {
    int kind = 0;  // 1 PTX, 2 machine code (an ELF image)
    int arch = 0;
    Bytes payload;
};

// The entries of a fat binary: a 16-byte header (magic 0xBA55ED50, version, header size,
// size of the entries), then entries of a header (kind, header size, payload size, ...,
// architecture at byte 28) and a payload.
std::vector<FatEntry> FatEntries(const Bytes& fat) {
    std::vector<FatEntry> out;
    for (std::size_t at = 0; At<uint32_t>(fat, at) == 0xBA55ED50u;) {
        const std::size_t end = at + At<uint16_t>(fat, at + 6) + At<uint64_t>(fat, at + 8);
        for (std::size_t e = at + At<uint16_t>(fat, at + 6); e + 32 <= end && e < fat.size();) {
            const uint32_t header = At<uint32_t>(fat, e + 4);
            const uint64_t size = At<uint64_t>(fat, e + 8);
            if (header == 0 || e + header + size > fat.size()) break;
            out.push_back({At<uint16_t>(fat, e), int(At<uint32_t>(fat, e + 28)),
                           Bytes(fat.begin() + e + header, fat.begin() + e + header + size)});
            e += header + size;
        }
        at = end;
    }
    return out;
}

std::string Demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                             std::free);
    return status == 0 ? d.get() : name;
}

// The kernels of every machine-code entry, demangled, one line each, with its architecture.
std::vector<std::string> Kernels(const std::vector<FatEntry>& entries) {
    std::vector<std::string> out;
    for (const FatEntry& e : entries) {
        if (e.kind != 2) continue;
        for (const auto& [name, contents] : Sections(e.payload))
            if (name.rfind(".text.", 0) == 0)
                out.push_back("sm_" + std::to_string(e.arch) + " " + Demangled(name.substr(6)));
    }
    return out;
}

// Each kernel, and whether it reads the image, once for every pixel type.
const struct {
    const char* name;
    bool readsPixels;
} kKernels[] = {
    {"AvgXCrossAndPrep", true}, {"AvgYCrossAndPrep", true}, {"SquareVector", false}, {"Rotate", false},
    {"FindDelta", false}, {"LocatePeak", false}, {"Out", false}, {"PairRough", false}, {"OriginalFit", false}, {"PhaseTrick", false}, {"FitFix", false},
    {"CalculateRadialProfile1Accumulate", true}, {"CalculateRadialProfile2", false}, {"CosBandPass", false},
    {"FitPrepandPhase", false}, {"ProfileMatch", false}, {"CheckBead", false}, {"QuadrantBinsAccumulate", true}, {"QuadrantProfiles", false},
    {"QuadrantShift", false},
};

// The forms of a kernel's name in the listing: plain, and instantiated for each pixel type.
std::vector<std::string> Forms() {
    std::vector<std::string> forms = {"(dev::Item const&"};
    ForEachPixelKind([&](auto kind) {
        forms.push_back("<" + Demangled(typeid(typename decltype(kind)::pixel).name()) + ">(dev::Item const&");
    });
    return forms;
}

// How many listed kernels are instantiations of `name`, with or without pixel type.
int Instantiations(const std::vector<std::string>& kernels, const std::string& name) {
    int found = 0;
    for (const std::string& k : kernels)
        for (const std::string& form : Forms())
            found += k.find(" " + name + form) != std::string::npos ||
                     k.find("(" + name + form) != std::string::npos;
    return found;
}

// The architectures of the build's machine code, VANDREL_MACHINE_CODE ("75,80,...").
std::vector<std::string> BuiltArchitectures() {
    std::vector<std::string> archs;
    std::string list = VANDREL_MACHINE_CODE;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        archs.push_back("sm_" + list.substr(at, comma - at));
        at = comma + 1;
    }
    return archs;
}

TEST(DeviceCode, HoldsMachineCodeOfTheKernelsForEveryArchitectureAndPtx) {
    Bytes fat;
    for (auto& [name, contents] : Sections(ReadFile(VANDREL_LIBRARY)))
        if (name == ".nv_fatbin") fat = contents;
    ASSERT_FALSE(fat.empty()) << VANDREL_LIBRARY << " has no .nv_fatbin section";
    const std::vector<FatEntry> entries = FatEntries(fat);
    bool ptx = false;
    for (const FatEntry& e : entries) ptx = ptx || e.kind == 1;
    EXPECT_TRUE(ptx) << "no PTX for newer GPUs";

    const std::vector<std::string> all = Kernels(entries);
    for (const std::string& k : all) std::cout << k << "\n";
    for (const std::string& arch : BuiltArchitectures()) {
        std::vector<std::string> kernels;
        for (const std::string& k : all)
            if (k.rfind(arch + " ", 0) == 0) kernels.push_back(k);
        std::size_t expected = 0;
        for (const auto& k : kKernels) {
            const int instantiations = k.readsPixels ? PixelKindCount() : 1;
            EXPECT_EQ(Instantiations(kernels, k.name), instantiations) << arch << " " << k.name;
            expected += instantiations;
        }
        EXPECT_EQ(kernels.size(), expected) << arch;
    }
}

}  // namespace
