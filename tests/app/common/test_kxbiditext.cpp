// Names, links and file names with the characters that reorder text: each
// is shown as its code point, everything else as it came.
#include <gtest/gtest.h>

#include <QString>

#include "app/common/kxbiditext.h"
#include "app/common/kxsendername.h"
#include "core/model/basenode.h"

namespace {

TEST(KXBidiText, EveryReorderingCharacterIsShownAndNothingElseChanges) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"an override hides an extension", "invoice\u202Etxt.exe", "invoice[U+202E]txt.exe"},
        {"a link read backwards", "http://x.example/\u202Egpj.exe", "http://x.example/[U+202E]gpj.exe"},
        {"embeddings and their end", "\u202Aa\u202Bb\u202Cc\u202Dd", "[U+202A]a[U+202B]b[U+202C]c[U+202D]d"},
        {"isolates", "\u2066a\u2067b\u2068c\u2069", "[U+2066]a[U+2067]b[U+2068]c[U+2069]"},
        {"marks", "a\u200Eb\u200Fc\u061Cd", "a[U+200E]b[U+200F]c[U+061C]d"},
        {"neighbours stay", "a\u2029\u2065\u206A\u200D\u202F\u061B", "a\u2029\u2065\u206A\u200D\u202F\u061B"},
        {"Chinese, Arabic and Hebrew letters stay", "IT 服务台 مرحبا שלום", "IT 服务台 مرحبا שלום"},
        {"a cut sequence stays", "a\xE2\x80", "a\xE2\x80"},
        {"an invalid sequence stays", "a\xE2\x28\xAE", "a\xE2\x28\xAE"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kxVisibleBidi(c.text), c.shown);
        EXPECT_EQ(kxHasBidiControl(c.text), c.text != c.shown);
        EXPECT_EQ(kxVisibleBidi(QString::fromStdString(c.text)), QString::fromStdString(c.shown));
        EXPECT_EQ(kxVisibleBidi(kxVisibleBidi(c.text)), c.shown) << "shown twice reads the same";
    }
}

TEST(KXSenderName, OnlyARosterContactGivesItsNameAndAStrangersNameIsMarked) {
    auto roster = BaseNode::initLeaf();
    roster->setShowname(std::string("Li\u202ELei"));
    roster->setSubscription(std::string("none"));
    auto card = BaseNode::initLeaf();
    card->setShowname(std::string("IT desk"));
    auto unnamed = BaseNode::initLeaf();
    unnamed->setSubscription(std::string("both"));
    EXPECT_EQ(kxContactName(roster), "Li[U+202E]Lei");
    EXPECT_EQ(kxContactName(card), std::nullopt);
    EXPECT_EQ(kxContactName(unnamed), std::nullopt);
    EXPECT_EQ(kxContactName(nullptr), std::nullopt);

    const std::string marked = kxStrangerName("IT desk", "mallory@host");
    EXPECT_NE(marked, "IT desk");
    EXPECT_NE(marked.find("IT desk"), std::string::npos);
    EXPECT_NE(marked.find("mallory"), std::string::npos);
    EXPECT_EQ(kxStrangerName("", "mallory@host"), kxStrangerName("mallory@host", "mallory@host"));
    EXPECT_EQ(kxStrangerName("a\u202Eb", "m@host").find("\u202E"), std::string::npos);
}

}  // namespace
