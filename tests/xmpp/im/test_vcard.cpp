/*
 * Tests the contact card model from two sides: cards read from XML text and cards filled through
 * setters. Reader tests send a vCard element through the read helper, which parses it and builds a
 * VCard from the tag, and then compare the getters. Model tests start from a default card and
 * check which setter calls take effect. The last test builds its element tree directly, with
 * pictures of many megabytes, and also writes the card back.
 */
#include "xmpp/im/vcard.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

using namespace xmpp;

namespace {

// The parser and its tag go away on return, so the card must have copied what it needs. Fatal
// assertions do not compile in a function that returns a value, hence EXPECT_NE; after a failure
// the null tag simply yields an empty card.
VCard read(const std::string& xml) {
    TagParse parse(xml);
    EXPECT_NE(parse.tag(), nullptr) << xml;
    return VCard(parse.tag());
}

// Walks forward from begin(), so the container needs no operator[]. There is no bounds check: the
// index must be below the size, which is why several tests assert the size first.
template <typename List>
const typename List::value_type& at(const List& list, size_t index) {
    return *std::next(list.begin(), static_cast<std::ptrdiff_t>(index));
}

}  // namespace

TEST(VCardReader, EmptyElementGivesEmptyCard) {
    VCard card = read("<vCard xmlns='vcard-temp'/>");
    EXPECT_EQ(card.prodid(), "xmpp1.0");
    EXPECT_EQ(card.classification(), VCardClassNone);
    EXPECT_FALSE(card.nameSet());
    EXPECT_FALSE(card.photoSet());
    EXPECT_FALSE(card.logoSet());
    EXPECT_TRUE(card.emails().empty());
    EXPECT_TRUE(card.telephones().empty());
    EXPECT_TRUE(card.addresses().empty());
    EXPECT_TRUE(card.labels().empty());
    EXPECT_TRUE(card.uidAttribute().empty());
    EXPECT_TRUE(card.picVersion().empty());

    VCard fromNull(static_cast<const Tag*>(nullptr));
    EXPECT_EQ(fromNull.prodid(), "xmpp1.0");
    EXPECT_EQ(VCard().prodid(), "xmpp1.0");
}

// The uid attribute, the UID child and the lower-case uid child are three different things, and
// the last is ignored. With two ORG elements the later ORGNAME replaces First with Second, while
// units and paths are appended in document order, giving two units and three paths.
TEST(VCardReader, ServiceCardWithOrgPathUidAndPicVersion) {
    VCard card = read(
        "<vCard xmlns='vcard-temp' uid='10042' pic_ver='7'>"
        "<FN>Li Lei</FN><TITLE>Engineer</TITLE><DESC>hello &amp; bye</DESC>"
        "<uid>ignored</uid><UID>u-1</UID>"
        "<ORG><ORGNAME>First</ORGNAME><ORGUNIT>R&amp;D</ORGUNIT><ORGPATH>/a/b</ORGPATH>"
        "<ORGUNIT>Lab</ORGUNIT><ORGPATH>/a/c</ORGPATH><X>no</X></ORG>"
        "<ORG><ORGNAME>Second</ORGNAME><ORGPATH>/z</ORGPATH></ORG>"
        "</vCard>");
    EXPECT_EQ(card.uidAttribute(), "10042");
    EXPECT_EQ(card.picVersion(), "7");
    EXPECT_EQ(card.uid(), "u-1");
    EXPECT_EQ(card.formattedName(), "Li Lei");
    EXPECT_EQ(card.title(), "Engineer");
    EXPECT_EQ(card.desc(), "hello & bye");
    EXPECT_EQ(card.org().name, "Second");
    EXPECT_EQ(card.org().units, (VCardStringList{"R&D", "Lab"}));
    EXPECT_EQ(card.org().paths, (VCardStringList{"/a/b", "/a/c", "/z"}));
}

TEST(VCardReader, UidChildIsNotTheAttribute) {
    VCard card = read("<vCard><uid>5</uid><pic_ver>3</pic_ver></vCard>");
    EXPECT_TRUE(card.uidAttribute().empty());
    EXPECT_TRUE(card.picVersion().empty());
    EXPECT_TRUE(card.uid().empty());
}

TEST(VCardReader, PlainTextsAndProductId) {
    VCard card = read(
        "<vCard><NICKNAME>n</NICKNAME><URL>u</URL><BDAY>b</BDAY>"
        "<JABBERID>j</JABBERID><ROLE>r</ROLE><NOTE>no</NOTE><MAILER>m</MAILER>"
        "<TZ>t</TZ><PRODID>p</PRODID><REV>v</REV><SORT-STRING>s</SORT-STRING>"
        "<FN>first</FN><FN>second</FN></vCard>");
    EXPECT_EQ(card.nickname(), "n");
    EXPECT_EQ(card.url(), "u");
    EXPECT_EQ(card.bday(), "b");
    EXPECT_EQ(card.jabberid(), "j");
    EXPECT_EQ(card.role(), "r");
    EXPECT_EQ(card.note(), "no");
    EXPECT_EQ(card.mailer(), "m");
    EXPECT_EQ(card.tz(), "t");
    EXPECT_EQ(card.prodid(), "p");
    EXPECT_EQ(card.rev(), "v");
    EXPECT_EQ(card.sortstring(), "s");
    // FN appears twice and the first one wins, unlike ORGNAME, where the last one does.
    EXPECT_EQ(card.formattedName(), "first");

    // An empty PRODID still replaces the default xmpp1.0: the presence of the element counts, not
    // its text.
    EXPECT_EQ(read("<vCard><PRODID/></vCard>").prodid(), "");
    // Names are compared with case.
    EXPECT_EQ(read("<vCard><fn>x</fn></vCard>").formattedName(), "");
}

TEST(VCardReader, NameParts) {
    VCard card = read("<vCard><N><FAMILY>Li</FAMILY><GIVEN>Lei</GIVEN><SUFFIX>Jr</SUFFIX></N></vCard>");
    EXPECT_TRUE(card.nameSet());
    EXPECT_EQ(card.name().family, "Li");
    EXPECT_EQ(card.name().given, "Lei");
    EXPECT_EQ(card.name().middle, "");
    EXPECT_EQ(card.name().suffix, "Jr");
    EXPECT_TRUE(read("<vCard><N/></vCard>").nameSet());
}

TEST(VCardReader, Pictures) {
    // The length is given because the literal holds a NUL at index 8; without it the string would
    // end after 8 of the 18 bytes. Eighteen bytes encode to 24 Base64 characters with no padding.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff\x10 binary", 18);
    const std::string encoded = Base64::encode(bytes);

    struct Case {
        const char* label;
        std::string xml;
        bool set;
        std::string extval;
        std::string binval;
        std::string type;
    };
    // Wrapped text: line feeds, CR LF, spaces and tabs all come from
    // encoders in the wild and must not change the bytes.
    std::string wrappedLf, wrappedMixed;
    // A break follows each group of four characters, the last included, so the text also ends in
    // white space. In the mixed form the breaks alternate: CR LF after index 3, space and tab
    // after index 7, CR LF again after index 11.
    for (size_t i = 0; i < encoded.size(); ++i) {
        wrappedLf += encoded[i];
        wrappedMixed += encoded[i];
        if (i % 4 == 3) {
            wrappedLf += '\n';
            wrappedMixed += (i % 8 == 3) ? "\r\n" : " \t";
        }
    }
    // An external address takes precedence, and the type and data beside it are dropped. Inline
    // data needs both TYPE and BINVAL, in either order; with one missing the picture is unset and
    // the part that was present is not kept.
    const Case cases[] = {
        {"extval wins", "<EXTVAL>http://p/1</EXTVAL><TYPE>image/png</TYPE><BINVAL>" + encoded + "</BINVAL>", true,
         "http://p/1", "", ""},
        {"binary", "<TYPE>image/png</TYPE><BINVAL>" + encoded + "</BINVAL>", true, "", bytes, "image/png"},
        {"line feeds", "<BINVAL>" + wrappedLf + "</BINVAL><TYPE>image/png</TYPE>", true, "", bytes, "image/png"},
        {"mixed white space", "<TYPE>t</TYPE><BINVAL>" + wrappedMixed + "</BINVAL>", true, "", bytes, "t"},
        {"no type", "<BINVAL>" + encoded + "</BINVAL>", false, "", "", ""},
        {"no binval", "<TYPE>t</TYPE>", false, "", "", ""},
        {"empty", "", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VCard photo = read("<vCard><PHOTO>" + c.xml + "</PHOTO></vCard>");
        EXPECT_EQ(photo.photoSet(), c.set);
        EXPECT_EQ(photo.photo().extval, c.extval);
        EXPECT_EQ(photo.photo().binval, c.binval);
        EXPECT_EQ(photo.photo().type, c.type);
        EXPECT_FALSE(photo.logoSet());

        VCard logo = read("<vCard><LOGO>" + c.xml + "</LOGO></vCard>");
        EXPECT_EQ(logo.logoSet(), c.set);
        EXPECT_EQ(logo.logo().binval, c.binval);
        EXPECT_FALSE(logo.photoSet());
    }
}

TEST(VCardReader, EmailsTelephonesAddressesLabels) {
    // The lists differ in what they drop. EMAIL without USERID and TEL without NUMBER are skipped,
    // but a NUMBER that is present and empty keeps its entry, which leaves one e-mail and two
    // telephones. ADR and LABEL are kept even without text.
    VCard card = read(
        "<vCard>"
        "<EMAIL><INTERNET/><PREF/><USERID>a@b</USERID></EMAIL>"
        "<EMAIL><HOME/></EMAIL>"
        "<TEL><WORK/><CELL/><NUMBER>123</NUMBER></TEL>"
        "<TEL><HOME/></TEL>"
        "<TEL><NUMBER/><FAX/><ISDN/></TEL>"
        "<ADR><DOM/><INTL/><HOME/><STREET>Main</STREET><CTRY>CN</CTRY></ADR>"
        "<ADR/>"
        "<ADR><INTL/><PARCEL/></ADR>"
        "<LABEL><HOME/><LINE>one</LINE><LINE>two</LINE><INTL/></LABEL>"
        "<LABEL><DOM/><INTL/></LABEL>"
        "</vCard>");
    ASSERT_EQ(card.emails().size(), 1u);
    const VCardEmail& email = at(card.emails(), 0);
    EXPECT_EQ(email.userid, "a@b");
    EXPECT_TRUE(email.internet && email.pref);
    EXPECT_FALSE(email.home || email.work || email.x400);

    ASSERT_EQ(card.telephones().size(), 2u);
    const VCardTelephone& tel = at(card.telephones(), 0);
    EXPECT_EQ(tel.number, "123");
    EXPECT_TRUE(tel.work && tel.cell);
    EXPECT_FALSE(tel.home || tel.voice || tel.fax || tel.pref);
    const VCardTelephone& empty = at(card.telephones(), 1);
    EXPECT_EQ(empty.number, "");
    EXPECT_TRUE(empty.fax && empty.isdn);

    ASSERT_EQ(card.addresses().size(), 3u);
    const VCardAddress& adr = at(card.addresses(), 0);
    EXPECT_TRUE(adr.dom);
    // DOM and INTL exclude each other: with both present dom is set and intl stays false. The
    // third address has INTL alone, so there intl is set.
    EXPECT_FALSE(adr.intl);
    EXPECT_TRUE(adr.home);
    EXPECT_EQ(adr.street, "Main");
    EXPECT_EQ(adr.ctry, "CN");
    EXPECT_EQ(adr.pobox, "");
    const VCardAddress& blank = at(card.addresses(), 1);
    EXPECT_TRUE(blank.street.empty() && blank.pobox.empty() && blank.ctry.empty());
    EXPECT_TRUE(at(card.addresses(), 2).intl);
    EXPECT_TRUE(at(card.addresses(), 2).parcel);
    EXPECT_FALSE(at(card.addresses(), 2).postal);

    ASSERT_EQ(card.labels().size(), 2u);
    EXPECT_EQ(at(card.labels(), 0).lines, (VCardStringList{"one", "two"}));
    EXPECT_TRUE(at(card.labels(), 0).home);
    EXPECT_TRUE(at(card.labels(), 0).intl);
    EXPECT_TRUE(at(card.labels(), 1).lines.empty());
    EXPECT_TRUE(at(card.labels(), 1).dom);
    EXPECT_FALSE(at(card.labels(), 1).intl);
}

TEST(VCardReader, GeoAndClassification) {
    VCard card = read("<vCard><GEO><LAT>1.5</LAT><LON>2.5</LON></GEO></vCard>");
    EXPECT_EQ(card.geo().latitude, "1.5");
    EXPECT_EQ(card.geo().longitude, "2.5");

    // In both rows with two levels the child that stands later is the expected one. An unknown
    // level leaves VCardClassNone, and a second, empty CLASS does not undo the PUBLIC read before
    // it.
    const std::pair<const char*, VCardClassification> classes[] = {
        {"<CLASS><PUBLIC/><PRIVATE/></CLASS>", VCardClassPrivate},
        {"<CLASS><CONFIDENTIAL/><PUBLIC/></CLASS>", VCardClassPublic},
        {"<CLASS><CONFIDENTIAL/></CLASS>", VCardClassConfidential},
        {"<CLASS><SECRET/></CLASS>", VCardClassNone},
        {"<CLASS><PUBLIC/></CLASS><CLASS/>", VCardClassPublic},
    };
    for (const auto& [xml, expected] : classes)
        EXPECT_EQ(read(std::string("<vCard>") + xml + "</vCard>").classification(), expected) << xml;
}

// One card takes all the calls before it is checked. Inline pictures need both type and data, a
// position both coordinates, an organisation a name, and type bits alone do not make an address.
TEST(VCardModel, SettersRefuseEmptyInput) {
    VCard card;
    card.setPhotoExternal("");
    card.setPhotoBinary("", "data");
    card.setPhotoBinary("image/png", "");
    card.setLogoExternal("");
    card.setLogoBinary("t", "");
    card.appendEmail("", VCardHome);
    card.appendTelephone("", VCardWork);
    card.appendAddress("", "", "", "", "", "", "", VCardDom | VCardIntl);
    card.appendLabel({}, VCardHome);
    card.setGeoPosition("1", "");
    card.setOrgNameAndUnits("", {"unit"});
    EXPECT_FALSE(card.photoSet());
    EXPECT_FALSE(card.logoSet());
    EXPECT_TRUE(card.emails().empty());
    EXPECT_TRUE(card.telephones().empty());
    EXPECT_TRUE(card.addresses().empty());
    EXPECT_TRUE(card.labels().empty());
    EXPECT_TRUE(card.geo().latitude.empty());
    EXPECT_TRUE(card.org().units.empty());

    // The name setter is the exception: five empty parts are accepted and mark the name as set,
    // just as an empty N element does when read.
    card.setNameParts("", "", "", "", "");
    EXPECT_TRUE(card.nameSet());
}

TEST(VCardModel, TypeBitsSetOnlyTheirOwnFlags) {
    VCard card;
    // Voice and postal are not e-mail types and must have no effect. If their bits overlapped with
    // work, pref or x400, those flags would turn up here.
    card.appendEmail("a@b", VCardHome | VCardInternet | VCardVoice | VCardPostal);
    const VCardEmail& email = at(card.emails(), 0);
    EXPECT_TRUE(email.home && email.internet);
    EXPECT_FALSE(email.work || email.pref || email.x400);

    card.appendAddress("", "", "Main", "", "", "", "", VCardDom | VCardIntl | VCardParcel | VCardFax);
    const VCardAddress& adr = at(card.addresses(), 0);
    EXPECT_TRUE(adr.dom && adr.parcel);
    EXPECT_FALSE(adr.intl || adr.postal || adr.home);
    card.appendAddress("1", "", "", "", "", "", "", VCardIntl | VCardPostal);
    EXPECT_TRUE(at(card.addresses(), 1).intl && at(card.addresses(), 1).postal);

    card.appendLabel({"l1"}, VCardDom | VCardIntl | VCardWork);
    EXPECT_TRUE(at(card.labels(), 0).dom && at(card.labels(), 0).work);
    EXPECT_FALSE(at(card.labels(), 0).intl);

    card.appendTelephone("1", VCardWork | VCardFax);
    card.appendTelephone("2", VCardWork | VCardVoice);
    card.appendTelephone("3", VCardWork | VCardCell | VCardInternet | VCardDom);
    ASSERT_EQ(card.telephones().size(), 3u);
    const VCardTelephone& cell = at(card.telephones(), 2);
    EXPECT_TRUE(cell.work && cell.cell);
    EXPECT_FALSE(cell.fax || cell.voice || cell.home || cell.pref);
    EXPECT_TRUE(at(card.telephones(), 0).fax);
    EXPECT_TRUE(at(card.telephones(), 1).voice);
}

TEST(VCardModel, PhotoBinaryKeepsExternalAndCopyCopiesAll) {
    VCard card;
    card.setPhotoExternal("http://x");
    // Inline data leaves the earlier external address in place, so a card can hold both, whereas
    // the reader drops the data when EXTVAL is present. The explicit length is needed because the
    // data starts with a NUL; without it the string would be empty and be refused.
    card.setPhotoBinary("image/jpeg", std::string("\0\1", 2));
    EXPECT_EQ(card.photo().extval, "http://x");
    EXPECT_EQ(card.photo().binval, std::string("\0\1", 2));
    card.setOrgNameAndUnits("Org", {"a", "b"});
    card.appendTelephone("5", VCardWork);

    // Assigning to an existing card uses copy assignment, not the copy constructor. Clearing the
    // copy's telephones must leave the original's single entry, so the two may not share the list.
    VCard copy;
    copy = card;
    EXPECT_EQ(copy.photo().extval, "http://x");
    EXPECT_EQ(copy.org().units, (VCardStringList{"a", "b"}));
    ASSERT_EQ(copy.telephones().size(), 1u);
    copy.telephones().clear();
    EXPECT_EQ(card.telephones().size(), 1u);
}

TEST(VCardReader, ParseReturnsOwnedCard) {
    TagParse parse("<vCard><FN>x</FN></vCard>");
    std::unique_ptr<VCard> card = VCard::parse(parse.tag());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->formattedName(), "x");
}

// A picture beyond the bound is not decoded (the card keeps its text and
// stores it back as it came); one at the bound is.
TEST(VCardReader, APhotoBeyondTheBoundIsNotDecodedAndIsStoredBackAsItCame) {
    struct Case {
        const char* what;
        std::size_t bytes;
        bool decoded;
    };
    // Three extra bytes add one block of four Base64 characters, so the second picture exceeds the
    // first in encoded length too. The third has 31,457,280 bytes, or 41,943,040 characters of
    // text.
    const Case cases[] = {
        {"at the bound", VCard::kMaxPhotoBytes, true},
        {"a Base64 block beyond", VCard::kMaxPhotoBytes + 3, false},
        {"30 MB", 30u * 1024 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string picture(c.bytes, '\x89');
        const std::string text = Base64::encode(picture);
        Tag element("vCard");
        for (const char* name : {"PHOTO", "LOGO"}) {
            Tag* holder = new Tag(&element, name, std::string());
            new Tag(holder, "TYPE", "image/png");
            new Tag(holder, "BINVAL", text);
        }
        const VCard card(&element);
        for (const VCardPhoto* photo : {&card.photo(), &card.logo()}) {
            // Exactly one of binval and encoded is filled: the decoded bytes up to the bound, the
            // untouched text beyond it. The type is kept either way.
            EXPECT_EQ(photo->binval.size(), c.decoded ? c.bytes : 0u);
            EXPECT_EQ(photo->encoded.size(), c.decoded ? 0u : text.size());
            EXPECT_EQ(photo->type, "image/png");
        }
        EXPECT_TRUE(card.photoSet());
        std::unique_ptr<Tag> written(card.toTag());
        const Tag* binval = written->childNamed("PHOTO")->childNamed("BINVAL");
        ASSERT_NE(binval, nullptr);
        // A decoded picture is encoded again on writing, and both ways must give the input text.
        // Comparing inside EXPECT_TRUE keeps a failure from printing two huge strings.
        EXPECT_TRUE(binval->text() == text) << "the picture is stored back as it came";
    }
}
