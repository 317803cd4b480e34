/*
 * Turns the children of a "reported" element into fields and writes them back in list order.
 */
#include "xmpp/forms/dataformreported.h"

#include "xmpp/xml/tag.h"

namespace xmpp {

DataFormReported::DataFormReported() : DataFormField(FieldReported) {}

DataFormReported::DataFormReported(const Tag* element) : DataFormField(FieldReported) {
    // An early return leaves the list empty, and toTag() then writes a bare "reported" element.
    if (!element || element->elementName() != "reported") return;
    for (const Tag* child : element->childList()) m_fields.push_back(std::make_unique<DataFormField>(child));
}

DataFormReported::~DataFormReported() = default;

Tag* DataFormReported::toTag() const {
    Tag* block = new Tag("reported");
    for (const auto& field : m_fields) block->adoptChild(field->toTag());
    return block;
}

}  // namespace xmpp
