// The log's text styles for a line of chat and for a system line, beside
// the name line's.
#include <QColor>
#include <QFont>

#include <gtest/gtest.h>

#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxmessagelogstyle.h"

namespace {

// Holds the chat line and the system line to one table of expected values, then checks for both
// what they share: no bold, no paragraph kind, word wrapping and equal margins.
TEST(MessageLogStyle, AChatLineAndASystemLineHaveTheirSizeColourSlantAndSpacing) {
    const struct {
        const char* name;
        KXMessageLogStyle::Attributes attributes;
        qreal pointSize;
        QColor colour;
        bool italic;
        // With LineDistanceHeight Qt adds this amount between lines, in pixels; 1.8 is not a
        // factor of the line's height.
        qreal lineDistance;
    } cases[] = {
        {"a line of chat", KXMessageLogStyle::chatMessageAttributes(), 12, QColor(0, 0, 0), false, 1.8},
        {"a system line", KXMessageLogStyle::systemMessageAttributes(), 10, QColor(128, 128, 128), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QTextCharFormat& text = c.attributes.text;
        EXPECT_EQ(text.fontPointSize(), c.pointSize);
        EXPECT_EQ(text.foreground().color(), c.colour);
        EXPECT_EQ(text.fontItalic(), c.italic);
        EXPECT_NE(text.fontWeight(), QFont::Bold);
        // Asks whether the property exists, because intProperty would give 0 for a missing one and
        // hide the difference.
        EXPECT_FALSE(text.hasProperty(KXMessageController::kKindProperty)) << "no paragraph of the log";

        const QTextBlockFormat& paragraph = c.attributes.paragraph;
        EXPECT_FALSE(paragraph.nonBreakableLines()) << "wraps at words";
        // The type is checked along with the number, since the same number means something else
        // under another type.
        EXPECT_EQ(paragraph.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
        EXPECT_EQ(paragraph.lineHeight(), c.lineDistance);
        EXPECT_EQ(paragraph.topMargin(), 1);
        EXPECT_EQ(paragraph.bottomMargin(), 1);
    }
}

}  // namespace
