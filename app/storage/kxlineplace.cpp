#include "app/storage/kxlineplace.h"

std::size_t kxHeldLinePlace(std::size_t count, const std::function<KXLineFacts(std::size_t)>& line, double time,
                            const std::string& before) {
    // Above its stream's first live line, when the view holds it: it is
    // among the newest, so it is looked for from the end.
    std::size_t place = count;
    if (!before.empty()) {
        for (std::size_t at = count; at > 0; --at) {
            if (line(at - 1).msgid == before) {
                place = at - 1;
                break;
            }
        }
    }
    // Then up past the colleagues' later lines and the own lines between
    // them, to the nearest colleague's line that is not later.
    for (std::size_t at = place; at > 0; --at) {
        const KXLineFacts facts = line(at - 1);
        if (facts.own) continue;
        if (facts.time <= time) break;
        place = at - 1;
    }
    return place;
}
