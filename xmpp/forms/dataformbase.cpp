#include "xmpp/forms/dataformbase.h"

#include <unordered_set>

namespace xmpp {

DataFormBase::DataFormBase() = default;

DataFormBase::~DataFormBase() = default;

bool DataFormBase::canTake(const DataFormField* field) const {
    // An item or reported block is also a field; owning itself would make it
    // delete itself.
    return field && dynamic_cast<const DataFormBase*>(field) != this;
}

void DataFormBase::assignFields(const FieldList& fields) {
    std::unordered_set<const DataFormField*> kept;
    FieldList next;
    next.reserve(fields.size());
    for (DataFormField* field : fields) {
        if (canTake(field) && kept.insert(field).second) next.push_back(field);
    }
    // Fields that stay in the list change hands without being deleted; the
    // rest of the old list is deleted with it.
    for (auto& held : m_fields) {
        if (kept.count(held.get())) (void)held.release();
    }
    m_fields.clear();
    m_fields.reserve(next.size());
    for (DataFormField* field : next) m_fields.emplace_back(field);
}

void DataFormBase::appendField(DataFormField* field) {
    if (!canTake(field)) return;
    for (const auto& held : m_fields) {
        if (held.get() == field) return;
    }
    m_fields.emplace_back(field);
}

bool DataFormBase::containsField(const std::string& name) const { return findField(name) != nullptr; }

DataFormField* DataFormBase::findField(const std::string& name) const {
    for (const auto& field : m_fields) {
        if (field->fieldName() == name) return field.get();
    }
    return nullptr;
}

DataFormBase::FieldList DataFormBase::fieldList() const {
    FieldList list;
    list.reserve(m_fields.size());
    for (const auto& field : m_fields) list.push_back(field.get());
    return list;
}

}  // namespace xmpp
