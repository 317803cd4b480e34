#pragma once
// A picture as the cards decide it and their widgets draw it: a head
// picture or application icon (greyed as asked), or, when there is none, a
// named picture of the image lookup; either clipped to a circle as asked.
#include <QImage>

#include <string>

struct KXCardPicture {
    // The picture itself; null: `name` is drawn instead.
    QImage image;
    // The lookup's picture for a missing image.
    std::string name;
    // The image in grey (offline, appearing offline or no presence).
    bool gray = false;
    // The image, or the named picture, clipped to a circle with no border
    // line.
    bool rounded = true;

    bool operator==(const KXCardPicture& other) const {
        return image == other.image && name == other.name && gray == other.gray && rounded == other.rounded;
    }
};
