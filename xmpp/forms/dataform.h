#pragma once

#include "xmpp/forms/dataformbase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xmpp {

class Tag;

enum DataFormType : int32_t {
    FormTypeForm = 0,
    FormTypeSubmit = 1,
    FormTypeCancel = 2,
    FormTypeResult = 3,
    FormTypeInvalid = 4,  // not read or not set: such a form writes nothing
};

// A "jabber:x:data" form: type, title, instruction lines and an ordered list
// of entries (plain fields, the reported block and items, all held as
// fields). Not a stanza extension: callers place the element it writes in
// their own stanzas and hand it the element they find.
class DataForm : public DataFormBase {
public:
    DataForm();
    DataForm(DataFormType type, const std::vector<std::string>& instructions, const std::string& title);
    explicit DataForm(DataFormType type, const std::string& title = std::string());
    // Reads the element (which may be null); the type tells whether a form was read.
    explicit DataForm(const Tag* element);
    ~DataForm() override;

    // Reads an "x" element of "jabber:x:data" into this form; what the form
    // held before stays in front. False, with nothing changed, for anything
    // that is not such a form or has an unknown type.
    bool parse(const Tag* element);
    // A new "x" element owned by the caller, or null for an invalid form.
    Tag* toTag() const;

    DataFormType formType() const { return m_type; }
    const std::string& title() const { return m_title; }
    const std::vector<std::string>& instructions() const { return m_instructions; }

private:
    std::vector<std::string> m_instructions;
    DataFormType m_type = FormTypeInvalid;
    std::string m_title;
};

}  // namespace xmpp
