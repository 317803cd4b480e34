// The chat's "Send File" chooser in the real kx, as a person uses it: the
// file menu of the chat with lisi, the chooser opening in ~/Documents, a
// folder's path typed and Return to go there, two names typed to choose both
// files; then, from ~/Documents again, a folder and a file chosen together.
// What was sent is read from the offline-file server: the one upload's
// bytes hold every chosen file; the service carries the file message to
// lisi, and the transfer window lists the upload.
#include <QByteArray>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "platform/files.h"
#include "tests/app/run/kxrunsteps.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
namespace fs = std::filesystem;

class FileChooserRunTest : public kxruntest::KXRunStepsTest {
protected:
    // ~/Documents: plan.txt, a hidden .draft (not listed: see the
    // screenshots), and reports/ with two files.
    void writeDocuments() {
        const fs::path reports = documents() / "reports";
        fs::create_directories(reports);
        std::ofstream(documents() / "plan.txt") << "the plan for spring";
        std::ofstream(documents() / ".draft") << "not for sending";
        std::ofstream(reports / "q1.txt") << "quarterly figures";
        std::ofstream(reports / "minutes.txt") << "minutes of the meeting";
    }
    static fs::path documents() { return fs::path(platform::homeFolder()) / "Documents"; }

    // "Send File" from the open chat's file menu; the chooser's window, with
    // the keyboard focus in its name field.
    std::string openChooser() {
        std::optional<Window> main;
        EXPECT_TRUE(waitFor(
            [&] {
                main = geometry(mainWindow());
                return main.has_value();
            },
            10s))
            << "the main window " << mainWindow()
            << " has no geometry: " << readWholeFile(testFolder() + "/xwininfo.err");
        if (!main) return {};
        EXPECT_FALSE(windowOpenedBy([&] { return clickControl("File Transfer", "push button"); }).empty())
            << "the file menu did not open";
        EXPECT_TRUE(key({"Down", "Return"}));
        std::optional<std::vector<std::string>> found;
        const bool shown = waitFor(
            [&] {
                found = xdotool({"search", "--onlyvisible", "--name", "^" + kxText("Send File") + "$"});
                return found && !found->empty();
            },
            10s);
        EXPECT_TRUE(shown) << "no chooser came";
        if (!shown) return {};
        // Keys go to the name field once the chooser is active; typed names
        // are taken as typed, listed yet or not.
        EXPECT_TRUE(activateWindow(found->front())) << "the chooser never became active";
        return found->front();
    }
    bool shown(const std::string& title) {
        const auto found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
        return found && !found->empty();
    }
    bool chooserShown() { return shown(kxText("Send File")); }

    // The ids of the files uploaded to the offline-file server, in order.
    std::vector<std::string> uploadedFids() {
        std::vector<std::string> fids;
        const auto reply = Json::parse(control(Json::object().set("cmd", "offline_log").set("method", "POST")));
        if (reply)
            for (const Json& entry : (*reply)["log"].items())
                if (std::find(fids.begin(), fids.end(), entry["fid"].str()) == fids.end())
                    fids.push_back(entry["fid"].str());
        return fids;
    }
    // The bytes the server holds under `fid` once the upload is whole.
    std::string uploadedBytes(const std::string& fid) {
        std::string bytes;
        waitFor(
            [&] {
                const auto reply = Json::parse(control(Json::object().set("cmd", "offline_stream").set("fid", fid)));
                if (!reply || (*reply)["size"].integer() <= 0 ||
                    (*reply)["size"].integer() != (*reply)["fsize"].integer())
                    return false;
                bytes = QByteArray::fromBase64(QByteArray::fromStdString((*reply)["data"].str())).toStdString();
                return true;
            },
            20s);
        return bytes;
    }
    // Waits for the `count`th upload; its bytes.
    std::string waitForUpload(std::size_t count) {
        std::vector<std::string> fids;
        if (!waitFor(
                [&] {
                    fids = uploadedFids();
                    return fids.size() >= count;
                },
                30s))
            return {};
        return uploadedBytes(fids[count - 1]);
    }
};

TEST_F(FileChooserRunTest, ATypedFolderOpensAndTypedNamesSendFilesAndFoldersTogether) {
    writeDocuments();
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));

    // Typed: the folder's path and Return go into it; two names and Return
    // send both files at once.
    const std::string chooser = openChooser();
    ASSERT_FALSE(chooser.empty());
    captureScreen("chooser-in-documents");
    ASSERT_TRUE(type((documents() / "reports").string()));
    const QImage typed = captureWindow(chooser, "chooser-path-typed");
    ASSERT_TRUE(key({"Return"}));
    // Return was taken: the chooser shows something else (the folder, the
    // name field emptied), unless it closed.
    const QImage inReports = waitForChangedPicture([&] { return captureWindow(chooser, "chooser-in-reports"); }, typed);
    ASSERT_TRUE(chooserShown()) << "Return on a folder's path closed the chooser";
    ASSERT_FALSE(inReports.isNull()) << "Return on a folder's path changed nothing";
    EXPECT_TRUE(uploadedFids().empty());
    ASSERT_TRUE(type("\"q1.txt\" \"minutes.txt\""));
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitFor([&] { return !chooserShown(); }, 10s));
    const std::string first = waitForUpload(1);
    captureScreen("two-files-sent");
    for (const char* text : {"q1.txt", "quarterly figures", "minutes.txt", "minutes of the meeting"})
        EXPECT_NE(first.find(text), std::string::npos)
            << text << " is not in the upload of " << first.size() << " bytes";
    EXPECT_EQ(first.find("the plan for spring"), std::string::npos);
    // One file message offers the upload to lisi, named after one of the two.
    const auto offer = waitForReceived(m_start.user, {"<offlinefile ", "to='" + jidOf("lisi") + "'"});
    ASSERT_TRUE(offer) << "no file message to lisi went through the service";
    EXPECT_TRUE(offer->find("filename='q1.txt'") != std::string::npos ||
                offer->find("filename='minutes.txt'") != std::string::npos)
        << *offer;
    EXPECT_TRUE(waitFor([&] { return shown(kxText("File Transfer")); }, 20s)) << "no transfer window lists the upload";

    // The chooser opens in ~/Documents again: a folder and a file chosen
    // together go in one upload.
    ASSERT_NO_FATAL_FAILURE(activateMainWindow());
    ASSERT_FALSE(openChooser().empty());
    ASSERT_TRUE(type("\"reports\" \"plan.txt\""));
    captureScreen("folder-and-file-chosen");
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitFor([&] { return !chooserShown(); }, 10s));
    const std::string second = waitForUpload(2);
    captureScreen("folder-and-file-sent");
    for (const char* text : {"plan.txt", "the plan for spring", "q1.txt", "quarterly figures", "minutes.txt"})
        EXPECT_NE(second.find(text), std::string::npos)
            << text << " is not in the upload of " << second.size() << " bytes";
}

}  // namespace
