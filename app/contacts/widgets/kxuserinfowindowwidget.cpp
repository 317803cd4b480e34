#include "app/contacts/widgets/kxuserinfowindowwidget.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/kxalertqueue.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxbaseview.h"

namespace {

constexpr int kxUserInfoWarningStyle = 0;

QString kxUserInfoLabel(const char* key) { return QString::fromStdString(kxText(key) + ":"); }

}  // namespace

KXUserInfoWindowWidget::KXUserInfoWindowWidget(KXUserInfoWindowController& controller, QWidget* parent,
                                               KXAlertQueue* alerts)
    : KXCardWindow(kSize, parent), m_controller(controller), m_alerts(alerts ? *alerts : KXAlertQueue::shared()) {
    auto* layout = new QVBoxLayout(contentView());
    layout->setContentsMargins(20, 30, 20, 16);
    m_photo = new QLabel(contentView());
    m_photo->setFixedSize(kPhotoSide, kPhotoSide);
    m_photo->setPixmap(kxCardPixmap(KXCardPicture{QImage(), "head_geren_big", false, true}, kPhotoSide));
    layout->addWidget(m_photo, 0, Qt::AlignHCenter);

    auto* form = new QFormLayout;
    struct Row {
        Field field;
        const char* label;
        bool editable;
    };
    const Row rows[] = {
        {Field::UserName, "name", false},      {Field::Email, "email", false},  {Field::Department, "depart", false},
        {Field::Jobs, "title", false},         {Field::Signtext, "sign", true}, {Field::Mobile, "mobile", true},
        {Field::Telephone, "telephone", true}, {Field::Fax, "fax", true},
    };
    for (const Row& row : rows) {
        auto* edit = new QLineEdit(contentView());
        edit->setReadOnly(!row.editable);
        edit->setFrame(row.editable);
        edit->setAccessibleName(QString::fromStdString(kxText(row.label)));
        m_fields[static_cast<std::size_t>(row.field)] = edit;
        form->addRow(kxUserInfoLabel(row.label), edit);
        if (row.editable) {
            const Field field = row.field;
            // Only the user's edits are checked, not the texts set here.
            connect(edit, &QLineEdit::textEdited, this, [this, field] { m_controller.controlTextDidChange(field); });
        }
    }
    layout->addLayout(form);
    m_ok = new QPushButton(QString::fromStdString(kxText("OK")), contentView());
    layout->addWidget(m_ok, 0, Qt::AlignRight);
    connect(m_ok, &QPushButton::clicked, this, [this] { m_controller.click(); });
    m_controller.setWindow(this);
}

KXUserInfoWindowWidget::~KXUserInfoWindowWidget() {
    if (m_controller.window() == this) m_controller.setWindow(nullptr);
}

std::string KXUserInfoWindowWidget::text(Field field) const {
    const auto& hidden = m_hiddenTexts[static_cast<std::size_t>(field)];
    return (hidden ? *hidden : this->field(field)->text()).toStdString();
}

void KXUserInfoWindowWidget::setText(Field field, const std::string& text, const std::string& placeholder) {
    QLineEdit* edit = this->field(field);
    if (!placeholder.empty()) edit->setPlaceholderText(QString::fromStdString(placeholder));
    auto& hidden = m_hiddenTexts[static_cast<std::size_t>(field)];
    hidden = QString::fromStdString(text);
    if (isVisible()) showHiddenTexts(KeepUnchanged::Yes);
}

void KXUserInfoWindowWidget::restoreText(Field field, const std::string& text) {
    setText(field, text, std::string());
    QLineEdit* edit = this->field(field);
    // Selected, the caret at its end, even when it was the same text: what
    // the person types next replaces it, never goes on behind it (a number
    // spliced of the stored one and the rest of what was typed).
    if (isVisible()) edit->selectAll();
}

void KXUserInfoWindowWidget::showEvent(QShowEvent* event) {
    showHiddenTexts(KeepUnchanged::No);
    KXCardWindow::showEvent(event);
}

void KXUserInfoWindowWidget::showHiddenTexts(KeepUnchanged keep) {
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (!m_hiddenTexts[i]) continue;
        // On an open window, a refresh that brings the text a field already
        // shows leaves its cursor and selection where the user put them:
        // set again, a signature the user had just selected to type over
        // lost its selection, and the typing went in front of it.
        if (keep == KeepUnchanged::No || m_fields[i]->text() != *m_hiddenTexts[i]) {
            m_fields[i]->setText(*m_hiddenTexts[i]);
            m_fields[i]->setCursorPosition(0);
        }
        m_hiddenTexts[i].reset();
    }
}

void KXUserInfoWindowWidget::setPhoto(const QImage& image) {
    m_photo->setPixmap(kxCardPixmap(KXCardPicture{image, std::string(), false, true}, kPhotoSide, devicePixelRatioF()));
}

void KXUserInfoWindowWidget::showAlert(const std::string& message, const std::string& informativeText, bool whileTyping,
                                       std::function<void()> completion) {
    KXAlertRequest request;
    request.window = this;
    request.message = message;
    request.informativeText = informativeText;
    request.alertStyle = kxUserInfoWarningStyle;
    request.whileTyping = whileTyping;
    m_alerts.show(std::move(request), [completion = std::move(completion)](long) { completion(); });
}

void KXUserInfoWindowWidget::showWindow() { showInFront(); }
