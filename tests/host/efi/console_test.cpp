// Text output through the console's OutputString, one character per call.
#include "boot/efi/console.h"

#include "tests/host/efi/efi_test.h"

namespace boot::testing {
namespace {

using EfiPrint = EfiTest;
using Texts = std::vector<std::u16string>;

// The carriage return is added without a look at the character before it, so "\r\n" goes out with
// two.
TEST_P(EfiPrint, EveryLineFeedBringsItsOwnCarriageReturn) {
    struct Case {
        const char* text;
        Texts calls;
    };
    for (const Case& c : {Case{"", {}},
                          {"a\n", {u"a", u"\r", u"\n"}},
                          {"\r\n", {u"\r", u"\r", u"\n"}},
                          {"ok", {u"o", u"k"}}}) {
        // The rows share one fake firmware, so the calls of the row before must go.
        fw.output_calls.clear();
        stub([&] { efi_print(c.text); });
        EXPECT_EQ(fw.output_calls, c.calls) << '"' << c.text << '"';
    }
}

// Four letters and the line feed's pair make six calls: the error of one call does not stop the
// next.
TEST_P(EfiPrint, FailingConsoleLosesTheTextButPrintingGoesOn) {
    fw.output_status = EFI_DEVICE_ERROR;
    stub([&] { efi_print("lost\n"); });
    EXPECT_EQ(fw.output_calls.size(), 6u);
}

// Unlike efi_print, the string is handed over whole.
TEST_P(EfiPrint, Utf16TextGoesOutInOneCall) {
    static const uint16_t text[] = {'i', 'n', 'i', 't', 0x00e9, 0};
    stub([&] { efi_print_utf16(text); });
    EXPECT_EQ(fw.output_calls, (Texts{u"init\u00e9"}));
    EXPECT_EQ(fw.calls, (std::vector<std::string>{"OutputString"}));
}

EFI_BOTH_WIDTHS(EfiPrint);

}  // namespace
}  // namespace boot::testing
