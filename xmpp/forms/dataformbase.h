#pragma once

#include "xmpp/forms/dataformfield.h"

#include <memory>
#include <string>
#include <vector>

namespace xmpp {

// An ordered list of data-form fields that the object owns: the base of a
// form and of its item and reported blocks.
class DataFormBase {
public:
    using FieldList = std::vector<DataFormField*>;

    DataFormBase();
    DataFormBase(const DataFormBase&) = delete;
    DataFormBase& operator=(const DataFormBase&) = delete;
    virtual ~DataFormBase();

    // The list becomes the given fields, which this object then owns. Fields
    // held before and not in the new list are deleted; null entries and
    // repeated pointers are passed over.
    virtual void assignFields(const FieldList& fields);
    // Takes ownership of the field; null, a field already held and the
    // object itself are ignored.
    virtual void appendField(DataFormField* field);

    bool containsField(const std::string& name) const;
    // The first field of that name in list order, or null.
    DataFormField* findField(const std::string& name) const;
    // The fields in order; they stay owned by this object.
    FieldList fieldList() const;

protected:
    bool canTake(const DataFormField* field) const;

    std::vector<std::unique_ptr<DataFormField>> m_fields;
};

}  // namespace xmpp
