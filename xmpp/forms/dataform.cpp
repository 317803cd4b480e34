/*
 * Converts between an "x" element and a form held in memory. Reading checks the element and its
 * type before it stores anything, then sorts the children into title, instructions and the
 * inherited field list. Writing goes the other way and lets each field build its own element.
 */
#include "xmpp/forms/dataform.h"

#include "xmpp/forms/dataformitem.h"
#include "xmpp/forms/dataformreported.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

#include <memory>

namespace xmpp {

namespace {

// Indexed by the form type's value.
const char* const kTypeNames[] = {"form", "submit", "cancel", "result"};

}  // namespace

DataForm::DataForm() = default;

DataForm::DataForm(DataFormType type, const std::vector<std::string>& instructions, const std::string& title)
    : m_instructions(instructions), m_type(type), m_title(title) {}

DataForm::DataForm(DataFormType type, const std::string& title) : m_type(type), m_title(title) {}

DataForm::DataForm(const Tag* element) { parse(element); }

DataForm::~DataForm() = default;

bool DataForm::parse(const Tag* element) {
    if (!element || element->elementName() != "x" || !element->hasAttributeValue("xmlns", NS_X_DATA)) return false;

    const std::string type = element->attributeValue("type");
    bool known = false;
    // The loop index doubles as the enum value: "result" matches at 3, which is FormTypeResult.
    for (int i = FormTypeForm; i <= FormTypeResult; ++i) {
        if (type == kTypeNames[i]) {
            m_type = static_cast<DataFormType>(i);
            known = true;
            break;
        }
    }
    if (!known) return false;

    // On a form that already has content, a title found here replaces the old one, while
    // instructions and fields are added behind those present.
    for (const Tag* child : element->childList()) {
        const std::string& name = child->elementName();
        if (name == "title")
            m_title = child->text();
        else if (name == "instructions")
            m_instructions.push_back(child->text());
        else if (name == "field")
            m_fields.push_back(std::make_unique<DataFormField>(child));
        else if (name == "reported")
            m_fields.push_back(std::make_unique<DataFormReported>(child));
        else if (name == "item")
            m_fields.push_back(std::make_unique<DataFormItem>(child));
    }
    return true;
}

Tag* DataForm::toTag() const {
    // kTypeNames has no entry for FormTypeInvalid (4), so this check also keeps the index below in
    // range.
    if (m_type < FormTypeForm || m_type > FormTypeResult) return nullptr;

    Tag* x = new Tag("x", "xmlns", NS_X_DATA);
    if (!m_title.empty()) new Tag(x, "title", m_title);
    for (const std::string& line : m_instructions) new Tag(x, "instructions", line);
    // List order is the order written.
    for (const auto& field : m_fields) x->adoptChild(field->toTag());
    // Last, so that the attributes read xmlns, then type.
    x->setAttribute("type", kTypeNames[m_type]);
    return x;
}

}  // namespace xmpp
