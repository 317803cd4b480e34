/*
 * Turns a vcard-temp element into a VCard object and back, and lets a caller build or change a
 * card in between. Reading starts in the constructor, which hands a non-null element to read();
 * texts, name, pictures and repeated entries such as telephones land in the members. The setters
 * and append operations here fill the same members from plain arguments, and all but setNameParts
 * ignore a call that lacks its essential value. toTag() builds a fresh tree from those members.
 * The received element is not kept, so children that read() does not recognise are not written
 * back.
 */
#include "xmpp/im/vcard.h"

#include "xmpp/xml/base64.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

// parent must not be null. Flags are empty child elements in this format, so only the child's
// presence counts, not its text.
bool hasChild(const Tag* parent, const std::string& name) { return parent->childNamed(name) != nullptr; }

// With bits 0x5 (VCardHome | VCardPref), asking for VCardPref gives 0x5 & 0x4 = 0x4, true, and
// asking for VCardWork gives 0x5 & 0x2 = 0, false.
bool hasBit(int32_t bits, VCardTypeBits bit) { return (bits & bit) != 0; }

}  // namespace

// The product id set here is a default; read() replaces it when the element has a PRODID child.
VCard::VCard() : m_prodid("xmpp" + LIBRARY_VERSION) {}

// Delegating first puts the default product id in place before read() can replace it. read()
// dereferences its argument, hence the null check.
VCard::VCard(const Tag* vcard) : VCard() {
    if (vcard) read(vcard);
}

// Gives a card for a null element too, an empty one, so a null result is not the sign of a failed
// parse.
std::unique_ptr<VCard> VCard::parse(const Tag* vcard) { return std::make_unique<VCard>(vcard); }

// A missing child leaves the field as it was, so defaults and earlier values survive. A child that
// is present overwrites the field, even with an empty text.
void VCard::copyChildText(const Tag* parent, const std::string& name, std::string& field) {
    if (!parent) return;
    if (const Tag* child = parent->childNamed(name)) field = child->text();
}

// ---- reading ----

void VCard::readPicture(const Tag* element, VCardPhoto& picture, bool& isSet) {
    // An external link takes precedence: with EXTVAL present, TYPE and BINVAL of the same element
    // are not read.
    if (const Tag* extval = element->childNamed("EXTVAL")) {
        picture.extval = extval->text();
        isSet = true;
        return;
    }
    const Tag* type = element->childNamed("TYPE");
    const Tag* binval = element->childNamed("BINVAL");
    // Inline data needs both children. Without them picture and isSet stay as they were, so an
    // incomplete element does not make toTag() write a picture.
    if (!type || !binval) return;
    // The decoder skips the line breaks and other white space of wrapped
    // texts itself; removing characters here first would only cost time.
    // Four Base64 characters give at most three bytes (white space fewer):
    // a text whose blocks could give more than the bound (and the two bytes
    // of padding a last block may stand for) is not decoded.
    const std::string& text = binval->text();
    // The division comes first and drops a partial block. 1398104 characters are 349526 blocks, at
    // most 1048578 bytes, exactly the limit, and are decoded; 1398108 characters could give
    // 1048581 and stay text.
    if (text.size() / 4 * 3 > kMaxPhotoBytes + 2)
        picture.encoded = text;
    else
        picture.binval = Base64::decode(text);
    // Needed in both cases: writePicture puts out neither binval nor encoded without a type.
    picture.type = type->text();
    isSet = true;
}

// vcard must not be null. Single texts are looked up by name first; entries that repeat or have
// children of their own are collected by the loop below.
void VCard::read(const Tag* vcard) {
    copyChildText(vcard, "FN", m_formattedName);
    copyChildText(vcard, "NICKNAME", m_nickname);
    copyChildText(vcard, "URL", m_url);
    copyChildText(vcard, "BDAY", m_bday);
    copyChildText(vcard, "JABBERID", m_jabberid);
    copyChildText(vcard, "TITLE", m_title);
    copyChildText(vcard, "ROLE", m_role);
    copyChildText(vcard, "NOTE", m_note);
    copyChildText(vcard, "DESC", m_desc);
    copyChildText(vcard, "MAILER", m_mailer);
    copyChildText(vcard, "TZ", m_tz);
    copyChildText(vcard, "PRODID", m_prodid);
    copyChildText(vcard, "REV", m_rev);
    copyChildText(vcard, "SORT-STRING", m_sortstring);
    copyChildText(vcard, "UID", m_uid);

    // The "uid" attribute and the UID child are separate values with separate fields; mixing them
    // up would write one in place of the other.
    m_uidAttribute = vcard->attributeValue("uid");
    m_picVersion = vcard->attributeValue("pic_ver");

    for (const Tag* child : vcard->childList()) {
        if (!child) continue;
        const std::string& name = child->elementName();
        if (name == "N") {
            // Set even when N has no children, so that toTag() writes the element back in that
            // case too.
            m_nameSet = true;
            copyChildText(child, "FAMILY", m_name.family);
            copyChildText(child, "GIVEN", m_name.given);
            copyChildText(child, "MIDDLE", m_name.middle);
            copyChildText(child, "PREFIX", m_name.prefix);
            copyChildText(child, "SUFFIX", m_name.suffix);
        } else if (name == "PHOTO") {
            readPicture(child, m_photo, m_photoSet);
        } else if (name == "LOGO") {
            readPicture(child, m_logo, m_logoSet);
        } else if (name == "EMAIL" && hasChild(child, "USERID")) {
            // An EMAIL without USERID matches no branch of this chain and is dropped, in line with
            // appendEmail, which refuses an empty userid.
            VCardEmail email;
            copyChildText(child, "USERID", email.userid);
            email.internet = hasChild(child, "INTERNET");
            email.x400 = hasChild(child, "X400");
            email.work = hasChild(child, "WORK");
            email.home = hasChild(child, "HOME");
            email.pref = hasChild(child, "PREF");
            m_emails.push_back(std::move(email));
        } else if (name == "ADR") {
            // Unlike appendAddress, this keeps an address without any text, so one that carries
            // only flags survives reading and writing.
            VCardAddress address;
            copyChildText(child, "POBOX", address.pobox);
            copyChildText(child, "EXTADD", address.extadd);
            copyChildText(child, "STREET", address.street);
            copyChildText(child, "LOCALITY", address.locality);
            copyChildText(child, "REGION", address.region);
            copyChildText(child, "PCODE", address.pcode);
            copyChildText(child, "CTRY", address.ctry);
            address.postal = hasChild(child, "POSTAL");
            address.parcel = hasChild(child, "PARCEL");
            address.work = hasChild(child, "WORK");
            address.home = hasChild(child, "HOME");
            address.pref = hasChild(child, "PREF");
            address.dom = hasChild(child, "DOM");
            // DOM wins when both flags are present, which keeps the rule that dom and intl are
            // never both true.
            address.intl = !address.dom && hasChild(child, "INTL");
            m_addresses.push_back(std::move(address));
        } else if (name == "LABEL") {
            VCardLabel label;
            // Lines with empty text are kept as well, and toTag() writes them, so blank lines of a
            // label are not lost.
            for (const Tag* line : child->childrenNamed("LINE")) label.lines.push_back(line->text());
            label.postal = hasChild(child, "POSTAL");
            label.parcel = hasChild(child, "PARCEL");
            label.work = hasChild(child, "WORK");
            label.home = hasChild(child, "HOME");
            label.pref = hasChild(child, "PREF");
            label.dom = hasChild(child, "DOM");
            label.intl = !label.dom && hasChild(child, "INTL");
            m_labels.push_back(std::move(label));
        } else if (name == "TEL" && hasChild(child, "NUMBER")) {
            // As with EMAIL, a TEL that has no NUMBER child does not get here and leaves no entry.
            VCardTelephone tel;
            copyChildText(child, "NUMBER", tel.number);
            tel.work = hasChild(child, "WORK");
            tel.home = hasChild(child, "HOME");
            tel.voice = hasChild(child, "VOICE");
            tel.fax = hasChild(child, "FAX");
            tel.pager = hasChild(child, "PAGER");
            tel.msg = hasChild(child, "MSG");
            tel.cell = hasChild(child, "CELL");
            tel.video = hasChild(child, "VIDEO");
            tel.bbs = hasChild(child, "BBS");
            tel.modem = hasChild(child, "MODEM");
            tel.isdn = hasChild(child, "ISDN");
            tel.pcs = hasChild(child, "PCS");
            tel.pref = hasChild(child, "PREF");
            m_telephones.push_back(std::move(tel));
        } else if (name == "ORG") {
            // Units and paths are appended while the name is overwritten, so a second ORG element
            // would add to the same m_org and the last ORGNAME would stay.
            for (const Tag* part : child->childList()) {
                const std::string& partName = part->elementName();
                if (partName == "ORGNAME")
                    m_org.name = part->text();
                else if (partName == "ORGUNIT")
                    m_org.units.push_back(part->text());
                else if (partName == "ORGPATH")
                    m_org.paths.push_back(part->text());
            }
        } else if (name == "GEO") {
            // Each coordinate is taken on its own, so one may stay empty; toTag() writes the
            // position only when both are there.
            copyChildText(child, "LON", m_geo.longitude);
            copyChildText(child, "LAT", m_geo.latitude);
        } else if (name == "CLASS") {
            // Should several of these children be present, PRIVATE wins over PUBLIC and PUBLIC
            // over CONFIDENTIAL. With none of them the classification stays unchanged.
            if (hasChild(child, "PRIVATE"))
                m_classification = VCardClassPrivate;
            else if (hasChild(child, "PUBLIC"))
                m_classification = VCardClassPublic;
            else if (hasChild(child, "CONFIDENTIAL"))
                m_classification = VCardClassConfidential;
        }
    }
}

// ---- setters ----

void VCard::setNameParts(const std::string& family, const std::string& given, const std::string& middle,
                         const std::string& prefix, const std::string& suffix) {
    // The values follow the member order of VCardName; all are strings, so a reordered struct
    // would still compile and swap them. The whole name is replaced: parts left to their default
    // arguments become empty.
    m_name = VCardName{family, given, middle, prefix, suffix};
    m_nameSet = true;
}

void VCard::setPhotoExternal(const std::string& link) {
    // An empty link is ignored and does not clear a picture. Inline data set before stays in
    // m_photo, but writePicture prefers the link.
    if (link.empty()) return;
    m_photo.extval = link;
    m_photoSet = true;
}

void VCard::setPhotoBinary(const std::string& type, const std::string& data) {
    // data is raw bytes, not Base64; writePicture does the encoding. Both values are required
    // because it writes inline data only together with a type.
    if (type.empty() || data.empty()) return;
    m_photo.type = type;
    // A binval also takes the place of a received picture kept in encoded, since writePicture
    // looks at binval first.
    m_photo.binval = data;
    m_photoSet = true;
}

void VCard::setLogoExternal(const std::string& link) {
    // Same rules as setPhotoExternal, applied to the logo.
    if (link.empty()) return;
    m_logo.extval = link;
    m_logoSet = true;
}

void VCard::setLogoBinary(const std::string& type, const std::string& data) {
    // Same rules as setPhotoBinary: raw bytes, and nothing changes unless both values are given.
    if (type.empty() || data.empty()) return;
    m_logo.type = type;
    m_logo.binval = data;
    m_logoSet = true;
}

void VCard::appendEmail(const std::string& userid, int32_t typeBits) {
    // Type bits alone make no entry. Bits that an email has no flag for, such as VCardFax, are
    // ignored.
    if (userid.empty()) return;
    VCardEmail email;
    email.userid = userid;
    email.home = hasBit(typeBits, VCardHome);
    email.work = hasBit(typeBits, VCardWork);
    email.internet = hasBit(typeBits, VCardInternet);
    email.pref = hasBit(typeBits, VCardPref);
    email.x400 = hasBit(typeBits, VCardX400);
    m_emails.push_back(std::move(email));
}

void VCard::appendAddress(const std::string& pobox, const std::string& extadd, const std::string& street,
                          const std::string& locality, const std::string& region, const std::string& pcode,
                          const std::string& ctry, int32_t typeBits) {
    // One non-empty part is enough. Seven empty parts add nothing, whatever typeBits says.
    if (pobox.empty() && extadd.empty() && street.empty() && locality.empty() && region.empty() && pcode.empty() &&
        ctry.empty())
        return;
    // Fills the seven texts in the member order of VCardAddress; the flags after them start as
    // false. A new text member in the struct must keep this order intact.
    VCardAddress address{pobox, extadd, street, locality, region, pcode, ctry};
    address.home = hasBit(typeBits, VCardHome);
    address.work = hasBit(typeBits, VCardWork);
    address.postal = hasBit(typeBits, VCardPostal);
    address.parcel = hasBit(typeBits, VCardParcel);
    address.pref = hasBit(typeBits, VCardPref);
    address.dom = hasBit(typeBits, VCardDom);
    // With VCardDom | VCardIntl (0x180) the address becomes dom only, the same choice read()
    // makes.
    address.intl = !address.dom && hasBit(typeBits, VCardIntl);
    m_addresses.push_back(std::move(address));
}

void VCard::appendLabel(const VCardStringList& lines, int32_t typeBits) {
    // Only a list without entries is refused; a list holding one empty string still makes a label.
    if (lines.empty()) return;
    VCardLabel label;
    label.lines = lines;
    label.home = hasBit(typeBits, VCardHome);
    label.work = hasBit(typeBits, VCardWork);
    label.postal = hasBit(typeBits, VCardPostal);
    label.parcel = hasBit(typeBits, VCardParcel);
    label.pref = hasBit(typeBits, VCardPref);
    label.dom = hasBit(typeBits, VCardDom);
    // Same precedence as for an address: intl is dropped when dom is set.
    label.intl = !label.dom && hasBit(typeBits, VCardIntl);
    m_labels.push_back(std::move(label));
}

void VCard::appendTelephone(const std::string& number, int32_t typeBits) {
    // Mirrors read(), which takes no TEL without a NUMBER child.
    if (number.empty()) return;
    VCardTelephone tel;
    tel.number = number;
    tel.home = hasBit(typeBits, VCardHome);
    tel.work = hasBit(typeBits, VCardWork);
    tel.voice = hasBit(typeBits, VCardVoice);
    tel.fax = hasBit(typeBits, VCardFax);
    tel.pager = hasBit(typeBits, VCardPager);
    tel.msg = hasBit(typeBits, VCardMsg);
    tel.cell = hasBit(typeBits, VCardCell);
    tel.video = hasBit(typeBits, VCardVideo);
    tel.bbs = hasBit(typeBits, VCardBbs);
    tel.modem = hasBit(typeBits, VCardModem);
    tel.isdn = hasBit(typeBits, VCardIsdn);
    tel.pcs = hasBit(typeBits, VCardPcs);
    tel.pref = hasBit(typeBits, VCardPref);
    m_telephones.push_back(std::move(tel));
}

void VCard::setGeoPosition(const std::string& latitude, const std::string& longitude) {
    // Both or neither: a single coordinate would not be written by toTag(), so the old position is
    // left whole.
    if (latitude.empty() || longitude.empty()) return;
    m_geo.latitude = latitude;
    m_geo.longitude = longitude;
}

void VCard::setOrgNameAndUnits(const std::string& name, const VCardStringList& units) {
    // An empty name leaves the units alone too. On success the old units are replaced, while
    // m_org.paths is left untouched so that the service's paths survive an edit.
    if (name.empty()) return;
    m_org.name = name;
    m_org.units = units;
}

// ---- writing ----

namespace {

// The flags an address and a label share, in the written order.
template <class Place>
void vcardPlaceFlags(Tag* parent, const Place& place) {
    // The address and label structs have no common base; the template relies on both naming these
    // members alike.
    VCard::addFlagChild(parent, "POSTAL", place.postal);
    VCard::addFlagChild(parent, "PARCEL", place.parcel);
    VCard::addFlagChild(parent, "HOME", place.home);
    VCard::addFlagChild(parent, "WORK", place.work);
    VCard::addFlagChild(parent, "PREF", place.pref);
    VCard::addFlagChild(parent, "DOM", place.dom);
    // Checks dom again, so the two elements do not appear together even if a struct was filled in
    // another way.
    VCard::addFlagChild(parent, "INTL", place.intl && !place.dom);
}

}  // namespace

void VCard::addTextChild(Tag* parent, const std::string& name, const std::string& text) {
    // The constructor that takes a parent attaches the new tag to it, which is why the pointer is
    // not stored.
    if (parent && !text.empty()) new Tag(parent, name, text);
}

void VCard::addFlagChild(Tag* parent, const std::string& name, bool flag) {
    // The empty text makes a bare element, the form hasChild() looks for when the card is read.
    if (parent && flag) new Tag(parent, name, std::string());
}

Tag* VCard::writePicture(const std::string& name, const VCardPhoto& picture) {
    // Created without a parent, so the caller must take it over; toTag() does so through
    // adoptChild. If no branch below applies, the element stays empty.
    Tag* element = new Tag(name);
    if (!picture.extval.empty()) {
        addTextChild(element, "EXTVAL", picture.extval);
    } else if (!picture.type.empty() && !picture.binval.empty()) {
        addTextChild(element, "TYPE", picture.type);
        // binval was decoded or set as raw bytes, so it is encoded anew; the text may differ from
        // the received one in its white space.
        addTextChild(element, "BINVAL", Base64::encode(picture.binval));
    } else if (!picture.type.empty() && !picture.encoded.empty()) {
        // This text was never decoded and goes out unchanged. Passing it through Base64::encode
        // would encode it twice.
        addTextChild(element, "TYPE", picture.type);
        addTextChild(element, "BINVAL", picture.encoded);
    }
    return element;
}

Tag* VCard::toTag() const {
    Tag* vcard = new Tag("vCard");
    vcard->setAttribute("xmlns", NS_VCARD_TEMP);
    vcard->setAttribute("version", "3.0");
    // The service's own attributes go back as they came: a card stored
    // without them loses its owner's number and picture version.
    vcard->setAttribute("uid", m_uidAttribute);
    vcard->setAttribute("pic_ver", m_picVersion);

    // addTextChild skips empty texts, so a field that was never set and one received empty both
    // leave no element.
    addTextChild(vcard, "FN", m_formattedName);
    addTextChild(vcard, "NICKNAME", m_nickname);
    addTextChild(vcard, "URL", m_url);
    addTextChild(vcard, "BDAY", m_bday);
    addTextChild(vcard, "JABBERID", m_jabberid);
    addTextChild(vcard, "TITLE", m_title);
    addTextChild(vcard, "ROLE", m_role);
    addTextChild(vcard, "NOTE", m_note);
    addTextChild(vcard, "DESC", m_desc);
    addTextChild(vcard, "MAILER", m_mailer);
    addTextChild(vcard, "TZ", m_tz);
    addTextChild(vcard, "REV", m_rev);
    addTextChild(vcard, "SORT-STRING", m_sortstring);
    addTextChild(vcard, "UID", m_uid);

    // Decided by the flag, not by the texts: a name set with five empty parts still gives an N
    // element.
    if (m_nameSet) {
        Tag* n = new Tag(vcard, "N", std::string());
        addTextChild(n, "FAMILY", m_name.family);
        addTextChild(n, "GIVEN", m_name.given);
        addTextChild(n, "MIDDLE", m_name.middle);
        addTextChild(n, "PREFIX", m_name.prefix);
        addTextChild(n, "SUFFIX", m_name.suffix);
    }
    // writePicture returns a tag without a parent; adopting it makes it part of the tree that the
    // caller gets.
    if (m_photoSet) vcard->adoptChild(writePicture("PHOTO", m_photo));
    if (m_logoSet) vcard->adoptChild(writePicture("LOGO", m_logo));

    for (const VCardEmail& email : m_emails) {
        Tag* e = new Tag(vcard, "EMAIL", std::string());
        addFlagChild(e, "INTERNET", email.internet);
        addFlagChild(e, "WORK", email.work);
        addFlagChild(e, "HOME", email.home);
        addFlagChild(e, "X400", email.x400);
        addFlagChild(e, "PREF", email.pref);
        addTextChild(e, "USERID", email.userid);
    }
    for (const VCardAddress& address : m_addresses) {
        Tag* a = new Tag(vcard, "ADR", std::string());
        vcardPlaceFlags(a, address);
        addTextChild(a, "POBOX", address.pobox);
        addTextChild(a, "EXTADD", address.extadd);
        addTextChild(a, "STREET", address.street);
        addTextChild(a, "LOCALITY", address.locality);
        addTextChild(a, "REGION", address.region);
        addTextChild(a, "PCODE", address.pcode);
        addTextChild(a, "CTRY", address.ctry);
    }
    for (const VCardLabel& label : m_labels) {
        Tag* l = new Tag(vcard, "LABEL", std::string());
        vcardPlaceFlags(l, label);
        // Made directly instead of through addTextChild, which would swallow empty lines.
        for (const std::string& line : label.lines) new Tag(l, "LINE", line);
    }
    for (const VCardTelephone& tel : m_telephones) {
        Tag* t = new Tag(vcard, "TEL", std::string());
        addTextChild(t, "NUMBER", tel.number);
        addFlagChild(t, "HOME", tel.home);
        addFlagChild(t, "WORK", tel.work);
        addFlagChild(t, "VOICE", tel.voice);
        addFlagChild(t, "FAX", tel.fax);
        addFlagChild(t, "PAGER", tel.pager);
        addFlagChild(t, "MSG", tel.msg);
        addFlagChild(t, "CELL", tel.cell);
        addFlagChild(t, "VIDEO", tel.video);
        addFlagChild(t, "BBS", tel.bbs);
        addFlagChild(t, "MODEM", tel.modem);
        addFlagChild(t, "ISDN", tel.isdn);
        addFlagChild(t, "PCS", tel.pcs);
        addFlagChild(t, "PREF", tel.pref);
    }
    // read() can leave just one coordinate set; such a position is left out entirely.
    if (!m_geo.latitude.empty() && !m_geo.longitude.empty()) {
        Tag* g = new Tag(vcard, "GEO", std::string());
        addTextChild(g, "LAT", m_geo.latitude);
        addTextChild(g, "LON", m_geo.longitude);
    }
    // The organisation paths are the directory's place of the card's owner:
    // a card stored without them leaves the owner out of every colleague's
    // tree, so they go back with the organisation (also without a name).
    if (!m_org.name.empty() || !m_org.paths.empty()) {
        Tag* o = new Tag(vcard, "ORG", std::string());
        // Leaves out ORGNAME when only paths led here. Units and paths are written one element per
        // entry, even an empty one.
        addTextChild(o, "ORGNAME", m_org.name);
        for (const std::string& unit : m_org.units) new Tag(o, "ORGUNIT", unit);
        for (const std::string& path : m_org.paths) new Tag(o, "ORGPATH", path);
    }
    if (m_classification != VCardClassNone) {
        Tag* c = new Tag(vcard, "CLASS", std::string());
        // None is already excluded above. A value outside the enum falls to default and leaves
        // CLASS empty.
        switch (m_classification) {
        case VCardClassPublic: addFlagChild(c, "PUBLIC", true); break;
        case VCardClassPrivate: addFlagChild(c, "PRIVATE", true); break;
        case VCardClassConfidential: addFlagChild(c, "CONFIDENTIAL", true); break;
        default: break;
        }
    }
    return vcard;
}

}  // namespace xmpp
