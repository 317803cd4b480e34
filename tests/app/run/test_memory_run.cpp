// kx signed in to a larger organisation (5,000 colleagues, about 2,000 of
// them online), as a person meets it: the presences of sign-in reach kx,
// which writes each colleague's details to its contact store, but it neither
// downloads the head pictures nor fetches the cards of colleagues no view
// shows, and its resident memory stays far below what decoding a picture for
// every online colleague took. Read from outside: the service's HTTP log and
// stanza log, the contact store and /proc.
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

// The online colleagues of the generated organisation of 5,000, less a few.
constexpr std::size_t kMemoryRunOnlineAtLeast = 2000;
// The expander of the organisation's second department (130 people).
constexpr int kMemoryRunDepartmentX = 73;
constexpr int kMemoryRunDepartmentY = 114;

class MemoryRunTest : public kxruntest::KXRunTest {
protected:
    MemoryRunTest() { m_start.demoPeople = 5000; }

    std::size_t storedContacts() {
        const auto rows = kxruntest::kxRunQuery(applicationFolder() + "/cache/KXContact.sqlite",
                                                "SELECT count(*) FROM ContactCoreDataStorageObject");
        return rows.empty() || rows.front().empty() ? 0 : std::stoul(rows.front().front());
    }

    // The colleagues whose presence the service sent the user (the online
    // ones, each once at sign-in).
    std::size_t shownOnline() {
        std::set<std::string> colleagues;
        for (const std::string& xml : serviceLog(m_start.user, "<presence", "out")) {
            const auto at = xml.find("from='");
            if (at == std::string::npos) continue;
            const auto end = xml.find_first_of("/'", at + 6);
            const std::string from = xml.substr(at + 6, end - at - 6);
            if (from != jidOf(m_start.user)) colleagues.insert(from);
        }
        return colleagues.size();
    }
    // kx's resident memory in KiB; 0 when it cannot be read.
    std::size_t residentKiB() {
        std::ifstream status("/proc/" + std::to_string(kxPid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
        return 0;
    }
};

TEST_F(MemoryRunTest, PresencesOfSignInFetchNoPicturesOrCardsOfColleaguesNoViewShows) {
    // Every presence is written to the contact store: once each colleague
    // the service showed online is there, kx has taken them in.
    std::size_t online = 0;
    ASSERT_TRUE(waitFor([&] { return (online = shownOnline()) >= kMemoryRunOnlineAtLeast; }, 120s))
        << online << " colleagues shown online";
    std::size_t stored = 0;
    ASSERT_TRUE(waitFor([&] { return (stored = storedContacts()) >= online; }, 120s))
        << stored << " contacts stored of the " << online << " colleagues shown online";
    captureScreen("signed-in");
    const auto picturesAsked = [&] {
        std::set<std::string> queries;
        for (const auto& entry : httpLog("head")) queries.insert(entry["raw_query"].str());
        return queries.size();
    };
    // The pictures downloaded are those of what the window shows (the own
    // picture, the session list), not one or two per online colleague.
    const std::size_t atSignIn = picturesAsked();
    EXPECT_LT(atSignIn, 100u) << "head pictures downloaded at sign-in";
    const auto cards = serviceLog(m_start.user, "vcard-temp");
    EXPECT_LT(cards.size(), 100u) << "cards fetched at sign-in";

    // A department opened in the organisation: its rows on screen get their
    // pictures, and only they.
    ASSERT_TRUE(clickControl("Contacts", "push button"));
    // The department's name drawn beside its expander: the tree is there.
    const auto departmentShown = [&] {
        const QImage window = captureMainWindow("organisation");
        for (int x = kMemoryRunDepartmentX + 16; x < kMemoryRunDepartmentX + 80 && x < window.width(); ++x)
            if (window.valid(x, kMemoryRunDepartmentY) && qGray(window.pixel(x, kMemoryRunDepartmentY)) < 100)
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor(departmentShown, 30s)) << "no organisation shown";
    ASSERT_TRUE(click(kMemoryRunDepartmentX, kMemoryRunDepartmentY));
    ASSERT_TRUE(waitFor([&] { return picturesAsked() > atSignIn; }, 30s))
        << "no picture asked for the rows of the department opened";
    captureScreen("department");
    const std::size_t pictures = picturesAsked();
    EXPECT_LT(pictures, 100u) << "head pictures downloaded with one department open";

    const std::size_t resident = residentKiB();
    std::cout << "kx resident after sign-in: " << resident / 1024 << " MiB, " << stored << " contacts stored, "
              << pictures << " pictures, " << cards.size() << " card stanzas\n";
    ASSERT_GT(resident, 0u);
    EXPECT_LT(resident, 150u * 1024) << "KiB resident";
}

}  // namespace
