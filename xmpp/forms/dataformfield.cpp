/*
 * Holds one form field and converts it from and to its XML element. The reading constructor
 * settles the type first, because the type decides how the value children are stored; toTag then
 * uses the type again to choose which options and values are written. The accessors in between
 * change the members without checking them against the type.
 */
#include "xmpp/forms/dataformfield.h"

#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

// Indexed by the type's value.
const char* const kWireNames[] = {
    "boolean",    "fixed",       "hidden",     "jid-multi",    "jid-single",
    "list-multi", "list-single", "text-multi", "text-private", "text-single",
};
// Bounds both the name search in the constructor and the lookup in typeName, so the table must
// stay in step with enum values 0 to 9.
constexpr int kWireNameCount = sizeof(kWireNames) / sizeof(kWireNames[0]);

// Tells a missing attribute from one whose text matches no known name, which the value alone can't
// show.
bool hasAttribute(const Tag* tag, const std::string& name) {
    for (const Attribute& attribute : tag->attributeList()) {
        if (attribute.first == name) return true;
    }
    return false;
}

}  // namespace

DataFormField::DataFormField(FormFieldType type) : m_type(type) {}

DataFormField::DataFormField(const std::string& name, const std::string& value, const std::string& label,
                             FormFieldType type)
    : m_values{value}, m_name(name), m_label(label), m_type(type) {}

// Starts as FieldInvalid, so a null element or an unknown type leaves the field in the state for
// which toTag returns null.
DataFormField::DataFormField(const Tag* element) : m_type(FieldInvalid) {
    if (!element) return;

    const std::string type = element->attributeValue("type");
    bool typed = false;
    for (int i = 0; i < kWireNameCount; ++i) {
        if (type == kWireNames[i]) {
            m_type = static_cast<FormFieldType>(i);
            typed = true;
            break;
        }
    }
    // Without a type attribute the field becomes FieldUntyped; with one such as type="foo" it
    // stays FieldInvalid, though its name, label and children are still read.
    if (!typed && !hasAttribute(element, "type") && !element->elementName().empty()) m_type = FieldUntyped;

    m_name = element->attributeValue("var");
    m_label = element->attributeValue("label");

    // The type is settled above: it decides whether values add up or replace.
    const bool multi = isMultiValued(m_type);
    for (const Tag* child : element->childList()) {
        const std::string& name = child->elementName();
        if (name == "desc") {
            m_description = child->text();
        } else if (name == "required") {
            m_required = true;
        } else if (name == "value") {
            // With two value children "a" and "b", a text-multi field keeps both and a text-single
            // field ends with "b". These virtual calls run the versions of this class, since a
            // derived part isn't constructed yet.
            if (multi)
                appendValue(child->text());
            else
                replaceValue(child->text());
        } else if (name == "option") {
            // An option without a value child is skipped. For a repeated label the last value wins
            // here, whereas addOption keeps the first.
            if (const Tag* value = child->childNamed("value"))
                m_options[child->attributeValue("label")] = value->text();
        }
    }
}

DataFormField::~DataFormField() = default;

const DataFormField::OptionMap& DataFormField::optionMap() const { return m_options; }

Tag* DataFormField::toTag() const {
    if (m_type == FieldInvalid) return nullptr;

    Tag* field = new Tag("field");
    field->setAttribute("type", typeName(m_type));
    field->setAttribute("var", m_name);
    field->setAttribute("label", m_label);

    if (m_required) new Tag(field, "required", "");
    if (!m_description.empty()) new Tag(field, "desc", m_description);
    // Options set on a field of another type stay in the map but are not written.
    if (m_type == FieldListSingle || m_type == FieldListMulti) {
        for (const auto& [label, value] : m_options) {
            Tag* option = new Tag(field, "option", "label", label);
            new Tag(option, "value", value);
        }
    }
    if (m_type == FieldBoolean) {
        // Booleans are normalised on output: "true" and "1" both give "1", and a field with no
        // value still writes "0".
        const bool off = m_values.empty() || m_values.front() == "false" || m_values.front() == "0";
        new Tag(field, "value", off ? "0" : "1");
    } else if (isMultiValued(m_type)) {
        for (const std::string& value : m_values) new Tag(field, "value", value);
    } else if (!m_values.empty()) {
        // A single-valued field may hold several values, as appendValue and setValueList don't
        // look at the type; only the first is written.
        new Tag(field, "value", m_values.front());
    }
    return field;
}

const std::string& DataFormField::fieldName() const { return m_name; }
void DataFormField::setFieldName(const std::string& name) { m_name = name; }
void DataFormField::setOptionMap(const OptionMap& options) { m_options = options; }

void DataFormField::addOption(const std::string& label, const std::string& value) { m_options.emplace(label, value); }

bool DataFormField::isRequired() const { return m_required; }
void DataFormField::setRequired(bool required) { m_required = required; }
FormFieldType DataFormField::fieldType() const { return m_type; }
const std::string& DataFormField::label() const { return m_label; }
void DataFormField::setLabel(const std::string& label) { m_label = label; }
const std::string& DataFormField::description() const { return m_description; }
void DataFormField::setDescription(const std::string& description) { m_description = description; }

std::string DataFormField::firstValue() const { return m_values.empty() ? std::string() : m_values.front(); }

void DataFormField::replaceValue(const std::string& value) {
    m_values.clear();
    appendValue(value);
}

const DataFormField::ValueList& DataFormField::valueList() const { return m_values; }
void DataFormField::setValueList(const ValueList& values) { m_values = values; }
void DataFormField::appendValue(const std::string& value) { m_values.push_back(value); }

std::string DataFormField::typeName(FormFieldType type) {
    const int index = static_cast<int>(type);
    // FieldItem (10) and the values above it fall outside the table and give the empty text.
    if (index < 0 || index >= kWireNameCount) return std::string();
    return kWireNames[index];
}

bool DataFormField::isMultiValued(FormFieldType type) {
    return type == FieldTextMulti || type == FieldListMulti || type == FieldJidMulti;
}

}  // namespace xmpp
