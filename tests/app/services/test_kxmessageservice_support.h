#pragma once
// What the message service's tests share: the chat kinds with their
// tables, id helpers, and the rows of a history table read past the store
// on an SQLite connection of their own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxmessagedata.h"

namespace msgservicetest {

using Kind = KXChatHistoryStorage::Kind;

inline const struct ChatKind {
    std::uint64_t chatType;
    Kind kind;
} kChatKinds[] = {{KXMessageData::OneToOne, Kind::Chat},
                  {KXMessageData::Discussion, Kind::DissGroupChat},
                  {KXMessageData::Group, Kind::GroupChat}};

inline bool isLowerCaseUuid(const std::optional<std::string>& id) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return id && std::regex_match(*id, uuid);
}

inline std::vector<std::string> idsOf(const std::vector<KXMessageData>& page) {
    std::vector<std::string> ids;
    for (const auto& message : page) ids.push_back(message.msgID().value_or("<nil>"));
    return ids;
}

// "m<first>" .. "m<last>", ascending.
inline std::vector<std::string> idRange(int first, int last) {
    std::vector<std::string> ids;
    for (int n = first; n <= last; ++n) ids.push_back("m" + std::to_string(n));
    return ids;
}

// The record inserted as the row of its kind.
inline void insertRow(KXChatHistoryStorage& store, Kind kind, const KXChatHistoryRecord& row) {
    switch (kind) {
    case Kind::Chat: store.insertInChatMessage(row); return;
    case Kind::DissGroupChat: store.insertInDissGroupChatMessage(row); return;
    case Kind::GroupChat: store.insertInGroupChatMessage(row); return;
    }
}

// A row as SQLite holds it, read past the store on a connection of its own.
struct RawRow {
    std::string msgid;
    std::string content;
    std::int64_t messageType = -1;
    std::int64_t isSelfSender = -1;
    std::optional<storage::Blob> piclist;  // nullopt for NULL
    std::string picserver;
    std::string senderName;
    std::string chatjid;
};

inline std::vector<RawRow> rawRows(KXChatHistoryStorage& store, Kind kind) {
    // Opened (a store that was never written has no file yet) and committed.
    EXPECT_TRUE(store.isAvailable());
    store.flush();
    sqlite3* db = nullptr;
    std::vector<RawRow> rows;
    if (sqlite3_open_v2(store.databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << store.databasePath();
        sqlite3_close(db);
        return rows;
    }
    const std::string sql = std::string(
                                "SELECT msgid, content, messageType, isSelfSender, piclist, picserver,"
                                " senderName, ") +
                            (kind == Kind::Chat ? "''" : "chatjid") + " FROM " + KXChatHistoryStorage::tableName(kind) +
                            " ORDER BY id";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    auto text = [&](int column) {
        const auto* bytes = sqlite3_column_text(statement, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
    };
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        RawRow row;
        row.msgid = text(0);
        row.content = text(1);
        row.messageType = sqlite3_column_int64(statement, 2);
        row.isSelfSender = sqlite3_column_int64(statement, 3);
        if (sqlite3_column_type(statement, 4) != SQLITE_NULL) {
            const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 4));
            row.piclist = storage::Blob(blob, blob + sqlite3_column_bytes(statement, 4));
        }
        row.picserver = text(5);
        row.senderName = text(6);
        row.chatjid = text(7);
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The notifications of loaded pages, as delivered on the main loop.

}  // namespace msgservicetest
