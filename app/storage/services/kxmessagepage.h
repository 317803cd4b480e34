#pragma once
// One page of chat history as KXHistoryPageDidLoad carries it
// (kxstoragenotices.h): the records oldest first, fixed when the page is
// made. Immutable, so the main thread may read it while the caller
// that loaded it still holds its own copy.
#include <utility>
#include <vector>

#include "app/storage/kxmessagedata.h"
#include "platform/object.h"

class KXMessagePage : public platform::Object {
public:
    explicit KXMessagePage(std::vector<KXMessageData> messages) : m_messages(std::move(messages)) {}

    const std::vector<KXMessageData>& messages() const { return m_messages; }

private:
    const std::vector<KXMessageData> m_messages;
};
