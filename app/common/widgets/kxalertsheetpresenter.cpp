#include "app/common/widgets/kxalertsheetpresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <set>

#include "app/common/widgets/kxwindowplacement.h"

namespace {

// Wide enough for a short text on one line; a longer one wraps at word
// breaks (a word never split) within a width a person reads comfortably. A
// word no break can split (a page's address) widens the text to show it
// whole, as far as the screen allows.
constexpr int kKXAlertTextWidestLine = 420;

void kxAlertFitTextWidth(QLabel* label) {
    if (!label || label->text().isEmpty()) return;
    const QFontMetrics metrics = label->fontMetrics();
    int widest = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    int longestWord = 0;
    for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenRoom = screen ? screen->availableGeometry().width() - 160 : kKXAlertTextWidestLine;
    label->setMinimumWidth(
        std::max(std::min(widest + 2, kKXAlertTextWidestLine), std::min(longestWord + 2, screenRoom)));
}

// Keeps the keys that go on coming from the sheet of a user who types on
// (watching the box and every widget in it, the focused one first).
class KXAlertTypingGuard final : public QObject {
public:
    KXAlertTypingGuard(QMessageBox* box, KXAlertSheetPresenter::Clock clock)
        : QObject(box), m_box(box), m_clock(std::move(clock)), m_last(m_clock()) {
        box->installEventFilter(this);
        for (QWidget* child : box->findChildren<QWidget*>()) child->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WindowActivate:
            // Only now can the user see it (again).
            if (watched == m_box) m_last = m_clock();
            return false;
        case QEvent::ShortcutOverride:
            if (!typingOn() && answers(*static_cast<QKeyEvent*>(event))) return false;
            // The key is the sheet's own, so no shortcut takes it; its press
            // then goes nowhere below.
            event->accept();
            return true;
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!typingOn() && answers(*key)) {
                m_held.erase(key->key());
                return false;
            }
            m_last = m_clock();
            m_held.insert(key->key());
            return true;
        }
        case QEvent::KeyRelease:
            // The release of a key whose press went nowhere goes there too.
            return m_held.erase(static_cast<QKeyEvent*>(event)->key()) > 0;
        default: return false;
        }
    }

private:
    bool typingOn() const { return m_clock() - m_last < KXAlertSheetPresenter::kTypingPause; }
    // The keys that answer the sheet, or move within it: a blank, a digit or
    // a letter (a button's mnemonic) is the rest of what the person was
    // typing, whenever it comes.
    static bool answers(const QKeyEvent& key) {
        switch (key.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return true;
        default: break;
        }
        // Copying the text (Ctrl+C) answers nothing.
        return key.modifiers().testFlag(Qt::ControlModifier) && !key.modifiers().testFlag(Qt::AltModifier);
    }

    QMessageBox* m_box;
    KXAlertSheetPresenter::Clock m_clock;
    std::chrono::steady_clock::time_point m_last;
    std::set<int> m_held;
};

// Keeps an alert kx raised on its own above the window of kx in front. The
// window manager keeps a window above the one it is transient for only while
// that one is mapped, and reads the owner only when the alert is mapped:
// once the owner is hidden (the login window when the main window takes its
// place two seconds after the sign-in, the main window put in the tray) the
// alert stays under whatever window comes next, for good. So the alert is
// mapped again over its owner when the owner comes back, and a free-standing
// alert whose owner is hidden takes the next window of kx that gets the
// focus as its owner. Shown again, it still takes no key.
class KXAlertOwnerFollower final : public QObject {
public:
    KXAlertOwnerFollower(QMessageBox* box, QWidget* owner, bool freeStanding)
        : QObject(box), m_box(box), m_freeStanding(freeStanding) {
        follow(owner);
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
                [this](QWindow* focused) { focusWentTo(focused); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_owner) return false;
        if (event->type() == QEvent::Hide) {
            m_ownerHidden = true;
        } else if (event->type() == QEvent::Show && m_ownerHidden) {
            // Mapped after the owner, whose map goes to the window manager
            // first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_ownerHidden) showOver(m_owner);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void follow(QWidget* owner) {
        if (m_owner) m_owner->removeEventFilter(this);
        m_owner = owner;
        m_ownerHidden = owner && !owner->isVisible();
        if (owner) owner->installEventFilter(this);
    }

    void focusWentTo(QWindow* focused) {
        // Another program took the focus.
        if (!focused) return;
        QWidget* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->windowHandle() == focused && widget->isVisible()) window = widget;
        if (!window || window == m_box || qobject_cast<QMessageBox*>(window)) return;
        const Qt::WindowType type = window->windowType();
        if ((type != Qt::Window && type != Qt::Dialog) || (window->windowFlags() & Qt::X11BypassWindowManagerHint))
            return;
        if (window == m_owner) {
            if (m_ownerHidden) showOver(window);
            return;
        }
        if (m_freeStanding && (!m_owner || !m_owner->isVisible())) showOver(window);
    }

    void showOver(QWidget* owner) {
        if (!m_box || !owner || !owner->isVisible() || !m_box->isVisible()) return;
        const bool moved = owner != m_owner;
        follow(owner);
        m_box->hide();
        if (moved) {
            kxSetTransientOwner(m_box, owner);
            kxPlaceOver(m_box, owner);
        }
        m_box->show();
    }

    QPointer<QMessageBox> m_box;
    QPointer<QWidget> m_owner;
    bool m_ownerHidden = false;
    bool m_freeStanding;
};

}  // namespace

KXAlertSheetPresenter::KXAlertSheetPresenter(Clock clock) : m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return std::chrono::steady_clock::now(); };
}

void KXAlertSheetPresenter::show(const KXAlertRequest& request, Answer answer) {
    auto* parent = qobject_cast<QWidget*>(request.window.data());
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A title, a close button and no maximise button; the title is the
    // application's display name ("KX").
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(request.message));
    box->setInformativeText(QString::fromStdString(request.informativeText));
    // Peer text must never be read as markup, whatever the style's default.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    // The texts can be selected and copied (the message of a fault, for a
    // report), also from the keyboard: Tab reaches them.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        if (auto* label = box->findChild<QLabel*>(QLatin1String(name))) {
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            label->setFocusPolicy(Qt::StrongFocus);
        }
    }

    // The application's warning picture is the style's warning sign.
    if (request.iconName == "icon_tanhao") box->setIcon(QMessageBox::Warning);

    QPushButton* defaultButton = nullptr;
    if (request.defaultButtonTitle && !request.defaultButtonTitle->empty()) {
        defaultButton = box->addButton(QString::fromStdString(*request.defaultButtonTitle), QMessageBox::AcceptRole);
    } else {
        defaultButton = box->addButton(QMessageBox::Ok);
    }
    if (request.alternateButtonTitle) {
        QPushButton* alternate =
            box->addButton(QString::fromStdString(*request.alternateButtonTitle), QMessageBox::RejectRole);
        box->setEscapeButton(alternate);
    }
    box->setDefaultButton(defaultButton);
    kxAlertFitTextWidth(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")));
    kxAlertFitTextWidth(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")));

    // finished comes once, whether a button or Escape closed the box.
    const std::uint64_t id = request.id;
    const std::weak_ptr<Shown> shown = m_shown;
    QObject::connect(box, &QMessageBox::finished, box, [shown, id, box, defaultButton, answer = std::move(answer)] {
        if (const auto boxes = shown.lock()) boxes->erase(id);
        answer(box->clickedButton() == defaultButton ? 1 : 0);
    });
    if (id) (*m_shown)[id] = box;
    if (request.whileTyping) new KXAlertTypingGuard(box, m_clock);
    if (parent && !request.unasked) {
        box->open();
        return;
    }
    if (request.unasked) {
        // The keys of someone typing go on where they went: the box neither
        // takes the keyboard nor blocks a window (the window manager is told
        // not to give it the focus). It stays above its window until read.
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
    } else {
        box->setWindowModality(Qt::ApplicationModal);
    }
    QWidget* owner = parent ? parent->window() : nullptr;
    if (!parent) {
        // Free-standing, but over the window in front (the login alert over
        // the login window), not wherever the desktop puts a new window.
        owner = kxFrontWindow(box);
        kxSetTransientOwner(box, owner);
        box->adjustSize();
        kxPlaceOver(box, owner);
    }
    if (request.unasked) new KXAlertOwnerFollower(box, owner, !parent);
    box->show();
}

void KXAlertSheetPresenter::withdraw(std::uint64_t id) {
    const auto found = m_shown->find(id);
    if (found == m_shown->end()) return;
    const QPointer<QMessageBox> box = found->second;
    m_shown->erase(found);
    if (!box) return;
    // Closed without an answer: the box goes as if it had never been asked.
    QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
    box->close();
}
