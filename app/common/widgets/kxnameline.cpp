#include "app/common/widgets/kxnameline.h"

namespace {

QString kxNameLineMark(const QString& account) { return QString::fromStdString(kxStrangerMark(account.toStdString())); }

}  // namespace

QString kxFittedMark(const QFontMetrics& metrics, const KXShownName& name, int width) {
    if (!name.marked()) return QString();
    const QString account = QString::fromStdString(name.account);
    const QString whole = kxNameLineMark(account);
    if (metrics.horizontalAdvance(whole) <= width) return whole;
    // What the mark takes without its account, then the account shortened
    // into the rest (down to "…" alone).
    const int frame = metrics.horizontalAdvance(kxNameLineMark(QString()));
    // Its end kept too: accounts often differ there ("wang.zong1", "wang.zong2").
    return kxNameLineMark(metrics.elidedText(account, Qt::ElideMiddle, std::max(0, width - frame)));
}

KXMarkParts kxFittedMarkParts(const QFontMetrics& metrics, const KXShownName& name, int width) {
    if (!name.marked()) return {};
    // The mark's own words around its account: "(" and ", not in your
    // contacts)"; the head keeps what follows the account up to the first
    // blank (the comma).
    const QString frame = kxNameLineMark(QStringLiteral("%@"));
    const qsizetype at = frame.indexOf(QStringLiteral("%@"));
    if (at < 0) return {kxFittedMark(metrics, name, width), QString()};
    const QString before = frame.left(at), after = frame.mid(at + 2);
    const qsizetype blank = after.indexOf(QLatin1Char(' '));
    const QString joined = blank < 0 ? after : after.left(blank);
    const QString tail = blank < 0 ? QString() : after.mid(blank + 1);
    const QString account = QString::fromStdString(name.account);
    const int around = metrics.horizontalAdvance(before + joined);
    const QString shown = metrics.horizontalAdvance(account) + around <= width
                              ? account
                              : metrics.elidedText(account, Qt::ElideMiddle, std::max(0, width - around));
    return {before + shown + joined, tail};
}

QString kxFittedName(const QFontMetrics& metrics, const KXShownName& name, int width) {
    const QString written = QString::fromStdString(name.written);
    if (!name.marked()) return metrics.elidedText(written, Qt::ElideRight, width);
    const QString mark = kxFittedMark(metrics, name, width);
    const int left = width - metrics.horizontalAdvance(QLatin1Char(' ') + mark);
    const QString front = left > 0 ? metrics.elidedText(written, Qt::ElideRight, left) : QString();
    return front.isEmpty() ? mark : front + QLatin1Char(' ') + mark;
}
