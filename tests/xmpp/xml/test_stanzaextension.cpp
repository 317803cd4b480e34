/*
 * Tests extension classes that turn an XML element into an object and back into an element. An
 * extension starts either from plain values or from a Tag; valid() then tells whether the input
 * was accepted, and tag() makes a new element, or null when there is nothing fit to write. The
 * tests compare that output as exact text through written(), so the order of attributes and
 * children is fixed as well. element() builds the input from a name and an xmlns, which together
 * decide the kind.
 */
#include "xmpp/xml/delayeddelivery.h"
#include "xmpp/xml/gpgencrypted.h"
#include "xmpp/xml/gpgsigned.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/oob.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanzaextensionfactory.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/vcardupdate.h"
#include "xmpp/xml/xdelayeddelivery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace xmpp;

namespace {

// The element an extension writes, as text; "(null)" when it writes none.
std::string written(const StanzaExtension& ext) {
    // tag() hands a newly made element to the caller, so the smart pointer must take it or it
    // leaks.
    std::unique_ptr<Tag> t(ext.tag());
    return t ? t->toXml() : "(null)";
}

std::unique_ptr<Tag> element(const std::string& name, const std::string& xmlns,
                             const std::string& text = std::string()) {
    auto t = std::make_unique<Tag>(name, text);
    // setAttribute ignores an empty value, so an empty xmlns gives an element with no xmlns
    // attribute at all.
    t->setAttribute("xmlns", xmlns);
    return t;
}

TEST(StanzaExtensionFactory, MakesTheMatchingKind) {
    struct Case {
        const char* name;
        std::string xmlns;
        int type;  // 0: no extension
    };
    // Name and namespace must match as a pair, and case counts: "x" with NS_X_OOB gives ExtOOB,
    // while "x" with NS_IQ_OOB or "X" with NS_X_OOB gives nothing. The factory makes no extension
    // for the old delay form, "x" in NS_X_DELAY, although XDelayedDelivery reads it when
    // constructed directly.
    const Case cases[] = {
        {"x", NS_X_OOB, ExtOOB},
        {"x", NS_X_VCARD_UPDATE, ExtVCardUpdate},
        {"x", NS_X_SIGNED, ExtGPGSigned},
        {"x", NS_X_ENCRYPTED, ExtGPGEncrypted},
        {"query", NS_IQ_OOB, ExtOOB},
        {"delay", NS_DELAY, ExtDelay},
        {"x", NS_X_DELAY, 0},
        {"x", "", 0},
        {"x", NS_IQ_OOB, 0},
        {"x", NS_DELAY, 0},
        {"query", NS_X_OOB, 0},
        {"delay", NS_X_DELAY, 0},
        {"delay", "", 0},
        {"X", NS_X_OOB, 0},
        {"body", NS_X_OOB, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.xmlns);
        const auto e = element(c.name, c.xmlns);
        const std::string before = e->toXml();
        std::unique_ptr<StanzaExtension> ext(StanzaExtensionFactory::create(e.get()));
        EXPECT_EQ(ext ? ext->type() : 0, c.type);
        EXPECT_EQ(e->toXml(), before);
    }
    EXPECT_EQ(StanzaExtensionFactory::create(nullptr), nullptr);
}

TEST(StanzaExtension, DelayedDeliveryBothForms) {
    const std::string stamp = "2002-09-10T23:08:25Z";
    {
        DelayedDelivery d(JID("u@d.org/r"), stamp, "Offline Storage");
        EXPECT_EQ(d.type(), ExtDelay);
        EXPECT_EQ(written(d),
                  "<delay xmlns='urn:xmpp:delay' from='u@d.org/r' stamp='" + stamp + "'>Offline Storage</delay>");
        XDelayedDelivery x(JID("u@d.org/r"), stamp, "Offline Storage");
        EXPECT_EQ(x.type(), ExtXDelay);
        EXPECT_EQ(written(x), "<x xmlns='jabber:x:delay' from='u@d.org/r' stamp='" + stamp + "'>Offline Storage</x>");
    }
    // No server: no "from"; no reason: no text; no stamp: not valid.
    EXPECT_EQ(written(DelayedDelivery(JID(), stamp)), "<delay xmlns='urn:xmpp:delay' stamp='" + stamp + "'/>");
    EXPECT_EQ(written(DelayedDelivery(JID("u"), "")), "(null)");
    EXPECT_EQ(written(XDelayedDelivery(JID("u"), "", "r")), "(null)");

    // Read back.
    auto e = element("delay", NS_DELAY, "reason");
    e->setAttribute("stamp", stamp);
    e->setAttribute("from", "d.org");
    DelayedDelivery read(e.get());
    EXPECT_TRUE(read.valid());
    EXPECT_EQ(read.stamp(), stamp);
    EXPECT_EQ(read.reason(), "reason");
    // An address without '@' is read as the user part and gets the service domain appended:
    // "d.org" becomes "d.org@" followed by SERVICE_DOMAIN.
    EXPECT_EQ(read.from().full(), "d.org@" + SERVICE_DOMAIN);
    EXPECT_FALSE(XDelayedDelivery(e.get()).valid());  // wrong name and namespace for the old form

    auto noFrom = element("x", NS_X_DELAY);
    noFrom->setAttribute("stamp", stamp);
    XDelayedDelivery x(noFrom.get());
    EXPECT_TRUE(x.valid());
    EXPECT_FALSE(x.from().hasServer());
    EXPECT_EQ(written(x), "<x xmlns='jabber:x:delay' stamp='" + stamp + "'/>");

    const auto noStamp = element("delay", NS_DELAY, "text");
    DelayedDelivery invalid(noStamp.get());
    EXPECT_FALSE(invalid.valid());
    // The element does carry text, but the failed read leaves the reason empty.
    EXPECT_EQ(invalid.reason(), "");
    EXPECT_EQ(written(invalid), "(null)");
    EXPECT_FALSE(DelayedDelivery(static_cast<const Tag*>(nullptr)).valid());
}

TEST(StanzaExtension, OutOfBandData) {
    EXPECT_EQ(written(OOB("http://h/f", "a file", false)),
              "<x xmlns='jabber:x:oob'><url>http://h/f</url><desc>a file</desc></x>");
    EXPECT_EQ(written(OOB("http://h/f", "", true)), "<query xmlns='jabber:iq:oob'><url>http://h/f</url></query>");
    EXPECT_EQ(written(OOB("", "desc only", false)), "(null)");

    auto query = element("query", NS_IQ_OOB);
    new Tag(query.get(), "url", "u1");
    OOB iq(query.get());
    EXPECT_TRUE(iq.valid());
    // The form follows the element that was read: "query" in NS_IQ_OOB sets iqForm(), and writing
    // gives the same form back.
    EXPECT_TRUE(iq.iqForm());
    EXPECT_EQ(written(iq), "<query xmlns='jabber:iq:oob'><url>u1</url></query>");

    auto descOnly = element("x", NS_X_OOB);
    new Tag(descOnly.get(), "desc", "d");
    OOB noUrl(descOnly.get());
    EXPECT_FALSE(noUrl.valid());
    // Name and namespace fit, so the description is kept even though the missing url makes the
    // object invalid. The mismatched element further down yields neither value.
    EXPECT_EQ(noUrl.desc(), "d");
    EXPECT_EQ(written(noUrl), "(null)");

    auto wrong = element("x", NS_IQ_OOB);
    new Tag(wrong.get(), "url", "u");
    new Tag(wrong.get(), "desc", "d");
    OOB rejected(wrong.get());
    EXPECT_FALSE(rejected.valid());
    EXPECT_EQ(rejected.url(), "");
    EXPECT_EQ(rejected.desc(), "");
}

TEST(StanzaExtension, VCardUpdate) {
    const std::string x = "<x xmlns='vcard-temp:x:update'";
    EXPECT_EQ(written(VCardUpdate()), x + "/>");
    EXPECT_EQ(written(VCardUpdate(std::string("abc"))), x + "><photo>abc</photo></x>");
    // Braces are needed: with parentheses this line would declare a function.
    VCardUpdate empty{std::string()};
    EXPECT_FALSE(empty.valid());
    EXPECT_TRUE(empty.noImage());
    EXPECT_EQ(written(empty), "(null)");

    // With no "photo" child the update is not ready; with an empty one it is ready but says there
    // is no image. noImage() is true in both cases, so notReady() is what tells them apart. Both
    // are valid and written back as read, unlike the object built from an empty hash above.
    struct Case {
        const char* photo;  // null: no "photo" child
        bool notReady;
        bool noImage;
        std::string xml;
    };
    const Case cases[] = {
        {nullptr, true, true, x + "/>"},
        {"", false, true, x + "><photo/></x>"},
        {"h", false, false, x + "><photo>h</photo></x>"},
    };
    for (const auto& c : cases) {
        auto e = element("x", NS_X_VCARD_UPDATE);
        if (c.photo) new Tag(e.get(), "photo", c.photo);
        VCardUpdate u(e.get());
        EXPECT_TRUE(u.valid());
        EXPECT_EQ(u.notReady(), c.notReady);
        EXPECT_EQ(u.noImage(), c.noImage);
        EXPECT_EQ(written(u), c.xml);
    }
    auto other = element("x", NS_X_OOB);
    new Tag(other.get(), "photo", "h");
    EXPECT_FALSE(VCardUpdate(other.get()).valid());
    EXPECT_EQ(VCardUpdate(other.get()).hash(), "");
}

TEST(StanzaExtension, SignedAndEncryptedMarkers) {
    EXPECT_EQ(written(GPGSigned(std::string("sig"))), "<x xmlns='jabber:x:signed'>sig</x>");
    EXPECT_EQ(written(GPGEncrypted(std::string("data"))), "<x xmlns='jabber:x:encrypted'>data</x>");
    EXPECT_EQ(written(GPGSigned(std::string())), "(null)");
    EXPECT_EQ(written(GPGEncrypted(std::string())), "(null)");

    // An empty marker read from an element is valid and written back empty, while an object built
    // from an empty string writes nothing.
    const auto emptySigned = element("x", NS_X_SIGNED);
    GPGSigned s(emptySigned.get());
    EXPECT_TRUE(s.valid());
    EXPECT_EQ(written(s), "<x xmlns='jabber:x:signed'/>");

    const auto enc = element("x", NS_X_ENCRYPTED, "a<b");
    GPGEncrypted e(enc.get());
    // The getter returns the text unescaped; escaping happens once, when the element is written.
    EXPECT_EQ(e.encrypted(), "a<b");
    EXPECT_EQ(written(e), "<x xmlns='jabber:x:encrypted'>a&lt;b</x>");

    EXPECT_FALSE(GPGSigned(enc.get()).valid());
    EXPECT_FALSE(GPGEncrypted(emptySigned.get()).valid());
    EXPECT_FALSE(GPGSigned(static_cast<const Tag*>(nullptr)).valid());
}

}  // namespace
