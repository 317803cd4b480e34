#pragma once
// The objects the application's notifications carry, shared by every room
// that posts or observes them.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/object.h"

// A number as the object of a notification.
class KXNumberObject : public platform::Object {
public:
    explicit KXNumberObject(std::int64_t value) : m_value(value) {}
    std::int64_t value() const { return m_value; }

private:
    std::int64_t m_value;
};

// A text as the object of a notification (a group's or discussion's id).
class KXTextObject : public platform::Object {
public:
    explicit KXTextObject(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Chosen files and folders as file URLs ("file:///..."), in the order
// chosen (the URLs "sendFileNotification" carries).
class KXFileURLListObject : public platform::Object {
public:
    explicit KXFileURLListObject(std::vector<std::string> urls) : m_urls(std::move(urls)) {}
    // The URLs of local paths.
    static std::shared_ptr<KXFileURLListObject> fromPaths(const std::vector<std::string>& paths);
    const std::vector<std::string>& urls() const { return m_urls; }

private:
    std::vector<std::string> m_urls;
};
