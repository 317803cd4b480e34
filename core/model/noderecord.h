#pragma once
// The implementation the model records have in common, as CRTP bases: each
// class keeps its own members and names, and no caller sees a common type.
//
//   NodeWalks<D>     the tree walks of a node over lists of its own kind
//   PinyinRecord<D>  the pinyin search keys of the naming field
//   NodeRecord<D>    a childless record: the factory with its coding-class
//                    registration, the locked fields and their key table,
//                    the tree operations, the copy and the keyed coding
//   KeyedForms<D>    the dictionary and property-list forms over the keys
//
// A class D built on NodeRecord offers (to NodeRecord, its friend):
//   static constexpr const char* kCodingClassName;
//   static const std::vector<Field>& fields();   // the keys stored as fields
// and publicly `init()` and `mutableKeys()` (KeyedForms: `propertyListKeys()`).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/model/nodecontract.h"
#include "core/utility/fieldlock.h"
#include "platform/keyedarchiver.h"
#include "platform/value.h"

template <class Derived>
class NodeWalks {
public:
    std::shared_ptr<Derived> parentFromArray(const NodeList<Derived>& nodes) const {
        return ::parentFromArray(node(), nodes);
    }
    std::optional<std::vector<std::size_t>> indexPathInArray(const NodeList<Derived>& nodes) const {
        return ::indexPathInArray(node(), nodes);
    }
    bool isDescendantOfOrOneOfNodes(const NodeList<Derived>& nodes) const {
        return ::isDescendantOfOrOneOfNodes(node(), nodes);
    }
    bool isDescendantOfNodes(const NodeList<Derived>& nodes) const { return ::isDescendantOfNodes(node(), nodes); }

private:
    const Derived* node() const { return static_cast<const Derived*>(this); }
};

template <class Derived>
class PinyinRecord {
public:
    static std::shared_ptr<platform::DispatchQueue> pinyinQueue() { return nodePinyinQueue(); }
    platform::Dictionary pinyinMap() const { return m_pinyin.pinyinMap(); }
    void setPinyinMap(platform::Dictionary map) { m_pinyin.setPinyinMap(std::move(map)); }
    std::vector<std::string> pinyin() const { return m_pinyin.pinyin(); }
    std::vector<std::string> pinyinFirst() const { return m_pinyin.pinyinFirst(); }

protected:
    PinyinSearchKeys m_pinyin;  // holds pinyin_mutex
};

template <class Derived>
class NodeRecord : public platform::Codable, public NodeWalks<Derived> {
protected:
    // Keeps construction to the class's factories.
    struct Private {};

    using TextField = OptionalText Derived::*;
    using IntegerField = std::atomic<std::int64_t> Derived::*;
    static constexpr bool kNamingText = true;

    // A key stored as a field: a text (the naming text also recomputes the
    // pinyin map when written) or an integer.
    struct Field {
        Field(const char* key, TextField text, bool naming = false) : key(key), text(text), naming(naming) {}
        Field(const char* key, IntegerField integer) : key(key), integer(integer) {}
        const char* key;
        TextField text = nullptr;
        IntegerField integer = nullptr;
        bool naming = false;
    };

public:
    // Tree operations: the record has no children.
    bool isLeaf() const { return m_isLeaf.load(); }
    void setIsLeaf(bool isLeaf) { m_isLeaf.store(isLeaf); }
    NodeList<Derived> children() const { return {}; }
    bool isDraggable() const { return true; }

    // Key-driven access over fields(): absent texts read as absent values;
    // unknown keys read as absent and are not written. A class with keys of
    // its own declares these two and hides them.
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);

    std::shared_ptr<Derived> copyWithZone() const { return copyByKeys(derived()); }
    std::shared_ptr<Derived> copy() const { return copyWithZone(); }

    std::string codingClassName() const override { return Derived::kCodingClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        encodeByKeys(derived(), coder, Derived::mutableKeys());
    }
    void initWithCoder(platform::KeyedUnarchiver& coder) override {
        decodeByKeys(derived(), coder, Derived::mutableKeys());
    }

protected:
    NodeRecord() = default;

    // A new record; the class is registered for decoding by then.
    static std::shared_ptr<Derived> make();

    OptionalText text(TextField field) const { return m_fields.read(derived().*field); }
    void setText(TextField field, OptionalText value) { m_fields.write(derived().*field, std::move(value)); }
    // Stores the naming text and posts the recomputation of its pinyin map
    // (a class with a PinyinRecord base).
    void setNamingText(TextField field, OptionalText value);

    const Derived& derived() const { return static_cast<const Derived&>(*this); }
    Derived& derived() { return static_cast<Derived&>(*this); }

    FieldLock m_fields;  // guards every field of the record that is not atomic

private:
    static const Field* findField(const std::string& key);
    static void registerCodingClass();
    // So an archive can be read before the first record of the class is made.
    static inline const bool s_registered = (registerCodingClass(), true);

    std::atomic<bool> m_isLeaf{false};
};

template <class Derived>
std::shared_ptr<Derived> NodeRecord<Derived>::make() {
    (void)s_registered;
    registerCodingClass();
    return std::make_shared<Derived>(Private{});
}

template <class Derived>
void NodeRecord<Derived>::registerCodingClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedUnarchiver::registerClass(Derived::kCodingClassName, [] { return Derived::init(); });
    });
}

template <class Derived>
void NodeRecord<Derived>::setNamingText(TextField field, OptionalText value) {
    auto queue = nodePinyinQueue();
    const std::weak_ptr<Derived> owner = std::static_pointer_cast<Derived>(this->weak_from_this().lock());
    OptionalText stored = value;
    // Storing and posting under one lock: the job of the name stored last is
    // posted last, also when two threads rename the record at once. The old
    // name leaves with `stored`, after the lock.
    m_fields.locked([&] {
        std::swap(derived().*field, stored);
        PinyinSearchKeys::schedule(owner, std::move(value), queue);
    });
}

template <class Derived>
const typename NodeRecord<Derived>::Field* NodeRecord<Derived>::findField(const std::string& key) {
    for (const Field& field : Derived::fields())
        if (key == field.key) return &field;
    return nullptr;
}

template <class Derived>
platform::Value NodeRecord<Derived>::valueForKey(const std::string& key) const {
    const Field* field = findField(key);
    if (!field) return {};
    if (field->text) return platform::Value(text(field->text));
    return platform::Value((derived().*(field->integer)).load());
}

template <class Derived>
void NodeRecord<Derived>::setValueForKey(const std::string& key, const platform::Value& value) {
    const Field* field = findField(key);
    if (!field) return;
    if constexpr (std::is_base_of_v<PinyinRecord<Derived>, Derived>) {
        if (field->naming) return setNamingText(field->text, value.toOptionalString());
    }
    if (field->text) {
        setText(field->text, value.toOptionalString());
    } else if (value.isNumber()) {
        // A value that is not a number (a hand-edited or foreign form) leaves
        // the field as it was.
        (derived().*(field->integer)).store(value.toInteger());
    }
}

template <class Derived>
class KeyedForms {
public:
    platform::Dictionary dictionaryRepresentation() const { return formByKeys(record(), Derived::mutableKeys()); }
    static std::shared_ptr<Derived> initWithDictionary(const platform::Dictionary& dictionary) {
        return read(dictionary, Derived::mutableKeys());
    }
    platform::Dictionary propertyListRepresentation() const {
        return formByKeys(record(), Derived::propertyListKeys());
    }
    static std::shared_ptr<Derived> initWithPropertyList(const platform::Dictionary& plist) {
        return read(plist, Derived::propertyListKeys());
    }

private:
    static std::shared_ptr<Derived> read(const platform::Dictionary& form, const std::vector<std::string>& keys) {
        auto record = Derived::init();
        readByKeys(*record, form, keys);
        return record;
    }
    const Derived& record() const { return static_cast<const Derived&>(*this); }
};
