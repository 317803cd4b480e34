/*
 * Turns the keys used in the program into English texts for alerts, menus, labels and chat marks.
 * One map, built at its first use and constant from then on, is the only state; the lookup, the
 * test for an entry and the listing all read it through one function, so they cannot disagree
 * about what it holds. A key is searched for exactly as it stands and answered with a copy of its
 * text or, without an entry, with itself. The core joins in through a callback that runs the same
 * lookup, and has it only once it has been installed.
 */
#include "app/common/kxlocalized.h"

#include <map>

#include "core/bridge/xmpptoolkit.h"

namespace {

using KXLocalizedTable = std::map<std::string, std::string, std::less<>>;

// Keys are compared byte for byte, so their spelling, double spaces and punctuation belong to
// them: "user or password woring" finds "Wrong account name or password.", whereas the same key
// with "wrong" would be shown as it is. Case counts too, so "Cancel" and "cancel" need an entry
// each, and "title" is a different key from "title: %@\n\n", whose two line breaks are part of
// both the key and the text. Change the spelling of a key only together with the code that asks
// for it; the text beside it can be reworded alone, as long as its placeholders stay.
const KXLocalizedTable& kxLocalizedTable() {
    // A local static is built at the first call and not at program start, so code that runs while
    // other globals are being set up can already look up texts. The language lets one thread build
    // it while others arriving meanwhile wait, and as it is const no lock is needed afterwards.
    // The map takes a repeated key without complaint and keeps only one of the entries, so search
    // for a key before adding it. A text split over several literals is joined without a gap: the
    // space that ends "so the sign-in " is what separates it from "cannot go on."
    static const KXLocalizedTable table = {
        // Offline reasons.
        {"offline_unknow", "You are offline."},
        {"network connect error", "The network connection failed."},
        {"user or password woring", "Wrong account name or password."},
        {"no have this user id", "This account does not exist."},
        {"user id  is login with another computer", "This account has signed in on another computer."},
        {"Ostrel user can't use", "This account cannot be used here."},
        {"user id is disabled", "This account is disabled."},
        {"ip can't login", "Sign-in is not allowed from this address."},
        {"Brindlow user can't login", "This account cannot sign in."},
        {"password did change, please relogin again", "Your password has changed. Please sign in again."},
        {"user id is disable", "This account is disabled."},
        {"user id is deleted", "This account has been deleted."},
        {"this region can't login", "Sign-in is not allowed from this region."},
        {"user id  can't find", "This account cannot be found."},
        {"sign-in refused", "The server refused the sign-in."},
        {"sign-in binding refused",
         "The server refused to bind this connection to the account, so the sign-in "
         "cannot go on."},
        {"sign-in session refused", "The server refused to open a session, so the sign-in cannot go on."},
        {"sign-in contact list refused", "The server refused to send the contact list, so the sign-in cannot go on."},
        {"encryption required", "The server requires an encrypted connection, which this client does not offer."},
        {"no known sign-in method", "The server offers no sign-in method this client knows."},
        {"unknow error ,reson code %ld", "Unknown error (reason %ld)."},
        // Faults of the stream, after which KX connects again by itself.
        {"server ended the connection", "The server ended the connection."},
        {"server data unreadable", "The server sent data KX could not read."},
        {"server compression failed", "The server could not compress the connection."},
        {"server protocol version unknown", "The server speaks a version of the protocol KX does not know."},
        {"server asks to sign in later", "The server asked KX to sign in later."},
        {"connection ended ,reson code %ld", "The connection to the server ended (reason %ld)."},
        {"%@ connecting again", "%@ KX is connecting again."},

        // System alerts, quitting, reconnection and updates.
        {"system Message", "System Message"},
        {"Deal,", "Quit anyway?"},
        {"False", "Don't Quit"},
        {"True", "Quit"},
        {"Reconnect", "Reconnect"},
        {"OK", "OK"},
        {"Cancel", "Cancel"},
        {"cancel", "Cancel"},
        {"update", "Update"},
        {"have new Version,whether to download update", "A new version is available"},
        {"have new Version,whether to download", "Do you want to download the new version?"},
        {"current is latest version", "You have the latest version."},
        {"no build number to compare", "This build has no build number, so it cannot look for a newer version."},
        {"update check failed", "Could not check for a newer version: the update information could not be read."},

        // The stores: writes that fail, files set aside, the quit with
        // writes not stored.
        {"store disk full %@", "Messages cannot be saved: the disk holding %@ is full."},
        {"pictures wait for room %@ %@",
         "Pictures colleagues send are not downloaded for now: the disk holding %@ has less than %@ free, "
         "which KX keeps for its messages. They are downloaded once there is room again."},
        {"store read only %@", "Messages cannot be saved: %@ cannot be written to."},
        {"store cannot write %@ %@", "Messages cannot be saved in %@ (%@)."},
        // Where the messages that cannot be saved are meanwhile: a journal
        // the next start takes in, or only the running program.
        {"store held until room", "KX holds them while it runs and saves them as soon as there is room."},
        {"store kept until room %@", "They are kept in %@ and saved as soon as there is room."},
        {"store held until writable", "KX holds them while it runs and saves them as soon as it can."},
        {"store kept until writable %@", "They are kept in %@ and saved as soon as it can be written to."},
        {"store held until it works", "KX holds them while it runs and saves them as soon as that works again."},
        {"store kept until it works %@", "They are kept in %@ and saved as soon as that works again."},
        {"store mark disk full %@", "Messages are not being saved: the disk holding %@ is full"},
        {"store mark read only %@", "Messages are not being saved: %@ cannot be written to"},
        {"store mark cannot write %@", "Messages are not being saved in %@"},
        {"store mark reading back %@", "Reading back the messages of the damaged file %@"},
        {"store damaged set aside %@ %@",
         "The file %@ was damaged. It has been kept as %@, and a new one was started: messages are saved again."},
        {"store read only set aside %@ %@",
         "The file %@ could not be written to. It has been kept as %@, and a copy of it now takes the messages."},
        {"store unreadable set aside %@ %@",
         "The file %@ could not be opened. It has been kept as %@, and a new one was started: messages are saved "
         "again."},
        {"store damaged set aside recovered %@ %@ %ld",
         "The file %@ was damaged. It has been kept as %@, and a new one was started: %ld messages that could still be "
         "read were taken into it. Messages are saved again."},
        {"store damaged set aside none recovered %@ %@",
         "The file %@ was damaged. It has been kept as %@, and a new one was started: none of its messages could be "
         "read. Messages are saved again."},
        {"store files gone %@",
         "Files of KX in %@ were removed or moved while it was running. They have been made again from what KX still "
         "held."},
        {"store file replaced %@ %@",
         "The file %@ was replaced while KX was running. It has been made again from what KX still held; the file "
         "found in its place has been kept as %@."},
        // Stores other than the messages': what cannot be saved, named.
        {"store accounts", "Remembered accounts"},
        {"store contacts", "Contact details"},
        {"store disk full of %@ %@", "%@ cannot be saved: the disk holding %@ is full."},
        {"store read only of %@ %@", "%@ cannot be saved: %@ cannot be written to."},
        {"store cannot write of %@ %@ %@", "%@ cannot be saved in %@ (%@)."},
        {"store mark disk full of %@ %@", "%@ are not being saved: the disk holding %@ is full"},
        {"store mark read only of %@ %@", "%@ are not being saved: %@ cannot be written to"},
        {"store mark cannot write of %@ %@", "%@ are not being saved in %@"},
        {"store damaged set aside of other %@ %@",
         "The file %@ was damaged. It has been kept as %@, and a new one was started."},
        {"store read only set aside of other %@ %@",
         "The file %@ could not be written to. It has been kept as %@, and a copy of it is used instead."},
        {"store unreadable set aside of other %@ %@",
         "The file %@ could not be opened. It has been kept as %@, and a new one was started."},
        {"store file unusable %@ %@", "The file %@ cannot be used: %@"},
        {"folder unusable %@ %@", "The folder %@ cannot be made or used: %@"},
        {"store unsaved messages at quit %ld %ld %@",
         "%ld messages and %ld other changes could not be saved in %@ yet."},
        {"store unsaved changes at quit %ld %@", "%ld changes could not be saved in %@ yet."},
        {"store unsaved kept %@", "If you quit now, they are kept in %@ and saved when KX starts again."},
        {"store unsaved lost", "If you quit now, they are lost."},
        {"Retry", "Retry"},
        {"Quit Anyway", "Quit Anyway"},

        // Pages and files handed to the desktop that no program took.
        {"page can not be opened %@", "The page %@ could not be opened: no web browser on this desktop took it."},
        {"file can not be opened %@", "The file %@ could not be opened: no program on this desktop took it."},

        // Login window and panel.
        {"login failed", "Sign-in Failed"},
        {"user id format woring", "Please enter a valid account name."},
        {"password too short", "The password must have at least 6 characters."},
        {"rember password", "Save password"},
        {"auto login", "Auto sign-in"},
        {"network", "Network"},
        {"input user", "Account"},
        {"input password", "Password"},

        // Presence.
        {"online", "Online"},
        {"busy", "Busy"},
        {"away", "Away"},
        {"invisible", "Invisible"},
        {"offline", "Offline"},

        // The status menu and the tray icon.
        {"Status", "Status"},
        {"Show Main Window", "Show Main Window"},
        {"Mail", "Mail"},
        {"Screen Capture", "Screen Capture"},
        {"Preferences...", "Preferences…"},
        {"Check for Updates...", "Check for Updates…"},
        {"Help", "Help"},
        {"Switch account", "Switch Account"},
        {"Quit", "Quit"},
        {"%@ unread messages", "%@ unread messages"},

        // Groups and discussions.
        {"%@ invit you join %@, are you agree?", "%@ invites you to join %@. Do you accept?"},
        {"agree", "Accept"},
        {"disagree", "Decline"},
        {"You are the administrator removed group %@", "An administrator removed you from the group %@."},
        {"group %@ droped", "The group %@ was dissolved."},
        {"You have become the group [ %@ ]administrator", "You are now an administrator of the group [ %@ ]."},
        {"%@ (%@) transfer of group %@ ownership to your", "%@ (%@) made you the owner of the group %@."},
        {"You have been cancelled group [ %@ ]administrator",
         "You are no longer an administrator of the group [ %@ ]."},
        {"removeSession", "Remove Session"},
        {"QuitDiscuss", "Leave Discussion"},
        {"QuitGroup", "Leave Group"},
        {"Are you sure Quit Discuss", "Leave this discussion?"},
        {"Are you sure Quit Group", "Leave this group?"},
        {"Owner Can't Quit Group", "The owner cannot leave the group."},
        // The tabs of the contacts side ("group", "friend" and "application"
        // also head the search results).
        {"org", "Organisation"},
        {"group", "Groups"},
        {"discuss", "Discussions"},
        {"friend", "Contacts"},
        {"department", "Department"},
        {"application", "Applications"},

        // Messages, files and notices.
        {"[picture]", "[Picture]"},
        {"Each other to send you offline file %@ (%@), please receive.. in the \"file transfer assistant\"",
         "You were sent the offline file %@ (%@). Receive it in the \"File Transfer\" window."},
        {"file_gb", "GB"},
        {"file_mb", "MB"},
        {"file_kb", "KB"},
        {"file_b", "B"},
        {"Multiple Files/%@", "Multiple Files/%@"},
        {"file  upload %@  is finished", "The file %@ was sent."},
        {"file upload %@ is cancel", "Sending the file %@ was cancelled."},
        {"file upload %@ error", "The file %@ could not be sent."},
        {"file upload %@ error file not exist", "The file %@ could not be sent: it no longer exists."},
        {"file %@ is Received", "The file %@ was received."},
        {"file Download %@ is finished", "The file %@ was downloaded."},
        {"file Download %@ is cancel", "Downloading the file %@ was cancelled."},
        {"file Download %@ is error", "The file %@ could not be downloaded."},
        {"file Download %@ is error: %@", "The file %@ could not be downloaded: %@."},
        {"reply", "Reply"},
        {"me", "Me"},
        {"read", "Read"},
        {"from:%@", "From: %@"},
        // After the written name of a sender who is not a contact.
        {"stranger mark %@", "(%@, not in your contacts)"},
        // After a link in the chat log whose text reads as another host.
        {"link opens %@", "(opens %@)"},
        {"topic:%@", "Subject: %@"},

        // The labels of the contact card and the own profile.
        {"telephone", "Telephone"},
        {"mobile", "Mobile"},
        {"email", "Email"},
        {"sign", "Signature"},
        {"title", "Title"},
        {"depart", "Department"},
        {"fax", "Fax"},
        {"name", "Name"},
        // The contact pane's lines, labelled as the card labels them.
        {"title: %@\n\n", "Title: %@\n\n"},
        {"telephone: %@\n\n", "Telephone: %@\n\n"},
        {"950: %@\n\n", "950: %@\n\n"},
        {"mobile: %@\n\n", "Mobile: %@\n\n"},
        {"email: %@\n\n", "Email: %@\n\n"},
        {"Topical", "Topic"},
        {"GroupID", "Group ID"},
        {"Public", "Notice"},
        // The own profile's OK while the user's card was never read.
        {"Your card could not be read", "Your card could not be read from the server"},
        {"Your card could not be read, nothing was changed",
         "Nothing was changed, so that colleagues keep seeing your name, organisation, e-mail and picture. Please "
         "try again in a moment."},
        {"The server refuses your card, nothing was changed",
         "The server refuses to send your card, so kx cannot change it: a card saved without it would replace the "
         "name, organisation, e-mail and picture colleagues see. Nothing was changed."},

        // The picture-only buttons of the side bar, the chat header and the
        // input, by their texts.
        {"My Profile", "My Profile"},
        {"Conversations", "Conversations"},
        {"Contacts", "Contacts"},
        {"Contact Card", "Contact Card"},
        {"Add Member", "Add Member"},
        {"Emoticons", "Emoticons"},
        {"Send Picture", "Send Picture"},
        {"Ellipse", "Ellipse"},
        {"Rectangle", "Rectangle"},
        {"Save", "Save"},
        {"Finish", "Finish"},

        // Main window panes and lists.
        {"no selected session", "No conversation selected"},
        {"no selected contact", "No contact selected"},
        {"Cloud App", "Cloud Apps"},
        {"Enterprise App", "Enterprise Apps"},
        {"Enterprise Address List", "Organisation"},
        {"Frequent Contact List", "Frequent Contacts"},

        // Settings and about.
        {"setting", "Settings"},
        {"alert", "Alerts"},
        {"hotkey", "Hot Keys"},
        {"server", "Server"},
        {"about", "About"},
        {"Server", "Server"},
        {"Port", "Port"},
        {"reset", "Reset"},
        {"Alert", "Alerts"},
        {"Message Sound", "Message sound"},
        {"Message Notification", "Message notification"},
        {"Group Message Sound", "Group message sound"},
        {"Group Message Notification", "Group message notification"},
        {"showMain", "Show main window"},
        {"snip", "Screen capture"},
        {"showNextMsg", "Show next message"},
        {"save download path", "Save downloads to"},
        {"other...", "Other..."},
        {"Downloads", "Downloads"},
        {"VelaKX", "VelaKX"},
        {"Version %s (build %ld)", "Version %s (build %ld)"},
        {"For Linux %s (build %ld)", "For Linux %s (build %ld)"},
        {"company name", "KX Software"},
        {"Record Shortcut", "Click to record"},
        {"Type Shortcut", "Type shortcut"},
        {"chat", "Chat"},
        {"Chat", "Chat"},
        {"member", "Members"},
        {"Send File", "Send File"},
        {"send file %@ not found", "%@ was not found. Nothing was sent."},
        {"open File Transfer Box", "Open File Transfer Box"},

        // Sending messages and files.
        {"Can not send messages over 2000 characters, please send slitting",
         "A message cannot be longer than 2000 characters. Please send it in parts."},
        {"You have offline, you can not send a message, please try again later on the line",
         "You are offline and cannot send messages. Please try again when you are back online."},
        {"The picture could not be stored, the message was not sent",
         "A picture could not be stored. The message was not sent."},
        // A line sent only once the core's journal keeps it: why it was not,
        // and what became of it.
        {"line not kept disk full %@", "the disk holding %@ is full, so it could not be kept"},
        {"line not kept read only %@", "%@ cannot be written to, so it could not be kept"},
        {"line not kept in %@", "it could not be kept in %@"},
        {"line not kept in %@ %@", "it could not be kept in %@ (%@)"},
        {"message not sent %@", "This message was not sent: %@. It is back in the input."},
        {"file message not sent %@ %@", "The message about the file %@ was not sent: %@."},
        {"reply not sent %@ %@", "Your reply \"%@\" was not sent: %@."},
        // Lines an earlier run left unconfirmed, sent again at the start
        // although the core's journal could not keep them.
        {"line left not kept %@",
         "A message that had not left before was sent again, but %@. Should KX stop before it is confirmed, it is "
         "sent again at the next start."},
        {"lines left not kept %@ %@",
         "%@ messages that had not left before were sent again, but for each %@. Should KX stop before they are "
         "confirmed, they are sent again at the next start."},
        // The mark under a line of the chat that has not left or that the
        // service has not confirmed yet.
        {"not sent yet", "Not sent yet"},
        // A chat picture beyond the bounds of what kx decodes.
        {"Picture too large to show", "Picture too large to show"},
        // One its decoder could not read (a damaged file).
        {"Picture could not be read", "Picture could not be read"},
        {"Double-click to open it", "Double-click to open it"},
        // A chat picture kx did not download, and why.
        {"picture not downloaded", "It was not downloaded"},
        {"picture not downloaded title", "Picture not downloaded"},
        {"picture line share passed", "Too much in its message"},
        // The mark at the end of a received message too long for the chat
        // (the history keeps it whole).
        {"[%@ more characters of this message are not shown here]",
         "[… %@ more characters of this message are not shown here]"},
        // In the place of a received message that was past the stream's
        // bounds: the sender's name.
        {"A message from %@ was too large to show and was dropped.",
         "A message from %@ was too large to show and was dropped."},
        {"File (%@) Can't read,Please choose file again", "The file %@ cannot be read. Please choose again."},
        {"File Number more than 200,Please choose file again", "More than 200 files were chosen. Please choose again."},
        {"File size more 2GB,Please choose file again", "The files are larger than 2 GB. Please choose again."},
        {"File or Directory is empty,Please choose file again",
         "Nothing to send: the files are empty. Please choose again."},
        {"file:\"%@\"(%@),Already uploaded to the server, we will provide you saved for 7 days",
         "File \"%@\" (%@) was uploaded to the server and is kept for 7 days."},

        // The transfer window.
        {"File Transfer", "File Transfer"},
        {"currentTransfer", "Current"},
        {"recentTransfer", "Recent"},
        {"to:%@", "To: %@"},
        {"upload ready", "Waiting to send"},
        {"download ready", "Waiting for you to receive"},
        {"upload progress", "Sending"},
        {"download progress", "Receiving"},
        {"upload finished", "Sent"},
        {"download finished", "Received"},
        {"upload cancel", "Sending cancelled"},
        {"download cancel", "Receiving cancelled"},
        {"upload failed, please try again", "Sending failed, please try again"},
        {"download failed, please try again", "Receiving failed, please try again"},
        {"download failed", "Receiving failed"},
        {"download failed no space", "No space left on the device"},
        {"download failed too large %@", "Not enough space: %@ free"},
        {"download failed connection lost", "Connection lost"},
        {"download failed refused %@", "Refused by the service (status %@)"},
        {"download failed file removed", "No longer on the service"},
        {"download failed file changed", "The file changed on the service"},
        {"download failed bad reply", "The service's answer was not the file"},
        {"download failed write %@", "Cannot write the file: %@"},
        {"open", "Open"},
        {"showInFinder", "Show in Folder"},
        {"stop", "Stop"},
        {"removeFromeList", "Remove from List"},
        {"removeAllList", "Clear List"},

        // Message input.
        {"Image Size can't more than 2MB", "A picture can be at most 2 MB."},
        {"The picture cannot be read", "This picture cannot be read: the file is missing or holds no picture."},
    };
    // The reference stays valid until the program's statics are destroyed at exit, so callers can
    // hold iterators into the table. Some texts are clauses that fit the placeholder of another
    // and so have no full stop: "line not kept disk full %@" filled with /home gives "the disk
    // holding /home is full, so it could not be kept", and that put into "message not sent %@"
    // gives "This message was not sent: the disk holding /home is full, so it could not be kept.
    // It is back in the input." When one of such a pair is reworded, read both together.
    return table;
}

}  // namespace

// Returns a string the caller owns, so it can be kept or changed without touching the table.
// Placeholders come back unfilled: "from:%@" gives "From: %@", and the value is put in afterwards.
// A text therefore has to match its key in the kind and number of placeholders as well as their
// order, as with the two %@ and then the %ld of "store damaged set aside recovered %@ %@ %ld";
// values that fit the key then fit the text too. There is no failure result, so a caller that must
// know whether an entry exists asks hasText().
std::string KXLocalized::text(std::string_view key) {
    // Bound by reference, because a plain auto would copy the whole map, several hundred strings,
    // at each lookup. The iterator from find() and the end() it is compared with have to come from
    // the same map object, which using one name for both ensures.
    const auto& table = kxLocalizedTable();
    // Searching with a string_view works because the map's comparison is std::less<>, which
    // compares a std::string with a view directly. With the default std::less<std::string> this
    // line would not compile, as a view does not turn into a std::string by itself, and converting
    // it by hand would build a string for each search. The characters behind the view have to last
    // only until this function returns, and they need no terminating null, since the view carries
    // its length.
    const auto found = table.find(key);
    // The end test comes first because an end iterator must not be dereferenced, and the
    // conditional evaluates only the side it picks. Both sides yield a new std::string, so the
    // result points neither into the caller's key nor into the table. "Deal," is found and gives
    // "Quit anyway?", while "Deal" without the comma has no entry and comes back as "Deal". An
    // entry with an empty text would count as found and give the empty text, not the key.
    return found == table.end() ? std::string(key) : found->second;
}

// Tells whether a key has an entry, which comparing text(key) with the key cannot do: "Reconnect"
// has an entry that also reads "Reconnect", so text() returns there just what it would return
// without one. For this reason an entry whose text equals its key is not redundant, and removing
// it changes the answer here though not the text shown. The search is the same as in text(), by
// exact key and without building a string, and the answer for a key stays the same for the whole
// run.
bool KXLocalized::hasText(std::string_view key) { return kxLocalizedTable().contains(key); }

// Copies the whole table out for callers that go through all the texts. The order is the map's, by
// the bytes of the keys, and not the grouping by subject in which the table is written: capitals
// sort ahead of small letters, so "Cancel" comes before "cancel" with "Quit" and "Retry" between
// them. No key occurs twice. Changing the result has no effect on text(), and each call copies all
// the strings again, so keep the result instead of calling this in a loop.
std::vector<std::pair<std::string, std::string>> KXLocalized::entries() {
    // A reference here as well, so that the strings are copied once, into the result, and not a
    // second time into a local map.
    const auto& table = kxLocalizedTable();
    // The braces hold two iterators, which cannot be turned into pairs of strings, so the vector
    // takes them as a range to copy and not as a list of two elements. The map keeps its keys as
    // const strings, so its pairs are of another type than the vector's; each one is converted on
    // the way, which copies both key and text. Map iterators can be walked more than once, so the
    // vector can count the entries first and allocate its storage in one go.
    return {table.begin(), table.end()};
}

// Needs the toolkit to exist already, since what instance() returns is used at once. Call it
// before the core looks up texts that are to be shown, because until then the core has no way to
// this table. The call does not build the table; that happens at the first lookup, whichever side
// makes it. As both sides end in text(), the same key reads the same in the core and in the
// application, and a text the core newly asks for needs only an entry in the table.
void KXLocalized::installInCore() {
    // The lambda takes the key as a std::string and passes it on as a view, which copies nothing;
    // the text goes back by value, so the core gets a string of its own. It captures nothing, so
    // no object has to outlive it, however long it is kept. It may run on whichever thread the
    // core uses: text() only reads the finished table, and two first lookups at the same moment
    // are covered by the one-time construction of the static.
    XmppToolkit::instance()->setTextLookup([](const std::string& key) { return KXLocalized::text(key); });
}
