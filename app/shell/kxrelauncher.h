#pragma once
// Starts a new instance of the program when this one ends for a change of
// account. The process's own is KXProcessRelauncher; tests use a fake.
#include <string>

class KXRelauncher {
public:
    virtual ~KXRelauncher() = default;
    // Starts the new instance and does not wait for it; a failure is logged
    // only (the ending instance ends all the same).
    virtual void relaunch() = 0;
};

// The running executable, detached, without arguments.
class KXProcessRelauncher final : public KXRelauncher {
public:
    void relaunch() override;
};
