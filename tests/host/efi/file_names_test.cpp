// The scanner of "initrd=" names.
#include "boot/efi/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boot {
namespace {

// The names the opening pass reads, as the loader walks them.
std::vector<std::u16string> names(const char* cmdline) {
    std::vector<std::u16string> out;
    const char* from = cmdline;
    for (uint64_t n = efi_count_file_options(cmdline, "initrd="); n; --n) {
        uint16_t name[EFI_FILE_NAME_UNITS];
        from = efi_scan_file_name(efi_find_file_option(from, "initrd="), name);
        out.emplace_back(reinterpret_cast<const char16_t*>(name));
    }
    return out;
}

using Names = std::vector<std::u16string>;

TEST(EfiFileNames, OptionsAndTheirNames) {
    struct Case {
        const char* cmdline;
        Names expected;
    };
    const Case cases[] = {
        {"quiet", {}},
        {"initrd=a", {u"a"}},
        {"initrd=a initrd=b", {u"a", u"b"}},
        {"initrd=a\ninitrd=b", {u"a", u"b"}},
        {"initrd=/boot/a.img", {u"boot\\a.img"}},
        {"initrd=\\/\\boot\\a.img ro", {u"boot\\a.img"}},
        {"noinitrd=x", {u"x"}},
        {"initrd= initrd=b", {u"", u"b"}},
        {"root=/dev/sda initrd=", {u""}},
        {"initrd=a\tb", {u"a\tb"}},
        {"initrd=\xc3\xa9t\xc3\xa9", {u"\u00e9t\u00e9"}},
        {"initrd=\xf0\x9f\x98\x80", {u"\U0001F600"}},
        {"initrd=\xff\xc3(", {u"\ufffd\ufffd("}},
        {"initrd=\xe0\x80\xaf", {u"\ufffd\ufffd\ufffd"}},  // an overlong '/' stays no slash
    };
    for (const Case& c : cases) EXPECT_EQ(names(c.cmdline), c.expected) << c.cmdline;
}

TEST(EfiFileNames, LongNameIsCutAndTheSearchGoesOnFromTheCut) {
    std::string cmdline = "initrd=" + std::string(300, 'x') + " initrd=b";
    Names got = names(cmdline.c_str());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::u16string(255, u'x'));
    EXPECT_EQ(got[1], u"b");
}

TEST(EfiFileNames, CountingAgreesWithOpeningWhenALongNameHidesAnOption) {
    // The tail behind the cut holds an option text; both passes must see it alike, or the
    // last real name would be lost to it.
    std::string cmdline = "initrd=" + std::string(260, 'x') + "initrd=hidden initrd=last";
    Names got = names(cmdline.c_str());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], u"hidden");
    EXPECT_EQ(got[2], u"last");
}

TEST(EfiFileNames, AnEmptyOptionTextFindsNothing) {
    EXPECT_EQ(efi_count_file_options("a b c", ""), 0u);
    EXPECT_EQ(efi_find_file_option("a b c", ""), nullptr);
}

}  // namespace
}  // namespace boot
