#pragma once
// The core's calls the main window makes. The process's implementation
// (processCore) queues each on the core's proxy queue and returns at once;
// controller tests replace it with a recorder.
#include <cstdint>
#include <string>

class KXMainWindowCore {
public:
    virtual ~KXMainWindowCore() = default;
    virtual void changePresence(std::int32_t kind) = 0;
    virtual void reconnect() = 0;
    virtual void logoutQuietly() = 0;
    // The mail parameters (the answer brings the unread mail count), then
    // the vCard of `jid`, one after the other.
    virtual void requestMailParaAndFetchVCard(const std::string& jid) = 0;
    // The presence the core applies again after each login.
    virtual void setWantsPresence(std::int32_t kind) = 0;

    static KXMainWindowCore& processCore();
};
