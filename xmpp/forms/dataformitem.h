#pragma once

#include "xmpp/forms/dataformbase.h"
#include "xmpp/forms/dataformfield.h"

namespace xmpp {

class Tag;

// The "item" block of a result form: a list of fields of its own that can
// also stand, as a field of type FieldItem, in a form's field list.
class DataFormItem : public DataFormBase, public DataFormField {
public:
    DataFormItem();
    // Reads a "item" element: every child becomes a field, whatever its
    // name. Any other element (or null) gives an empty block.
    explicit DataFormItem(const Tag* element);
    ~DataFormItem() override;

    // A new "item" element owned by the caller, holding what each field
    // writes. Also reached through the field part, so a block kept in a
    // form's field list writes itself whole.
    Tag* toTag() const override;
};

}  // namespace xmpp
