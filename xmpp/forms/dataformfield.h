#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xmpp {

class Tag;

// The type of a data-form field. Values 0 to 9 have wire names (the "type"
// attribute of a "field" element); the others are internal.
enum FormFieldType : int32_t {
    FieldBoolean = 0,
    FieldFixed = 1,
    FieldHidden = 2,
    FieldJidMulti = 3,
    FieldJidSingle = 4,
    FieldListMulti = 5,
    FieldListSingle = 6,
    FieldTextMulti = 7,
    FieldTextPrivate = 8,
    FieldTextSingle = 9,
    FieldItem = 10,      // the field part of a DataFormItem
    FieldReported = 11,  // the field part of a DataFormReported
    FieldInvalid = 12,   // read from nothing or from an unknown type; writes nothing
    FieldUntyped = 13,   // a field element without a type; written back without one
};

// One field of a "jabber:x:data" form: type, name (the var), label,
// description, required flag, values and options.
class DataFormField {
public:
    // Label -> value, iterated in ascending byte order of the label.
    using OptionMap = std::map<std::string, std::string>;
    using ValueList = std::vector<std::string>;

    explicit DataFormField(FormFieldType type);
    // The value is the only value, even when it is empty.
    DataFormField(const std::string& name, const std::string& value, const std::string& label = std::string(),
                  FormFieldType type = FieldTextSingle);
    // Reads a field element; null gives a FieldInvalid field.
    explicit DataFormField(const Tag* element);

    DataFormField(const DataFormField&) = delete;
    DataFormField& operator=(const DataFormField&) = delete;
    virtual ~DataFormField();

    virtual const OptionMap& optionMap() const;
    // A new "field" element owned by the caller; null for FieldInvalid.
    virtual Tag* toTag() const;
    virtual const std::string& fieldName() const;
    virtual void setFieldName(const std::string& name);
    virtual void setOptionMap(const OptionMap& options);
    // An existing label keeps its value.
    virtual void addOption(const std::string& label, const std::string& value);
    virtual bool isRequired() const;
    virtual void setRequired(bool required);
    virtual FormFieldType fieldType() const;
    virtual const std::string& label() const;
    virtual void setLabel(const std::string& label);
    virtual const std::string& description() const;
    virtual void setDescription(const std::string& description);
    // The empty text when the field holds no value.
    virtual std::string firstValue() const;
    virtual void replaceValue(const std::string& value);
    virtual const ValueList& valueList() const;
    virtual void setValueList(const ValueList& values);
    virtual void appendValue(const std::string& value);

    // The wire name of a type, or an empty text for the internal ones.
    static std::string typeName(FormFieldType type);
    // Types whose every value is kept and written.
    static bool isMultiValued(FormFieldType type);

private:
    OptionMap m_options;
    ValueList m_values;
    std::string m_name;
    std::string m_description;
    std::string m_label;
    FormFieldType m_type;
    bool m_required = false;
};

}  // namespace xmpp
