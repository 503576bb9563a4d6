// The shared object as a host and the dynamic loader see it: what it
// exports, what it needs, how it is hardened, that its internal calls bind to
// itself, and that loading it touches no device.
#include "link_transaction.h"
#include "support/calls.h"
#include "support/fake_line.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The driver's 58 names: the native entry points, the stdcall forms, the
// double forms and the two pointer forms.
const std::set<std::string> DRIVER_NAMES = {
    "ea", "nea", "ead", "nead", "sa", "nsa", "sad", "nsad", "rsa", "rsad", "eb", "neb", "sb",
    "nsb", "rsb", "titre", "detail",
    "stdea", "stdnea", "stdnead", "stdead", "stdsa", "stdnsa", "stdsad", "stdnsad", "stdrsad",
    "stdeb", "stdneb", "stdsb", "stdnsb", "stdrsb", "stdtitre", "stddetail",
    "stdeas", "stdrsas", "stdsas",
    "eadouble", "neadouble", "sadouble", "nsadouble", "rsadouble", "ebdouble", "nebdouble",
    "sbdouble", "nsbdouble", "rsbdouble",
    "stdeadouble", "stdneadouble", "stdsadouble", "stdnsadouble", "stdrsadouble", "stdebdouble",
    "stdnebdouble", "stdsbdouble", "stdnsbdouble", "stdrsbdouble",
    "peaD", "PSAD",
};

// Names that a loose match would find: other capitals, the stdcall form that
// does not exist, the internal operations.
const char *const NEAR_MISSES[] = {
    "PEAD", "pead", "peAD", "psad", "Psad", "PSAd", "EA", "Ead", "EAD", "Titre", "STDEA",
    "stdrsa", "stdrsadoubl", "eadoubl", "eadoublee", "port_open", "port_read_reply",
    "parse_decimal", "round_even", "channel_lookup", "reading_fd", "port_fd",
};

// A file that can't be opened gives an empty vector, which plausible() then rejects.
std::vector<unsigned char> file_bytes(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators take the raw bytes; the braces build the end-of-stream iterator.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The ELF types of the processor this build is for: the library under test
// is an object of the same class and machine as the test program.
#if defined(__i386__)
using Elf_Ehdr = Elf32_Ehdr;
using Elf_Phdr = Elf32_Phdr;
using Elf_Shdr = Elf32_Shdr;
using Elf_Sym = Elf32_Sym;
using Elf_Dyn = Elf32_Dyn;
using Elf_Half = Elf32_Half;
using Elf_Word = Elf32_Word;
// IsASharedObjectOfItsProcessor compares this pair with the library's own header.
constexpr unsigned char ELF_CLASS = ELFCLASS32;
constexpr Elf_Half ELF_MACHINE = EM_386;
#else
using Elf_Ehdr = Elf64_Ehdr;
using Elf_Phdr = Elf64_Phdr;
using Elf_Shdr = Elf64_Shdr;
using Elf_Sym = Elf64_Sym;
using Elf_Dyn = Elf64_Dyn;
using Elf_Half = Elf64_Half;
using Elf_Word = Elf64_Word;
constexpr unsigned char ELF_CLASS = ELFCLASS64;
constexpr Elf_Half ELF_MACHINE = EM_X86_64;
#endif
using Elf_Tag = decltype(Elf_Dyn{}.d_tag);
using Elf_Value = decltype(Elf_Dyn{}.d_un.d_val);

// Just enough of an ELF reader for a shared object.
class elf_file {
public:
    // The tables are copied only once the header is known to be there. For a rejected file both
    // stay empty, so the lookups by type answer nullptr.
    explicit elf_file(const char *path) : bytes_(file_bytes(path))
    {
        if (plausible()) {
            sections_ = table<Elf_Shdr>(header().e_shoff, header().e_shnum);
            segments_ = table<Elf_Phdr>(header().e_phoff, header().e_phnum);
        }
    }

    // Checks only the size and the four magic bytes; class and machine are left to a test, which
    // can then report them.
    bool plausible() const
    {
        return bytes_.size() >= sizeof(Elf_Ehdr) && memcmp(bytes_.data(), ELFMAG, SELFMAG) == 0;
    }
    const Elf_Ehdr &header() const { return *at<Elf_Ehdr>(0); }

    // Answers the first match, or nullptr when there is none, which some tests take as proof of
    // absence. The pointer goes into segments_ and lives as long as this object.
    const Elf_Phdr *segment_of_type(Elf_Word type) const
    {
        for (const Elf_Phdr &p : segments_)
            if (p.p_type == type)
                return &p;
        return nullptr;
    }
    const Elf_Shdr *section_of_type(Elf_Word type) const
    {
        for (const Elf_Shdr &s : sections_)
            if (s.sh_type == type)
                return &s;
        return nullptr;
    }
    // The row count comes from the section's size: a 64-bit symbol takes 24 bytes, so a section of
    // 1440 bytes gives 60 rows.
    std::vector<Elf_Sym> dynamic_symbols() const
    {
        const Elf_Shdr *s = section_of_type(SHT_DYNSYM);
        return s ? table<Elf_Sym>(s->sh_offset, s->sh_size / sizeof(Elf_Sym))
                 : std::vector<Elf_Sym>{};
    }
    std::string symbol_name(const Elf_Sym &sym) const
    {
        // The symbol table's sh_link is the index of its string section, and st_name a byte offset
        // into that. Pass only symbols from dynamic_symbols(), since the section must exist.
        return string_in(section_of_type(SHT_DYNSYM)->sh_link, sym.st_name);
    }
    std::vector<Elf_Dyn> dynamic_entries() const
    {
        const Elf_Shdr *s = section_of_type(SHT_DYNAMIC);
        std::vector<Elf_Dyn> all =
            s ? table<Elf_Dyn>(s->sh_offset, s->sh_size / sizeof(Elf_Dyn))
              : std::vector<Elf_Dyn>{};
        // The table ends at its first DT_NULL, and linkers may leave more null entries behind it.
        // Cutting there keeps the padding out of the tests' counts.
        auto end = std::find_if(all.begin(), all.end(),
                                [](const Elf_Dyn &d) { return d.d_tag == DT_NULL; });
        return std::vector<Elf_Dyn>(all.begin(), end);
    }
    std::string dynamic_string(Elf_Word offset) const
    {
        return string_in(section_of_type(SHT_DYNAMIC)->sh_link, offset);
    }
    // Version index of each dynamic symbol, when the object has versions.
    std::vector<Elf_Half> symbol_versions() const
    {
        // Runs parallel to the symbol table: entry k is the version of symbol k.
        const Elf_Shdr *s = section_of_type(SHT_GNU_versym);
        return s ? table<Elf_Half>(s->sh_offset, s->sh_size / sizeof(Elf_Half))
                 : std::vector<Elf_Half>{};
    }

private:
    // Points straight into bytes_, so the offset must lie inside the file.
    template <typename T>
    const T *at(size_t offset) const
    {
        return reinterpret_cast<const T *>(bytes_.data() + offset);
    }
    template <typename T>
    std::vector<T> table(size_t offset, size_t count) const
    {
        // The rows start zeroed, so a table reaching past the end of the file gives `count` zero
        // rows, not fewer. Copying also frees the offset from T's alignment.
        std::vector<T> rows(count);
        if (offset + count * sizeof(T) <= bytes_.size() && count > 0)
            memcpy(rows.data(), bytes_.data() + offset, count * sizeof(T));
        return rows;
    }
    std::string string_in(Elf_Word section, Elf_Word offset) const
    {
        // A section index out of range throws std::out_of_range. The text runs from the offset to
        // its NUL.
        const Elf_Shdr &s = sections_.at(section);
        return std::string(at<char>(s.sh_offset + offset));
    }

    // Kept for the object's whole life, because header() and the string lookups read from it on
    // each call.
    std::vector<unsigned char> bytes_;
    std::vector<Elf_Shdr> sections_;
    std::vector<Elf_Phdr> segments_;
};

// GoogleTest builds a new fixture for each test, so the library file is read afresh every time.
class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use the header
        // unchecked.
        ASSERT_TRUE(elf_.plausible()) << VANTREL_LIBRARY_PATH;
        fake::reset();
    }
    // A tag may occur more than once, as DT_NEEDED does, so every match is kept, in file order.
    std::vector<Elf_Dyn> entries_with(Elf_Tag tag) const
    {
        std::vector<Elf_Dyn> some;
        for (const Elf_Dyn &d : elf_.dynamic_entries())
            if (d.d_tag == tag)
                some.push_back(d);
        return some;
    }
    // An absent tag gives 0, so a missing flags entry reads as no flag set.
    Elf_Value flags_of(Elf_Tag tag) const
    {
        Elf_Value flags = 0;
        for (const Elf_Dyn &d : entries_with(tag))
            flags |= d.d_un.d_val;
        return flags;
    }
    elf_file elf_{VANTREL_LIBRARY_PATH};
};

TEST_F(Frame, IsASharedObjectOfItsProcessor)
{
    const Elf_Ehdr &h = elf_.header();
    EXPECT_EQ(h.e_ident[EI_CLASS], ELF_CLASS);
    EXPECT_EQ(h.e_ident[EI_DATA], ELFDATA2LSB);
    EXPECT_EQ(h.e_machine, ELF_MACHINE);
    // Position-independent executables carry ET_DYN too, so this alone does not tell them from a
    // library.
    EXPECT_EQ(h.e_type, ET_DYN);
}

TEST_F(Frame, DefinesExactlyTheDriversFunctionsAndNothingElse)
{
    std::set<std::string> exported;
    // The reserved symbol at index 0 is undefined and is skipped along with the imports.
    for (const Elf_Sym &sym : elf_.dynamic_symbols()) {
        std::string name = elf_.symbol_name(sym);
        if (sym.st_shndx == SHN_UNDEF)
            continue;  // what the library takes from the C library
        // The ELF32 macros serve both classes, as these bytes are laid out alike: st_info 0x12 is
        // binding 1, STB_GLOBAL, and type 2, STT_FUNC.
        EXPECT_EQ(ELF32_ST_TYPE(sym.st_info), STT_FUNC) << name;
        EXPECT_EQ(ELF32_ST_BIND(sym.st_info), STB_GLOBAL) << name;
        EXPECT_EQ(ELF32_ST_VISIBILITY(sym.st_other), STV_DEFAULT) << name;
        EXPECT_TRUE(exported.insert(name).second) << name << " defined twice";
    }
    // Both sets iterate in sorted order, as set_difference requires. Taking the difference both
    // ways names the offending symbols instead of just reporting inequality.
    std::vector<std::string> extra, missing;
    std::set_difference(exported.begin(), exported.end(), DRIVER_NAMES.begin(), DRIVER_NAMES.end(),
                        std::back_inserter(extra));
    std::set_difference(DRIVER_NAMES.begin(), DRIVER_NAMES.end(), exported.begin(), exported.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << "defined but not a driver name: " << testing::PrintToString(extra);
    EXPECT_TRUE(missing.empty()) << "driver names not defined: " << testing::PrintToString(missing);
}

TEST_F(Frame, ExportsCarryNoVersions)
{
    EXPECT_EQ(elf_.section_of_type(SHT_GNU_verdef), nullptr);
    EXPECT_TRUE(entries_with(DT_VERDEF).empty());
    std::vector<Elf_Sym> symbols = elf_.dynamic_symbols();
    std::vector<Elf_Half> versions = elf_.symbol_versions();
    // Imports are passed over because they carry the C library's version indexes. An object
    // without versions gives an empty list, and the loop checks nothing.
    for (size_t k = 0; k < versions.size() && k < symbols.size(); k++)
        if (symbols[k].st_shndx != SHN_UNDEF) {
            EXPECT_EQ(versions[k], VER_NDX_GLOBAL) << elf_.symbol_name(symbols[k]);
        }
}

TEST_F(Frame, HasItsSonameAndNeedsOnlyTheCLibrary)
{
    std::vector<Elf_Dyn> soname = entries_with(DT_SONAME);
    ASSERT_EQ(soname.size(), 1u);
    EXPECT_EQ(elf_.dynamic_string(soname[0].d_un.d_val), "libvantrel.so");
    std::vector<std::string> needed;
    for (const Elf_Dyn &d : entries_with(DT_NEEDED))
        needed.push_back(elf_.dynamic_string(d.d_un.d_val));
    // Comparing whole vectors also fails on a second dependency, such as the C++ runtime.
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

TEST_F(Frame, IsHardened)
{
    // Text relocations can be marked by a tag of their own or by a bit in DT_FLAGS, so both are
    // checked.
    EXPECT_TRUE(entries_with(DT_TEXTREL).empty());
    EXPECT_EQ(flags_of(DT_FLAGS) & DF_TEXTREL, 0u);
    // Linkers record immediate binding in any of these three ways, and one is enough. Together
    // with RELRO it lets the loader make the resolved function addresses read-only.
    bool bind_now = !entries_with(DT_BIND_NOW).empty() || (flags_of(DT_FLAGS) & DF_BIND_NOW) != 0 ||
                    (flags_of(DT_FLAGS_1) & DF_1_NOW) != 0;
    EXPECT_TRUE(bind_now);
    const Elf_Phdr *stack = elf_.segment_of_type(PT_GNU_STACK);
    // The segment must exist, because without it the loader may fall back to an executable stack.
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->p_flags & PF_X, 0u);
    EXPECT_NE(elf_.segment_of_type(PT_GNU_RELRO), nullptr);
}

TEST_F(Frame, ResolvesEveryDriverNameAndNoNearMiss)
{
    // Asks the loader itself, where the symbol table test reads the file. dlsym also searches the
    // library's dependencies, so a near miss must be absent from the C library too.
    for (const std::string &name : DRIVER_NAMES)
        EXPECT_NE(dlsym(library(), name.c_str()), nullptr) << name;
    for (const char *name : NEAR_MISSES)
        EXPECT_EQ(dlsym(library(), name), nullptr) << name;
}

// A private copy of the library file, so that each test gets a load of its
// own: library() keeps the first one loaded for the whole program.
class library_copy {
public:
    library_copy()
    {
        char pattern[] = "/tmp/vantrel-frame-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        path_ = dir_ + "/libvantrel.so";
        std::vector<unsigned char> bytes = file_bytes(VANTREL_LIBRARY_PATH);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // load() opens it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~library_copy()
    {
        // Unload first, then remove the file, then the directory, since rmdir takes only an empty
        // one.
        unload();
        if (!path_.empty())
            unlink(path_.c_str());
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }
    void *load()
    {
        // RTLD_NOW binds every symbol during this call, and RTLD_LOCAL keeps the copy's names out
        // of global lookups. Only one handle is held, so unload before loading again.
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle_;
    }
    void unload()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
        // Clearing the handle lets the destructor call unload() again after a test has done so.
        handle_ = nullptr;
    }
    bool still_loaded() const
    {
        // RTLD_NOLOAD answers a handle only if the copy is still in memory, but that handle counts
        // as a reference. Without the dlclose the probe itself would keep the copy loaded.
        void *h = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr)
            dlclose(h);
        return h != nullptr;
    }

private:
    std::string dir_, path_;
    void *handle_ = nullptr;
};

TEST_F(Frame, LoadingAndUnloadingTouchNoDevice)
{
    library();  // the program's own load stays out of the way
    library_copy copy;
    // Resetting after library() leaves only the copy's own load and unload to be recorded.
    fake::reset();
    void *handle = copy.load();
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_NE(handle, library());
    EXPECT_NE(dlsym(handle, "ead"), dlsym(library(), "ead")) << "not a load of its own";
    copy.unload();
    // Shows that the copy really left memory, so the empty call list below covers its unloading as
    // well.
    EXPECT_FALSE(copy.still_loaded());
    EXPECT_TRUE(fake::calls().empty()) << fake::calls().size() << " calls on the line";
    EXPECT_EQ(fake::open_count(), 0);
}

// A call of the copy's entry point, in the convention of its row.
host_call call_with_channel(void *handle, const char *name, int32_t channel)
{
    host_call c = blank_host_call(dlsym(handle, name));
    entry_argument argument = integer_argument(channel);
    place_entry_arguments(c, row_of(name), &argument, 1);
    set_host_fp_state(c, host_fp_state{});
    // A name that did not resolve comes back without being run, and the caller asserts on c.entry.
    if (c.entry != nullptr)
        host_call_run(&c);
    return c;
}

TEST_F(Frame, InternalCallsReachTheLibrarysOwnFunctions)
{
    // The decoy must be global and loaded before the copy, whose symbols are bound at load time.
    // In the other order it could capture nothing.
    void *decoy = dlopen(FRAME_DECOY_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(decoy, nullptr) << dlerror();
    auto decoy_calls = reinterpret_cast<int (*)()>(dlsym(decoy, "frame_decoy_calls"));
    ASSERT_NE(decoy_calls, nullptr);
    // The decoy is where a lookup by name lands.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "ead"), dlsym(decoy, "ead"));
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "ea"), dlsym(decoy, "ea"));

    library_copy copy;
    void *handle = copy.load();
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char *name : {"ea", "stdea"}) {
        fake::reset();
        fake::script_bytes("pH  7.012 \r\n");
        host_call c = call_with_channel(handle, name, 0);
        ASSERT_NE(c.entry, nullptr) << name;
        // 7.012 times 100 is 701.2, which rounds to 701; a captured call would show the decoy's
        // 123450.
        EXPECT_EQ(result_int(c), 701) << name;
        EXPECT_EQ(kinds_of(fake::calls()), reading_kinds(7)) << name << " did not read the line";
    }
    EXPECT_EQ(decoy_calls(), 0);
    copy.unload();
    // Closing the decoy takes its names out of the global scope again for the tests that follow.
    dlclose(decoy);
}

}  // namespace
