// What a sender's chat pictures may take of the disk: a line's pictures
// together, a sender's pictures fetched while nobody looks, counted as
// written, filled by a cut, started again once one of their chats is
// looked at, and remembered within a bounded memory.
#include "core/services/pictureshares.h"

#include <gtest/gtest.h>

#include <string>

#include "core/services/picturequeue.h"

namespace {

PictureRequest sharesRequest(const std::string& uploader, const std::string& line, bool watched = false,
                             const std::string& name = "p") {
    PictureRequest request{name, uploader, "me", "/cache/", "127.0.0.1:1", line};
    request.watched = watched;
    return request;
}

using SharesBound = PictureShares::Bound;

// Room as "bytes/bound" for a readable failure.
std::string roomText(PictureShares& shares, const PictureRequest& request, const PictureShares::Limits& limits) {
    const PictureShares::Room room = shares.roomFor(request, limits);
    return std::to_string(room.bytes) + (room.bound == SharesBound::Line ? "/line" : "/sender");
}

TEST(PictureShares, ALinesAndAnUnwatchedSendersPicturesAreBoundedByWhatWasWritten) {
    const PictureShares::Limits limits{100, 250};
    PictureShares shares;
    const auto room = [&](const std::string& uploader, const std::string& line, bool watched = false) {
        return roomText(shares, sharesRequest(uploader, line, watched), limits);
    };
    EXPECT_EQ(room("mallory", "l1"), "100/line");
    shares.wrote(sharesRequest("mallory", "l1"), 60);
    EXPECT_EQ(room("mallory", "l1"), "40/line");
    EXPECT_EQ(room("mallory", "l2"), "100/line") << "another line of the sender";
    shares.wrote(sharesRequest("mallory", "l2"), 100);
    EXPECT_EQ(room("mallory", "l2"), "0/line");
    EXPECT_EQ(room("mallory", "l3"), "90/sender") << "160 of the sender's 250 taken while nobody looked";
    EXPECT_EQ(room("alice", "l1"), "100/line") << "another sender's line of the same id";

    // What a log the person looks at asks for counts for its line only.
    EXPECT_EQ(room("mallory", "l3", true), "100/line");
    shares.wrote(sharesRequest("mallory", "l3", true), 100);
    EXPECT_EQ(room("mallory", "l4"), "90/sender");
    EXPECT_EQ(room("mallory", "l3"), "0/line") << "a line is bounded, looked at or not";

    // A picture cut off at a bound fills it.
    shares.filled(sharesRequest("mallory", "l4"), SharesBound::Sender);
    EXPECT_EQ(room("mallory", "l5"), "0/sender");
    EXPECT_EQ(room("mallory", "l5", true), "100/line");
    shares.filled(sharesRequest("mallory", "l1"), SharesBound::Line);
    EXPECT_EQ(room("mallory", "l1", true), "0/line");

    // One of the sender's chats looked at: their unwatched share starts again.
    shares.lookedAt("mallory");
    EXPECT_EQ(room("mallory", "l5"), "100/line");
    shares.wrote(sharesRequest("mallory", "l5"), 100);
    shares.wrote(sharesRequest("mallory", "l6"), 100);
    EXPECT_EQ(room("mallory", "l7"), "50/sender");
    EXPECT_EQ(room("mallory", "l1"), "0/line") << "a full line stays full";
}

TEST(PictureShares, APictureTooLargeIsRememberedForItsSenderAndTheTablesStayBounded) {
    PictureShares shares;
    shares.tooLarge(sharesRequest("mallory", "l1", false, "huge"));
    EXPECT_TRUE(shares.isTooLarge(sharesRequest("mallory", "l9", true, "huge")));
    EXPECT_FALSE(shares.isTooLarge(sharesRequest("alice", "l1", false, "huge"))) << "another sender's picture";

    // The least recently used entries go first.
    const PictureShares::Limits limits{100, 1000000};
    shares.wrote(sharesRequest("mallory", "old"), 100);
    shares.wrote(sharesRequest("mallory", "kept"), 100);
    for (std::size_t i = 0; i < PictureShares::kEntries - 1; ++i) {
        if (i == PictureShares::kEntries / 2) shares.wrote(sharesRequest("mallory", "kept"), 0);
        shares.wrote(sharesRequest("mallory", "line" + std::to_string(i)), 1);
    }
    EXPECT_EQ(shares.roomFor(sharesRequest("mallory", "kept"), limits).bytes, 0u) << "used lately: kept";
    EXPECT_EQ(shares.roomFor(sharesRequest("mallory", "old"), limits).bytes, 100u) << "pushed out by the others";
}

}  // namespace
