// The file choosers' detail header: the file model makes a new spacer image
// at every call (each a new entry in the shared pixmap cache once drawn);
// through the proxy the header gets the same one every time, and the chooser
// still lists the folder (the journeys choose files through it).
#include <QAbstractProxyModel>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "app/common/widgets/kxfiledialogheader.h"

namespace {

qint64 kxHeaderDecorationKey(const QAbstractItemModel& model) {
    const QVariant value = model.headerData(0, Qt::Horizontal, Qt::DecorationRole);
    if (value.typeId() == QMetaType::QPixmap) return value.value<QPixmap>().cacheKey();
    return value.value<QImage>().cacheKey();
}

TEST(KXFileDialogHeaderTest, TheHeaderGetsOneSpacerAndTheChooserStillListsTheFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"a.png", "b.txt"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    QFileDialog dialog(nullptr, QString(), folder.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setViewMode(QFileDialog::Detail);
    kxUseSharedHeaderSpacer(dialog);

    auto* proxy = qobject_cast<QAbstractProxyModel*>(dialog.proxyModel());
    ASSERT_NE(proxy, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    ASSERT_NE(files, nullptr);
    EXPECT_NE(kxHeaderDecorationKey(*files), kxHeaderDecorationKey(*files)) << "the file model's spacer is made anew";
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->header()->model(), proxy);
    const qint64 key = kxHeaderDecorationKey(*proxy);
    EXPECT_NE(key, 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(kxHeaderDecorationKey(*proxy), key);
    EXPECT_EQ(proxy->headerData(0, Qt::Horizontal, Qt::DisplayRole), files->headerData(0, Qt::Horizontal));

    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == 2; }, 5000));
    QStringList names;
    for (int row = 0; row < 2; ++row) names << tree->model()->index(row, 0, tree->rootIndex()).data().toString();
    names.sort();
    EXPECT_EQ(names.join(QLatin1Char(' ')).toStdString(), "a.png b.txt");
    dialog.close();
}

}  // namespace
