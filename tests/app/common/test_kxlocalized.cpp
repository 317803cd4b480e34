// The application's text table: the keys the client uses, the fallback for
// a missing key, and formats that keep their placeholders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/kxformat.h"
#include "app/common/kxlocalized.h"

namespace {

// The placeholders of a format in order, "%%" left out.
std::vector<std::string> kxLocalizedPlaceholders(const std::string& format) {
    std::vector<std::string> found;
    // Stopping one short of the end leaves a lone closing '%' out, since nothing follows it to
    // convert. Adding to i rather than subtracting from size() also keeps an empty format from
    // wrapping the unsigned bound.
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (format[i + 1] == '%') {
            // Steps over the second sign as well, so that "%%@" yields nothing instead of a false
            // "%@" starting at its second '%'.
            ++i;
            continue;
        }
        // Runs past the length letters to the conversion itself: for "%ld" at i = 0, end stops at
        // 2 and the piece cut out is three characters long.
        std::size_t end = i + 1;
        while (end < format.size() && format[end] == 'l') ++end;
        // A format that ends within its length letters, such as "%l", has no conversion and adds
        // nothing.
        if (end < format.size()) found.push_back(format.substr(i, end - i + 1));
        i = end;
    }
    return found;
}

}  // namespace

TEST(KXLocalized, HasATextForEveryKeyTheClientShows) {
    // Keys are matched letter for letter, so their odd spellings and blanks have to stay as the
    // table has them; "Cancel" and "cancel" are separate keys.
    const std::vector<std::string> keys = {
        // offline reasons
        "offline_unknow", "network connect error", "user or password woring", "no have this user id",
        "user id  is login with another computer", "Ostrel user can't use", "user id is disabled", "ip can't login",
        "Brindlow user can't login", "password did change, please relogin again", "user id is disable",
        "user id is deleted", "this region can't login", "user id  can't find", "unknow error ,reson code %ld",
        "sign-in refused", "sign-in binding refused", "sign-in session refused", "sign-in contact list refused",
        "encryption required", "no known sign-in method",
        // alerts, quitting, updates
        "system Message", "Deal,", "False", "True", "Reconnect", "OK", "Cancel", "cancel", "update",
        "have new Version,whether to download update", "have new Version,whether to download",
        "current is latest version",
        // pages and files no program took
        "page can not be opened %@", "file can not be opened %@",
        // login window and panel
        "login failed", "user id format woring", "password too short", "rember password", "auto login", "network",
        "input user", "input password",
        // groups
        "%@ invit you join %@, are you agree?", "agree", "disagree", "You are the administrator removed group %@",
        "group %@ droped", "You have become the group [ %@ ]administrator",
        "%@ (%@) transfer of group %@ ownership to your", "You have been cancelled group [ %@ ]administrator",
        // the core's reserved roots
        "Enterprise Address List", "Frequent Contact List",
        // the contacts side's tabs, the card and own-profile labels
        "org", "group", "friend", "application", "telephone", "department", "mobile", "email", "sign", "title",
        "depart", "fax", "Topical", "GroupID", "Public", "Chat",
        // picture-only buttons
        "My Profile", "Status", "Conversations", "Contacts", "Mail", "setting", "Contact Card", "Add Member",
        "File Transfer", "Emoticons", "Screen Capture", "Send Picture", "Ellipse", "Rectangle", "Save", "Cancel",
        "Finish"};
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        // Both checks are needed: a missing key comes back as its own text, which is not empty, so
        // the second check alone would pass for it.
        EXPECT_TRUE(KXLocalized::hasText(key));
        EXPECT_FALSE(KXLocalized::text(key).empty());
    }
}

TEST(KXLocalized, AMissingKeyAnswersTheKeyItself) {
    EXPECT_FALSE(KXLocalized::hasText("no such key %@"));
    EXPECT_EQ(KXLocalized::text("no such key %@"), "no such key %@");
    EXPECT_EQ(KXLocalized::text(""), "");
    // Keys are exact: the double blanks of these keys matter.
    EXPECT_FALSE(KXLocalized::hasText("user id is login with another computer"));
    EXPECT_TRUE(KXLocalized::hasText("user id  is login with another computer"));
}

TEST(KXLocalized, EveryTextKeepsItsKeysPlaceholdersInOrder) {
    for (const auto& [key, text] : KXLocalized::entries()) {
        SCOPED_TRACE(key);
        // Arguments are filled in by position, so a text that swaps, drops or retypes a
        // placeholder would show values in the wrong place. "unknow error ,reson code %ld" must
        // therefore have a text that yields exactly {"%ld"}.
        EXPECT_EQ(kxLocalizedPlaceholders(text), kxLocalizedPlaceholders(key));
    }
    EXPECT_EQ(KXFormat::format(KXLocalized::text("You have become the group [ %@ ]administrator"), {"Sales"}),
              "You are now an administrator of the group [ Sales ].");
}

TEST(KXLocalized, CardLabelsShareOneCapitalisation) {
    for (const char* key : {"telephone", "department", "mobile", "email", "sign", "title", "depart", "fax"}) {
        SCOPED_TRACE(key);
        const std::string text = KXLocalized::text(key);
        // Guards the look at the first character below; a failure here ends the whole test,
        // leaving the labels after it unchecked.
        ASSERT_FALSE(text.empty());
        // This also catches a label missing from the table: "fax" would come back as itself and
        // fail on its small 'f'.
        EXPECT_TRUE(text[0] >= 'A' && text[0] <= 'Z') << text;
        EXPECT_EQ(text.find(':'), std::string::npos) << "the card adds the colon";
    }
    EXPECT_EQ(KXLocalized::text("department"), KXLocalized::text("depart"));
}

TEST(KXLocalized, TheOfflineFileNoticeNamesTheTransferWindowByItsTitle) {
    const std::string notice = KXLocalized::text(
        "Each other to send you offline file %@ (%@), please receive.. in the \"file transfer assistant\"");
    // The title is looked up rather than written out, so renaming the window without changing the
    // notice fails here. The quotes around it demand the whole title, not just a part of a longer
    // name.
    EXPECT_NE(notice.find("\"" + KXLocalized::text("File Transfer") + "\""), std::string::npos) << notice;
    EXPECT_EQ(notice.find("Assistant"), std::string::npos) << notice;
}
