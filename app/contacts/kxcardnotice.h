#pragma once
// The id a picture notification names ("BigheadPicDidDownload",
// "appBigIconPicDidDownload"): the application delegate's KXHeadImageNotice,
// or a text object; empty for anything else.
#include <string>

#include "platform/object.h"

std::string kxCardNoticeId(const platform::ObjectRef& object);
