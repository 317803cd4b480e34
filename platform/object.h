#pragma once
// Root of the objects that travel inside a Value (model nodes in dictionary
// forms and keyed archives). Gives them a common handle type; nothing more.
#include <memory>

namespace platform {

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
};

using ObjectRef = std::shared_ptr<Object>;

}  // namespace platform
