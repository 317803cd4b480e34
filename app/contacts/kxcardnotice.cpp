/*
 * Tries the two object types that can carry an id in turn; a null object fails both casts and
 * gives an empty string.
 */
#include "app/contacts/kxcardnotice.h"

#include "app/common/kxnotificationobjects.h"
#include "app/storage/services/kxheadimagehelper.h"

std::string kxCardNoticeId(const platform::ObjectRef& object) {
    if (auto notice = std::dynamic_pointer_cast<KXHeadImageNotice>(object)) return notice->id();
    if (auto text = std::dynamic_pointer_cast<KXTextObject>(object)) return text->text();
    return {};
}
