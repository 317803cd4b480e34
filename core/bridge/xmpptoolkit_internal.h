#pragma once
// Helpers shared by XmppToolkit's sources (xmpptoolkit*.cpp); not for other callers.
#include <string>
#include <vector>

namespace xmpptoolkit_detail {

template <class Map>
auto valuesOf(const Map& map) {
    std::vector<typename Map::mapped_type> values;
    values.reserve(map.size());
    for (const auto& entry : map) values.push_back(entry.second);
    return values;
}

// "Root$1::Sales$3::East" -> "Sales/East": the root dropped, each piece cut
// at its first '$'; a path of one piece (or none) shows as it came.
std::string displayPath(const std::string& path);

}  // namespace xmpptoolkit_detail
