/*
 * Checks that data forms and their parts can be read from Tag trees, changed in memory and written
 * back as XML. Many tests build an element, construct an object from it and compare the output of
 * toTag() with an exact string, which also fixes the order of attributes and children. Items and
 * reported blocks are both fields and holders of fields, so a form keeps them in the same list as
 * plain fields. Holders own what is appended to them, and a field that counts destructions shows
 * that nothing is deleted twice or left behind.
 */
#include "xmpp/forms/dataform.h"
#include "xmpp/forms/dataformbase.h"
#include "xmpp/forms/dataformfield.h"
#include "xmpp/forms/dataformitem.h"
#include "xmpp/forms/dataformreported.h"
#include "xmpp/xml/tag.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace xmpp;

namespace {

using Values = std::vector<std::string>;

// The XML of a written element, or "null" when nothing was written.
std::string written(Tag* tag) {
    // The caller owns what toTag() returns, so it is freed here. A null pointer is a valid result
    // and means that the object has nothing to write.
    std::unique_ptr<Tag> owned(tag);
    return owned ? owned->toXml() : "null";
}

// Tags made with a parent belong to that parent, so the bare new expressions need no delete. The
// description is deliberately placed before the required marker here, while the written form has
// them the other way round.
std::unique_ptr<Tag> fieldElement(const std::string& type, const Values& values) {
    auto field = std::make_unique<Tag>("field");
    field->setAttribute("type", type);
    field->setAttribute("var", "v");
    field->setAttribute("label", "L");
    new Tag(field.get(), "desc", "D");
    new Tag(field.get(), "required", "");
    for (const std::string& value : values) new Tag(field.get(), "value", value);
    return field;
}

// Counts destructions, to see which fields a list deletes.
struct CountedField : DataFormField {
    // Keeps a reference to the test's counter, which must therefore outlive every holder of the
    // field. In the initializer, the name outside the parentheses is the member and the one inside
    // is the parameter.
    explicit CountedField(int& deaths, const std::string& name = "f")
        : DataFormField(name, "", "", FieldTextSingle), deaths(deaths) {}
    // Holders delete through a base pointer, so the count also depends on the base destructor
    // being virtual.
    ~CountedField() override { ++deaths; }
    int& deaths;
};

TEST(DataFormField, ReadsAndWritesEveryType) {
    struct Case {
        const char* wire;
        FormFieldType type;
        Values kept;         // of the values a, b, c
        const char* values;  // as written back
    };
    // Every type is given the same three values. The multi types keep them all, while the others
    // keep the last one read. The boolean keeps "c" as its value but writes 1, since "c" is
    // neither "0" nor "false".
    const Case cases[] = {
        {"boolean", FieldBoolean, {"c"}, "<value>1</value>"},
        {"fixed", FieldFixed, {"c"}, "<value>c</value>"},
        {"hidden", FieldHidden, {"c"}, "<value>c</value>"},
        {"jid-multi", FieldJidMulti, {"a", "b", "c"}, "<value>a</value><value>b</value><value>c</value>"},
        {"jid-single", FieldJidSingle, {"c"}, "<value>c</value>"},
        {"list-multi", FieldListMulti, {"a", "b", "c"}, "<value>a</value><value>b</value><value>c</value>"},
        {"list-single", FieldListSingle, {"c"}, "<value>c</value>"},
        {"text-multi", FieldTextMulti, {"a", "b", "c"}, "<value>a</value><value>b</value><value>c</value>"},
        {"text-private", FieldTextPrivate, {"c"}, "<value>c</value>"},
        {"text-single", FieldTextSingle, {"c"}, "<value>c</value>"},
    };
    for (const Case& c : cases) {
        auto element = fieldElement(c.wire, {"a", "b", "c"});
        DataFormField field(element.get());
        EXPECT_EQ(field.fieldType(), c.type) << c.wire;
        EXPECT_EQ(field.fieldName(), "v");
        EXPECT_EQ(field.label(), "L");
        EXPECT_EQ(field.description(), "D");
        EXPECT_TRUE(field.isRequired());
        EXPECT_EQ(field.valueList(), c.kept) << c.wire;
        EXPECT_EQ(written(field.toTag()), std::string("<field type='") + c.wire +
                                              "' var='v' label='L'><required/><desc>D</desc>" + c.values + "</field>")
            << c.wire;
    }
}

TEST(DataFormField, UntypedAndInvalidFields) {
    // No type attribute: untyped, written back without one.
    Tag untyped("field", "var", "FORM_TYPE");
    // The value is kept even though the field has no type, so a FORM_TYPE marker survives reading
    // and writing.
    new Tag(&untyped, "value", "urn:x");
    DataFormField read(&untyped);
    EXPECT_EQ(read.fieldType(), FieldUntyped);
    EXPECT_EQ(written(read.toTag()), "<field var='FORM_TYPE'><value>urn:x</value></field>");

    // An unknown type, an empty type, a nameless element and no element at
    // all give fields that write nothing.
    auto unknown = fieldElement("datetime", {"x"});
    Tag emptyType("field");
    emptyType.setAttributes({{"type", ""}, {"var", "v"}});
    Tag nameless;
    // The cast gives all four entries the type Tag*, which the braced list needs to have one
    // element type.
    for (const Tag* element : {unknown.get(), &emptyType, &nameless, static_cast<Tag*>(nullptr)}) {
        DataFormField field(element);
        EXPECT_EQ(field.fieldType(), FieldInvalid);
        EXPECT_EQ(field.toTag(), nullptr);
    }
    // An unknown type stops the field from being written, but its name can still be read.
    EXPECT_EQ(DataFormField(unknown.get()).fieldName(), "v");

    DataFormField made(FieldInvalid);
    EXPECT_EQ(made.toTag(), nullptr);
    EXPECT_EQ(made.firstValue(), "");
}

TEST(DataFormField, BooleanWritesExactlyOneValue) {
    // Only the first value counts, and only the exact texts "0" and "false" give 0, as does having
    // no value. Everything else gives 1, including an empty text, "FALSE" and "0 " with its
    // trailing space. So false followed by 1 writes 0, and 1 followed by 0 writes 1.
    const std::pair<Values, const char*> cases[] = {
        {{}, "0"},    {{"false"}, "0"}, {{"0"}, "0"},     {{"false", "1"}, "0"}, {{""}, "1"},       {{"true"}, "1"},
        {{"1"}, "1"}, {{"no"}, "1"},    {{"FALSE"}, "1"}, {{"0 "}, "1"},         {{"1", "0"}, "1"},
    };
    for (const auto& [values, expected] : cases) {
        DataFormField field(FieldBoolean);
        field.setValueList(values);
        EXPECT_EQ(written(field.toTag()), std::string("<field type='boolean'><value>") + expected + "</value></field>")
            << (values.empty() ? "(none)" : values.front());
    }
}

TEST(DataFormField, ValueOperations) {
    DataFormField field("name", "", "", FieldTextMulti);
    EXPECT_EQ(field.valueList(), Values{""});  // an empty value still counts
    // The list is now an empty text followed by "a", so firstValue() still returns the empty one.
    // replaceValue() then drops both, not just the first.
    field.appendValue("a");
    EXPECT_EQ(field.firstValue(), "");
    field.replaceValue("b");
    EXPECT_EQ(field.valueList(), Values{"b"});
    field.setValueList({"x", "y"});
    EXPECT_EQ(field.valueList(), (Values{"x", "y"}));

    // A single-valued type writes only the first of several values.
    DataFormField single("s", "one", "", FieldTextSingle);
    // Reading differs here: of several value children in an element, a single-valued field keeps
    // the last.
    single.appendValue("two");
    EXPECT_EQ(written(single.toTag()), "<field type='text-single' var='s'><value>one</value></field>");
    // Without values, and without texts, nothing but the type is written.
    EXPECT_EQ(written(DataFormField(FieldHidden).toTag()), "<field type='hidden'/>");
}

TEST(DataFormField, OptionsAreWrittenInLabelOrder) {
    Tag element("field", "type", "list-single");
    // A null argument leaves the attribute or the child out altogether, which is not the same as
    // giving it an empty text.
    auto option = [&](const char* label, const char* value) {
        Tag* o = new Tag(&element, "option", "");
        if (label) o->setAttribute("label", label);
        if (value) new Tag(o, "value", value);
    };
    option("c", "3");
    option("b", "2");
    option("a", "1");
    option("b", "22");        // a repeated label takes the later value
    option("lost", nullptr);  // no value child: dropped
    option(nullptr, "0");     // no label: kept under the empty label
    new Tag(&element, "value", "2");
    DataFormField field(&element);
    // Six option children leave four entries: the two with label b share one, and the one without
    // a value is gone. The empty label sorts first.
    EXPECT_EQ(field.optionMap(), (DataFormField::OptionMap{{"", "0"}, {"a", "1"}, {"b", "22"}, {"c", "3"}}));

    // Unlike a repeated label during reading, where the later value wins, addOption() does not
    // overwrite.
    field.addOption("a", "other");  // an existing label keeps its value
    field.addOption("d", "4");
    EXPECT_EQ(field.optionMap().at("a"), "1");
    // The input order c, b, a comes out as empty, a, b, c, d, and options precede the values. The
    // value 2 is written although option b now holds 22, so values are not checked against the
    // options.
    EXPECT_EQ(written(field.toTag()),
              "<field type='list-single'><option><value>0</value></option>"
              "<option label='a'><value>1</value></option><option label='b'><value>22</value></option>"
              "<option label='c'><value>3</value></option><option label='d'><value>4</value></option>"
              "<value>2</value></field>");

    DataFormField multi("m", "x", "", FieldListMulti);
    multi.appendValue("y");
    // Given with Y first, but still written with X first.
    multi.setOptionMap({{"Y", "y"}, {"X", "x"}});
    EXPECT_EQ(written(multi.toTag()),
              "<field type='list-multi' var='m'><option label='X'><value>x</value></option>"
              "<option label='Y'><value>y</value></option><value>x</value><value>y</value></field>");

    // Other types keep options but do not write them.
    DataFormField text("t", "v", "", FieldTextSingle);
    text.addOption("a", "1");
    EXPECT_EQ(written(text.toTag()), "<field type='text-single' var='t'><value>v</value></field>");
}

TEST(DataFormField, IncomingElementsAreReadUnescaped) {
    // The final argument marks the text as still escaped, the state in which it arrives from the
    // network.
    Tag element("field", "", true);
    element.setAttribute("type", "text-single");
    element.setAttribute("var", "a&amp;b");
    new Tag(&element, "value", "x &lt; y", true);
    DataFormField field(&element);
    EXPECT_EQ(field.fieldName(), "a&b");
    EXPECT_EQ(field.firstValue(), "x < y");
    // Escaped once again on writing. Had reading kept the escaped form, the ampersand would come
    // out escaped twice.
    EXPECT_EQ(written(field.toTag()), "<field type='text-single' var='a&amp;b'><value>x &lt; y</value></field>");
}

TEST(DataFormBlocks, ItemAndReportedReadEveryChild) {
    Tag element("item");
    new Tag(&element, "field", "var", "a");
    // The child is not called "field" but is read as one all the same: the block goes by position
    // in the item, not by the child's name.
    Tag* typed = new Tag(&element, "other", "type", "boolean");
    new Tag(typed, "value", "false");
    Tag* bad = new Tag(&element, "field", "type", "date");
    bad->setAttribute("var", "bad");

    DataFormItem item(&element);
    EXPECT_EQ(item.fieldType(), FieldItem);
    const auto fields = item.fieldList();
    // The field of unknown type takes its place in the list too. It is left out only when the
    // block is written.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0]->fieldType(), FieldUntyped);
    EXPECT_EQ(fields[1]->fieldType(), FieldBoolean);
    EXPECT_EQ(fields[2]->fieldType(), FieldInvalid);
    // The invalid field writes nothing; the block's text is reached through
    // its field part as well.
    const std::string expected = "<item><field var='a'/><field type='boolean'><value>0</value></field></item>";
    EXPECT_EQ(written(item.toTag()), expected);
    // A form sees its blocks as plain fields, so a call through this base must write the whole
    // block and not just an empty field.
    const DataFormField& asField = item;
    EXPECT_EQ(written(asField.toTag()), expected);

    // The block checks the name of its own element: an item's fields are not taken into a reported
    // block. The object still has its fixed type and writes an empty element.
    DataFormReported wrongName(&element);
    EXPECT_TRUE(wrongName.fieldList().empty());
    EXPECT_EQ(wrongName.fieldType(), FieldReported);
    EXPECT_EQ(written(wrongName.toTag()), "<reported/>");
    EXPECT_EQ(written(DataFormItem(static_cast<Tag*>(nullptr)).toTag()), "<item/>");

    Tag reportedElement("reported");
    new Tag(&reportedElement, "field", "var", "jid");
    DataFormReported reported(&reportedElement);
    const DataFormField& reportedField = reported;
    EXPECT_EQ(written(reportedField.toTag()), "<reported><field var='jid'/></reported>");
}

TEST(DataFormBlocks, BlocksAreDeletedWholeThroughEitherBase) {
    int deaths = 0;
    auto* item = new DataFormItem();
    item->appendField(new CountedField(deaths));
    auto* reported = new DataFormReported();
    reported->appendField(new CountedField(deaths));
    {
        // The inner scope ends the form's life before the count is checked. Deleting the form must
        // delete both blocks, and each block its one field, which makes 2.
        DataForm form(FormTypeResult);
        form.appendField(item);  // deleted through its field part
        form.appendField(reported);
    }
    EXPECT_EQ(deaths, 2);

    // The form deleted its blocks through the field base; this covers the other one. Both
    // destructors must be virtual, or the block would be only partly destroyed.
    DataFormBase* asBase = new DataFormItem();
    asBase->appendField(new CountedField(deaths));
    delete asBase;
    EXPECT_EQ(deaths, 3);
}

TEST(DataFormBase, LooksFieldsUpByExactName) {
    DataForm form(FormTypeForm);
    auto* first = new DataFormField("dup", "1");
    form.appendField(first);
    form.appendField(new DataFormField("dup", "2"));
    form.appendField(new DataFormField("Other", "3"));
    // Two fields may share a name; the lookup returns the one appended first.
    EXPECT_EQ(form.findField("dup"), first);
    EXPECT_TRUE(form.containsField("Other"));
    EXPECT_FALSE(form.containsField("other"));
    EXPECT_FALSE(form.containsField(""));
    EXPECT_EQ(form.findField("missing"), nullptr);
}

TEST(DataFormBase, AssignFieldsDeletesTheFieldsItDrops) {
    int deaths = 0;
    DataForm form(FormTypeSubmit);
    // Placed between the two dropped fields, so the test notices if removal works by position
    // rather than by identity.
    auto* kept = new CountedField(deaths, "kept");
    form.appendField(new CountedField(deaths, "dropped"));
    form.appendField(kept);
    form.appendField(new CountedField(deaths, "dropped too"));

    auto* added = new CountedField(deaths, "added");
    // Repeats and nulls are passed over rather than owned twice.
    form.assignFields({added, nullptr, kept, added});
    EXPECT_EQ(deaths, 2);
    const auto fields = form.fieldList();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], added);
    EXPECT_EQ(fields[1], kept);
    EXPECT_EQ(kept->fieldName(), "kept");  // still alive

    // An empty list drops everything, so the two remaining fields bring the count from 2 to 4.
    form.assignFields({});
    EXPECT_EQ(deaths, 4);
    EXPECT_TRUE(form.fieldList().empty());
}

TEST(DataFormBase, AppendFieldIgnoresWhatItCannotOwn) {
    int deaths = 0;
    auto* item = new DataFormItem();
    auto* field = new CountedField(deaths);
    item->appendField(nullptr);
    item->appendField(field);
    // Holding the same pointer twice would delete the field twice, so the repeat is ignored and
    // the count below stays at 1.
    item->appendField(field);
    item->appendField(item);  // would delete itself
    EXPECT_EQ(item->fieldList().size(), 1u);
    delete item;
    EXPECT_EQ(deaths, 1);
}

// Has two titles and an unknown child on purpose: the later title replaces the first, and the
// unknown child is lost when the form is written back.
std::unique_ptr<Tag> resultForm() {
    auto x = std::make_unique<Tag>("x", "xmlns", "jabber:x:data");
    x->setAttribute("type", "result");
    new Tag(x.get(), "title", "First");
    new Tag(x.get(), "instructions", "Read me");
    Tag* reported = new Tag(x.get(), "reported", "");
    new Tag(reported, "field", "var", "jid");
    for (const char* jid : {"a@h", "b@h"}) {
        Tag* item = new Tag(x.get(), "item", "");
        Tag* field = new Tag(item, "field", "var", "jid");
        new Tag(field, "value", jid);
    }
    new Tag(x.get(), "title", "Second");
    new Tag(x.get(), "unknown", "dropped");
    return x;
}

TEST(DataForm, ReadsAndWritesAResultForm) {
    auto x = resultForm();
    DataForm form(x.get());
    EXPECT_EQ(form.formType(), FormTypeResult);
    EXPECT_EQ(form.title(), "Second");
    EXPECT_EQ(form.instructions(), Values{"Read me"});
    // The reported block and the items share one list with plain fields and stand in document
    // order.
    const auto entries = form.fieldList();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->fieldType(), FieldReported);
    EXPECT_EQ(entries[1]->fieldType(), FieldItem);
    EXPECT_EQ(entries[2]->fieldType(), FieldItem);
    // The list gives out field pointers. The cast reaches the item's other side, where findField()
    // is.
    auto* item = dynamic_cast<DataFormItem*>(entries[2]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->findField("jid")->firstValue(), "b@h");

    // Texts are written ahead of the fields, so the title that came near the end of the input
    // moves to the front.
    EXPECT_EQ(written(form.toTag()),
              "<x xmlns='jabber:x:data' type='result'><title>Second</title>"
              "<instructions>Read me</instructions><reported><field var='jid'/></reported>"
              "<item><field var='jid'><value>a@h</value></field></item>"
              "<item><field var='jid'><value>b@h</value></field></item></x>");
}

TEST(DataForm, RefusesWhatIsNotAForm) {
    // A null type leaves the attribute out, which lets the table tell a missing type from an
    // unknown one.
    auto typed = [](const char* name, const char* xmlns, const char* type) {
        auto x = std::make_unique<Tag>(name, "xmlns", xmlns);
        if (type) x->setAttribute("type", type);
        new Tag(x.get(), "field", "var", "f");
        return x;
    };
    // Each element departs from a valid form in one point: an unknown type, no type, another
    // namespace, another element name, or an empty namespace.
    const std::unique_ptr<Tag> refused[] = {
        typed("x", "jabber:x:data", "foo"),
        typed("x", "jabber:x:data", nullptr),
        typed("x", "jabber:x:oob", "form"),
        typed("form", "jabber:x:data", "form"),
        typed("x", "", "form"),
    };
    for (const auto& element : refused) {
        DataForm form;
        EXPECT_FALSE(form.parse(element.get())) << element->toXml();
        EXPECT_EQ(form.formType(), FormTypeInvalid);
        // Every refused element carries a field, so an empty list shows that parse() checks before
        // it takes anything over.
        EXPECT_TRUE(form.fieldList().empty());
        EXPECT_EQ(form.toTag(), nullptr);
    }
    DataForm none(static_cast<Tag*>(nullptr));
    EXPECT_EQ(none.formType(), FormTypeInvalid);

    // A refused element leaves an already read form as it was.
    DataForm form(typed("x", "jabber:x:data", "submit").get());
    EXPECT_FALSE(form.parse(refused[0].get()));
    EXPECT_EQ(form.formType(), FormTypeSubmit);
    EXPECT_EQ(form.fieldList().size(), 1u);
}

TEST(DataForm, ParsingTwiceAppends) {
    auto x = resultForm();
    DataForm form(FormTypeForm, "Old");
    form.appendField(new DataFormField("own", "1"));
    ASSERT_TRUE(form.parse(x.get()));
    ASSERT_TRUE(form.parse(x.get()));
    EXPECT_EQ(form.formType(), FormTypeResult);
    EXPECT_EQ(form.instructions(), (Values{"Read me", "Read me"}));
    // One field of its own plus three entries from each of the two parses. Fields and instructions
    // accumulate, while the form type is replaced.
    EXPECT_EQ(form.fieldList().size(), 7u);
    EXPECT_EQ(form.fieldList().front()->fieldName(), "own");
}

TEST(DataForm, WritesTypeLastAndEmptyTextsAsTheyAre) {
    struct Case {
        DataFormType type;
        const char* name;
    };
    for (const Case& c : {Case{FormTypeForm, "form"}, Case{FormTypeSubmit, "submit"}, Case{FormTypeCancel, "cancel"},
                          Case{FormTypeResult, "result"}}) {
        // The empty title is left out, but the empty instruction line is written as an empty
        // element, so the number of lines is kept.
        DataForm form(c.type, {"", "Line"}, "");
        EXPECT_EQ(written(form.toTag()), std::string("<x xmlns='jabber:x:data' type='") + c.name +
                                             "'><instructions/><instructions>Line</instructions></x>");
    }
    // A title alone does not make a form: without a valid type nothing is written at all.
    EXPECT_EQ(written(DataForm(FormTypeInvalid, "T").toTag()), "null");
    EXPECT_EQ(written(DataForm().toTag()), "null");

    // A submit form as the room code builds it: one untyped field.
    DataForm submit(FormTypeSubmit);
    auto* formType = new DataFormField(FieldUntyped);
    formType->setFieldName("FORM_TYPE");
    formType->replaceValue("http://jabber.org/protocol/muc#request");
    submit.appendField(formType);
    // The form owns this field like any other. It adds nothing to the output and does not keep the
    // rest from being written.
    submit.appendField(new DataFormField(FieldInvalid));
    EXPECT_EQ(written(submit.toTag()),
              "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'>"
              "<value>http://jabber.org/protocol/muc#request</value></field></x>");
}

}  // namespace
