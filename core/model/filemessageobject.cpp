/*
 * Makes an empty file description, held through a shared pointer.
 */
#include "core/model/filemessageobject.h"

std::shared_ptr<FileMessageObject> FileMessageObject::init() { return std::make_shared<FileMessageObject>(Private{}); }
