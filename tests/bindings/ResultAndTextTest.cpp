// The result record's exports and the text rules at the boundary: null text,
// surrogate pairs, unpaired surrogates replaced.
#include <gtest/gtest.h>

#include "Harness.h"
#include "bindings/Utf16.h"

using namespace kto::test;

namespace {

struct ApiResultExports {
    void* (*create)() = exportFn<void*()>("CSharp_new_ApiResult");
    void (*destroy)(void*) = exportFn<void(void*)>("CSharp_delete_ApiResult");
    void (*setCode)(void*, int) = exportFn<void(void*, int)>("CSharp_ApiResult_resultCode_set");
    int (*code)(void*) = exportFn<int(void*)>("CSharp_ApiResult_resultCode_get");
    void (*setMsg)(void*, const char16_t*) = exportFn<void(void*, const char16_t*)>("CSharp_ApiResult_resultMsg_set");
    void* (*msg)(void*) = exportFn<void*(void*)>("CSharp_ApiResult_resultMsg_get");
};

class BoundaryApiResult : public ::testing::Test {
protected:
    void SetUp() override {
        registerCallbacks();
        clearPending();
        r = x.create();
        ASSERT_NE(r, nullptr);
    }
    void TearDown() override { x.destroy(r); }
    std::u16string message() { return takeManaged(x.msg(r)); }
    ApiResultExports x;
    void* r = nullptr;
};

TEST_F(BoundaryApiResult, NewRecordIsSuccessWithEmptyMessage) {
    EXPECT_EQ(x.code(r), 0);
    EXPECT_EQ(message(), u"");
    x.setCode(r, -1002);
    EXPECT_EQ(x.code(r), -1002);
    expectNothingPending();
}

TEST_F(BoundaryApiResult, NullRecordIsIgnoredBySettersAndReportedByGetters) {
    x.setCode(nullptr, 5);
    x.setMsg(nullptr, u"x");
    expectNothingPending();
    EXPECT_EQ(x.code(nullptr), 0);
    expectPending("argument-null", "ApiResult handle is null", std::nullopt);
    EXPECT_EQ(x.msg(nullptr), nullptr);
    expectPending("argument-null", "ApiResult handle is null", std::nullopt);
}

// Every text argument goes through the same conversion; the message setter
// and getter show it end to end, including what the callback receives.
TEST_F(BoundaryApiResult, TextArgumentsConvert) {
    struct Case {
        const char* what;
        std::u16string in;
        std::u16string want;  // an unpaired surrogate becomes U+FFFD; the call goes on
    };
    const Case cases[] = {
        {"ascii", u"Operation failed", u"Operation failed"},
        {"empty", u"", u""},
        {"latin and symbols", u"Gr\u00fc\u00dfe \u2713 \uFFFD", u"Gr\u00fc\u00dfe \u2713 \uFFFD"},
        {"surrogate pair", u"ctl \U0001F600 \U0010FFFF", u"ctl \U0001F600 \U0010FFFF"},
        {"lone high at end", std::u16string(u"ab") + char16_t(0xD800), u"ab\uFFFD"},
        {"lone low first", std::u16string(1, char16_t(0xDC00)) + u"x", u"\uFFFDx"},
        {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, u"\uFFFD\uFFFD"},
        {"high before letter", std::u16string{u'a', char16_t(0xD83D), u'A'}, u"a\uFFFDA"},
        {"two highs then a pair", std::u16string{char16_t(0xD800), char16_t(0xD83D), char16_t(0xDE00)},
         u"\uFFFD\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        x.setMsg(r, u"before");
        x.setMsg(r, c.in.c_str());
        expectNothingPending();
        EXPECT_EQ(message(), c.want);
    }
}

TEST_F(BoundaryApiResult, NullTextRaisesAndKeepsMessage) {
    x.setMsg(r, u"kept");
    x.setMsg(r, nullptr);
    expectPending("argument-null", "null wstring", std::nullopt);
    EXPECT_EQ(message(), u"kept");
}

TEST(BoundaryDefs, CreateAndRelease) {
    void* d = exportFn<void*()>("CSharp_new_CktoDefs")();
    ASSERT_NE(d, nullptr);
    exportFn<void(void*)>("CSharp_delete_CktoDefs")(d);
}

// Wide text that holds no Unicode scalar cannot be sent as UTF-16; it goes
// out as the replacement character instead of as malformed units.
TEST(BoundaryUtf16, NonScalarsBecomeReplacementCharacter) {
    const std::wstring in{L'a', wchar_t(0xD800), wchar_t(0x110000), wchar_t(0x1F600), wchar_t(0xDFFF)};
    EXPECT_EQ(kto::bind::wideToUtf16(in), (std::u16string{u'a', 0xFFFD, 0xFFFD, 0xD83D, 0xDE00, 0xFFFD}));
    std::wstring back;
    back = kto::bind::utf16ToWide(u"\U0001F600");
    EXPECT_EQ(back, std::wstring(1, wchar_t(0x1F600)));
}

}  // namespace
