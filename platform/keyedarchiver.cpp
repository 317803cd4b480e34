#include "platform/keyedarchiver.h"

#include <mutex>
#include <unordered_map>

#include "platform/propertylist.h"

// The archive's layout:
//   "$archiver": "KXKeyedArchiver", "$version": 100000,
//   "$top": {"root": ref}, "$objects": ["$null", entry, ...]
// where ref is the dictionary {"$ref": n} (index n of "$objects"; 0 is
// "$null", an absent value). The reference is a plain dictionary in both the
// XML and the binary form, so both forms carry the same structure.
//
// Entries of "$objects" are "$null", one dictionary per object (its encoded
// keys plus "$class": ref) and one class entry per class
// ({"$classname": name, "$classes": [name]}). Strings, numbers, data and dates
// are stored inline under their keys; arrays and dictionaries are stored
// inline with their structure, objects inside them as refs and absent
// elements as ref 0. Two escapes keep that unambiguous:
// - an object's own key beginning with "$" is stored with one more "$", so it
//   cannot collide with "$class";
// - a dictionary value whose only key is "$ref" or "$dict" (it would read
//   as a ref or as an escape) is stored wrapped as {"$dict": dictionary}.
//
// A weak link (encodeWeak) is kept only when its object is archived through
// a strong reference somewhere in the graph; otherwise the key is left out.

namespace platform {

namespace {

const char* const kArchiverName = "KXKeyedArchiver";
constexpr std::int64_t kArchiveVersion = 100000;
const char* const kUidKey = "$ref";
const char* const kEscapedDictionaryKey = "$dict";
// Inline values and nested object decoding recurse on the stack.
constexpr std::size_t kMaxValueDepth = 512;
constexpr std::size_t kMaxObjectDepth = 256;

Value makeRef(std::int64_t index) { return Value(Dictionary{{kUidKey, Value(index)}}); }

std::string storedKey(const std::string& key) { return !key.empty() && key[0] == '$' ? "$" + key : key; }

bool isSingleKey(const Dictionary& d, const char* key) { return d.size() == 1 && d.begin()->first == key; }

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

std::unordered_map<std::string, KeyedUnarchiver::Factory>& registry() {
    static std::unordered_map<std::string, KeyedUnarchiver::Factory> r;
    return r;
}

KeyedUnarchiver::Factory factoryFor(const std::string& className) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(className);
    return it == registry().end() ? nullptr : it->second;
}

}  // namespace

// ---------------------------------------------------------------- encoding

struct KeyedArchiver::Impl {
    struct WeakLink {
        std::int64_t owner;
        std::string key;
        std::shared_ptr<Codable> target;
    };
    struct Graph {
        Array objects{Value("$null")};
        std::unordered_map<const Codable*, std::int64_t> index;
        std::vector<std::shared_ptr<Codable>> queue;  // objects in index order, kept alive while encoding
        std::vector<std::int64_t> queueIndex;
        std::unordered_map<std::string, std::int64_t> classes;
        std::vector<WeakLink> weakLinks;
        bool failed = false;

        std::int64_t indexOf(const std::shared_ptr<Codable>& object) {
            auto [it, inserted] = index.try_emplace(object.get(), 0);
            if (inserted) {
                it->second = static_cast<std::int64_t>(objects.size());
                objects.emplace_back();  // filled once the object is encoded
                queue.push_back(object);
                queueIndex.push_back(it->second);
            }
            return it->second;
        }

        std::int64_t classIndex(const std::string& name) {
            auto [it, inserted] = classes.try_emplace(name, 0);
            if (inserted) {
                it->second = static_cast<std::int64_t>(objects.size());
                objects.emplace_back(Dictionary{{"$classname", Value(name)}, {"$classes", Value(Array{Value(name)})}});
            }
            return it->second;
        }

        Value encodeValue(const Value& v, std::size_t depth) {
            if (failed) return Value();
            if (depth > kMaxValueDepth) {
                failed = true;
                return Value();
            }
            switch (v.type()) {
            case Value::Type::Object: {
                auto codable = std::dynamic_pointer_cast<Codable>(v.asObject());
                if (!codable) {
                    failed = true;
                    return Value();
                }
                return makeRef(indexOf(codable));
            }
            case Value::Type::Array: {
                Array out;
                out.reserve(v.asArray()->size());
                for (const Value& e : *v.asArray())
                    out.push_back(e.isAbsent() ? makeRef(0) : encodeValue(e, depth + 1));
                return Value(std::move(out));
            }
            case Value::Type::Dictionary: {
                Dictionary out;
                const Dictionary& in = *v.asDictionary();
                for (const auto& [key, value] : in)
                    out.emplace(key, value.isAbsent() ? makeRef(0) : encodeValue(value, depth + 1));
                if (isSingleKey(in, kUidKey) || isSingleKey(in, kEscapedDictionaryKey))
                    return Value(Dictionary{{kEscapedDictionaryKey, Value(std::move(out))}});
                return Value(std::move(out));
            }
            default: return v;
            }
        }
    };

    Graph* graph;
    std::int64_t self;
    Dictionary* fields;
};

struct KeyedUnarchiver::Impl {
    struct Graph {
        const Array* objects = nullptr;
        // Every object made so far, by index: registered before its keys are
        // decoded (cycles resolve to it) and kept alive until the end.
        std::vector<std::shared_ptr<Codable>> decoded;
        std::size_t objectDepth = 0;
        bool failed = false;

        Value decodeValue(const Value& v, std::size_t depth);
    };

    Graph* graph;
    const Dictionary* fields;
};

struct ArchiverAccess {
    static void encodeObject(KeyedArchiver::Impl::Graph& graph, std::size_t position) {
        const std::shared_ptr<Codable> object = graph.queue[position];
        const std::int64_t self = graph.queueIndex[position];
        Dictionary fields;
        KeyedArchiver::Impl impl{&graph, self, &fields};
        KeyedArchiver coder;
        coder.m_impl = &impl;
        object->encodeWithCoder(coder);
        fields["$class"] = makeRef(graph.classIndex(object->codingClassName()));
        graph.objects[static_cast<std::size_t>(self)] = Value(std::move(fields));
    }

    static std::shared_ptr<Codable> decodeObject(KeyedUnarchiver::Impl::Graph& graph, const Value& ref);
};

Value KeyedUnarchiver::Impl::Graph::decodeValue(const Value& v, std::size_t depth) {
    if (failed) return Value();
    if (depth > kMaxValueDepth) {
        failed = true;
        return Value();
    }
    if (const Array* a = v.asArray()) {
        Array out;
        out.reserve(a->size());
        for (const Value& e : *a) out.push_back(decodeValue(e, depth + 1));
        return Value(std::move(out));
    }
    const Dictionary* d = v.asDictionary();
    if (!d) return v;
    if (isSingleKey(*d, kUidKey)) return Value(ArchiverAccess::decodeObject(*this, v));
    if (isSingleKey(*d, kEscapedDictionaryKey)) {
        d = d->begin()->second.asDictionary();
        if (!d) {
            failed = true;
            return Value();
        }
    }
    Dictionary out;
    for (const auto& [key, value] : *d) out.emplace(key, decodeValue(value, depth + 1));
    return Value(std::move(out));
}

void KeyedArchiver::encode(const std::string& key, const Value& value) {
    if (!m_impl || value.isAbsent()) return;
    Value encoded = m_impl->graph->encodeValue(value, 0);
    if (!m_impl->graph->failed) (*m_impl->fields)[storedKey(key)] = std::move(encoded);
}

void KeyedArchiver::encodeWeak(const std::string& key, const std::shared_ptr<Codable>& object) {
    if (!m_impl || !object) return;
    m_impl->graph->weakLinks.push_back({m_impl->self, storedKey(key), object});
}

std::optional<Value> KeyedArchiver::archivedRootObject(const std::shared_ptr<Codable>& root) {
    if (!root) return std::nullopt;
    Impl::Graph graph;
    const std::int64_t rootIndex = graph.indexOf(root);
    // A work list rather than recursion: a long chain of objects must not
    // exhaust the stack.
    for (std::size_t position = 0; position < graph.queue.size() && !graph.failed; ++position)
        ArchiverAccess::encodeObject(graph, position);
    if (graph.failed) return std::nullopt;
    for (const Impl::WeakLink& link : graph.weakLinks) {
        auto it = graph.index.find(link.target.get());
        if (it == graph.index.end()) continue;
        (*graph.objects[static_cast<std::size_t>(link.owner)].asDictionary())[link.key] = makeRef(it->second);
    }
    return Value(Dictionary{
        {"$archiver", Value(kArchiverName)},
        {"$version", Value(kArchiveVersion)},
        {"$top", Value(Dictionary{{"root", makeRef(rootIndex)}})},
        {"$objects", Value(std::move(graph.objects))},
    });
}

std::optional<std::string> KeyedArchiver::archivedData(const std::shared_ptr<Codable>& root) {
    const std::optional<Value> archive = archivedRootObject(root);
    if (!archive) return std::nullopt;
    return writePropertyList(*archive, PlistFormat::Binary);
}

// ---------------------------------------------------------------- decoding

std::shared_ptr<Codable> ArchiverAccess::decodeObject(KeyedUnarchiver::Impl::Graph& graph, const Value& ref) {
    const auto refuse = [&graph]() -> std::shared_ptr<Codable> {
        graph.failed = true;
        return nullptr;
    };
    if (graph.failed) return nullptr;
    const Value& number = ref[kUidKey];
    if (!number.isInteger()) return refuse();
    const std::int64_t index = number.toInteger();
    if (index == 0) return nullptr;  // "$null"
    if (index < 0 || static_cast<std::uint64_t>(index) >= graph.objects->size()) return refuse();
    const auto at = static_cast<std::size_t>(index);
    if (graph.decoded[at]) return graph.decoded[at];

    const Dictionary* fields = (*graph.objects)[at].asDictionary();
    if (!fields) return refuse();
    auto classRef = fields->find("$class");
    if (classRef == fields->end()) return refuse();
    const Value& classNumber = classRef->second[kUidKey];
    if (!classRef->second.isDictionary() || classRef->second.asDictionary()->size() != 1 || !classNumber.isInteger() ||
        classNumber.toInteger() <= 0 || static_cast<std::uint64_t>(classNumber.toInteger()) >= graph.objects->size())
        return refuse();
    const Value& classEntry = (*graph.objects)[static_cast<std::size_t>(classNumber.toInteger())];
    const std::string* className = classEntry["$classname"].asString();
    if (!className || classEntry.asDictionary()->count("$class")) return refuse();

    if (graph.objectDepth >= kMaxObjectDepth) return refuse();
    const KeyedUnarchiver::Factory factory = factoryFor(*className);
    if (!factory) return refuse();
    std::shared_ptr<Codable> object = factory();
    if (!object) return refuse();
    graph.decoded[at] = object;

    KeyedUnarchiver::Impl impl{&graph, fields};
    KeyedUnarchiver coder;
    coder.m_impl = &impl;
    ++graph.objectDepth;
    object->initWithCoder(coder);
    --graph.objectDepth;
    return graph.failed ? nullptr : object;
}

void KeyedUnarchiver::registerClass(const std::string& className, Factory factory) {
    std::lock_guard lock(registryMutex());
    registry()[className] = std::move(factory);
}

Value KeyedUnarchiver::decode(const std::string& key) {
    if (!m_impl || m_impl->graph->failed) return Value();
    auto it = m_impl->fields->find(storedKey(key));
    if (it == m_impl->fields->end()) return Value();
    return m_impl->graph->decodeValue(it->second, 0);
}

bool KeyedUnarchiver::containsKey(const std::string& key) const {
    return m_impl && m_impl->fields->count(storedKey(key)) != 0;
}

std::shared_ptr<Codable> KeyedUnarchiver::unarchiveObject(const Value& archive) {
    const Array* objects = archive["$objects"].asArray();
    const Value& root = archive["$top"]["root"];
    if (!archive["$archiver"].isString() || archive["$version"] != Value(kArchiveVersion) || !objects ||
        objects->empty() || (*objects)[0] != Value("$null") || !root.isDictionary() || root.asDictionary()->size() != 1)
        return nullptr;
    Impl::Graph graph;
    graph.objects = objects;
    graph.decoded.resize(objects->size());
    std::shared_ptr<Codable> result = ArchiverAccess::decodeObject(graph, root);
    return graph.failed ? nullptr : result;
}

std::shared_ptr<Codable> KeyedUnarchiver::unarchiveObjectWithData(const std::string& bytes) {
    const std::optional<Value> archive = readPropertyList(bytes);
    return archive ? unarchiveObject(*archive) : nullptr;
}

}  // namespace platform
