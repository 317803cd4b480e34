// Colleagues' file offers arriving while the user is in a chooser of kx:
// the transfer window comes up, and the chooser must still take the user's
// answer, and kx the user's keys afterwards.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "tests/app/run/kxrunsteps.h"
#include "tests/app/run/kxruntransfers.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

class OfferWhileChoosingRunTest : public kxruntest::KXRunStepsTest {
protected:
    // The offers' rows the transfer window draws (their "download" buttons);
    // none while it is not shown.
    std::size_t offersShown() {
        const auto named = xdotool({"search", "--onlyvisible", "--name", "^" + kxText("File Transfer") + "$"});
        if (!named || named->empty()) return 0;
        return kxruntest::transferDiscs(captureWindow(named->front(), "transfer-window"),
                                        kxruntest::TransferDisc::Download, kxruntest::kTransferTableTop)
            .size();
    }
};

TEST_F(OfferWhileChoosingRunTest, TheChooserStillTakesTheAnswerAndKxTheKeys) {
    auto lisi = colleague("lisi");
    ASSERT_TRUE(waitFor(
        [&] { return !lisi->command(Json::object().set("cmd", "state"))["offline_file_server"].str().empty(); }, 30s));
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const std::string picture = testFolder() + "/chosen.png";
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(QColor(240, 140, 20));
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));

    // The picture button's chooser: a dialog (menus and tips are smaller).
    const std::string chooser = windowOpenedBy([&] { return clickToolButton(ToolButton::Picture); }, 400, 300);
    ASSERT_FALSE(chooser.empty()) << "no chooser";
    ASSERT_TRUE(activateWindow(chooser));

    // Two offers come while the user types the name, half of it before each.
    const std::size_t half = picture.size() / 2;
    for (int offer = 0; offer < 2; ++offer) {
        const std::string fid = "fid-while" + std::to_string(offer);
        controlOk(Json::object().set("cmd", "offline_stream").set("fid", fid).set("text", "while").set("fsize", 5));
        ASSERT_TRUE(lisi->commandOk(Json::object()
                                        .set("cmd", "offer_file")
                                        .set("to", jidOf("zhangsan"))
                                        .set("fid", fid)
                                        .set("filename", fid + ".txt")
                                        .set("filesize", "5")));
        // The transfer window's turn: it shows the offer.
        ASSERT_TRUE(waitFor([&] { return offersShown() >= static_cast<std::size_t>(offer + 1); }, 20s))
            << "the transfer window does not show offer " << offer + 1;
        ASSERT_TRUE(type(offer == 0 ? picture.substr(0, half) : picture.substr(half)));
    }
    captureScreen("offers-came");
    ASSERT_TRUE(key({"Return"}));
    const bool closed = waitForWindowGone(chooser, 10s);
    captureScreen("answered");
    EXPECT_TRUE(closed) << "the chooser did not take the name typed into it";

    activateMainWindow();
    const auto [x, y] = inputPoint();
    ASSERT_TRUE(click(x, y));
    ASSERT_TRUE(type("after the offers"));
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitForReceived("zhangsan", {"after the offers"}, 20s)) << "kx no longer takes the user's keys";
}

}  // namespace
