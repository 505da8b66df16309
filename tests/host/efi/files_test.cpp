// Loading the files that "initrd=" names, from the volume the image was loaded from.
#include "boot/efi/files.h"

#include <algorithm>
#include <cstring>

#include "tests/host/efi/efi_test.h"

namespace boot::testing {
namespace {

// Drives efi_load_cmdline_files against the fake firmware and checks the loaded bytes, the
// firmware calls made and the text printed. The fixture offers one free memory range and two
// patterned files. Its load() runs the loader and returns status, address and size, and the tests
// compare these with the records kept by the fake. After a failed or empty load,
// expect_nothing_kept() demands that outputs are zero and that files, pool buffers and pages are
// all given back. Those records accumulate within a test, so tests that load repeatedly clear the
// ones they compare.
std::string pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char(i * 31 + seed);
    return s;
}

// The initial values are ones no test expects, so an output that the loader leaves unwritten fails
// the comparison.
struct Load {
    efi_status status = 1;
    uint64_t addr = 0xdead, size = 0xdead;
    // Reads the block straight through its address, so it is only valid after a successful load.
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(addr), size); }
};

class EfiFiles : public EfiTest {
  protected:
    // The area is the only range in the memory map, so every page block must come from it and
    // limits can be given relative to its start.
    uint64_t ram = low_ram(64 << 20);
    const std::string a = pattern(5000, 1), b = pattern(3000, 2);

    void SetUp() override {
        // The chunk size is a global of the stub and outlives a test. It is set here and again in
        // TearDown because one test raises it.
        efi_read_chunk_size = 0x100000;
        fw.map = {{EfiConventionalMemory, ram, (64 << 20) / 4096}};
        fw.files[u"a"] = {a};
        fw.files[u"b"] = {b};
    }
    void TearDown() override { efi_read_chunk_size = 0x100000; }

    // The default limit is the highest 64-bit address, which leaves placement unrestricted.
    Load load(const char* cmdline, uint64_t limit = ~0ull) {
        Load r;
        stub([&] {
            r.status = efi_load_cmdline_files(fw.loaded_image, cmdline, "initrd=", limit, &r.addr,
                                              &r.size);
        });
        return r;
    }
    // Nothing of a failed or empty load may stay behind.
    void expect_nothing_kept(const Load& r) {
        // Zero here also proves that the loader wrote the outputs, since Load starts them at
        // 0xdead.
        EXPECT_EQ(r.addr, 0u);
        EXPECT_EQ(r.size, 0u);
        EXPECT_EQ(fw.open_files(), 0);
        EXPECT_TRUE(fw.pool.empty()) << "pool buffers not given back";
        EXPECT_TRUE(fw.allocated.empty()) << "pages not given back";
    }
};

TEST_P(EfiFiles, FilesLieBackToBackInCommandLineOrder) {
    struct Case {
        const char* cmdline;
        std::string content;
    };
    for (const Case& c : {Case{"initrd=a", a},
                          {"initrd=a initrd=b", a + b},
                          {"initrd=b quiet initrd=a", b + a},
                          {"initrd=a\ninitrd=b", a + b}}) {
        // A successful load keeps its pages, so the previous case's run would still be listed and
        // break the comparison below.
        fw.allocated.clear();
        Load r = load(c.cmdline);
        SCOPED_TRACE(c.cmdline);
        ASSERT_EQ(r.status, EFI_SUCCESS);
        EXPECT_EQ(r.addr % 4096, 0u);
        EXPECT_EQ(r.size, c.content.size());
        EXPECT_TRUE(r.bytes() == c.content);
        // One allocation holds all files together, rounded up to whole pages: a + b is 8000 bytes,
        // and (8000 + 4095) / 4096 gives 2 pages.
        EXPECT_EQ(fw.allocated, (std::vector<PageRun>{{r.addr, (r.size + 4095) / 4096}}));
        EXPECT_EQ(fw.open_files(), 0);
        EXPECT_TRUE(fw.pool.empty());
        EXPECT_EQ(fw.console(), "");
    }
}

TEST_P(EfiFiles, ReadsAreSplitByTheChunkLimit) {
    const std::string big = pattern(3 << 20, 3);
    fw.files[u"big"] = {big};
    Load chunked = load("initrd=big initrd=a initrd=b");
    ASSERT_EQ(chunked.status, EFI_SUCCESS);
    // The limit applies to each file by itself: 3 MiB takes three 1 MiB reads, and the small files
    // that follow are read separately rather than merged into one request.
    EXPECT_EQ(fw.read_requests, (std::vector<uint64_t>{1 << 20, 1 << 20, 1 << 20, 5000, 3000}));
    EXPECT_TRUE(chunked.bytes() == big + a + b);

    fw.read_requests.clear();
    efi_read_chunk_size = ~0ull;  // "efi=nochunk"
    Load whole = load("initrd=big initrd=a initrd=b");
    ASSERT_EQ(whole.status, EFI_SUCCESS);
    EXPECT_EQ(fw.read_requests, (std::vector<uint64_t>{3 << 20, 5000, 3000}));
    EXPECT_TRUE(whole.bytes() == big + a + b);
}

TEST_P(EfiFiles, ShortReadsAreAskedForTheRest) {
    fw.max_read = 1500;
    Load r = load("initrd=a initrd=b");
    ASSERT_EQ(r.status, EFI_SUCCESS);
    // Each request asks for all that is left of the file. With 1500 bytes delivered at a time,
    // 5000 shrinks to 3500, 2000 and 500, then the second file starts at 3000.
    EXPECT_EQ(fw.read_requests, (std::vector<uint64_t>{5000, 3500, 2000, 500, 3000, 1500}));
    EXPECT_TRUE(r.bytes() == a + b);
}

TEST_P(EfiFiles, NamesAreOpenedRelativeToTheRootWithBackslashes) {
    fw.files[u"boot\\a.img"] = {a};
    // Leading slashes of either kind are dropped and the inner one becomes a backslash. The last
    // line matches too, because the option text is found even inside a longer word.
    for (const char* cmdline : {"initrd=/boot/a.img", "initrd=\\boot\\a.img",
                                "ro initrd=//\\boot/a.img", "noinitrd=boot/a.img"}) {
        fw.opened.clear();
        fw.allocated.clear();
        Load r = load(cmdline);
        EXPECT_EQ(r.status, EFI_SUCCESS) << cmdline;
        EXPECT_EQ(fw.opened, (std::vector<std::u16string>{u"boot\\a.img"})) << cmdline;
    }
}

TEST_P(EfiFiles, TheVolumeIsOpenedOnceBeforeTheFirstFile) {
    Load r = load("initrd=a initrd=b initrd=a");
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(fw.count("HandleProtocol"), 1);
    EXPECT_EQ(fw.count("OpenVolume"), 1);
    // Position of a service's first call in the log; a service that was never called yields the
    // end position.
    const auto first = [&](const char* service) {
        return std::find(fw.calls.begin(), fw.calls.end(), service) - fw.calls.begin();
    };
    EXPECT_LT(first("OpenVolume"), first("Open"));
}

TEST_P(EfiFiles, NoFileOptionLoadsNothing) {
    // The last entry lacks the equals sign, so it is not the option that is searched for.
    for (const char* cmdline : {"", "quiet root=/dev/sda1", "initrd"}) {
        Load r = load(cmdline);
        EXPECT_EQ(r.status, EFI_SUCCESS) << cmdline;
        expect_nothing_kept(r);
    }
    Load absent = load(nullptr);
    EXPECT_EQ(absent.status, EFI_SUCCESS);
    expect_nothing_kept(absent);
    // Covers all four loads above: with no file named, the loader returns before it makes any
    // firmware call.
    EXPECT_TRUE(fw.calls.empty());

    // Starts as success, so the check below needs the loader to reject the null size pointer even
    // though a file is named.
    efi_status no_outputs = 0;
    stub([&] {
        uint64_t addr = 0;
        no_outputs =
            efi_load_cmdline_files(fw.loaded_image, "initrd=a", "initrd=", ~0ull, &addr, nullptr);
    });
    EXPECT_EQ(no_outputs, EFI_INVALID_PARAMETER);
}

TEST_P(EfiFiles, EmptyFilesLoadNothingAndStayClosed) {
    fw.files[u"e1"] = {""};
    fw.files[u"e2"] = {""};
    Load r = load("initrd=e1 initrd=e2");
    EXPECT_EQ(r.status, EFI_SUCCESS);
    expect_nothing_kept(r);
    // Both files are opened to learn their size and must be closed again, though there is nothing
    // to read or allocate.
    EXPECT_EQ(fw.count("Close"), 2);
    EXPECT_EQ(fw.count("AllocatePages"), 0);
}

TEST_P(EfiFiles, MissingFileIsNamedAndEarlierFilesAreClosed) {
    Load r = load("initrd=a initrd=missing initrd=b");
    EXPECT_EQ(r.status, EFI_NOT_FOUND);
    expect_nothing_kept(r);
    // The third name is absent because the first failed open ends the pass.
    EXPECT_EQ(fw.opened, (std::vector<std::u16string>{u"a", u"missing"}));
    EXPECT_EQ(fw.console(), "Failed to open file: missing\r\n");
}

TEST_P(EfiFiles, FilesTooLargeForTheLimitAreNotLoaded) {
    // The two files need two pages, but only slightly more than one lies between the start of free
    // memory and this limit. The allocation fails before any file is read.
    Load r = load("initrd=a initrd=b", ram + 0x1000);
    EXPECT_EQ(r.status, EFI_NOT_FOUND);
    expect_nothing_kept(r);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to alloc highmem for files\r\n");
    EXPECT_EQ(fw.count("Read"), 0);
}

TEST_P(EfiFiles, BlockEndsAtOrBelowTheLimit) {
    const uint64_t limit = ram + 0x7fff;
    Load r = load("initrd=a initrd=b", limit);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_LE(r.addr + r.size, limit);
    // The limit counts as the last usable byte: two pages from 0x6000 reach exactly 0x7fff. One
    // page higher would pass it.
    EXPECT_EQ(r.addr, ram + 0x6000) << "the highest page-aligned place";
}

TEST_P(EfiFiles, FailedReadGivesTheBlockBackAndClosesTheRest) {
    fw.files[u"c"] = {pattern(100, 4)};
    fw.read_fails_for = u"b";
    Load r = load("initrd=a initrd=b initrd=c");
    EXPECT_EQ(r.status, EFI_DEVICE_ERROR);
    expect_nothing_kept(r);
    ASSERT_EQ(fw.freed.size(), 1u);
    EXPECT_EQ(fw.freed[0].pages, 2u) << "the pages of the whole block (8100 bytes)";
    // The third file was never read, yet its handle is open by then and must be closed as well.
    EXPECT_EQ(fw.count("Close"), 3);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to read file\r\n");
}

TEST_P(EfiFiles, FileEndingBeforeItsSizeIsAFailedRead) {
    // A read that succeeds with zero bytes makes no progress, so the loader must report an error
    // instead of asking again forever.
    fw.max_read = 0;
    Load r = load("initrd=a");
    EXPECT_EQ(r.status, EFI_END_OF_FILE);
    expect_nothing_kept(r);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to read file\r\n");
}

TEST_P(EfiFiles, InformationThatOutgrowsItsBufferIsAskedAgain) {
    fw.info_grows = 2;
    Load r = load("initrd=a");
    ASSERT_EQ(r.status, EFI_SUCCESS);
    // One call asks for the size, two find the buffer too small again, and the fourth succeeds.
    // The empty pool shows that the outgrown buffers were freed too.
    EXPECT_EQ(fw.count("GetInfo"), 4);
    EXPECT_TRUE(fw.pool.empty());
}

TEST_P(EfiFiles, EveryFailureHasItsMessageAndCleansUp) {
    struct Case {
        const char* what;
        std::function<void(FakeFirmware&)> arrange;
        efi_status status;
        const char* message;
    };
    // The two pool refusals pick their victim by size: 32 bytes is the list for two files, and the
    // information buffer is the structure plus 4 bytes, room for a one-letter UTF-16 name and its
    // terminator. Every other allocation still succeeds, so the failure hits just that step.
    const Case cases[] = {
        {"no room for the file list",
         [](FakeFirmware& f) { f.refuse_pool = [](uint64_t size) { return size == 32; }; },
         EFI_ERROR_BIT | 9, "EFI stub: ERROR: Failed to alloc mem for file handle list\r\n"},
        {"no file system on the image's device",
         [](FakeFirmware& f) { f.handle_protocol_status = EFI_NOT_FOUND; }, EFI_NOT_FOUND,
         "Failed to handle fs_proto\r\n"},
        {"volume does not open", [](FakeFirmware& f) { f.open_volume_status = EFI_DEVICE_ERROR; },
         EFI_DEVICE_ERROR, "Failed to open volume\r\n"},
        {"size query answers otherwise",
         [](FakeFirmware& f) { f.first_info_answer = EFI_NOT_FOUND; }, EFI_NOT_FOUND,
         "Failed to get file info size\r\n"},
        {"size query answers success without a size",
         [](FakeFirmware& f) { f.first_info_answer = EFI_SUCCESS; }, EFI_DEVICE_ERROR,
         "Failed to get file info size\r\n"},
        {"no room for the information",
         [](FakeFirmware& f) {
             f.refuse_pool = [](uint64_t size) { return size == sizeof(efi_file_info) + 4; };
         },
         EFI_ERROR_BIT | 9, "Failed to alloc mem for file info\r\n"},
        {"information query fails", [](FakeFirmware& f) { f.info_status = EFI_DEVICE_ERROR; },
         EFI_DEVICE_ERROR, "Failed to get initrd info\r\n"},
    };
    for (const Case& c : cases) {
        FakeFirmware& f = fw;
        // All cases share one firmware, so each fault must be undone before the next is arranged;
        // otherwise an earlier failure would hide the one under test.
        f.refuse_pool = nullptr;
        f.handle_protocol_status = f.open_volume_status = f.info_status = EFI_SUCCESS;
        f.first_info_answer = EFI_BUFFER_TOO_SMALL;
        // console() returns everything printed so far, so old messages have to go before the exact
        // comparison.
        f.output_calls.clear();
        c.arrange(f);
        Load r = load("initrd=a initrd=b");
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(fw.console(), c.message);
        expect_nothing_kept(r);
    }
}

EFI_BOTH_WIDTHS(EfiFiles);

}  // namespace
}  // namespace boot::testing
