#pragma once
// The base of the services the service centre hands out: one instance per
// class, made on the first request and kept for the process.
#include <string>

class KXBaseService {
public:
    virtual ~KXBaseService() = default;
    // Called by the centre's saveData at quit; nothing to do by default.
    virtual void saveData() {}
};
