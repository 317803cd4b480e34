/*
 * Tests how a card is turned back into a vCard element. A card is read from XML or filled through
 * setters, written with toTag() and mostly compared as text, so element order, escaping and
 * omitted parts all count. Several tests parse the written text again to show what survives a
 * round trip. The output order is the writer's own and does not follow the input.
 */
#include "xmpp/im/vcard.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace xmpp;

namespace {

// The element returned by toTag() belongs to the caller, and wrapping it at once keeps the tests
// from leaking it.
std::unique_ptr<Tag> write(const VCard& card) { return std::unique_ptr<Tag>(card.toTag()); }

std::vector<std::string> childNames(const Tag* tag) {
    std::vector<std::string> names;
    for (const Tag* child : tag->childList()) names.push_back(child->elementName());
    return names;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(VCardWriter, EmptyCardGivesBareElement) {
    auto tag = write(VCard());
    // The namespace and version are written even for an empty card, but the default product id is
    // not.
    EXPECT_EQ(tag->toXml(), "<vCard xmlns='vcard-temp' version='3.0'/>");
}

TEST(VCardWriter, ReadCardIsWrittenBackWholeInFixedOrder) {
    // Children in an order unlike the writer's; all of it is written back
    // (the service's ORGPATH, uid and pic_ver too) but the product id.
    TagParse parse(
        "<vCard xmlns='vcard-temp' uid='9' pic_ver='3'>"
        "<CLASS><PUBLIC/></CLASS>"
        "<ORG><ORGNAME>Org</ORGNAME><ORGPATH>/p</ORGPATH><ORGUNIT>U1</ORGUNIT><ORGUNIT/></ORG>"
        "<GEO><LON>2</LON><LAT>1</LAT></GEO>"
        "<TEL><PREF/><CELL/><NUMBER>555</NUMBER><HOME/></TEL>"
        "<ADR><CTRY>CN</CTRY><INTL/><POBOX>1</POBOX><PREF/><POSTAL/></ADR>"
        "<EMAIL><PREF/><USERID>a@b</USERID><HOME/><INTERNET/></EMAIL>"
        "<LABEL><LINE>l</LINE><WORK/><LINE/></LABEL>"
        "<LOGO><EXTVAL>http://logo</EXTVAL></LOGO>"
        "<PHOTO><TYPE>image/png</TYPE><BINVAL>AAEC</BINVAL></PHOTO>"
        "<N><GIVEN>G</GIVEN><FAMILY>F</FAMILY></N>"
        "<UID>u</UID><PRODID>p</PRODID><NICKNAME>nick</NICKNAME><FN>Full</FN>"
        "</vCard>");
    ASSERT_NE(parse.tag(), nullptr);
    VCard card(parse.tag());
    auto tag = write(card);

    // The order inside an entry is fixed too and differs by kind: EMAIL puts its flags before
    // USERID, while TEL puts NUMBER before its flags. Empty ORGUNIT and LINE entries are written
    // as well, so the lists keep their length.
    EXPECT_EQ(tag->toXml(),
              "<vCard xmlns='vcard-temp' version='3.0' uid='9' pic_ver='3'>"
              "<FN>Full</FN><NICKNAME>nick</NICKNAME><UID>u</UID>"
              "<N><FAMILY>F</FAMILY><GIVEN>G</GIVEN></N>"
              "<PHOTO><TYPE>image/png</TYPE><BINVAL>AAEC</BINVAL></PHOTO>"
              "<LOGO><EXTVAL>http://logo</EXTVAL></LOGO>"
              "<EMAIL><INTERNET/><HOME/><PREF/><USERID>a@b</USERID></EMAIL>"
              "<ADR><POSTAL/><PREF/><INTL/><POBOX>1</POBOX><CTRY>CN</CTRY></ADR>"
              "<LABEL><WORK/><LINE>l</LINE><LINE/></LABEL>"
              "<TEL><NUMBER>555</NUMBER><HOME/><CELL/><PREF/></TEL>"
              "<GEO><LAT>1</LAT><LON>2</LON></GEO>"
              "<ORG><ORGNAME>Org</ORGNAME><ORGUNIT>U1</ORGUNIT><ORGUNIT/><ORGPATH>/p</ORGPATH></ORG>"
              "<CLASS><PUBLIC/></CLASS>"
              "</vCard>");

    // What is written reads back to the same written form.
    TagParse again(tag->toXml());
    ASSERT_NE(again.tag(), nullptr);
    EXPECT_EQ(write(VCard(again.tag()))->toXml(), tag->toXml());
}

TEST(VCardWriter, AllPlainTextsInOrderAndEscaped) {
    // The input runs in reverse, and the number in a text is the element's place in the output,
    // from 0 for FN to 13 for UID. DESC, at place 8, carries markup characters instead: they are
    // decoded on reading and must be escaped again, or the written XML would not be well formed.
    TagParse parse(
        "<vCard><UID>13</UID><SORT-STRING>12</SORT-STRING><REV>11</REV><TZ>10</TZ>"
        "<MAILER>9</MAILER><DESC>a &lt;b&gt; &amp; c</DESC><NOTE>7</NOTE><ROLE>6</ROLE>"
        "<TITLE>5</TITLE><JABBERID>4</JABBERID><BDAY>3</BDAY><URL>2</URL>"
        "<NICKNAME>1</NICKNAME><FN>0</FN></vCard>");
    auto tag = write(VCard(parse.tag()));
    EXPECT_EQ(childNames(tag.get()), (Names{"FN", "NICKNAME", "URL", "BDAY", "JABBERID", "TITLE", "ROLE", "NOTE",
                                            "DESC", "MAILER", "TZ", "REV", "SORT-STRING", "UID"}));
    EXPECT_NE(tag->toXml().find("<DESC>a &lt;b&gt; &amp; c</DESC>"), std::string::npos);
}

TEST(VCardWriter, EdgeCasesOfOptionalParts) {
    struct Case {
        const char* label;
        void (*fill)(VCard&);
        const char* expected;  // children of the vCard element
    };
    // An empty element and no element are different results. A name set with empty parts writes an
    // empty N, and classification 3, which matches no named level, an empty CLASS. Units without a
    // name or a latitude alone are refused by the setter and write nothing.
    const Case cases[] = {
        {"name set with empty parts", [](VCard& c) { c.setNameParts("", "", "", "", ""); }, "<N/>"},
        {"photo binary with external",
         [](VCard& c) {
             c.setPhotoExternal("http://x");
             // The card now holds both forms of the picture, but only the external address is
             // written; TYPE and BINVAL are left out.
             c.setPhotoBinary("t", "d");
         },
         "<PHOTO><EXTVAL>http://x</EXTVAL></PHOTO>"},
        {"logo binary", [](VCard& c) { c.setLogoBinary("image/gif", std::string("\0\xff", 2)); },
         "<LOGO><TYPE>image/gif</TYPE><BINVAL>AP8=</BINVAL></LOGO>"},
        {"dom and intl", [](VCard& c) { c.appendAddress("", "", "S", "", "", "", "", VCardDom | VCardIntl); },
         "<ADR><DOM/><STREET>S</STREET></ADR>"},
        {"telephone flags in order",
         [](VCard& c) {
             // The thirteen bits are listed in the reverse of the output order, and since an OR
             // has no order, the writer's own sequence decides. E-mail has a different one: WORK
             // comes before HOME there and after it here.
             c.appendTelephone("1", VCardPref | VCardPcs | VCardIsdn | VCardModem | VCardBbs | VCardVideo | VCardCell |
                                        VCardMsg | VCardPager | VCardFax | VCardVoice | VCardWork | VCardHome);
         },
         "<TEL><NUMBER>1</NUMBER><HOME/><WORK/><VOICE/><FAX/><PAGER/><MSG/><CELL/><VIDEO/>"
         "<BBS/><MODEM/><ISDN/><PCS/><PREF/></TEL>"},
        {"email flags in order",
         [](VCard& c) { c.appendEmail("e", VCardPref | VCardX400 | VCardHome | VCardWork | VCardInternet); },
         "<EMAIL><INTERNET/><WORK/><HOME/><X400/><PREF/><USERID>e</USERID></EMAIL>"},
        {"org units without name", [](VCard& c) { c.setOrgNameAndUnits("", {"u"}); }, ""},
        {"latitude only", [](VCard& c) { c.setGeoPosition("1", ""); }, ""},
        {"label with dom and intl",
         [](VCard& c) {
             c.appendLabel({"a", "b"}, VCardHome | VCardDom | VCardIntl);
         },
         "<LABEL><HOME/><DOM/><LINE>a</LINE><LINE>b</LINE></LABEL>"},
        {"classification private", [](VCard& c) { c.setClassification(VCardClassPrivate); },
         "<CLASS><PRIVATE/></CLASS>"},
        {"classification confidential", [](VCard& c) { c.setClassification(VCardClassConfidential); },
         "<CLASS><CONFIDENTIAL/></CLASS>"},
        {"classification 3", [](VCard& c) { c.setClassification(static_cast<VCardClassification>(3)); }, "<CLASS/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VCard card;
        c.fill(card);
        std::string expected = "<vCard xmlns='vcard-temp' version='3.0'";
        // The first character decides: an empty expected string means no children, so the element
        // closes itself; otherwise the children go between an opening and a closing tag.
        expected += *c.expected ? std::string(">") + c.expected + "</vCard>" : "/>";
        EXPECT_EQ(write(card)->toXml(), expected);
    }
}

// The service's own parts of a received card: the organisation paths place
// the owner in every colleague's directory, uid and pic_ver name the owner
// and its picture. A card stored without them damages the owner's entry.
TEST(VCardWriter, ServiceFieldsGoBackAsReceived) {
    // Units without ORGNAME are written back here although setOrgNameAndUnits refuses them,
    // because the reader accepts them. Path text passes through unchanged, with its dollar signs
    // and colons, and an empty attribute is treated like a missing one.
    const struct {
        const char* label;
        const char* received;
        const char* written;
    } cases[] = {
        {"paths with name and units",
         "<vCard uid='100001' pic_ver='7'><ORG><ORGNAME>Co</ORGNAME><ORGUNIT>U</ORGUNIT>"
         "<ORGPATH>Root$1::Sales$3::East</ORGPATH><ORGPATH>Root::Lab</ORGPATH></ORG></vCard>",
         "<vCard xmlns='vcard-temp' version='3.0' uid='100001' pic_ver='7'><ORG><ORGNAME>Co</ORGNAME>"
         "<ORGUNIT>U</ORGUNIT><ORGPATH>Root$1::Sales$3::East</ORGPATH><ORGPATH>Root::Lab</ORGPATH></ORG></vCard>"},
        {"paths without a name", "<vCard><ORG><ORGUNIT>U</ORGUNIT><ORGPATH>Root::Lab</ORGPATH></ORG></vCard>",
         "<vCard xmlns='vcard-temp' version='3.0'><ORG><ORGUNIT>U</ORGUNIT><ORGPATH>Root::Lab</ORGPATH></ORG></vCard>"},
        {"uid alone", "<vCard uid='5'/>", "<vCard xmlns='vcard-temp' version='3.0' uid='5'/>"},
        {"empty attributes stay out", "<vCard uid='' pic_ver=''/>", "<vCard xmlns='vcard-temp' version='3.0'/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TagParse parse(c.received);
        ASSERT_NE(parse.tag(), nullptr);
        const VCard card(parse.tag());
        const auto tag = write(card);
        EXPECT_EQ(tag->toXml(), c.written);
        // ...and reads back to the same card.
        TagParse again(tag->toXml());
        const VCard back(again.tag());
        EXPECT_EQ(back.uidAttribute(), card.uidAttribute());
        EXPECT_EQ(back.picVersion(), card.picVersion());
        EXPECT_EQ(back.org().name, card.org().name);
        EXPECT_EQ(back.org().units, card.org().units);
        EXPECT_EQ(back.org().paths, card.org().paths);
    }
}

TEST(VCardWriter, PhotoWithTypeOnlyAndTelWithEmptyNumber) {
    TagParse parse(
        "<vCard><PHOTO><TYPE>t</TYPE><BINVAL></BINVAL></PHOTO>"
        "<TEL><NUMBER/><WORK/></TEL></vCard>");
    VCard card(parse.tag());
    // BINVAL is present though empty, so the photo counts as set. With no data to write, the type
    // is left out too and a bare PHOTO remains. The telephone keeps its entry and its flag, but
    // the empty NUMBER is not written.
    ASSERT_TRUE(card.photoSet());
    EXPECT_EQ(write(card)->toXml(), "<vCard xmlns='vcard-temp' version='3.0'><PHOTO/><TEL><WORK/></TEL></vCard>");
}

TEST(VCardWriter, BinaryPhotoSurvivesRoundTrip) {
    std::string bytes;
    // Because 37 is odd, the low eight bits run through all 256 byte values before repeating: 0,
    // 37, 74 and so on. The data thus includes NUL and high values, and as 1000 leaves 1 over when
    // divided by 3, the Base64 text ends in padding.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 37) & 0xff);
    VCard card;
    card.setPhotoBinary("image/jpeg", bytes);
    auto tag = write(card);
    TagParse parse(tag->toXml());
    VCard back(parse.tag());
    EXPECT_EQ(back.photo().binval, bytes);
    EXPECT_EQ(back.photo().type, "image/jpeg");
}
