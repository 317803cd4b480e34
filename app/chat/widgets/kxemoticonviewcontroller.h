#pragma once
// The emoticon picker: a popup with the emoticon table as a grid of 11 x 5
// cells of 30 x 30 pixels with 1-pixel gaps (340 x 154), in entry order.
// A click on a picture hands its record to the delegate, which inserts it
// and closes the picker; cells past the table's end are empty and do
// nothing. One picker serves the whole application (sharedInstance()).
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class KXEmoticon;
class KXEmoticonViewController;

class KXEmoticonViewControllerDelegate {
public:
    virtual ~KXEmoticonViewControllerDelegate() = default;
    virtual void emotionTable(KXEmoticonViewController* picker, const KXEmoticon& emoticon) = 0;
};

class KXEmoticonViewController {
public:
    KXEmoticonViewController();
    ~KXEmoticonViewController();
    KXEmoticonViewController(const KXEmoticonViewController&) = delete;
    KXEmoticonViewController& operator=(const KXEmoticonViewController&) = delete;

    static KXEmoticonViewController& sharedInstance();

    static constexpr int numberOfRow = 5;
    static constexpr int numberOfColumn = 11;
    static constexpr int cellSide = 30;
    // (cell + 1) x count - 1.
    static constexpr int pageWidth = (cellSide + 1) * numberOfColumn - 1;
    static constexpr int pageHeight = (cellSide + 1) * numberOfRow - 1;

    // Not owned; cleared by whoever set it.
    KXEmoticonViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(KXEmoticonViewControllerDelegate* delegate) { m_delegate = delegate; }

    // The pages of records (55 per page; the table gives one).
    const std::vector<std::vector<std::shared_ptr<KXEmoticon>>>& data() const { return m_data; }
    int currentPage() const { return 0; }

    // Shows the popup beside rect (in view's coordinates): above it when
    // the screen has room there, else below; made on the first display and
    // kept.
    void displayEmotionDialogForView(QWidget* view, const QRect& rect);
    bool isShown() const;
    void closeEmotionDialog();
    // The popup (null before the first display).
    QWidget* popup() const;

    // The choice of the cell in row, column (from 0); cells past the
    // table's end do nothing.
    void emotionMatrixClicked(int row, int column);

private:
    void makePopoverIfNeeded();

    KXEmoticonViewControllerDelegate* m_delegate = nullptr;
    std::vector<std::vector<std::shared_ptr<KXEmoticon>>> m_data;
    // A top-level widget; deleted with the controller while the
    // application lives (the shared one's outlives it and is left alone).
    QPointer<QWidget> m_popover;
};
