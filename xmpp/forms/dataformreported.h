#pragma once

#include "xmpp/forms/dataformbase.h"
#include "xmpp/forms/dataformfield.h"

namespace xmpp {

class Tag;

// The "reported" block of a result form: a list of fields of its own that can
// also stand, as a field of type FieldReported, in a form's field list.
class DataFormReported : public DataFormBase, public DataFormField {
public:
    DataFormReported();
    // Reads a "reported" element: every child becomes a field, whatever its
    // name. Any other element (or null) gives an empty block.
    explicit DataFormReported(const Tag* element);
    ~DataFormReported() override;

    // A new "reported" element owned by the caller, holding what each field
    // writes. Also reached through the field part, so a block kept in a
    // form's field list writes itself whole.
    Tag* toTag() const override;
};

}  // namespace xmpp
