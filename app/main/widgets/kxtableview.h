#pragma once
// A list of rows that hands right clicks to its owner. A right press does not
// change the selection (it is the menu's click, not a choice of row); the
// right release runs the list's own handling and then goes to the event
// delegate, which decides what menu, if any, to show.
#include <QListView>

class QMouseEvent;

class KXTableViewEventDelegate {
public:
    virtual ~KXTableViewEventDelegate() = default;
    virtual void onRightMouseUp(QMouseEvent* event) { (void)event; }
};

class KXTableView : public QListView {
    Q_OBJECT

public:
    explicit KXTableView(QWidget* parent = nullptr);

    // Not owned; null: right clicks go nowhere.
    KXTableViewEventDelegate* eventDelegate() const { return m_eventDelegate; }
    void setEventDelegate(KXTableViewEventDelegate* delegate) { m_eventDelegate = delegate; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    KXTableViewEventDelegate* m_eventDelegate = nullptr;
};
