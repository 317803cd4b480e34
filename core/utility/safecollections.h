#pragma once
// Nil-tolerant array and dictionary operations for the core's handlers as
// they build their lists and maps: an absent value or key, or an index out of
// range, is ignored on writes and gives an absent value on reads, so a
// missing element of a stanza never becomes an error.
//
// They add no locking: a collection several threads use needs its owner's guard.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/value.h"

// The element at index 0; absent for an empty array.
platform::Value add_firstObject(const platform::Array& array);
// The element at the index; absent when the index is not below the count.
platform::Value add_objectAtIndex(const platform::Array& array, std::size_t index);

// Appends the object unless it is absent.
void add_addObject(platform::Array& array, platform::Value object);
// Removes the element when the index is below the count.
void add_removeObjectAtIndex(platform::Array& array, std::size_t index);
// Inserts at the index when it is below the count, appends otherwise; an
// absent object changes nothing.
void add_insertObject(platform::Array& array, platform::Value object, std::size_t atIndex);
// Replaces the element when the index is below the count and the object is present.
void add_replaceObjectAtIndex(platform::Array& array, std::size_t index, platform::Value withObject);
void add_removeFirstObject(platform::Array& array);
void add_removeLastObject(platform::Array& array);

// Stores the object under the key when both are present; otherwise the
// dictionary stays as it was (an absent object does not remove the entry).
void add_setObject(platform::Dictionary& dictionary, platform::Value object, const std::optional<std::string>& forKey);
// Subscript assignment: the same as add_setObject.
void add_setObjectForKeyedSubscript(platform::Dictionary& dictionary, platform::Value object,
                                    const std::optional<std::string>& key);
// Removes the key's entry when the key is present.
void add_removeObjectForKey(platform::Dictionary& dictionary, const std::optional<std::string>& key);
