#pragma once
// The core's small base that each handler adapter joins with a library
// handler interface. Its one word is reserved: zero after construction and
// zero again when the handler goes.
#include <cstdint>

class IHandler {
public:
    IHandler() = default;
    virtual ~IHandler();
    IHandler(const IHandler&) = delete;
    IHandler& operator=(const IHandler&) = delete;

    std::uintptr_t reservedWord() const { return m_word; }

private:
    std::uintptr_t m_word = 0;
};
