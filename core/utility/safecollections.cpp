/*
 * Presence and range checks around element access, so callers need not test an index, key or value
 * first. The first-element functions call the indexed ones with index 0, and an insert at or past
 * the end is handed to add_addObject. Values arrive by value and are moved on into the collection.
 */
#include "core/utility/safecollections.h"

#include <utility>

platform::Value add_firstObject(const platform::Array& array) { return add_objectAtIndex(array, 0); }

platform::Value add_objectAtIndex(const platform::Array& array, std::size_t index) {
    return index < array.size() ? array[index] : platform::Value();
}

void add_addObject(platform::Array& array, platform::Value object) {
    if (!object.isAbsent()) array.push_back(std::move(object));
}

void add_removeObjectAtIndex(platform::Array& array, std::size_t index) {
    // erase needs an existing element, so an index equal to the size is refused too; on an empty
    // array even 0 is.
    if (index < array.size()) array.erase(array.begin() + static_cast<std::ptrdiff_t>(index));
}

void add_insertObject(platform::Array& array, platform::Value object, std::size_t atIndex) {
    if (object.isAbsent()) return;
    // With 3 elements, index 1 shifts the last two up by one, while 3 and 9 both append, so no gap
    // arises.
    if (atIndex < array.size())
        array.insert(array.begin() + static_cast<std::ptrdiff_t>(atIndex), std::move(object));
    else
        add_addObject(array, std::move(object));
}

void add_replaceObjectAtIndex(platform::Array& array, std::size_t index, platform::Value withObject) {
    if (index < array.size() && !withObject.isAbsent()) array[index] = std::move(withObject);
}

void add_removeFirstObject(platform::Array& array) { add_removeObjectAtIndex(array, 0); }

void add_removeLastObject(platform::Array& array) {
    if (!array.empty()) array.pop_back();
}

void add_setObject(platform::Dictionary& dictionary, platform::Value object, const std::optional<std::string>& forKey) {
    if (forKey && !object.isAbsent()) dictionary[*forKey] = std::move(object);
}

void add_setObjectForKeyedSubscript(platform::Dictionary& dictionary, platform::Value object,
                                    const std::optional<std::string>& key) {
    add_setObject(dictionary, std::move(object), key);
}

void add_removeObjectForKey(platform::Dictionary& dictionary, const std::optional<std::string>& key) {
    if (key) dictionary.erase(*key);
}
