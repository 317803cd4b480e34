// Names, links and file names with the characters that reorder text: each
// is shown as its code point, everything else as it came.
#include <gtest/gtest.h>

#include <QString>

#include "app/common/kxbiditext.h"
#include "app/common/kxsendername.h"
#include "core/bridge/globalconfig.h"
#include "core/model/basenode.h"

namespace {

// Checks how text from others is made fit to show: reordering characters become visible code
// points, and a sender's name is shown plainly or with a mark naming the account. Tables pair each
// input with its expected result, and each row is run through the related functions so that they
// must agree with one another. The later tests build on the first: a contact's name, a stranger's
// name and the account inside the mark must all come out with reordering characters made visible.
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
        // The test for a control must agree with the replacement: true exactly when the shown text
        // differs from the input.
        EXPECT_EQ(kxHasBidiControl(c.text), c.text != c.shown);
        EXPECT_EQ(kxVisibleBidi(QString::fromStdString(c.text)), QString::fromStdString(c.shown));
        EXPECT_EQ(kxVisibleBidi(kxVisibleBidi(c.text)), c.shown) << "shown twice reads the same";
    }
}

TEST(KXSenderName, OnlyARosterContactGivesItsNameAndAStrangersNameIsMarked) {
    auto roster = BaseNode::initLeaf();
    roster->setShowname(std::string("Li\u202ELei"));
    // Even the subscription "none" makes this a roster contact. The card below has a name but no
    // subscription, and the third node a subscription but no name; neither gives a name.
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
    // A name that merely repeats the address counts as no name, so it reads the same as an empty
    // one.
    EXPECT_EQ(kxStrangerName("", "mallory@host"), kxStrangerName("mallory@host", "mallory@host"));
    EXPECT_EQ(kxStrangerName("a\u202Eb", "m@host").find("\u202E"), std::string::npos);
}

// Padding, line breaks and length no longer push the mark away: the written
// name is one line of folded white space, and a view takes the name apart
// again to shorten only the written part.
TEST(KXSenderName, AWrittenNameIsOneLineWithItsWhiteSpaceFoldedAndTheMarkComesApartWhole) {
    const auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const std::string ceo = "王总 (CEO)";
    // The expected account comes from the same function that shortens addresses elsewhere, so the
    // rows do not fix its rule themselves.
    const std::string mallory = "mallory@host", account = GlobalConfig::jidToUser(mallory);
    const struct {
        const char* what;
        std::string written;
        // A line break ends the name, and "…" is added only if something other than white space
        // follows: "a\r\nb" gives "a…", while a name followed by breaks and blanks stays bare.
        // Breaks before the name are skipped.
        std::string line;
    } cases[] = {
        {"ideographic spaces after it", ceo + repeat("\u3000", 80), ceo},
        {"line breaks, then more", ceo + repeat("\n", 40) + "(really mallory)", ceo + "…"},
        {"a line separator, then more", ceo + "\u2028x", ceo + "…"},
        {"a paragraph separator and a next line", ceo + "\u2029x", ceo + "…"},
        {"CR LF, a vertical tab, a form feed, NEL", "a\r\nb\vc\fd\u0085e", "a…"},
        {"only breaks and blanks after it", ceo + "\r\n\u2028 \u3000\t", ceo},
        {"blank lines before it", "\n\r\n\u2028 " + ceo, ceo},
        {"each kind of blank folded to one space", "a\tb\u00A0c\u1680d\u2000e\u200Af\u202Fg\u205Fh\u3000i  \u3000 j",
         "a b c d e f g h i j"},
        {"blanks at both ends", " \u3000 a b \u00A0 ", "a b"},
        {"5,000 characters: 256 bytes of whole characters", repeat("长", 5000), repeat("长", 85) + "…"},
        {"a zero-width space is no white space", "a\u200Bb", "a\u200Bb"},
        {"an ill-formed byte kept", "a\xFF b", "a\xFF b"},
        {"nothing", "", ""},
        {"blanks only", repeat("\u3000", 100), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit counts bytes and never splits a character: "长" takes 3 bytes, so 85 of them
        // make 255 and an 86th would reach 258. The "…" comes on top of the limit.
        EXPECT_EQ(kxOneLineName(c.written, 256), c.line);
        const std::string shown = kxStrangerName(c.written, mallory);
        const KXShownName parts = kxShownName(shown, mallory);
        if (c.line.empty()) {
            EXPECT_EQ(shown, account) << "no name: the account alone";
            EXPECT_FALSE(parts.marked());
            continue;
        }
        // No limit is passed here, yet the written part must come out cut and folded just as with
        // 256 above.
        EXPECT_EQ(shown, c.line + " " + kxStrangerMark(account));
        EXPECT_TRUE(parts.marked());
        // Taking the shown name apart gives back exactly the two pieces it was built from.
        EXPECT_EQ(parts.written, c.line);
        EXPECT_EQ(parts.account, account);
        EXPECT_EQ(kxMarkFirst(parts), kxStrangerMark(account) + " " + c.line);
    }

    // Names without the sender's own mark stay whole.
    const KXShownName contact = kxShownName("Li Lei", "lilei@host");
    EXPECT_FALSE(contact.marked());
    EXPECT_EQ(contact.written, "Li Lei");
    EXPECT_EQ(kxMarkFirst(contact), "Li Lei");
    // A mark is recognised only for the address passed in, so text that carries someone else's
    // mark is treated as part of the written name.
    EXPECT_FALSE(kxShownName(kxStrangerName("Amy", "amy@host"), mallory).marked()) << "another account's mark";
    EXPECT_FALSE(kxShownName(kxStrangerMark(account), mallory).marked()) << "a mark without a name";
    // The account itself holds a reordering character. The mark carries its visible form, so the
    // name must come apart by that form and return it.
    const std::string reversed = "m\u202E@host";
    EXPECT_EQ(kxShownName(kxStrangerName("a\u202Eb", reversed), reversed).account,
              kxVisibleBidi(GlobalConfig::jidToUser(reversed)));
}

}  // namespace
