/*
 * Turns the children of an "item" element into fields and writes them back in list order.
 */
#include "xmpp/forms/dataformitem.h"

#include "xmpp/xml/tag.h"

namespace xmpp {

DataFormItem::DataFormItem() : DataFormField(FieldItem) {}

DataFormItem::DataFormItem(const Tag* element) : DataFormField(FieldItem) {
    // The field type is already set here, so a rejected element still leaves a FieldItem.
    if (!element || element->elementName() != "item") return;
    for (const Tag* child : element->childList()) m_fields.push_back(std::make_unique<DataFormField>(child));
}

DataFormItem::~DataFormItem() = default;

Tag* DataFormItem::toTag() const {
    Tag* block = new Tag("item");
    for (const auto& field : m_fields) block->adoptChild(field->toTag());
    return block;
}

}  // namespace xmpp
