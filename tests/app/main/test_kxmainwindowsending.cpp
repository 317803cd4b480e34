// The main window's sending with fakes in virtual time: a typed message's
// text and pictures (copied or written as PNG into the account folder, always
// under a type the core uploads), the
// record sent and listed; a picture that cannot be stored sends nothing and
// shows a tip; chosen files checked on the worker (sparse files for the
// sizes) with the sheet of each refusal, accepted ones handed to the
// transfer window; the file message after an upload.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxchattingpane.h"
#include "app/common/kxformat.h"
#include "app/common/kxmainwindowparts.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainwindowsending.h"
#include "app/shell/kxappdelegate.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxfiletransfer.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/handlers/linejournal.h"
#include "core/model/filemessageobject.h"
#include "core/utility/fontmarkup.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "tests/app/main/kxmainwindowtestsupport.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"

namespace kxsendingtest {

namespace fs = std::filesystem;

// Records what the controller asks of the chat pane. The tests read scrolls as the sign that a
// line was listed: it rises when the core keeps a line and stays put when it does not.
class RecordingChatPane : public KXChattingPane {
public:
    void addMessagePropTips(const std::string& text) override { tips.push_back(text); }
    void scrollToBottom() override { ++scrolls; }
    // Hands out the very object a test placed in input, so the test can check by identity that the
    // same object comes back through putBackInput.
    platform::ObjectRef inputText() override { return input; }
    void putBackInput(const std::shared_ptr<KXSessionItem>& session, const platform::ObjectRef& text) override {
        putBack.emplace_back(session, text);
    }
    std::vector<std::string> tips;
    int scrolls = 0;
    // What the input holds, and what went back to which session's input.
    platform::ObjectRef input;
    std::vector<std::pair<std::shared_ptr<KXSessionItem>, platform::ObjectRef>> putBack;
};

// Lets the controller create its chat pane as usual while the test keeps a way to reach it. The
// controller owns the pane; made is a plain pointer that is good for as long as the controller
// keeps it.
class RecordingParts : public KXMainWindowParts {
public:
    std::unique_ptr<KXChattingPane> makeChattingViewController(KXMainWindowController&) override {
        auto pane = std::make_unique<RecordingChatPane>();
        made = pane.get();
        return pane;
    }
    RecordingChatPane* made = nullptr;
};

class KXMainWindowSendingTest : public KXMainWindowControllerTest {
protected:
    KXMainWindowSendingTest() {
        // The own account is alice. It is set before the cache directory is read further down,
        // which is dereferenced without a check, and it is what makes a chat with alice a chat
        // with oneself.
        m_center.setCurrentJID("alice@example.com");
        auto parts = std::make_shared<RecordingParts>();
        KXMainWindowController::Environment env = environment();
        env.parts = parts;
        env.alerts = &alerts;
        // Replaces the controller made by the base fixture with one that uses the recording parts
        // and alerts. The pane is created during this construction, so made can be read only after
        // it.
        m_controller = std::make_unique<KXMainWindowController>(env);
        pane = parts->made;
        KXMainWindowSending& sending = KXMainWindowSending::of(*m_controller);
        // As the message service: the outcome on the main loop.
        const auto settle = [this](KXMainWindowSending::LineSettled settled) {
            if (settled) platform::MainLoop::instance().post([this, settled] { settled(outcome); });
        };
        sending.sendMessage = [this, settle](KXMessageData& message, KXMainWindowSending::LineSettled settled) {
            // Stores a copy, since the message arrives as a reference to an object of the
            // caller's. The copy keeps the values as they were at the moment of sending.
            sent.push_back(message);
            settle(std::move(settled));
        };
        sending.sendFileMessage = [this, settle](KXMessageData& message, KXMainWindowSending::LineSettled settled) {
            sentFiles.push_back(message);
            settle(std::move(settled));
        };
        // Gives every jid the same nick, so a transfer's userName is "Bob Builder" whatever
        // conversation is open.
        sending.contactWithJid = [](const std::string& jid, std::uint64_t type) {
            auto contact = std::make_shared<KXContactData>();
            contact->setJid(jid);
            contact->setType(type);
            contact->setNick("Bob Builder");
            return contact;
        };
        // A fixed clock, so the creation time of a sent message can be compared exactly with 5000.
        sending.now = [] { return 5000.0; };
        accountFolder = *m_center.currentUserCacheDirectory();
        fs::create_directories(accountFolder);
        files = m_home.root() + "/files";
        fs::create_directories(files);
        openChat("bob@example.com", 0);
    }

    // Makes a new session object on each call, even for a jid used before. A test that compares
    // sessions by pointer has to fetch the current one from the pane before it opens another.
    void openChat(const std::string& jid, std::uint64_t chatType) {
        auto session = std::make_shared<KXSessionItem>();
        session->setJid(jid);
        session->setChatType(chatType);
        pane->setChatItem(session);
    }

    // Creates the parent folders too, so names such as "many/f0" work. The default content is one
    // byte because a file of no bytes is refused as empty.
    std::string writeFile(const std::string& name, const std::string& bytes = "x") {
        const std::string path = files + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file of `size` bytes that takes no room on disk.
    std::string sparseFile(const std::string& name, std::uint64_t size) {
        const std::string path = files + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        // The file has to exist before resize_file can change its length. Growing it this way sets
        // the size without writing the data, which makes files of 1 GiB and more cheap to use
        // here.
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, size);
        return path;
    }
    // Posts the chosen paths as the chat pane does and waits for the walk.
    void choose(const std::vector<std::string>& paths) {
        // A choice ends either in a sheet or in a started session, so the sum of both is watched
        // and any rise ends the wait. Taking the count first keeps earlier sessions from ending
        // it: for a second accepted choice it starts at 1 and waits for 2.
        const std::size_t before =
            alerts.sheets.size() + m_controller->fileTransferWindowCtrl().startedSessions().size();
        platform::post(m_notes, KXSendFiles{KXFileURLListObject::fromPaths(paths)->urls()});
        // A failed ASSERT leaves this helper but not the test that called it, so the checks after
        // choose still run.
        ASSERT_TRUE(m_loop.runUntil([&] {
            return alerts.sheets.size() + m_controller->fileTransferWindowCtrl().startedSessions().size() > before;
        }));
        m_loop.runPending();
    }
    std::string lastRefusal() const { return alerts.sheets.empty() ? "<none>" : alerts.sheets.back().text; }
    // The window's list holds weak references, so the latest session may already be gone. The
    // result is null then, and also when nothing was started.
    std::shared_ptr<KXFileTransfer> lastTransfer() const {
        const auto& started = m_controller->fileTransferWindowCtrl().startedSessions();
        const auto session = started.empty() ? nullptr : started.back().lock();
        return session ? session->fileTransfer() : nullptr;
    }
    // Sorted because a directory is listed in no fixed order.
    std::vector<std::string> accountFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(accountFolder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    kxsessiontest::FakeSessionAlerts alerts;
    RecordingChatPane* pane = nullptr;
    // What the core makes of each line (default: kept).
    JournalWrite outcome;
    std::vector<KXMessageData> sent;
    std::vector<KXMessageData> sentFiles;
    std::string accountFolder;
    std::string files;
};

using Piece = KXRichTextFragment;

// ---- typed messages ----

TEST_F(KXMainWindowSendingTest, ConvertMessageGivesTextCodesAndNewPictureIds) {
    const std::string jpeg = writeFile("x.jpg", "JPEGBYTES");
    QImage pasted(3, 2, QImage::Format_RGB32);
    pasted.fill(Qt::red);
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        // "#" stands for each new picture id.
        std::string text;
        std::vector<std::string> extensions;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "", {}},
        {"text only, blanks and a line break kept", {Piece::plainText(" a\nb ")}, " a\nb ", {}},
        {"emoticon codes between texts",
         {Piece::plainText("hi "), Piece::emoticon(":)"), Piece::plainText(" x"), Piece::emoticon("(H)")},
         "hi :) x(H)",
         {}},
        {"a pasted picture and a picture file",
         {Piece::plainText("look "), Piece::pictureData(pasted), Piece::pictureFile(jpeg), Piece::plainText("!")},
         "look ##!",
         {".png", ".jpg"}},
        {"an object replacement character typed as text counts",
         {Piece::plainText("\xEF\xBF\xBC")},
         "\xEF\xBF\xBC",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with an old entry to show that convertMessage replaces the list. If it appended,
        // the text rows, which expect no pictures, would end with size 1.
        std::vector<std::string> piclist = {"stale"};
        const std::optional<std::string> text = m_controller->convertMessage(KXRichTextFragmentList(c.pieces), piclist);
        ASSERT_TRUE(text);
        ASSERT_EQ(piclist.size(), c.extensions.size());
        std::string expected = c.text;
        // Each id takes the place of the first "#" still left, so the order of the list is checked
        // along with the text: "look ##!" becomes "look ", first id, second id, "!". An id
        // contains no "#", so a replaced spot is not found again.
        for (const std::string& id : piclist) {
            EXPECT_TRUE(isUuidText(id)) << id;
            expected.replace(expected.find('#'), 1, id);
        }
        EXPECT_EQ(*text, expected);
        for (std::size_t i = 0; i < piclist.size(); ++i) {
            const std::string stored = accountFolder + "/" + piclist[i] + c.extensions[i];
            ASSERT_TRUE(fs::exists(stored)) << stored;
            // The picture file must arrive byte for byte, and its bytes are not even a real JPEG.
            // The pasted picture has no source bytes to compare, so it is decoded and its size of
            // 3 by 2 checked.
            if (c.extensions[i] == ".jpg") {
                std::ifstream in(stored, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "JPEGBYTES");
            } else {
                EXPECT_EQ(QImage(QString::fromStdString(stored)).size(), QSize(3, 2));
            }
        }
    }
}

// The core uploads a picture only from "<id>.jpg", ".png", ".gif", ".bmp",
// ".ico" or ".jpeg" (file names are case sensitive here): every accepted
// picture file must land under one of those names, or it goes out without
// its picture and stays a placeholder on both sides.
TEST_F(KXMainWindowSendingTest, EveryPictureFileIsStoredUnderATypeTheCoreUploads) {
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // Encodes the same 7 by 5 picture in the named format. The Qt build needs a writer for each
    // format used, so a missing image plugin shows up as a failure here with the format's name.
    auto encoded = [&](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(picture.save(&buffer, format)) << format;
        return bytes.toStdString();
    };
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='7' height='5'><rect width='7' height='5' fill='teal'/></svg>";
    struct Case {
        std::string source;
        std::string bytes;
        // The stored file's extension; "copy" when the bytes stay as they are.
        std::string extension;
        bool copy;
    };
    // The choice goes by the name's extension, ignoring case, and the stored extension is lower
    // case: "Anim.GiF" becomes ".gif", and "photo.JPEG" keeps ".jpeg" instead of turning into
    // ".jpg". The GIF row's bytes cannot be decoded, so a copied type is not opened as a picture
    // first. The last row holds PNG data, but without an extension it is written anew.
    const std::vector<Case> cases = {
        {"CAMERA.JPG", encoded("jpg"), ".jpg", true},
        {"shot.PNG", encoded("png"), ".png", true},
        {"Anim.GiF", "GIF89a copied as it is", ".gif", true},
        {"photo.JPEG", encoded("jpg"), ".jpeg", true},
        {"old.BMP", encoded("bmp"), ".bmp", true},
        {"lower.png", encoded("png"), ".png", true},
        {"scan.tiff", encoded("tiff"), ".png", false},
        {"SCAN.TIF", encoded("tiff"), ".png", false},
        {"icon.xpm", encoded("xpm"), ".png", false},
        {"logo.svg", svg, ".png", false},
        {"web.webp", encoded("webp"), ".png", false},
        {"no-extension", encoded("png"), ".png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = writeFile(c.source, c.bytes);
        std::vector<std::string> piclist;
        const std::optional<std::string> text =
            m_controller->convertMessage(KXRichTextFragmentList({Piece::pictureFile(source)}), piclist);
        ASSERT_TRUE(text);
        ASSERT_EQ(piclist.size(), 1u);
        // A message with one picture and no text consists of just the id.
        EXPECT_EQ(*text, piclist[0]);
        const std::string stored = accountFolder + "/" + piclist[0] + c.extension;
        ASSERT_TRUE(fs::exists(stored)) << stored;
        EXPECT_EQ(fs::directory_iterator(accountFolder)->path().string(), stored);  // nothing beside it
        std::ifstream in(stored, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (c.copy) {
            EXPECT_EQ(bytes, c.bytes);
        } else {
            const QImage read = QImage::fromData(QByteArray::fromStdString(bytes), "PNG");
            EXPECT_EQ(read.size(), picture.size());
        }
        // Empties the account folder for the next row, whose check looks at the first entry found
        // there.
        fs::remove(stored);
    }
}

// Follows one message of mixed pieces into a conversation of chat type 2. The record must carry
// that conversation's jid and type, and its text is the pieces joined in order: "a", ":D" and the
// new picture id.
TEST_F(KXMainWindowSendingTest, ATypedMessageIsSentListedAndScrolled) {
    loadWindow();
    QImage pasted(4, 4, QImage::Format_ARGB32);
    pasted.fill(Qt::blue);
    openChat("g-1", 2);
    EXPECT_TRUE(m_controller->onSendMessage(
        KXRichTextFragmentList({Piece::plainText("a"), Piece::emoticon(":D"), Piece::pictureData(pasted)})));
    ASSERT_EQ(sent.size(), 1u);
    const KXMessageData& message = sent[0];
    ASSERT_EQ(message.piclist().size(), 1u);
    EXPECT_EQ(message.msgContent().value_or(""), "a:D" + message.piclist()[0]);
    EXPECT_EQ(message.jid().value_or(""), "g-1");
    EXPECT_EQ(message.chatType(), 2u);
    EXPECT_TRUE(message.isSendFromSelf());
    EXPECT_EQ(message.fromUsrName().value_or(""), "我");
    EXPECT_EQ(message.msgCreateTime(), platform::Date{5000.0});
    // A typed message has no attachment class, unlike the file message sent after an upload. Its
    // pictures travel in piclist.
    EXPECT_FALSE(message.attClassName());
    // Listed and scrolled on a later turn.
    EXPECT_EQ(pane->scrolls, 0);
    m_loop.runPending();
    EXPECT_EQ(pane->scrolls, 1);
}

// A line the core could not keep was not sent: it is not listed, what the
// input held when it was sent goes back to that conversation's input (also
// once another conversation is shown), and a tip in the conversation says
// why, by the system's error.
TEST_F(KXMainWindowSendingTest, ALineTheCoreCannotKeepGoesBackToItsInputWithATip) {
    loadWindow();
    // This path is only reported in outcome; the test does not write there. The expected tips name
    // its parent folder, not the journal file.
    const std::string journal = "/home/zs/.local/share/KX/zhangsan/KXUnconfirmedLines.dat";
    const std::string folder = "/home/zs/.local/share/KX/zhangsan";
    struct Case {
        const char* name;
        int error;
        std::string reason;
    };
    // A full disk and a read-only folder have texts of their own, any other error adds the
    // system's description, and error 0 leaves that part out. The EIO text is built with strerror
    // in the test too, so the two agree whatever the system's wording.
    const Case cases[] = {
        {"a full disk", ENOSPC, KXFormat::format(kxText("line not kept disk full %@"), {folder})},
        {"a read-only folder", EROFS, KXFormat::format(kxText("line not kept read only %@"), {folder})},
        {"another failure", EIO, KXFormat::format(kxText("line not kept in %@ %@"), {folder, std::strerror(EIO)})},
        {"no journal at all", 0, KXFormat::format(kxText("line not kept in %@"), {folder})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane->tips.clear();
        pane->putBack.clear();
        pane->scrolls = 0;
        openChat("bob@example.com", 0);
        const std::shared_ptr<KXSessionItem> bob = pane->chatItem();
        // A fresh object for each row, so the identity check below cannot be met by the input of
        // an earlier row.
        pane->input = std::make_shared<platform::Object>();
        outcome.kept = false;
        outcome.error = c.error;
        outcome.path = journal;
        // Returns true although the line will not be kept, because the core's answer comes on a
        // later turn. A false result is for a message that was never handed over, such as one
        // whose picture could not be stored.
        EXPECT_TRUE(m_controller->onSendMessage(KXRichTextFragmentList({Piece::plainText("not kept")})));
        m_loop.runPending();
        EXPECT_EQ(pane->scrolls, 0) << "not listed";
        ASSERT_EQ(pane->putBack.size(), 1u);
        EXPECT_EQ(pane->putBack[0].first, bob);
        EXPECT_EQ(pane->putBack[0].second, pane->input) << "what the input held";
        ASSERT_EQ(pane->tips.size(), 1u);
        EXPECT_EQ(pane->tips[0], KXFormat::format(kxText("message not sent %@"), {c.reason}));
    }
    // Another conversation shown by the time the core answers: the line
    // goes back to bob's input all the same.
    pane->putBack.clear();
    outcome.error = ENOSPC;
    EXPECT_TRUE(m_controller->onSendMessage(KXRichTextFragmentList({Piece::plainText("not kept")})));
    // Taken before the other conversation opens, since the pane returns the new session
    // afterwards. kept is still false from the last row, so only the error had to be set again.
    const std::shared_ptr<KXSessionItem> bob = pane->chatItem();
    openChat("g-1", 2);
    m_loop.runPending();
    ASSERT_EQ(pane->putBack.size(), 1u);
    EXPECT_EQ(pane->putBack[0].first, bob);

    // Kept: listed and scrolled to, nothing goes back.
    outcome = JournalWrite{};
    pane->putBack.clear();
    pane->tips.clear();
    EXPECT_TRUE(m_controller->onSendMessage(KXRichTextFragmentList({Piece::plainText("kept")})));
    m_loop.runPending();
    EXPECT_EQ(pane->scrolls, 1);
    EXPECT_TRUE(pane->putBack.empty());
    EXPECT_TRUE(pane->tips.empty());
}

TEST_F(KXMainWindowSendingTest, APictureThatCannotBeStoredSendsNothingAndShowsATip) {
    // Lies in the files folder, outside the account folder, so the clearing between rows does not
    // remove it. The rows that use it fail because of the target, not the source.
    const std::string jpeg = writeFile("y.jpg");
    QImage pasted(2, 2, QImage::Format_RGB32);
    pasted.fill(Qt::green);
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        // Puts a regular file where the account folder should be. Unlike removed permissions, this
        // stops the super-user as well, so the row behaves the same for whoever runs the tests.
        bool unwritableFolder;
    };
    const std::vector<Case> cases = {
        {"a picture file that is gone", {Piece::plainText("a"), Piece::pictureFile(files + "/gone.jpg")}, false},
        // Written as PNG only when it decodes.
        {"a picture file of another type that does not decode",
         {Piece::pictureFile(writeFile("broken.tiff", "not a picture"))},
         false},
        {"picture data without a picture", {Piece::pictureData(QImage())}, false},
        {"the account folder is not a folder", {Piece::pictureFile(jpeg)}, true},
        {"a pasted picture into that folder", {Piece::pictureData(pasted)}, true},
        // The first picture is stored, the second fails: the first goes again.
        {"a stored picture, then one that fails",
         {Piece::pictureData(pasted), Piece::pictureFile(files + "/gone.png")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes either a folder or the plain file left by an unwritable row. Without it, a row
        // that follows one of those could not create its folder.
        fs::remove_all(accountFolder);
        if (c.unwritableFolder) {
            std::ofstream(accountFolder) << "a file where the folder should be";
        } else {
            fs::create_directories(accountFolder);
        }
        pane->tips.clear();
        // The failure is known at once, so the result is false and no core answer is involved,
        // whatever outcome holds.
        EXPECT_FALSE(m_controller->onSendMessage(KXRichTextFragmentList(c.pieces)));
        m_loop.runPending();
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(pane->tips,
                  std::vector<std::string>{kxText("The picture could not be stored, the message was not sent")});
        EXPECT_EQ(pane->scrolls, 0);
        // Skipped when the path is a plain file, since listing it as a directory would throw. For
        // the row with a stored picture and then a failing one, an empty folder proves that the
        // first picture was removed again.
        if (!c.unwritableFolder) {
            EXPECT_TRUE(accountFiles().empty());
        }
    }
}

// The pane gets the controller as its typing delegate when the window loads, not when the
// controller is built; the null check before loadWindow pins that order. Tips raised through the
// controller then end up in this pane.
TEST_F(KXMainWindowSendingTest, TheLoadedWindowHearsTheInputAndShowsItsTipsInTheChatPane) {
    EXPECT_EQ(pane->typingLogicDelegate(), nullptr);
    loadWindow();
    EXPECT_EQ(pane->typingLogicDelegate(), m_controller.get());
    m_controller->onshowMessageTips("careful");
    EXPECT_EQ(pane->tips, std::vector<std::string>{"careful"});
}

// ---- file sends ----

TEST_F(KXMainWindowSendingTest, RefusedSelectionsShowTheirSheetsAndStartNothing) {
    // 200 files in a folder pass; one more file beside it is refused.
    for (int i = 0; i < 200; ++i) writeFile("many/f" + std::to_string(i));
    const std::string oneMore = writeFile("one-more");
    // 1 GiB twice is exactly the limit; one more byte is refused.
    const std::string gibA = sparseFile("big/a", 1ULL << 30);
    const std::string gibB = sparseFile("big/b", 1ULL << 30);
    const std::string byte = writeFile("byte", "1");
    // One byte over the limit: 2 times 1073741824 plus 1 is 2147483649. The ULL suffix matters,
    // because the shift would overflow a 32-bit int.
    const std::string oversize = sparseFile("oversize", (2ULL << 30) + 1);
    fs::create_directories(files + "/empty");
    // These files hold one byte each, so the folder is refused because of their name and not for
    // lack of content. The nested empty folder below adds nothing to the count either.
    writeFile("dsstore/.DS_Store");
    writeFile("dsstore/sub/.DS_Store");
    fs::create_directories(files + "/dsstore/sub/deeper");
    const std::string zero = writeFile("zero", "");
    fs::create_directory_symlink(files + "/many", files + "/link-to-folder");
    writeFile("links/real", "x");
    // Shows that the link is not followed: the 200 files behind it plus the one real file would
    // make 201 and be refused. The dangling link beside it must not count as an unreadable item.
    fs::create_symlink(files + "/many", files + "/links/folder-link");
    fs::create_symlink(files + "/nowhere", files + "/links/dangling");

    const std::string number = kxText("File Number more than 200,Please choose file again");
    const std::string size = kxText("File size more 2GB,Please choose file again");
    const std::string empty = kxText("File or Directory is empty,Please choose file again");
    const std::string gone = files + "/gone";
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string refusal;  // "" accepted
    };
    // The items are checked in the order given and the first reason wins. With a missing path
    // after 201 files the sheet is about the number, while after a single good file it names the
    // missing path.
    std::vector<Case> cases = {
        {"200 files", {files + "/many"}, ""},
        {"201 files", {files + "/many", oneMore}, number},
        {"exactly 2 GiB", {gibA, gibB}, ""},
        {"2 GiB and a byte", {gibA, gibB, byte}, size},
        {"2 GiB and a byte in one file", {oversize}, size},
        {"an empty folder", {files + "/empty"}, empty},
        {"only .DS_Store files and folders", {files + "/dsstore"}, empty},
        {"a file of no bytes", {zero}, empty},
        {"an item that cannot be read",
         {byte, gone},
         KXFormat::format(kxText("File (%@) Can't read,Please choose file again"), {gone})},
        {"the unreadable item comes after a refusal", {files + "/many", oneMore, gone}, number},
        {"a link to a folder is not followed", {files + "/link-to-folder"}, empty},
        {"links in a folder: only the one to a file counts", {files + "/links"}, ""},
    };
    // A folder that cannot be listed (the super-user lists any).
    const std::string closed = files + "/closed";
    fs::create_directories(closed + "/inner");
    writeFile("closed/inner/f");
    // Clearing the permissions does not stop the super-user from listing the folder, so the row
    // would be accepted there and is left out.
    if (::geteuid() != 0) {
        // Closes the inner folder, yet the expected text names the outer one: the sheet shows the
        // item the user chose, not the place inside it where the walk failed.
        fs::permissions(closed + "/inner", fs::perms::none);
        cases.push_back({"a folder with a subfolder that cannot be listed",
                         {closed},
                         KXFormat::format(kxText("File (%@) Can't read,Please choose file again"), {closed})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.sheets.clear();
        choose(c.paths);
        // For an accepted row choose has already waited for a sheet or a session, so finding no
        // sheet means that a transfer was started.
        if (c.refusal.empty()) {
            EXPECT_TRUE(alerts.sheets.empty()) << lastRefusal();
            continue;
        }
        ASSERT_EQ(alerts.sheets.size(), 1u);
        EXPECT_EQ(alerts.sheets[0].message, kxText("Deal,"));
        EXPECT_EQ(alerts.sheets[0].text, c.refusal);
        EXPECT_EQ(alerts.sheets[0].right, "");
        EXPECT_EQ(alerts.sheets[0].left, "");
    }
    // The sessions add up over the whole loop, and three rows are accepted: 200 files, exactly 2
    // GiB, and the folder with links. A refused row that still started something would raise the
    // number.
    EXPECT_EQ(m_controller->fileTransferWindowCtrl().startedSessions().size(), 3u);
    // Gives the owner access again so that the test's folders can be listed and deleted
    // afterwards.
    fs::permissions(closed + "/inner", fs::perms::owner_all);
}

// Checks how a selection is described. A single item is described by its own path and name, and
// isDir tells a folder from a file. For several files the path is the folder of the first one and
// the name is the first one's.
TEST_F(KXMainWindowSendingTest, AcceptedSelectionsReachTheTransferWindowDescribed) {
    const std::string a = writeFile("docs/a.txt");
    const std::string b = writeFile("b.txt");
    fs::create_directories(files + "/folder");
    writeFile("folder/inner.txt");

    choose({a});
    auto one = lastTransfer();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->filePath.value_or(""), a);
    EXPECT_FALSE(one->isDir);
    EXPECT_EQ(one->fileName.value_or(""), "a.txt");
    EXPECT_TRUE(one->isUpload);
    EXPECT_EQ(one->userName.value_or(""), "Bob Builder");
    EXPECT_EQ(one->jid.value_or(""), "bob@example.com");
    EXPECT_EQ(one->chatType, 0u);
    EXPECT_EQ(one->files, KXFileURLListObject::fromPaths({a})->urls());

    choose({files + "/folder"});
    EXPECT_TRUE(lastTransfer()->isDir);
    EXPECT_EQ(lastTransfer()->fileName.value_or(""), "folder");

    openChat("d-7", 1);
    // The two files lie in different folders, so the expected "docs" shows that the first decides.
    // isDir stays false although filePath now names a folder, and the full selection is in files.
    choose({a, b});
    auto several = lastTransfer();
    EXPECT_EQ(several->filePath.value_or(""), files + "/docs");
    EXPECT_FALSE(several->isDir);
    EXPECT_EQ(several->fileName.value_or(""), "a.txt");
    EXPECT_EQ(several->files, KXFileURLListObject::fromPaths({a, b})->urls());
    EXPECT_EQ(several->jid.value_or(""), "d-7");
    EXPECT_EQ(several->chatType, 1u);
}

TEST_F(KXMainWindowSendingTest, FilesToOneselfOrWithoutAListAreIgnored) {
    const std::string a = writeFile("a");
    openChat("alice@example.com", 0);
    platform::post(m_notes, KXSendFiles{KXFileURLListObject::fromPaths({a})->urls()});
    // Bob's chat is open again before the loop has run. The send to oneself must therefore be
    // turned away while the notice is being posted; a check on a later turn would see bob and
    // start a transfer.
    openChat("bob@example.com", 0);
    // The same notification sent by name, once with an object that is not a file list and once
    // with none. Both must be ignored without a sheet.
    m_notes.post("sendFileNotification", std::make_shared<KXTextObject>(a));
    m_notes.post("sendFileNotification", nullptr);
    // Nothing was queued for the worker: a later accepted send is the first.
    choose({a});
    EXPECT_EQ(m_controller->fileTransferWindowCtrl().startedSessions().size(), 1u);
    EXPECT_TRUE(alerts.sheets.empty());
}

// ---- the file message after an upload ----

TEST_F(KXMainWindowSendingTest, AFinishedUploadSendsTheFileMessage) {
    loadWindow();
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool isDir;
        std::string type;
    };
    // The type in the attachment depends on the selection: "0" for one file, "1" for a folder and
    // "3" for two files.
    const std::vector<Case> cases = {
        {"one file", {"file:///a"}, false, "0"},
        {"a folder", {"file:///d"}, true, "1"},
        {"two files", {"file:///a", "file:///b"}, false, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sentFiles.clear();
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->jid = "g-9";
        transfer->chatType = 2;
        transfer->fileID = "fid-1";
        transfer->fileName = "report.pdf";
        transfer->host = "127.0.0.1";
        transfer->port = "8080";
        transfer->fileSize = 1536;
        transfer->filePacketSize = 65536;
        transfer->files = c.files;
        transfer->isDir = c.isDir;
        platform::post(m_notes, KXUploadFinished{{transfer, ""}});
        // Read without running the loop, so the message has to be sent while the notice is being
        // posted. Only the core's answer waits for a later turn.
        ASSERT_EQ(sentFiles.size(), 1u);
        const KXMessageData& message = sentFiles[0];
        EXPECT_EQ(message.jid().value_or(""), "g-9");
        EXPECT_EQ(message.chatType(), 2u);
        EXPECT_TRUE(message.isSendFromSelf());
        EXPECT_EQ(message.fromUsrName().value_or(""), "我");
        EXPECT_TRUE(message.piclist().empty());
        // The size appears twice in different forms: in the text as fileSizeText writes it, and in
        // the attachment below as the plain digits "1536".
        EXPECT_EQ(message.msgContent().value_or(""),
                  KXFormat::format(
                      kxText("file:\"%@\"(%@),Already uploaded to the server, we will provide you saved for 7 days"),
                      {"report.pdf", KXAppDelegate::fileSizeText(1536)}));
        EXPECT_EQ(message.attClassName().value_or(""), "FileMessageObject");
        auto file = std::dynamic_pointer_cast<FileMessageObject>(message.attObject());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->fileid().value_or(""), "fid-1");
        EXPECT_EQ(file->filename().value_or(""), "report.pdf");
        // Host and port are separate fields of the transfer and are joined with a colon for the
        // receiver.
        EXPECT_EQ(file->address().value_or(""), "127.0.0.1:8080");
        EXPECT_EQ(file->fileSize().value_or(""), "1536");
        EXPECT_EQ(file->filePacksize().value_or(""), "65536");
        EXPECT_EQ(file->fileVer().value_or(""), "1");
        EXPECT_EQ(file->type().value_or(""), c.type);
    }
    m_loop.runPending();
    // The loop has not been run since the first row, so the answers to all three messages arrive
    // together, one scroll for each.
    EXPECT_EQ(pane->scrolls, 3);
}

// The file message of an upload the core could not keep was not sent: it
// is not listed, and a tip in its conversation names the file and says why.
TEST_F(KXMainWindowSendingTest, AFileMessageTheCoreCannotKeepIsNotListedAndATipNamesTheFile) {
    loadWindow();
    // Opens the conversation the upload belongs to, so that its tip appears in the pane the test
    // watches.
    openChat("g-9", 2);
    outcome.kept = false;
    outcome.error = ENOSPC;
    outcome.path = "/home/zs/.local/share/KX/zhangsan/KXUnconfirmedLines.dat";
    auto transfer = std::make_shared<KXFileTransfer>();
    transfer->jid = "g-9";
    transfer->chatType = 2;
    transfer->fileName = "report.pdf";
    platform::post(m_notes, KXUploadFinished{{transfer, ""}});
    ASSERT_EQ(sentFiles.size(), 1u);
    m_loop.runPending();
    EXPECT_EQ(pane->scrolls, 0);
    ASSERT_EQ(pane->tips.size(), 1u);
    // Two texts are nested: the inner one gives the reason with the journal's folder, and the
    // outer one puts the file name before it, so the user can tell which upload was not announced.
    EXPECT_EQ(pane->tips[0], KXFormat::format(kxText("file message not sent %@ %@"),
                                              {"report.pdf", KXFormat::format(kxText("line not kept disk full %@"),
                                                                              {"/home/zs/.local/share/KX/zhangsan"})}));
}

}  // namespace kxsendingtest
