#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace xmpp {

class Tag;

// Type bits of the append operations; each entry kind reads only its own bits.
enum VCardTypeBits : int32_t {
    VCardHome = 0x1,
    VCardWork = 0x2,
    VCardPref = 0x4,
    VCardX400 = 0x8,
    VCardInternet = 0x10,
    VCardParcel = 0x20,
    VCardPostal = 0x40,
    VCardDom = 0x80,
    VCardIntl = 0x100,  // ignored when VCardDom is also given
    VCardVoice = 0x200,
    VCardFax = 0x400,
    VCardPager = 0x800,
    VCardMsg = 0x1000,
    VCardCell = 0x2000,
    VCardVideo = 0x4000,
    VCardBbs = 0x8000,
    VCardModem = 0x10000,
    VCardIsdn = 0x20000,
    VCardPcs = 0x40000,
};

constexpr int32_t operator|(VCardTypeBits a, VCardTypeBits b) {
    return static_cast<int32_t>(a) | static_cast<int32_t>(b);
}
constexpr int32_t operator|(int32_t a, VCardTypeBits b) { return a | static_cast<int32_t>(b); }

enum VCardClassification : int32_t {
    VCardClassNone = 0,
    VCardClassPublic = 1,
    VCardClassPrivate = 2,
    VCardClassConfidential = 4,
};

// Whether a request of the vCard manager fetched or stored a card.
enum VCardRequestKind : int32_t {
    VCardFetch = 0,
    VCardStore = 1,
};

using VCardStringList = std::list<std::string>;

struct VCardName {
    std::string family;
    std::string given;
    std::string middle;
    std::string prefix;
    std::string suffix;
};

struct VCardGeo {
    std::string latitude;
    std::string longitude;
};

struct VCardOrg {
    std::string name;
    VCardStringList units;
    VCardStringList paths;  // the service's organisation paths ("ORGPATH")
};

// Photo or logo. A BINVAL longer than the Base64 of VCard::kMaxPhotoBytes is
// not decoded: binval stays empty and `encoded` keeps its text, written back
// as it came when the card is stored.
struct VCardPhoto {
    std::string extval;
    std::string binval;  // raw decoded bytes
    std::string type;
    std::string encoded;  // the undecoded BINVAL text of a picture beyond the bound
};

struct VCardEmail {
    std::string userid;
    bool home = false;
    bool work = false;
    bool internet = false;
    bool pref = false;
    bool x400 = false;
};

struct VCardTelephone {
    std::string number;
    bool home = false;
    bool work = false;
    bool voice = false;
    bool fax = false;
    bool pager = false;
    bool msg = false;
    bool cell = false;
    bool video = false;
    bool bbs = false;
    bool modem = false;
    bool isdn = false;
    bool pcs = false;
    bool pref = false;
};

// dom and intl are never both true.
struct VCardAddress {
    std::string pobox;
    std::string extadd;
    std::string street;
    std::string locality;
    std::string region;
    std::string pcode;
    std::string ctry;
    bool home = false;
    bool work = false;
    bool postal = false;
    bool parcel = false;
    bool pref = false;
    bool dom = false;
    bool intl = false;
};

struct VCardLabel {
    VCardStringList lines;
    bool home = false;
    bool work = false;
    bool postal = false;
    bool parcel = false;
    bool pref = false;
    bool dom = false;
    bool intl = false;
};

using VCardEmailList = std::list<VCardEmail>;
using VCardTelephoneList = std::list<VCardTelephone>;
using VCardAddressList = std::list<VCardAddress>;
using VCardLabelList = std::list<VCardLabel>;

// One person's card (vcard-temp) with the service's organisation paths and
// the "uid" and "pic_ver" attributes of the vCard element.
class VCard {
public:
    // The largest picture (decoded bytes) a card's PHOTO or LOGO gives.
    static constexpr std::size_t kMaxPhotoBytes = 1024 * 1024;

    VCard();
    // Reads a received vCard element; the element is neither checked by name
    // nor kept. A null element gives the empty card.
    explicit VCard(const Tag* vcard);
    VCard(const VCard&) = default;
    VCard& operator=(const VCard&) = default;
    virtual ~VCard() = default;

    static std::unique_ptr<VCard> parse(const Tag* vcard);

    // A new "vCard" element owned by the caller: everything the card holds
    // but the product id, so a received card is stored as it came (the
    // service's organisation paths and uid/pic_ver attributes included).
    Tag* toTag() const;

    void setNameParts(const std::string& family, const std::string& given, const std::string& middle = std::string(),
                      const std::string& prefix = std::string(), const std::string& suffix = std::string());
    void setPhotoExternal(const std::string& link);
    void setPhotoBinary(const std::string& type, const std::string& data);
    void setLogoExternal(const std::string& link);
    void setLogoBinary(const std::string& type, const std::string& data);
    void appendEmail(const std::string& userid, int32_t typeBits);
    void appendAddress(const std::string& pobox, const std::string& extadd, const std::string& street,
                       const std::string& locality, const std::string& region, const std::string& pcode,
                       const std::string& ctry, int32_t typeBits);
    void appendLabel(const VCardStringList& lines, int32_t typeBits);
    void appendTelephone(const std::string& number, int32_t typeBits);
    void setGeoPosition(const std::string& latitude, const std::string& longitude);
    void setOrgNameAndUnits(const std::string& name, const VCardStringList& units);
    void setDesc(const std::string& desc) { m_desc = desc; }

    // Plain texts the card keeps but nothing else sets individually.
    void setFormattedName(const std::string& text) { m_formattedName = text; }
    void setNickname(const std::string& text) { m_nickname = text; }
    void setTitle(const std::string& text) { m_title = text; }
    void setClassification(VCardClassification value) { m_classification = value; }

    const VCardEmailList& emails() const { return m_emails; }
    const VCardTelephoneList& telephones() const { return m_telephones; }
    // The core rewrites the telephone list of its own card in place.
    VCardTelephoneList& telephones() { return m_telephones; }
    const VCardAddressList& addresses() const { return m_addresses; }
    const VCardLabelList& labels() const { return m_labels; }
    const VCardName& name() const { return m_name; }
    const VCardGeo& geo() const { return m_geo; }
    const VCardOrg& org() const { return m_org; }
    const VCardPhoto& photo() const { return m_photo; }
    const VCardPhoto& logo() const { return m_logo; }
    VCardClassification classification() const { return m_classification; }
    const std::string& formattedName() const { return m_formattedName; }
    const std::string& nickname() const { return m_nickname; }
    const std::string& url() const { return m_url; }
    const std::string& bday() const { return m_bday; }
    const std::string& jabberid() const { return m_jabberid; }
    const std::string& title() const { return m_title; }
    const std::string& role() const { return m_role; }
    const std::string& note() const { return m_note; }
    const std::string& desc() const { return m_desc; }
    const std::string& mailer() const { return m_mailer; }
    const std::string& tz() const { return m_tz; }
    const std::string& prodid() const { return m_prodid; }
    const std::string& rev() const { return m_rev; }
    const std::string& sortstring() const { return m_sortstring; }
    const std::string& uid() const { return m_uid; }
    std::string uidAttribute() const { return m_uidAttribute; }
    const std::string& picVersion() const { return m_picVersion; }
    bool nameSet() const { return m_nameSet; }
    bool photoSet() const { return m_photoSet; }
    bool logoSet() const { return m_logoSet; }

    // field := text of the first child named name, when there is one.
    static void copyChildText(const Tag* parent, const std::string& name, std::string& field);
    // Appends <name>text</name> when text is not empty.
    static void addTextChild(Tag* parent, const std::string& name, const std::string& text);
    // Appends an empty <name/> when flag is true.
    static void addFlagChild(Tag* parent, const std::string& name, bool flag);

private:
    void read(const Tag* vcard);
    static void readPicture(const Tag* element, VCardPhoto& picture, bool& isSet);
    static Tag* writePicture(const std::string& name, const VCardPhoto& picture);

    VCardEmailList m_emails;
    VCardTelephoneList m_telephones;
    VCardAddressList m_addresses;
    VCardLabelList m_labels;
    VCardName m_name;
    VCardGeo m_geo;
    VCardOrg m_org;
    VCardPhoto m_photo;
    VCardPhoto m_logo;
    VCardClassification m_classification = VCardClassNone;
    std::string m_formattedName;
    std::string m_nickname;
    std::string m_url;
    std::string m_bday;
    std::string m_jabberid;
    std::string m_title;
    std::string m_role;
    std::string m_note;
    std::string m_desc;
    std::string m_mailer;
    std::string m_tz;
    std::string m_prodid;
    std::string m_rev;
    std::string m_sortstring;
    std::string m_uid;
    std::string m_uidAttribute;
    std::string m_picVersion;
    bool m_nameSet = false;
    bool m_photoSet = false;
    bool m_logoSet = false;
};

}  // namespace xmpp
